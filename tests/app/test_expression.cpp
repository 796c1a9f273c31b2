/*
 * Tests the expression parser through ParserInit and ParserEvaluate, and the checker built on it
 * through EvaluateExpression. A helper evaluates one text, with optional variable and function
 * callbacks, and returns the value together with the error text. It also checks that every error
 * comes with a NaN result. Table tests cover values, precedence, error messages, token length and
 * nesting limits, callbacks and 32-bit conversions. The checker fixture gives each test a device
 * cache holding PIDs 10 and 12, and the last test reads numbers under a comma-decimal locale
 * before restoring "C".
 */
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/device_cache.h"
#include "app/core/expression_checker.h"
#include "app/core/expression_parser.h"
#include "app/core/translate.h"

namespace {

// Outcome of one evaluation: the parser's value and a copy of its error message.
struct Result {
    double value;
    std::string error; // empty when none
};

// ParserInit must return 1 before ParserEvaluate runs on the same state, and the error pointer is
// read only after evaluation. Copying it into a std::string turns a null pointer into the empty
// text the tests compare against. With the callbacks left null, variables and non-built-in
// functions fail, as the Errors table shows.
Result Evaluate(const char* text, ParserVariableCallback variables = nullptr,
                ParserFunctionCallback functions = nullptr, void* userData = nullptr) {
    ParserState state;
    EXPECT_EQ(ParserInit(&state, text, variables, functions, userData), 1);
    Result r;
    r.value = ParserEvaluate(&state);
    r.error = state.errorMessage ? state.errorMessage : "";
    // Failure always yields NaN, so a result can be judged from the value alone. A NaN with no
    // message, as from asin(0/0) below, is not an error.
    if (state.errorMessage) {
        EXPECT_TRUE(std::isnan(r.value)) << text;
    }
    return r;
}

// Each case pins one rule by its result. "2 ^ 3 ^ 2" is 512 (2^9, not 8^2), so ^ groups to the
// right. "-2 ^ 2" is -4, so unary minus binds looser than ^. "round(-2.5)" is -3, so halves round
// away from zero.
TEST(ExpressionParser, Values) {
    const double pi = std::acos(-1.0);
    struct Case {
        const char* text;
        double value;
    };
    // The 1 and 1.00000000001 cases show that == and != compare with a tolerance. The 1e-11 case
    // shows that values that close to 0 count as false. "pow(2 3)" and "sqrt(4,)" show that the
    // comma between arguments is optional and a trailing one is accepted.
    const Case cases[] = {
        {"2 ^ 3 ^ 2", 512},
        {"-2 ^ 2", -4},
        {"3 * -2 ^ 2", 12},
        {"2 ^ -1", 0.5},
        {"- -3", 3},
        {"--3", 3},
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 / 4 - 1", 1.5},
        {"8 - 2 - 1", 5},
        {"  7  ", 7},
        {"1.5e3", 1500},
        {"2E-1", 0.2},
        {"+4", 4},
        {".5 + 1.", 1.5},
        {"1 < 2", 1},
        {"2 <= 2", 1},
        {"3 >= 4", 0},
        {"1 > 0", 1},
        {"1 == 1.00000000001", 1},
        {"1 != 1.00000000001", 0},
        {"1 != 2", 1},
        {"0 || 0.5", 1},
        {"1 && 0", 0},
        {"1e-11 || 0", 0},
        {"1 < 2 && 3 > 2 || 0", 1},
        {"!0", 1},
        {"!5", 0},
        {"!(!1)", 1},
        {"ceil(1.2)", 2},
        {"floor(-1.2)", -2},
        {"abs(-2.7)", 2},
        {"fabs(-2.5)", 2.5},
        {"round(-2.5)", -3},
        {"round(2.4)", 2},
        {"round(2.5)", 3},
        {"round(-2.4)", -2},
        {"pow(2 3)", 8},
        {"pow(2, 10)", 1024},
        {"sqrt(4,)", 2},
        {"sqrt(16)", 4},
        {"log(exp(2))", 2},
        {"atan2(1, 1)", pi / 4},
        {"atan2(1, -1)", 3 * pi / 4},
        {"asin(1)", pi / 2},
        {"acos(1)", 0},
        {"sin(0) + cos(0) + tan(0) + atan(0)", 1},
        // Conversions to 32 bits saturate and read NaN as 0, never undefined behaviour.
        {"abs(-3e10)", 2147483648.0},
        {"abs(3e10)", 2147483647.0},
        {"round(1e12)", 2147483647.0},
        {"round(-1e12)", -2147483648.0},
        {"abs(0/0)", 0},
        {"round(0/0)", 0},
    };
    for (const Case& c : cases) {
        Result r = Evaluate(c.text);
        EXPECT_EQ(r.error, "") << c.text;
        EXPECT_NEAR(r.value, c.value, 1e-12) << c.text;
    }
    // Because Evaluate demands NaN on any error, an infinite result also proves that 1/0 set no
    // message.
    EXPECT_TRUE(std::isinf(Evaluate("1/0").value));
    Result nan = Evaluate("asin(0/0)"); // NaN passes the range checks of asin and acos
    EXPECT_EQ(nan.error, "");
    EXPECT_TRUE(std::isnan(nan.value));
}

// Each text maps to the exact message left in errorMessage. Comparisons do not chain, so "1 < 2 <
// 3" stops after the first comparison and fails the end check. "!!1" fails at number reading,
// while "!(!1)" passes. "0 && sqrt(0-1)" reports the sqrt error, so the right side of && and || is
// still evaluated.
TEST(ExpressionParser, Errors) {
    // Callbacks below passes ten arguments to sum, while eleven arguments fail here.
    const std::string maxArguments = "Exceeded maximum argument count for function call, increase "
                                     "PARSER_MAX_ARGUMENT_COUNT and recompile!";
    const std::string notAtEnd = "Failed to reach end of input expression, likely malformed input";
    struct Case {
        const char* text;
        std::string error;
    };
    const Case cases[] = {
        {"", "Failed to read real number"},
        {"   ", "Failed to read real number"},
        {"!!1", "Failed to read real number"},
        {"1 +", "Failed to read real number"},
        {"1e400", "Failed to read real number"},
        {"-1e400", "Failed to read real number"},
        {"1e-400", "Failed to read real number"},
        {"1 < 2 < 3", notAtEnd},
        {"1 2", notAtEnd},
        {"1)", notAtEnd},
        {"1 ! 2", notAtEnd},
        {"1 # 2", notAtEnd},
        {"sqrt(0 - 1)", "sqrt(x) undefined for x < 0!"},
        {"sqrt(0/0)", "sqrt(x) undefined for x < 0!"},
        {"log(0)", "log(x) undefined for x <= 0!"},
        {"log(0/0)", "log(x) undefined for x <= 0!"},
        {"asin(1.5)", "asin(x) undefined for |x| > 1!"},
        {"acos(-2)", "acos(x) undefined for |x| > 1!"},
        {"0 && sqrt(0-1)", "sqrt(x) undefined for x < 0!"},
        {"1 || log(0)", "log(x) undefined for x <= 0!"},
        {"1 = 1", "Expected a '=' for boolean '==' operator!"},
        {"1 & 1", "Expected '&' to follow '&' in logical and operation!"},
        {"1 | 1", "Expected '|' to follow '|' in logical or operation!"},
        {"1 |", "Expected '|' to follow '|' in logical or operation!"},
        {"sqrt(1 < 2)", "Expected ')' in built-in call!"},
        {"sqrt(4", "Expected ')' in built-in call!"},
        {"pow(1, 2, 3)", "Expected ')' in built-in call!"},
        {"(1 + 2", "Expected ')'!"},
        {"f(1,2,3,4,5,6,7,8,9,10,11)", maxArguments},
        {"f(1 2)", "Expected ')' or ',' in function argument list!"},
        {"f(1)", "Tried to call unknown built-in function!"},
        {"SQRT(4)", "Tried to call unknown built-in function!"}, // built-in names are case-sensitive
        {"x", "Could not look up value for variable!"},
        {"sqrt (4)", "Could not look up value for variable!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Evaluate(c.text).error, c.error) << c.text;
}

// 255 characters is the longest identifier or number accepted. A 255-letter name passes the length
// check and fails only at lookup, while 256 letters fail on length. 255 digits read as a number,
// but "0." plus 300 fives does not.
TEST(ExpressionParser, TokenLengthLimits) {
    const std::string id255(255, 'v');
    EXPECT_EQ(Evaluate(id255.c_str()).error, "Could not look up value for variable!");
    EXPECT_EQ(Evaluate((id255 + "v").c_str()).error, "Identifier is longer than 255 characters!");
    const std::string digits255(255, '1');
    EXPECT_EQ(Evaluate(digits255.c_str()).error, "");
    EXPECT_EQ(Evaluate(("0." + std::string(300, '5')).c_str()).error,
              "Number is longer than 255 characters!");
}

// PARSER_MAX_NESTING_DEPTH levels are one too many: depth minus one passes and depth fails. Even
// 200000 parentheses, with or without closers, give the depth message rather than another one.
TEST(ExpressionParser, DeepNestingGivesTheDepthError) {
    const std::string depthError = "Expression is nested too deeply!";
    // nested(2) is "((1))": n opening parentheses, a 1, then n closing ones.
    auto nested = [](size_t n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    EXPECT_EQ(Evaluate(nested(PARSER_MAX_NESTING_DEPTH - 1).c_str()).error, "");
    EXPECT_EQ(Evaluate(nested(PARSER_MAX_NESTING_DEPTH).c_str()).error, depthError);
    EXPECT_EQ(Evaluate(nested(200000).c_str()).error, depthError);
    EXPECT_EQ(Evaluate(std::string(200000, '(').c_str()).error, depthError);
    // The state unwinds completely after the error, the failed level included.
    const std::string deep = nested(PARSER_MAX_NESTING_DEPTH);
    // ParserEvaluate is called directly here so the state can be inspected afterwards. Its depth
    // must be back to 0 although the error stopped the parse inside the deepest level.
    ParserState state;
    ParserInit(&state, deep.c_str(), nullptr, nullptr, nullptr);
    ParserEvaluate(&state);
    EXPECT_EQ(state.depth, 0);

    // Since ^ groups to the right, each further "1^" nests the rest of the chain one level deeper,
    // so 100000 of them pass the limit.
    std::string powers;
    for (int i = 0; i < 100000; ++i)
        powers += "1^";
    powers += "1";
    EXPECT_EQ(Evaluate(powers.c_str()).error, depthError);

    // abs( repeated with no closer: each built-in call counts as a level.
    std::string calls;
    for (int i = 0; i < 50000; ++i)
        calls += "abs(";
    EXPECT_EQ(Evaluate(calls.c_str()).error, depthError);
    // Sequences are not nesting: a long flat sum is fine.
    std::string flat = "1";
    for (int i = 0; i < 20000; ++i)
        flat += "+1*(2)";
    EXPECT_EQ(Evaluate(flat.c_str()).error, "");
}

// Passed as userData. It records, in call order, every name asked of either callback and, for
// function calls, the argument values.
struct CallbackLog {
    std::vector<std::string> names;
    std::vector<std::vector<double>> arguments;
};

// Logs the name, then sets *value and returns 1 for a and b_2. Any other name returns 0, which the
// parser reports as a failed variable lookup.
int Variables(void* userData, const char* name, double* value) {
    static_cast<CallbackLog*>(userData)->names.push_back(name);
    if (std::strcmp(name, "a") == 0)
        *value = 1;
    else if (std::strcmp(name, "b_2") == 0)
        *value = 3;
    else
        return 0;
    return 1;
}

// Logs the name and copies the count arguments before deciding, so failed names are recorded too.
// Only sum succeeds, writing the total of its arguments; with count 0 the loop does not run and
// the result is 0.
int Functions(void* userData, const char* name, int count, const double* arguments, double* value) {
    CallbackLog* log = static_cast<CallbackLog*>(userData);
    log->names.push_back(name);
    log->arguments.emplace_back(arguments, arguments + count);
    if (std::strcmp(name, "sum") != 0) return 0;
    *value = 0;
    for (int i = 0; i < count; ++i)
        *value += arguments[i];
    return 1;
}

// "a + b_2 * 2" is 1 + 3*2 = 7, and the log shows a was looked up before b_2.
TEST(ExpressionParser, Callbacks) {
    CallbackLog log;
    Result r = Evaluate("a + b_2 * 2", Variables, Functions, &log);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.value, 7);
    EXPECT_EQ(log.names, (std::vector<std::string>{"a", "b_2"}));

    log = CallbackLog();
    // sum(1, 5, -4) = 2, plus sum() = 0, plus the sum of 1 to 10 = 55, totals 57.
    r = Evaluate("sum(1, 2 + 3, -4) + sum() + sum(1,2,3,4,5,6,7,8,9,10)", Variables, Functions, &log);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.value, 57);
    // Only function calls add to arguments, one entry per sum call, and ASSERT keeps the indexing
    // below in range.
    ASSERT_EQ(log.arguments.size(), 3u);
    EXPECT_EQ(log.arguments[0], (std::vector<double>{1, 5, -4}));
    EXPECT_TRUE(log.arguments[1].empty());
    EXPECT_EQ(log.arguments[2].size(), 10u);

    // A function callback returning 0 gives the same message as an unknown built-in with no
    // callbacks.
    EXPECT_EQ(Evaluate("nope(1)", Variables, Functions, &log).error,
              "Tried to call unknown built-in function!");
    EXPECT_EQ(Evaluate("c", Variables, Functions, &log).error, "Could not look up value for variable!");
    // Arguments are read at the Sum level: a comparison needs its own parentheses.
    EXPECT_EQ(Evaluate("sum(1 < 2)", Variables, Functions, &log).error,
              "Expected ')' or ',' in function argument list!");
    // The extra parentheses turn the comparison into a single primary, so sum receives 1.
    EXPECT_EQ(Evaluate("sum((1 < 2))", Variables, Functions, &log).value, 1);
}

// ParserTruncateToInt32 cuts toward zero, clamps to the int32 range and maps NaN to 0.
// ParserFitsInt32 accepts a value whose truncation is in range: -2147483648.9 fits, while
// 2147483648.0, NaN and positive infinity do not.
TEST(ExpressionParser, TruncateToInt32) {
    EXPECT_EQ(ParserTruncateToInt32(2.9), 2);
    EXPECT_EQ(ParserTruncateToInt32(-2.9), -2);
    EXPECT_EQ(ParserTruncateToInt32(2147483647.9), 2147483647);
    // Written as -2147483647 - 1 so the expression is an int, since the literal 2147483648 does
    // not fit in int.
    EXPECT_EQ(ParserTruncateToInt32(-2147483648.9), -2147483647 - 1);
    EXPECT_EQ(ParserTruncateToInt32(2147483648.0), 2147483647);
    EXPECT_EQ(ParserTruncateToInt32(-1e300), -2147483647 - 1);
    EXPECT_EQ(ParserTruncateToInt32(std::nan("")), 0);
    EXPECT_TRUE(ParserFitsInt32(-2147483648.9));
    EXPECT_FALSE(ParserFitsInt32(2147483648.0));
    EXPECT_FALSE(ParserFitsInt32(std::nan("")));
    EXPECT_FALSE(ParserFitsInt32(INFINITY));
}

// Each test starts with a cache holding only PIDs 10 and 12. Teardown empties the cache and
// removes any translation hook, so one test's changes never reach the next.
class ExpressionChecker : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDeviceDataCache();
        for (uint32_t number : {10u, 12u}) {
            PidInfo p;
            // Zeroing first gives every PidInfo field other than PidNumber a defined value.
            std::memset(&p, 0, sizeof p);
            p.PidNumber = number;
            AppendPidInfo(p);
        }
    }
    void TearDown() override {
        ResetDeviceDataCache();
        SetTranslateTextHook(nullptr);
    }
};

