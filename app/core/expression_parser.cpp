/*
 * Evaluates an expression in one pass by recursive descent, with one function per precedence
 * level: from ParserReadLogicalOr (lowest) down through And, Equality, Relational, Sum, Term,
 * Power, Unary and Parenthesised to Atom. Every level reads characters through ParserPeek and
 * ParserConsume, which raise a ParserError rather than read past the terminating NUL.
 * ParserEvaluate catches that error, keeps its message in the state and returns NaN. DepthGuard
 * counts nesting in the ParserState, so deeply nested text fails instead of exhausting the stack.
 * Identifiers go to the built-in table or to the caller's callbacks; number literals are parsed in
 * the C locale.
 */
#include "app/core/expression_parser.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace {

// Thrown by a failing step and caught in ParserEvaluate: it abandons every nested level at once.
struct ParserError {
    // Always points at a string literal, so it stays valid after the throw and can be kept in
    // ParserState::errorMessage.
    const char* message;
};

[[noreturn]] void ParserRaise(const char* message) {
    throw ParserError{message};
}

// Any value closer to zero than this counts as false. The operators !, ==, != and the logical
// operators all use this tolerance, so 1e-11 is false and 1 == 1 + 1e-11 is true.
const double kTruthEpsilon = 1e-10;

bool IsTrue(double value) {
    return std::fabs(value) >= kTruthEpsilon;
}

