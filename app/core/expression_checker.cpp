/*
 * Checks an expression by running the parser over its UTF-8 form with callbacks that reject every
 * variable and every function except pid(n), which succeeds only for a PID number that
 * GetPidInfoByNumber knows. A rejecting callback stores its translated message in one
 * function-local static state. EvaluateExpression clears that state before each run and afterwards
 * prefers its message over the parser's own fixed one, so the user sees the real cause.
 */
#include "app/core/expression_checker.h"

#include "app/core/device_cache.h"
#include "app/core/expression_parser.h"
#include "app/core/translate.h"

namespace {

struct CheckerState {
    PWideString message;
    bool status = false; // a callback rejected something
};

// One function-local static, built on first use and shared by every call, so nested or concurrent
// checks would overwrite each other's message.
CheckerState& Checker() {
    static CheckerState checker;
    return checker;
}

void Reject(const PWideString& message) {
    Checker().message = message;
    Checker().status = true;
}

} // namespace

int ExpressionLookupVariable(void*, const char* name, double*) {
    const PWideString format = TranslateText(u"Invalid variable '%s'.");
    Reject(PWideString::FromFormat(format.GetBuffer(), PUtf8ToWideString(name).GetBuffer()));
    return 0;
}

int ExpressionCallFunction(void*, const char* name, int argumentCount, const double* arguments,
                           double* value) {
    if (PStrCmp(name, "pid") == 0) return ExpressionCallPid(argumentCount, arguments, value);
    const PWideString format = TranslateText(u"Invalid function '%s'.");
    Reject(PWideString::FromFormat(format.GetBuffer(), PUtf8ToWideString(name).GetBuffer()));
    return 0;
}

int ExpressionCallPid(int argumentCount, const double* arguments, double* value) {
    if (argumentCount != 1) {
        Reject(TranslateText(u"Invalid number of arguments to 'pid' function."));
        return 0;
    }
    // A NaN or a number beyond 32 bits names no PID; converting it would be undefined.
    if (!ParserFitsInt32(arguments[0])) {
        Reject(TranslateText(u"Invalid PID number passed to 'pid' function."));
        return 0;
    }
    // Truncates toward zero, so pid(3.7) checks PID 3.
    const int32_t n = ParserTruncateToInt32(arguments[0]);
    PidInfo info;
    // Only whether the device knows the number matters here; during the check pid(n) then stands
    // for 1.0.
    if (GetPidInfoByNumber(static_cast<uint32_t>(n), info)) {
        *value = 1.0;
        return 1;
    }
    const PWideString format = TranslateText(u"Invalid PID number (%u) passed to 'pid' function.");
    Reject(PWideString::FromFormat(format.GetBuffer(), static_cast<uint32_t>(n)));
    return 0;
}

bool EvaluateExpression(const PWideString& text, PWideString& error) {
    PNarrowString utf8;
    PWideToUtf8(text.GetBuffer(), utf8);
    // Cleared first so that a message left by an earlier check cannot be reported for this one.
    Checker().message.Clear();
    Checker().status = false;

    ParserState state;
    ParserInit(&state, utf8.GetBuffer(), ExpressionLookupVariable, ExpressionCallFunction, nullptr);
    ParserEvaluate(&state);
    if (!state.errorMessage) {
        error.Clear();
        return true;
    }
    // A callback's message names the real cause; the parser only knows that the lookup failed.
    if (Checker().status && !Checker().message.IsEmpty())
        error = Checker().message;
    else
        error = PUtf8ToWideString(state.errorMessage);
    return false;
}