// EvaluateExpression returns validity and writes the message, or empty text on success, into
// error. The "stale" start value proves error is overwritten on every call. pid(-1) reports
// 4294967295, -1 as an unsigned 32-bit number, while pid(1e10) and pid(0/0) get a message with no
// number.
TEST_F(ExpressionChecker, Table) {
    struct Case {
        const char16_t* text;
        bool valid;
        const char16_t* error;
    };
    const Case cases[] = {
        {u"(pid(10) >= 5500)", true, u""},
        {u"pid(12) * 2", true, u""},
        {u"pid(10.9) > 1", true, u""},
        {u"1/0", true, u""},
        {u"(pid(11) >= 5500)", false, u"Invalid PID number (11) passed to 'pid' function."},
        {u"pid(-1)", false, u"Invalid PID number (4294967295) passed to 'pid' function."},
        {u"pid(1e10)", false, u"Invalid PID number passed to 'pid' function."},
        {u"pid(0/0)", false, u"Invalid PID number passed to 'pid' function."},
        {u"pid(12, 3)", false, u"Invalid number of arguments to 'pid' function."},
        {u"pid()", false, u"Invalid number of arguments to 'pid' function."},
        {u"rpm > 3", false, u"Invalid variable 'rpm'."},
        {u"sqrt (4)", false, u"Invalid variable 'sqrt'."},
        {u"foo(1)", false, u"Invalid function 'foo'."},
        {u"Pid(10)", false, u"Invalid function 'Pid'."},
        {u"pid(10) + sqrt(0-1)", false, u"sqrt(x) undefined for x < 0!"},
        {u"1 < 2 < 3", false, u"Failed to reach end of input expression, likely malformed input"},
        {u"", false, u"Failed to read real number"},
        {u"pid(1,2,3,4,5,6,7,8,9,10,11)", false,
         u"Exceeded maximum argument count for function call, increase PARSER_MAX_ARGUMENT_COUNT and "
         u"recompile!"},
        // Text beyond ASCII: no identifier can start with it, so the number reader fails.
        {u"\u00e9 > 1", false, u"Failed to read real number"},
    };
    for (const Case& c : cases) {
        PWideString error(u"stale");
        // The char16_t text is narrowed one code unit at a time for the failure note.
        EXPECT_EQ(EvaluateExpression(PWideString(c.text), error), c.valid)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(error, PWideString(c.error))
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
}

// After ClearPidInfoList, pid(10) is invalid, so validity follows the cache at the moment of the
// call.
TEST_F(ExpressionChecker, PidsComeFromTheCache) {
    PWideString error;
    ClearPidInfoList();
    EXPECT_FALSE(EvaluateExpression(PWideString(u"pid(10)"), error));
    EXPECT_EQ(error, PWideString(u"Invalid PID number (10) passed to 'pid' function."));
    // The message of one check never leaks into the next.
    EXPECT_FALSE(EvaluateExpression(PWideString(u"1 = 1"), error));
    EXPECT_EQ(error, PWideString(u"Expected a '=' for boolean '==' operator!"));
}

// Maps two English templates to French ones and returns any other text unchanged. The %s and %u
// stay in the result, so formatting can still fill them.
PWideString French(const PWChar* text) {
    if (PStrCmp(text, u"Invalid variable '%s'.") == 0) return PWideString(u"Variable '%s' invalide.");
    if (PStrCmp(text, u"Invalid PID number (%u) passed to 'pid' function.") == 0)
        return PWideString(u"PID %u inconnu.");
    return PWideString(text);
}

// The hook sees the template, not the formatted text, so translation happens before the name or
// number is inserted.
TEST_F(ExpressionChecker, MessagesAreTranslatedThenFormatted) {
    SetTranslateTextHook(French);
    PWideString error;
    EXPECT_FALSE(EvaluateExpression(PWideString(u"rpm"), error));
    EXPECT_EQ(error, PWideString(u"Variable 'rpm' invalide."));
    EXPECT_FALSE(EvaluateExpression(PWideString(u"pid(7)"), error));
    EXPECT_EQ(error, PWideString(u"PID 7 inconnu."));
    // The parser's own messages are not translated.
    EXPECT_FALSE(EvaluateExpression(PWideString(u"log(0)"), error));
    EXPECT_EQ(error, PWideString(u"log(x) undefined for x <= 0!"));
}

// A process locale with "," as its decimal mark (as a German desktop sets it) must not change how
// numbers read. The locale is compiled into a temporary folder, so the test needs no installed one.
TEST(ExpressionLocale, CommaDecimalLocaleChangesNothing) {
    // mkdtemp replaces XXXXXX in place, giving a fresh folder for the compiled locale.
    char dir[] = "/tmp/orvane-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Only localedef's exit status matters; its output is discarded.
    const std::string command =
        std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    const bool built = std::system(command.c_str()) == 0;
    // LOCPATH points setlocale at the new folder, so no locale installed on the system is needed.
    if (built) setenv("LOCPATH", dir, 1);
    const char* set = built ? std::setlocale(LC_ALL, "de_DE.UTF-8") : nullptr;
    // The folder is removed once setlocale has run, before any check can end the test.
    std::system((std::string("rm -rf ") + dir).c_str());
    // Skips, after restoring "C", when the locale could not be built or selected, or does not use
    // a comma.
    if (!set || std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma could be made (localedef and de_DE sources needed)";
    }
    // The locale really reads numbers differently.
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.0);

    // Under this locale strtod reads "2.5" as 2, so each of these results would change if the
    // parser read numbers through the locale.
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"2.5", 2.5}, {"1.5 * 2 == 3", 1}, {"1.5e1", 15}, {"round(2.5)", 3}, {"sqrt(6.25)", 2.5}};
    for (const Case& c : cases) {
        Result r = Evaluate(c.text);
        EXPECT_EQ(r.error, "") << c.text;
        EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
    }
    // "2,5" reads as 2 and stops at the comma, so the comma is never taken as a decimal mark.
    EXPECT_EQ(Evaluate("2,5").error, "Failed to reach end of input expression, likely malformed input");
    // Letters of the locale are not identifier letters: classification stays that of "C".
    EXPECT_EQ(Evaluate("\xC3\xA4").error, "Failed to read real number");

    // Restoring "C" and unsetting LOCPATH keeps this locale out of later tests in the same
    // process.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

} // namespace