// Character classes of the C locale, whatever the process locale says.
bool IsSpace(char c) {
    // Tab, line feed, vertical tab, form feed and carriage return lie between '\t' and '\r'. The
    // NUL is not a space, so a whitespace run stops at the end of the text.
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

locale_t CLocale() {
    // Made once and kept for the process. If newlocale fails it is null, and ParserReadNumber
    // falls back to strtod in the process locale.
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

class DepthGuard {
public:
    explicit DepthGuard(ParserState* state) : state_(state) {
        // Checked before counting: a throwing constructor runs no destructor.
        if (state_->depth >= PARSER_MAX_NESTING_DEPTH) ParserRaise("Expression is nested too deeply!");
        ++state_->depth;
    }
    // Also runs when a ParserError unwinds through the level, so the count stays balanced.
    ~DepthGuard() { --state_->depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    ParserState* state_;
};

char ParserPeek(ParserState* state) {
    // length counts the NUL, so the terminator itself can be peeked. No rule accepts '\0', so
    // parsing stops there; only a step past it raises.
    if (state->position >= state->length) ParserRaise("Tried to read past end of string!");
    return state->text[state->position];
}

char ParserPeekAt(ParserState* state, size_t offset) {
    // The second test subtracts rather than adds, so position + offset cannot overflow.
    if (state->position >= state->length || offset >= state->length - state->position)
        ParserRaise("Tried to read past end of string!");
    return state->text[state->position + offset];
}

char ParserConsume(ParserState* state) {
    const char c = ParserPeek(state);
    ++state->position;
    return c;
}

void ParserSkipWhitespace(ParserState* state) {
    while (IsSpace(ParserPeek(state)))
        ++state->position;
}

double ParserReadLogicalOr(ParserState* state);
double ParserReadSum(ParserState* state);

// Appends one consumed character to a token buffer of PARSER_MAX_TOKEN_LENGTH + 1 bytes.
void TakeTokenChar(ParserState* state, char* token, size_t& length, const char* tooLongMessage) {
    // Leaves room for the NUL written after the token: 255 characters fill token[0..254] and
    // token[255] takes the terminator.
    if (length >= PARSER_MAX_TOKEN_LENGTH) ParserRaise(tooLongMessage);
    token[length++] = ParserConsume(state);
}

double ParserReadNumber(ParserState* state) {
    static const char* const tooLong = "Number is longer than 255 characters!";
    char token[PARSER_MAX_TOKEN_LENGTH + 1];
    size_t length = 0;
    char c = ParserPeek(state);
    // A sign here belongs to the literal. For example, '---3' reads as -(-(-3)) = -3:
    // ParserReadSum takes the first '-', ParserReadUnary the second, and the literal '-3' the
    // third.
    if (c == '+' || c == '-') TakeTokenChar(state, token, length, tooLong);
    while (IsDigit(ParserPeek(state)))
        TakeTokenChar(state, token, length, tooLong);
    if (ParserPeek(state) == '.') {
        TakeTokenChar(state, token, length, tooLong);
        while (IsDigit(ParserPeek(state)))
            TakeTokenChar(state, token, length, tooLong);
    }
    c = ParserPeek(state);
    if (c == 'e' || c == 'E') {
        TakeTokenChar(state, token, length, tooLong);
        c = ParserPeek(state);
        if (c == '+' || c == '-') TakeTokenChar(state, token, length, tooLong);
        while (IsDigit(ParserPeek(state)))
            TakeTokenChar(state, token, length, tooLong);
    }
    // Reached when no sign, digit, '.' or exponent starts the operand, as in '3 * )'.
    if (length == 0) ParserRaise("Failed to read real number");
    token[length] = 0;
    // The C locale's "." whatever the process locale; a range error stays an error.
    errno = 0;
    const locale_t cLocale = CLocale();
    const double value = cLocale ? strtod_l(token, nullptr, cLocale) : std::strtod(token, nullptr);
    // strtod stops at the first character it cannot use, so '1e' reads as 1. ERANGE catches
    // overflow such as 1e999, and also underflow where strtod reports it.
    if (errno == ERANGE) ParserRaise("Failed to read real number");
    return value;
}

// The comma between built-in arguments is optional, so 'pow(2 3)' reads as pow(2, 3) = 8. Each
// argument is a Sum, so a comparison needs parentheses.
double ParserReadBuiltinArgument(ParserState* state) {
    ParserSkipWhitespace(state);
    const double value = ParserReadSum(state);
    ParserSkipWhitespace(state);
    if (ParserPeek(state) == ',') ParserConsume(state);
    ParserSkipWhitespace(state);
    return value;
}

// Stops at ')' without consuming it, and ParserReadFunction takes it. An empty list gives 0
// arguments, and in 'f(1,)' the trailing comma also ends the loop at ')', giving 1.
int ParserReadArgumentList(ParserState* state, double* arguments) {
    int count = 0;
    for (;;) {
        ParserSkipWhitespace(state);
        if (ParserPeek(state) == ')') break;
        // Tested before storing, so arguments[count] stays inside the caller's array of
        // PARSER_MAX_ARGUMENT_COUNT doubles.
        if (count == PARSER_MAX_ARGUMENT_COUNT)
            ParserRaise(
                "Exceeded maximum argument count for function call, increase PARSER_MAX_ARGUMENT_COUNT "
                "and recompile!");
        arguments[count++] = ParserReadSum(state);
        ParserSkipWhitespace(state);
        if (ParserPeek(state) == ')') break;
        if (ParserPeek(state) != ',') ParserRaise("Expected ')' or ',' in function argument list!");
        ParserConsume(state);
    }
    return count;
}

// Rounds from the truncated value: 2.5 gives t = 2 with 0.5 left, so 3; -2.5 gives t = -2, so -3.
// t is held in 64 bits, so t + 1 cannot overflow before the clamp to the 32-bit range.
double RoundHalfAwayFromZero(double x) {
    const int64_t t = ParserTruncateToInt32(x);
    int64_t result = t;
    if (x >= 0) {
        if (x - static_cast<double>(t) >= 0.5) result = t + 1;
    } else {
        if (static_cast<double>(t) - x >= 0.5) result = t - 1;
    }
    if (result > INT32_MAX) result = INT32_MAX;
    if (result < INT32_MIN) result = INT32_MIN;
    return static_cast<double>(result);
}

enum BuiltinId { Pow, Sqrt, Log, Exp, Sin, Asin, Cos, Acos, Tan, Atan, Atan2, Abs, Fabs, Floor, Ceil, Round };

struct Builtin {
    const char* name;
    int argumentCount;
    BuiltinId id;
};

// No entry takes more than 2 arguments, which is the size of the array ParserReadFunction passes.
const Builtin kBuiltins[] = {
    {"pow", 2, Pow},   {"sqrt", 1, Sqrt},   {"log", 1, Log},     {"exp", 1, Exp},
    {"sin", 1, Sin},   {"asin", 1, Asin},   {"cos", 1, Cos},     {"acos", 1, Acos},
    {"tan", 1, Tan},   {"atan", 1, Atan},   {"atan2", 2, Atan2}, {"abs", 1, Abs},
    {"fabs", 1, Fabs}, {"floor", 1, Floor}, {"ceil", 1, Ceil},   {"round", 1, Round},
};

double ComputeBuiltin(BuiltinId id, const double* a) {
    const double x = a[0];
    switch (id) {
        case Pow:
            return std::pow(a[0], a[1]);
        case Sqrt:
            // The NaN test is needed because x < 0 is false for NaN.
            if (x < 0 || std::isnan(x)) ParserRaise("sqrt(x) undefined for x < 0!");
            return std::sqrt(x);
        case Log:
            if (x <= 0 || std::isnan(x)) ParserRaise("log(x) undefined for x <= 0!");
            return std::log(x);
        case Exp:
            return std::exp(x);
        case Sin:
            return std::sin(x);
        case Asin:
            if (std::fabs(x) > 1) ParserRaise("asin(x) undefined for |x| > 1!");
            return std::asin(x);
        case Cos:
            return std::cos(x);
        case Acos:
            if (std::fabs(x) > 1) ParserRaise("acos(x) undefined for |x| > 1!");
            return std::acos(x);
        case Tan:
            return std::tan(x);
        case Atan:
            return std::atan(x);
        case Atan2:
            return std::atan2(a[0], a[1]);
        case Abs: {
            // In 64 bits, so that the magnitude of the smallest 32-bit integer is exact.
            const int64_t t = ParserTruncateToInt32(x);
            return static_cast<double>(t < 0 ? -t : t);
        }
        case Fabs:
            return std::fabs(x);
        case Floor:
            return std::floor(x);
        case Ceil:
            return std::ceil(x);
        case Round:
            return RoundHalfAwayFromZero(x);
    }
    return 0;
}

// After "name(": a built-in, else the caller's function callback.
double ParserReadFunction(ParserState* state, const char* name) {
    double value = 0;
    bool builtin = false;
    for (const Builtin& b : kBuiltins) {
        if (std::strcmp(name, b.name) != 0) continue;
        double arguments[2] = {0, 0};
        for (int i = 0; i < b.argumentCount; ++i)
            arguments[i] = ParserReadBuiltinArgument(state);
        value = ComputeBuiltin(b.id, arguments);
        builtin = true;
        break;
    }
    if (!builtin) {
        double arguments[PARSER_MAX_ARGUMENT_COUNT] = {};
        const int count = ParserReadArgumentList(state, arguments);
        // A missing callback counts the same as one that refuses the name.
        if (!state->functionCallback ||
            !state->functionCallback(state->userData, name, count, arguments, &value))
            ParserRaise("Tried to call unknown built-in function!");
    }
    if (ParserConsume(state) != ')') ParserRaise("Expected ')' in built-in call!");
    return value;
}

double ParserReadIdentifier(ParserState* state) {
    static const char* const tooLong = "Identifier is longer than 255 characters!";
    char name[PARSER_MAX_TOKEN_LENGTH + 1];
    size_t length = 0;
    // ParserReadAtom has already checked that this first character is a letter or '_'.
    TakeTokenChar(state, name, length, tooLong);
    for (;;) {
        const char c = ParserPeek(state);
        if (!IsAlpha(c) && !IsDigit(c) && c != '_') break;
        TakeTokenChar(state, name, length, tooLong);
    }
    name[length] = 0;
    // Only a "(" right after the name makes a call: "sqrt (4)" is a variable named sqrt.
    if (ParserPeek(state) == '(') {
        ParserConsume(state);
        return ParserReadFunction(state, name);
    }
    double value = 0;
    // Without a variable callback, every identifier that is not a call fails.
    if (!state->variableCallback || !state->variableCallback(state->userData, name, &value))
        ParserRaise("Could not look up value for variable!");
    return value;
}

double ParserReadAtom(ParserState* state) {
    const char c = ParserPeek(state);
    // Any other character is tried as a number, so a stray symbol fails there with 'Failed to read
    // real number'.
    const double value = (IsAlpha(c) || c == '_') ? ParserReadIdentifier(state) : ParserReadNumber(state);
    ParserSkipWhitespace(state);
    return value;
}

double ParserReadParenthesised(ParserState* state) {
    ParserSkipWhitespace(state);
    if (ParserPeek(state) != '(') return ParserReadAtom(state);
    ParserConsume(state);
    // Inside parentheses the grammar starts again at the lowest level, so '(1 < 2) + 1' mixes a
    // comparison with arithmetic and gives 2.
    const double value = ParserReadLogicalOr(state);
    ParserSkipWhitespace(state);
    if (ParserConsume(state) != ')') ParserRaise("Expected ')'!");
    return value;
}

// Unary operators do not nest: their operand is a Parenthesised.
double ParserReadUnary(ParserState* state) {
    ParserSkipWhitespace(state);
    switch (ParserPeek(state)) {
        case '!':
            ParserConsume(state);
            // Gives 1 for a value within kTruthEpsilon of zero and 0 otherwise: !0.5 is 0 and
            // !(1e-11) is 1. Since '!' is not a number character, '!!1' fails.
            return std::fabs(ParserReadParenthesised(state)) < kTruthEpsilon ? 1.0 : 0.0;
        case '-':
            ParserConsume(state);
            return -ParserReadParenthesised(state);
        case '+':
            ParserConsume(state);
            return ParserReadParenthesised(state);
        default:
            return ParserReadParenthesised(state);
    }
}

// Right-associative; every nesting of the grammar passes through here, so the depth is counted here.
double ParserReadPower(ParserState* state) {
    // Every nesting level constructs a guard here: '((1))' reaches depth 3 at the innermost Power.
    // The guard raises at 100, so 99 nested parentheses parse and 100 fail.
    DepthGuard depth(state);
    const double base = ParserReadUnary(state);
    ParserSkipWhitespace(state);
    if (ParserPeek(state) != '^') return base;
    ParserConsume(state);
    ParserSkipWhitespace(state);
    bool negate = false;
    // 2^-1 reads as pow(2, -1) = 0.5. The exponent recurses into this function, so 2^3^2 is 2^9 =
    // 512.
    if (ParserPeek(state) == '-') {
        ParserConsume(state);
        negate = true;
    }
    const double exponent = ParserReadPower(state);
    return std::pow(base, negate ? -exponent : exponent);
}

double ParserReadTerm(ParserState* state) {
    double value = ParserReadPower(state);
    for (;;) {
        ParserSkipWhitespace(state);
        const char c = ParserPeek(state);
        if (c == '*') {
            ParserConsume(state);
            value *= ParserReadPower(state);
        } else if (c == '/') {
            ParserConsume(state);
            // Division follows IEEE doubles: 1/0 gives infinity and 0/0 NaN, and evaluation goes
            // on.
            value /= ParserReadPower(state);
        } else {
            return value;
        }
    }
}

// A leading sign applies to the whole first Term: -2 ^ 2 is -4.
double ParserReadSum(ParserState* state) {
    ParserSkipWhitespace(state);
    double sign = 1.0;
    const char first = ParserPeek(state);
    if (first == '+' || first == '-') {
        ParserConsume(state);
        if (first == '-') sign = -1.0;
    }
    double value = sign * ParserReadTerm(state);
    // Additions and subtractions apply left to right: 1 - 2 - 3 is (1 - 2) - 3 = -4.
    for (;;) {
        ParserSkipWhitespace(state);
        const char c = ParserPeek(state);
        if (c == '+') {
            ParserConsume(state);
            value += ParserReadTerm(state);
        } else if (c == '-') {
            ParserConsume(state);
            value -= ParserReadTerm(state);
        } else {
            return value;
        }
    }
}

// Takes at most one comparison. In '1 < 2 < 3' it reads 1 < 2 and stops at the second '<', and
// ParserEvaluate then fails because the input was not all read.
double ParserReadRelational(ParserState* state) {
    const double left = ParserReadSum(state);
    ParserSkipWhitespace(state);
    const char op = ParserPeek(state);
    if (op != '<' && op != '>') return left;
    ParserConsume(state);
    bool orEqual = false;
    if (ParserPeek(state) == '=') {
        ParserConsume(state);
        orEqual = true;
    }
    const double right = ParserReadSum(state);
    bool result;
    if (op == '<')
        result = orEqual ? left <= right : left < right;
    else
        result = orEqual ? left >= right : left > right;
    return result ? 1.0 : 0.0;
}

// '==' and '!=' compare within kTruthEpsilon, so 0.1 + 0.2 == 0.3 is 1. A single '=' raises at the
// second consume, and equality does not chain.
double ParserReadEquality(ParserState* state) {
    const double left = ParserReadRelational(state);
    ParserSkipWhitespace(state);
    const char c = ParserPeek(state);
    if (c == '=') {
        ParserConsume(state);
        if (ParserConsume(state) != '=') ParserRaise("Expected a '=' for boolean '==' operator!");
        const double right = ParserReadRelational(state);
        return std::fabs(left - right) < kTruthEpsilon ? 1.0 : 0.0;
    }
    // When '!' is the last character, offset 1 is the NUL, which is still readable.
    if (c == '!' && ParserPeekAt(state, 1) == '=') {
        ParserConsume(state);
        ParserConsume(state);
        const double right = ParserReadRelational(state);
        return std::fabs(left - right) > kTruthEpsilon ? 1.0 : 0.0;
    }
    return left;
}

// Both sides are always evaluated, so an error on the right is found even when the left decides.
double ParserReadLogicalAnd(ParserState* state) {
    double left = ParserReadEquality(state);
    for (;;) {
        ParserSkipWhitespace(state);
        if (ParserPeek(state) != '&') return left;
        ParserConsume(state);
        if (ParserConsume(state) != '&') ParserRaise("Expected '&' to follow '&' in logical and operation!");
        const double right = ParserReadEquality(state);
        left = (IsTrue(left) && IsTrue(right)) ? 1.0 : 0.0;
    }
}

// Both operands of '||' are read, as with '&&', and the result is 0 or 1: 2 || 0 is 1.
double ParserReadLogicalOr(ParserState* state) {
    double left = ParserReadLogicalAnd(state);
    for (;;) {
        ParserSkipWhitespace(state);
        if (ParserPeek(state) != '|') return left;
        ParserConsume(state);
        if (ParserConsume(state) != '|') ParserRaise("Expected '|' to follow '|' in logical or operation!");
        const double right = ParserReadLogicalAnd(state);
        left = (IsTrue(left) || IsTrue(right)) ? 1.0 : 0.0;
    }
}

} // namespace

// Compares against the exact bounds: 2147483647.9 truncates to INT32_MAX. -2147483648.9 lies above
// -2147483649, so it truncates normally to -2147483648.
int32_t ParserTruncateToInt32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0) return INT32_MAX;
    if (x <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

bool ParserFitsInt32(double x) {
    return !std::isnan(x) && x < 2147483648.0 && x > -2147483649.0;
}

int ParserInit(ParserState* state, const char* text, ParserVariableCallback variableCallback,
               ParserFunctionCallback functionCallback, void* userData) {
    if (!text) text = "";
    state->text = text;
    // Counting the NUL lets the parser peek at the terminator to end tokens and whitespace runs.
    state->length = std::strlen(text) + 1;
    state->position = 0;
    state->errorMessage = nullptr;
    state->userData = userData;
    state->variableCallback = variableCallback;
    state->functionCallback = functionCallback;
    state->depth = 0;
    return 1;
}

double ParserEvaluate(ParserState* state) {
    // Cleared so that a successful evaluation leaves errorMessage null.
    state->errorMessage = nullptr;
    state->depth = 0;
    try {
        const double value = ParserReadLogicalOr(state);
        ParserSkipWhitespace(state);
        // position + 1 == length means only the NUL is left. Anything else after the expression
        // fails, such as the ')' in '1)'.
        if (state->position + 1 < state->length)
            ParserRaise("Failed to reach end of input expression, likely malformed input");
        return value;
    } catch (const ParserError& error) {
        state->errorMessage = error.message;
        // A valid expression can also give NaN (0/0 is not refused), so callers test errorMessage
        // instead of the result, as EvaluateExpression does.
        return std::numeric_limits<double>::quiet_NaN();
    }
}
