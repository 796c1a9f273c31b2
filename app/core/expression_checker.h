// The application's check of an alarm condition or a calculation PID before it is stored: the
// expression must parse and evaluate, no variable is allowed, and the only function beyond the
// built-ins is pid(n) with a PID number the device knows.
#pragma once

#include "runtime/pstring.h"

// True when the text is a valid expression; otherwise false with the error text. Not reentrant
// (main thread only): the callbacks keep their message in module-wide state.
bool EvaluateExpression(const PWideString& text, PWideString& error);

// The callbacks of EvaluateExpression. Each rejection stores its message for the checker.
int ExpressionLookupVariable(void* userData, const char* name, double* value);
int ExpressionCallFunction(void* userData, const char* name, int argumentCount, const double* arguments,
                           double* value);
int ExpressionCallPid(int argumentCount, const double* arguments, double* value);
