// The expression parser on arbitrary text: no crash, no hang, no stack exhaustion, and an error
// always comes with a NaN result. The checker runs on the same text as the editors would pass it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/core/device_cache.h"
#include "app/core/expression_checker.h"
#include "app/core/expression_parser.h"

namespace {

int Variables(void*, const char* name, double* value) {
    if (name[0] != 'v') return 0;
    *value = static_cast<double>(std::strlen(name));
    return 1;
}

int Functions(void*, const char* name, int count, const double* arguments, double* value) {
    if (count < 0 || count > PARSER_MAX_ARGUMENT_COUNT) std::abort();
    if (std::strcmp(name, "f") != 0) return 0;
    *value = 0;
    for (int i = 0; i < count; ++i)
        *value += arguments[i];
    return 1;
}

void Check(const char* text) {
    ParserState state;
    ParserInit(&state, text, Variables, Functions, nullptr);
    const double value = ParserEvaluate(&state);
    if (state.errorMessage && !std::isnan(value)) std::abort();
    if (state.position > state.length) std::abort();
    if (state.depth != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool pidsReady = [] {
        PidInfo p;
        std::memset(&p, 0, sizeof p);
        p.PidNumber = 10;
        AppendPidInfo(p);
        return true;
    }();
    (void)pidsReady;

    const std::string text(reinterpret_cast<const char*>(data), size); // stops at the first NUL below
    Check(text.c_str());

    PWideString error;
    if (!EvaluateExpression(PUtf8ToWideString(text.c_str()), error) && error.IsEmpty()) std::abort();
    return 0;
}
