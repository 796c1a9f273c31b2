// A small recursive-descent parser and evaluator for alarm conditions and calculation PIDs: 8-bit
// text, double values, the usual arithmetic, comparison and logical operators, a set of built-in
// functions, and the caller's callbacks for variables and other functions.
//
// Reentrant: all state lives in the caller's ParserState. Numbers are read the same whatever the
// process locale.
#pragma once

#include <cstddef>
#include <cstdint>

// Arguments a function handled by the callback may take.
const int PARSER_MAX_ARGUMENT_COUNT = 10;
// Identifiers and number literals: at most this many characters.
const size_t PARSER_MAX_TOKEN_LENGTH = 255;
// Nested parentheses, function calls and "^" chains, so that hostile text cannot exhaust the stack.
const int PARSER_MAX_NESTING_DEPTH = 100;

// Non-zero when the callback supplied the variable's value.
typedef int (*ParserVariableCallback)(void* userData, const char* name, double* value);
// Non-zero when the callback supplied the function's value; arguments holds
// PARSER_MAX_ARGUMENT_COUNT doubles, the first argumentCount of them set.
typedef int (*ParserFunctionCallback)(void* userData, const char* name, int argumentCount,
                                      const double* arguments, double* value);

struct ParserState {
    const char* text;         // NUL-terminated, not copied
    size_t length;            // strlen + 1: the NUL is readable once
    size_t position;          // next character
    const char* errorMessage; // null, or one of the parser's fixed messages
    void* userData;
    ParserVariableCallback variableCallback;
    ParserFunctionCallback functionCallback;
    int depth; // current nesting
};

// Fills the state (a null text reads as empty); returns 1.
int ParserInit(ParserState* state, const char* text, ParserVariableCallback variableCallback,
               ParserFunctionCallback functionCallback, void* userData);

// Evaluates the whole text. On error the result is a quiet NaN and errorMessage names the first
// error.
double ParserEvaluate(ParserState* state);

// x truncated toward zero to 32 bits, saturating at the ends of the range; NaN gives 0.
int32_t ParserTruncateToInt32(double x);
// True when truncating x toward zero gives a 32-bit integer (no saturation, not NaN).
bool ParserFitsInt32(double x);
