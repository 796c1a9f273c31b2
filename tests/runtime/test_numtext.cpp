/*
 * Tests the conversions between numbers and UTF-16 text. Parsing gives a double or an int64 and
 * reports how many units it read. Formatting writes into a caller buffer and fails on short
 * buffers while still terminating them. Text wraps PDoubleToText in a 200-unit buffer so most
 * checks compare plain strings.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "runtime/pnumtext.h"

namespace {

// size may be declared smaller than the real 200 units. The buffer is read back to its terminator
// even when the conversion failed, which relies on the terminate-on-failure behaviour checked in
// DoubleToText.
std::u16string Text(double v, size_t size = 200, int* result = nullptr) {
    PWChar buf[200];
    int r = PDoubleToText(buf, size, v);
    if (result) *result = r;
    return std::u16string(buf);
}

TEST(NumberText, TextToDouble) {
    struct Case {
        const char16_t* text;
        double value;
        int consumed; // units read
    };
    // Leading spaces and the sign count as read: " -12.5e2x" reads 8 units and stops at 'x'. "1e"
    // and "1e+" stop before the 'e' because no exponent digit follows, and "1.5.5" stops at the
    // second dot. Text with no digits reads nothing and gives 0.
    const Case cases[] = {
        {u" -12.5e2x", -1250, 8}, {u"1e", 1, 1},     {u"1e+", 1, 1},     {u".5", 0.5, 2}, {u"abc", 0, 0},
        {u"  -", 0, 0},           {u"+3", 3, 2},     {u"0.05", 0.05, 4}, {u"007", 7, 3},  {u"2E-3", 0.002, 4},
        {u"1.5.5", 1.5, 3},       {u"0e1000", 0, 6}, // zero stays zero however large the exponent
    };
    for (const Case& c : cases) {
        const PWChar* end = nullptr;
        double v = PTextToDouble(c.text, &end);
        EXPECT_DOUBLE_EQ(v, c.value) << std::string(c.text,
                                                    c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(end - c.text, c.consumed);
    }
    // 25 significant digits: the first 20 are kept and scaled by 10^5.
    EXPECT_DOUBLE_EQ(PTextToDouble(u"1234567890123456789012345"), 12345678901234567890.0 * 1e5);
    // An exponent past the double range overflows to infinity and one below it underflows to 0.
    EXPECT_TRUE(std::isinf(PTextToDouble(u"1e400")));
    EXPECT_EQ(PTextToDouble(u"1e-400"), 0.0);
    EXPECT_DOUBLE_EQ(PTextToDoubleSimple(u"42"), 42.0);
}

TEST(NumberText, DoubleToText) {
    // Formatting always gives six decimals and rounds half up at the sixth: 0.9999996 becomes
    // 1.000000 and 5e-7 becomes 0.000001.
    EXPECT_EQ(Text(2), u"2.000000");
    EXPECT_EQ(Text(0.1), u"0.100000");
    EXPECT_EQ(Text(-1.5), u"-1.500000");
    EXPECT_EQ(Text(0), u"0.000000");
    EXPECT_EQ(Text(0.9999996), u"1.000000");
    EXPECT_EQ(Text(5e-7), u"0.000001");
    EXPECT_EQ(Text(1e10), u"10000000000"); // the half-unit is lost: no decimals
    int r = 1;
    EXPECT_EQ(Text(std::numeric_limits<double>::infinity(), 200, &r), u"Inf");
    // Infinity and NaN are written as text, but the function still returns 0 for them.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Text(-std::numeric_limits<double>::infinity(), 200, &r), u"-Inf");
    EXPECT_EQ(Text(std::nan(""), 200, &r), u"NaN");
    EXPECT_EQ(r, 0);
    // Too small a buffer fails but still leaves a terminated text.
    PWChar small[4] = {'x', 'x', 'x', 'x'};
    // "12345.000000" cannot fit in 4 units; the last unit is set to the terminator.
    EXPECT_EQ(PDoubleToText(small, 4, 12345), 0);
    EXPECT_EQ(small[3], 0);
    PWChar tiny[2] = {'x', 'x'};
    EXPECT_EQ(PDoubleToText(tiny, 2, 1), 0);
    EXPECT_EQ(tiny[0], 0);
    EXPECT_EQ(PDoubleToText(nullptr, 10, 1), 0);
    PWChar exact[9];
    // "2.000000" is 8 units plus the terminator, so size 9 succeeds and size 8 fails with unit 7
    // zeroed.
    EXPECT_EQ(PDoubleToText(exact, 9, 2), 1); // "2.000000" + terminator
    EXPECT_EQ(PDoubleToText(exact, 8, 2), 0);
    EXPECT_EQ(exact[7], 0);
}

TEST(NumberText, Integers) {
    EXPECT_EQ(PTextToInt64(u"  +42"), 42);
    EXPECT_EQ(PTextToInt64(u"\t-0"), 0);
    EXPECT_EQ(PTextToInt64(u"-9223372036854775808"), INT64_MIN);
    // 2^64 + 1 wraps modulo 2^64 to 1 instead of saturating.
    EXPECT_EQ(PTextToInt64(u"18446744073709551617"), 1); // wraps
    EXPECT_EQ(PTextToInt64(u"x1"), 0);
    EXPECT_EQ(PTextToInt64Simple(u"12abc"), 12);

    PWChar buf[200];
    EXPECT_EQ(std::u16string(PInt64ToText(-255, buf, 200, 10)), u"-255");
    // A negative value in a radix other than 10 prints its 64-bit two's-complement form: -255 is
    // 0xffffffffffffff01.
    EXPECT_EQ(std::u16string(PInt64ToText(-255, buf, 200, 16)), u"ffffffffffffff01");
    EXPECT_EQ(std::u16string(PUInt32ToText(255, buf, 200, 16)), u"ff");
    EXPECT_EQ(std::u16string(PUInt32ToText(0, buf, 200, 10)), u"0");
    EXPECT_EQ(std::u16string(PUInt64ToText(UINT64_MAX, buf, 200, 36)), u"3w5e11264sgsf");
    EXPECT_EQ(std::u16string(PInt64ToText(INT64_MIN, buf, 200, 10)), u"-9223372036854775808");
    // Radix 1 and radix 37 are refused, and the buffer is left as an empty text.
    EXPECT_FALSE(PInt64ToTextRadix(5, buf, 200, 1, false));
    EXPECT_EQ(buf[0], 0);
    EXPECT_FALSE(PInt64ToTextRadix(5, buf, 200, 37, false));
    PWChar three[3];
    // The size counts the terminator, so 3 units hold at most two digits.
    EXPECT_FALSE(PInt64ToTextRadix(100, three, 3, 10, false)); // "100" needs 4 units
    EXPECT_EQ(three[0], 0);
    EXPECT_TRUE(PInt64ToTextRadix(99, three, 3, 10, false));
    EXPECT_EQ(std::u16string(three), u"99");
    EXPECT_EQ(PDecimalDigitValue(u'7'), 7);
    EXPECT_EQ(PDecimalDigitValue(u'a'), -1);
}

} // namespace
