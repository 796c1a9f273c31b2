/*
 * Tests PWideString (UTF-16 units), PNarrowString (bytes) and the free conversion functions
 * between UTF-8, UTF-16, Latin-1 and Windows-1252. The string tests cover the shared empty buffer,
 * capacity growth, operations whose source lies inside the destination, a table of search and
 * extract calls, and edits. The Format tests cover a printf-style formatter with its own
 * conversions, clamps and UTF-8 byte counting, and show that it ignores the process locale. The
 * conversion tests check exact encodings at each length boundary, lossy mappings to '?' and
 * malformed UTF-8 handling.
 */
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/pstring.h"

namespace {

// Copies exactly GetLength bytes rather than stopping at a terminator, so a length that disagrees
// with the contents shows up in a comparison.
std::string Bytes(const PNarrowString& s) {
    return std::string(s.GetBuffer(), s.GetLength());
}
std::u16string Units(const PWideString& s) {
    return std::u16string(s.GetBuffer(), s.GetLength());
}

// Default strings point at one shared buffer with length and capacity 0 that still holds a
// terminator. Assigning or appending empty text, Clear and copying all keep a string on it rather
// than allocating.
TEST(WideString, EmptyStringsShareOneBufferUntilTheyGrow) {
    PWideString a, b;
    EXPECT_EQ(a.GetBuffer(), b.GetBuffer());
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetBuffer()[0], 0);
    a = u"";
    a = b;
    a.Append(u"");
    a.Clear(); // must not write into the shared buffer
    EXPECT_TRUE(a.IsOnSharedBuffer());
    PWideString copy(a);
    EXPECT_TRUE(copy.IsOnSharedBuffer());
    PNarrowString n;
    n.Clear();
    EXPECT_TRUE(n.IsOnSharedBuffer());
}

// Capacity is the needed length plus terminator plus 16. One char gives 1+1+16 = 18, which holds
// 17 chars; the 18th char needs 19 and gets 18+1+16 = 35. A copy of 20 chars gets 37, and
// SetExtraGrowth(10) adds 10, so "x" gets 28.
TEST(WideString, GrowthFollowsTheSlackRule) {
    PWideString s;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 20; ++i) {
        s.Append(PWChar('a' + i));
        capacities.push_back(s.GetCapacity());
    }
    EXPECT_EQ(capacities[0], 18u);  // first append
    EXPECT_EQ(capacities[16], 18u); // 17 characters + terminator still fit
    EXPECT_EQ(capacities[17], 35u); // the 18th reallocates
    EXPECT_EQ(capacities[19], 35u);
    PWideString copy(s);
    EXPECT_EQ(copy.GetCapacity(), 20u + 1 + 16);
    PWideString reserved(uint32_t(5));
    EXPECT_EQ(reserved.GetCapacity(), 21u);
    PNarrowString extra;
    extra.SetExtraGrowth(10);
    extra.Append("x");
    EXPECT_EQ(extra.GetCapacity(), 2u + 10 + 16);
}

// Self-assignment, assigning a pointer into the string's own buffer, appending the string to
// itself and appending a pointer into its middle must all read the source before the buffer is
// rewritten. A moved-from string is left empty.
TEST(WideString, AssignmentAndMoveKeepContents) {
    PWideString a(u"hello");
    PWideString b;
    b = a;
    EXPECT_EQ(b, u"hello");
    b = b; // self
    EXPECT_EQ(b, u"hello");
    b = b.GetBuffer() + 2; // text inside itself
    EXPECT_EQ(b, u"llo");
    PWideString c(std::move(a));
    EXPECT_EQ(c, u"hello");
    EXPECT_TRUE(a.IsEmpty());
    PWideString fromStd(std::u16string(u"std"));
    EXPECT_EQ(fromStd, u"std");
    PWideString fromEmptyStd{std::u16string()};
    EXPECT_TRUE(fromEmptyStd.IsOnSharedBuffer());
    c.Append(c); // appending itself
    EXPECT_EQ(c, u"hellohello");
    // c is "hellohello" here, and GetBuffer()+5 points at its second "hello", so a third copy is
    // appended.
    c.Append(c.GetBuffer() + 5);
    EXPECT_EQ(c, u"hellohellohello");
}

// A null expected marks a numeric row; for those rows got stays empty and only number is compared.
struct SearchCase {
    const char16_t* text;
    const char16_t* op;
    const char16_t* arg;
    const char16_t* expected; // for extracting operations
    int number;               // for numeric ones
};

// With the separator missing, BeforeFirst and AfterLast give the whole text while BeforeLast and
// AfterFirst give nothing. Left and Mid clamp to the length, Find gives -1, Count counts without
// overlap ("aaaa" holds "aa" twice), and an empty needle gives -1, 0 or false.
TEST(WideString, SearchAndExtractTable) {
    const SearchCase cases[] = {
        {u"a/b/c", u"BeforeFirst", u"/", u"a", 0},
        {u"abc", u"BeforeFirst", u"/", u"abc", 0},
        {u"a/b/c", u"BeforeLast", u"/", u"a/b", 0},
        {u"/abc", u"BeforeLast", u"/", u"", 0},
        {u"abc", u"BeforeLast", u"/", u"", 0},
        {u"a::b::c", u"BeforeLastText", u"::", u"a::b", 0},
        {u"a/b/c", u"AfterFirst", u"/", u"b/c", 0},
        {u"abc", u"AfterFirst", u"/", u"", 0},
        {u"key=:=value", u"AfterFirstText", u"=:=", u"value", 0},
        {u"a/b/c", u"AfterLast", u"/", u"c", 0},
        {u"abc", u"AfterLast", u"/", u"abc", 0},
        {u"abcdef", u"Left", u"3", u"abc", 0},
        {u"ab", u"Left", u"5", u"ab", 0},
        {u"abcdef", u"Mid", u"2", u"cdef", 0},
        {u"ab", u"Mid", u"5", u"", 0},
        {u"abcabc", u"Find", u"c", nullptr, 2},
        {u"abcabc", u"FindText", u"ca", nullptr, 2},
        {u"abc", u"Find", u"z", nullptr, -1},
        {u"abcabc", u"ReverseFind", u"a", nullptr, 3},
        {u"aaa", u"ReverseFindText", u"aa", nullptr, 0},
        {u"abab", u"ReverseFindText", u"ab", nullptr, 2},
        {u"abc", u"ReverseFindText", u"", nullptr, -1},
        {u"aaaa", u"Count", u"aa", nullptr, 2},
        {u"abc", u"Count", u"", nullptr, 0},
        {u"aaa", u"EndsWith", u"aa", nullptr, 1}, // a plain suffix compare
        {u"abc", u"EndsWith", u"bc", nullptr, 1},
        {u"abc", u"EndsWith", u"", nullptr, 0},
        {u"ab", u"EndsWith", u"xab", nullptr, 0},
        {u"abc", u"StartsWith", u"ab", nullptr, 1},
        {u"abc", u"StartsWith", u"", nullptr, 0},
        {u"abc", u"StartsWith", u"abcd", nullptr, 0},
    };
    for (const SearchCase& c : cases) {
        PWideString s(c.text);
        std::u16string op(c.op);
        // Labels any failure with the row's text, operation and argument, converted to UTF-8 for
        // printing.
        SCOPED_TRACE(std::string(PWideToUtf8String(c.text).GetBuffer()) + " " +
                     PWideToUtf8String(c.op).GetBuffer() + " " + PWideToUtf8String(c.arg).GetBuffer());
        PWideString got;
        int n = 0;
        if (op == u"BeforeFirst")
            got = s.BeforeFirst(c.arg[0]);
        else if (op == u"BeforeLast")
            got = s.BeforeLast(c.arg[0]);
        else if (op == u"BeforeLastText")
            got = s.BeforeLast(c.arg);
        else if (op == u"AfterFirst")
            got = s.AfterFirst(c.arg[0]);
        else if (op == u"AfterFirstText")
            got = s.AfterFirst(c.arg);
        else if (op == u"AfterLast")
            got = s.AfterLast(c.arg[0]);
        else if (op == u"Left")
            got = s.Left(uint32_t(c.arg[0] - '0'));
        else if (op == u"Mid")
            got = s.Mid(uint32_t(c.arg[0] - '0'));
        else if (op == u"Find")
            n = s.Find(c.arg[0]);
        else if (op == u"FindText")
            n = s.Find(c.arg);
        else if (op == u"ReverseFind")
            n = s.ReverseFind(c.arg[0]);
        else if (op == u"ReverseFindText")
            n = s.ReverseFind(c.arg);
        else if (op == u"Count")
            n = int(s.Count(c.arg));
        else if (op == u"EndsWith")
            n = s.EndsWith(c.arg);
        else if (op == u"StartsWith")
            n = s.StartsWith(c.arg);
        else
            FAIL() << "unknown op";
        if (c.expected)
            EXPECT_EQ(Units(got), std::u16string(c.expected));
        else
            EXPECT_EQ(n, c.number);
    }
    PWideString s(u"abc");
    // Count from a start index: from 2 the "c" at index 2 counts, from 3 it does not, and a start
    // past the length gives 0.
    EXPECT_EQ(s.Count(2, u"c"), 1u);
    EXPECT_EQ(s.Count(3, u"c"), 0u);
    EXPECT_EQ(s.Count(99, u"c"), 0u); // past the length
    EXPECT_TRUE(s.EndsWith(PWChar('c')));
    EXPECT_FALSE(PWideString().EndsWith(PWChar('c')));
    EXPECT_TRUE(s.StartsWith(PWChar('a')));
    EXPECT_EQ(s.Mid(1, 1), u"b");
}

// Erase, EraseLeft, EraseRight and Truncate clamp counts larger than the string, and Erase with a
// start past the end does nothing. Replace with a leading index changes only matches at or after
// it, so "x.x.x" from 2 becomes "x.yy.yy".
TEST(WideString, EditTable) {
    PWideString s(u"hello world");
    s.Erase(5, 100);
    EXPECT_EQ(s, u"hello");
    s.Erase(6, 1); // start past the length: nothing
    EXPECT_EQ(s, u"hello");
    s.EraseLeft(2);
    EXPECT_EQ(s, u"llo");
    s.EraseLeft(10); // clamped
    EXPECT_EQ(s, u"");
    s = u"abcdef";
    s.EraseRight(2);
    EXPECT_EQ(s, u"abcd");
    s.EraseRight(10);
    EXPECT_EQ(s, u"");
    s = u"abcdef";
    s.Truncate(3);
    EXPECT_EQ(s, u"abc");
    s.Truncate(10);
    EXPECT_EQ(s, u"abc");

    s = u"a-b-c";
    s.Replace(u"-", u"--");
    EXPECT_EQ(s, u"a--b--c");
    s.Replace(u"--", u"");
    EXPECT_EQ(s, u"abc");
    s = u"x.x.x";
    s.Replace(2, u"x", u"yy");
    EXPECT_EQ(s, u"x.yy.yy");
    s.Replace(100, u"x", u"z");
    EXPECT_EQ(s, u"x.yy.yy");
    s = u"aaa";
    s.Replace(u"aa", u"b"); // non-overlapping, one pass
    EXPECT_EQ(s, u"ba");
    s = u"abc";
    // The replacement text is s's own "abc", so it must be read before s changes; "b" becomes
    // "abc", giving "aabcc".
    s.Replace(u"b", s.GetBuffer()); // the replacement lives in the string itself
    EXPECT_EQ(s, u"aabcc");
}

// Compare is case-sensitive, and 'A' sorts before 'a'. PStrICmp folds to lower case, so '_' is
// below 'z'; folding to upper would put '_' above 'Z'. ToLong skips leading spaces, takes a sign,
// stops at the first non-digit, gives 0 when there are no digits, saturates at INT32_MAX, and in
// base 16 accepts a 0x prefix.
TEST(WideString, CompareAndToLong) {
    PWideString s(u"Abc");
    EXPECT_LT(s.Compare(u"abc"), 0);
    EXPECT_EQ(s.CompareNoCase(u"aBC"), 0);
    EXPECT_EQ(PStrICmp(u"a_", u"AZ"), -1); // folded to lower case before comparing, like _wcsicmp
    EXPECT_EQ(PWideString(u"  -42xyz").ToLong(), -42);
    EXPECT_EQ(PWideString(u"+7").ToLong(), 7);
    EXPECT_EQ(PWideString(u"xyz").ToLong(), 0);
    EXPECT_EQ(PWideString(u"99999999999").ToLong(), INT32_MAX);
    EXPECT_EQ(PWideString(u"ff").ToLong(16), 255);
    EXPECT_EQ(PWideString(u"0x1A").ToLong(16), 26);
}

TEST(Format, ConversionsAndReplacement) {
    PWideString s(u"old contents that are long");
    // In a wide format, %s and %ls take wide text while %S and %hs take narrow text; %I64, %ll and
    // %z select 64-bit or size_t arguments.
    s.Format(u"%d|%5u|%-4d|%04X|%x|%o|%c|%%", -12, 7u, 3, 255, 0xabcu, 8, PWChar(u'é'));
    EXPECT_EQ(s, u"-12|    7|3   |00FF|abc|10|é|%");
    s.Format(u"[%s][%S][%hs][%ls][%.2s][%6s][%-6s]", u"wide", "narrow", "hs", u"ls", u"abcdef", u"r", u"l");
    EXPECT_EQ(s, u"[wide][narrow][hs][ls][ab][     r][l     ]");
    s.Format(u"%I64d %lld %I64u %zu %llx", int64_t(-5000000000), -1LL, uint64_t(18446744073709551615ull),
             size_t(3), 0x1234567890ull);
    EXPECT_EQ(s, u"-5000000000 -1 18446744073709551615 3 1234567890");
    s.Format(u"%.3f %e %g %*d %.*f", 3.14159, 1.5, 0.0001, 4, 9, 1, 2.25);
    EXPECT_EQ(s, u"3.142 1.500000e+00 0.0001    9 2.2");
    s.Format(u"%S", "caf\xc3\xa9"); // UTF-8 bytes
    EXPECT_EQ(s, u"café");
    // Narrow arguments are decoded as UTF-8 when they are valid and as Latin-1 otherwise, so both
    // byte forms give the same é.
    s.Format(u"%S", "caf\xe9"); // not UTF-8: read as Latin-1
    EXPECT_EQ(s, u"café");
    s.Format(u"%s", static_cast<const PWChar*>(nullptr));
    EXPECT_EQ(s, u"(null)");
    s.Format(u"100%n"); // not supported: copied, no argument taken
    EXPECT_EQ(s, u"100%n");

    PNarrowString n;
    // In a narrow format the roles swap: %S and %C take UTF-16 and write UTF-8, so U+20AC becomes
    // three bytes.
    n.Format("%s=%S %c%C", "key", u"vàlue", 'x', PWChar(0x20AC));
    EXPECT_EQ(Bytes(n), "key=v\xc3\xa0lue x\xe2\x82\xac");
    EXPECT_EQ(Bytes(PNarrowString::FromFormat("%05.1f", 2.345)), "002.3");
    EXPECT_EQ(Units(PWideString::FromFormat(u"%u items", 3u)), u"3 items");
}

// Both %s arguments point into s, so they must be read before s is rewritten.
TEST(Format, IntoItselfAndGrowth) {
    PWideString s(u"abc");
    s.Format(u"%s-%s", s.GetBuffer(), s.GetBuffer());
    EXPECT_EQ(s, u"abc-abc");
    // Results longer than the first guess (format + 32 + current length) still come out whole.
    std::u16string big(1000, u'x');
    // Here the first guess is 4 + 32 + 7 = 43 units, against a result of 1002 units.
    s.Format(u"<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 1002u);
    EXPECT_EQ(Units(s), u"<" + big + u">");
    PNarrowString empty;
    empty.Format("");
    EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(Format, ExtremeStarWidthsAndPrecisionsAreClamped) {
    // Taken from arguments, they meet the same 100000 cap as written ones; a negative width still
    // means left-justified, a negative precision none at all.
    const std::string pad(99999, ' ');
    // 99999 spaces plus the digit make exactly 100000 characters; INT_MIN as a width still means
    // left-justified, so the padding goes after the 5.
    EXPECT_EQ(Bytes(PNarrowString::FromFormat("[%*d]", INT_MIN, 5)), "[5" + pad + "]");
    EXPECT_EQ(Bytes(PNarrowString::FromFormat("[%*d]", INT_MAX, 5)), "[" + pad + "5]");
    EXPECT_EQ(Bytes(PNarrowString::FromFormat("[%*s]", INT_MAX, "x")), "[" + pad + "x]");
    // A precision on %d pads with zeros, so the clamped precision gives 99999 zeros in front of
    // the 5, 100000 digits in all.
    EXPECT_EQ(Bytes(PNarrowString::FromFormat("[%.*d]", INT_MAX, 5)), "[" + std::string(99999, '0') + "5]");
    EXPECT_EQ(Bytes(PNarrowString::FromFormat("[%.*d|%.*s]", INT_MIN, 5, INT_MIN, "ab")), "[5|ab]");
    EXPECT_EQ(Bytes(PNarrowString::FromFormat("[%.*s]", INT_MAX, "ab")), "[ab]");
    EXPECT_EQ(Units(PWideString::FromFormat(u"[%*d]", INT_MIN, 5)),
              u"[5" + std::u16string(99999, u' ') + u"]");
    EXPECT_EQ(Units(PWideString::FromFormat(u"[%*.*s]", INT_MAX, INT_MAX, u"w")),
              u"[" + std::u16string(99999, u' ') + u"w]");
}

TEST(Format, Utf16ArgumentsInAnEightBitFormatCountBytes) {
    // Width and precision count the UTF-8 bytes written; a character (a surrogate pair included)
    // is written whole or not at all.
    struct Case {
        const char* format;
        const char16_t* text; // %ls / %S
        std::string expected;
    };
    // The 4-byte emoji does not fit in 1 or 3 bytes and is dropped; "€€" in 5 bytes keeps one
    // 3-byte euro. In %6.5ls, "a" (1) plus the emoji (4) fills 5, "b" is cut, and one space pads
    // to 6.
    const Case texts[] = {
        {"[%.1ls]", u"\U0001F600", "[]"},
        {"[%.3ls]", u"\U0001F600", "[]"},
        {"[%.4ls]", u"\U0001F600!", "[\xF0\x9F\x98\x80]"},
        {"[%.3ls]", u"€€", "[\xE2\x82\xAC]"},
        {"[%.5S]", u"€€", "[\xE2\x82\xAC]"},
        {"[%.6ls]", u"€€", "[\xE2\x82\xAC\xE2\x82\xAC]"},
        {"[%.2ls]", u"aé", "[a]"},
        {"[%.0ls]", u"é", "[]"},
        {"[%5ls]", u"é", "[   \xC3\xA9]"},
        {"[%-5S]", u"€", "[\xE2\x82\xAC  ]"},
        {"[%2ls]", u"€", "[\xE2\x82\xAC]"},
        {"[%6.5ls]", u"a\U0001F600b", "[ a\xF0\x9F\x98\x80]"},
        {"[%-8.7ls]", u"\U0001F600\U0001F600", "[\xF0\x9F\x98\x80    ]"},
    };
    for (const Case& c : texts) {
        const PNarrowString n = PNarrowString::FromFormat(c.format, c.text);
        EXPECT_EQ(Bytes(n), c.expected) << c.format;
        // The validity check shows that no character was split in the middle of its byte sequence.
        EXPECT_TRUE(PIsValidUtf8(n.GetBuffer())) << c.format;
    }
    struct CharCase {
        const char* format;
        PWChar unit; // %lc / %C
        std::string expected;
    };
    // Width also counts bytes for single characters: é is 2 bytes, so %5lc adds 3 spaces; € is 3,
    // so %4lc adds 1, and %2C writes it whole.
    const CharCase chars[] = {
        {"[%5lc]", u'é', "[   \xC3\xA9]"},   {"[%-5C]", u'é', "[\xC3\xA9   ]"},
        {"[%4lc]", u'€', "[ \xE2\x82\xAC]"}, {"[%2C]", u'€', "[\xE2\x82\xAC]"},
        {"[%3lc]", u'a', "[  a]"},
    };
    for (const CharCase& c : chars) {
        const PNarrowString n = PNarrowString::FromFormat(c.format, c.unit);
        EXPECT_EQ(Bytes(n), c.expected) << c.format;
        EXPECT_TRUE(PIsValidUtf8(n.GetBuffer())) << c.format;
    }
}

// Switches LC_NUMERIC to a locale whose decimal point is ","; builds one with localedef in a
// temporary folder when none is installed.
bool UseCommaLocale() {
    // Checks whether the C library currently formats 1.5 with a decimal comma.
    auto comma = [] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        return std::strchr(buf, ',') != nullptr;
    };
    // Tries an installed German locale first.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && comma()) return true;
    // Otherwise compiles one with localedef into a folder under TMPDIR, or /tmp when TMPDIR is
    // unset.
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/orvane-locale";
    std::string cmd =
        "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    // A failed localedef is accepted when the locale folder already exists, for example from an
    // earlier run.
    if (std::system(cmd.c_str()) != 0 && std::system(("test -d '" + dir + "/de_DE.UTF-8'").c_str()) != 0)
        return false;
    // LOCPATH makes setlocale search the compiled folder.
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && comma();
}

// The old LC_NUMERIC setting is restored before the skip and the checks, so later tests never run
// in the comma locale.
TEST(Format, NumbersIgnoreTheProcessLocale) {
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    bool commaLocale = UseCommaLocale();
    PWideString s;
    s.Format(u"%.2f", 1.25);
    PNarrowString n;
    n.Format("%g", 0.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef, locales)";
    EXPECT_EQ(s, u"1.25");
    EXPECT_EQ(Bytes(n), "0.5");
}

struct Utf8Case {
    std::u16string wide;
    std::string utf8;
};

TEST(Conversion, Utf16AndUtf8BothWays) {
    // Each length boundary is covered: U+007F is the last 1-byte form, U+0080 the first 2-byte
    // form, U+07FF and U+0800 the 2-to-3-byte step, U+FFFF the last 3-byte form, and U+10FFFF the
    // highest 4-byte form.
    const Utf8Case cases[] = {
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"a\U0001F600b", "a\xF0\x9F\x98\x80"
                          "b"}, // a surrogate pair is one 4-byte sequence
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {u"Grüße", "Gr\xC3\xBC\xC3\x9F"
                   "e"},
    };
    for (const Utf8Case& c : cases) {
        PNarrowString n;
        PWideToUtf8(c.wide.c_str(), n);
        EXPECT_EQ(Bytes(n), c.utf8);
        PWideString w;
        PUtf8ToWide(c.utf8.c_str(), w);
        EXPECT_EQ(Units(w), c.wide);
    }
    // A lone surrogate half keeps its own 3-byte form, and two 3-byte halves still decode as a pair.
    EXPECT_EQ(Bytes(PWideToUtf8String(u"\xD800x")), "\xED\xA0\x80x");
    EXPECT_EQ(Units(PUtf8ToWideString("\xED\xA0\xBD\xED\xB8\x80")), std::u16string(u"\U0001F600"));
}

TEST(Conversion, MalformedUtf8NeverReadsPastTheEnd) {
    // Each input is copied into a buffer of its exact size so ASan sees any over-read.
    const std::vector<std::string> inputs = {"\xC3", "a\xE2\x82", "\xF0\x9F\x98", "\xF0",
                                             "\xE2", "\x80\x80",  "\xFF\xFF\xFF", "ok\xF5\x80\x80\x80"};
    for (const std::string& in : inputs) {
        std::vector<char> buf(in.begin(), in.end());
        buf.push_back(0);
        PWideString w;
        PUtf8ToWide(buf.data(), w);
        PNarrowString latin, ansi;
        PUtf8ToLatin1(buf.data(), latin);
        PUtf8ToAnsi(buf.data(), ansi);
        EXPECT_LE(w.GetLength(), in.size());
    }
    // The truncated three-byte sequence after "a" is dropped.
    EXPECT_EQ(Units(PUtf8ToWideString("a\xE2\x82")), u"a");
    // A 4-byte sequence does not swallow what follows it.
    EXPECT_EQ(Units(PUtf8ToWideString("\xF0\x9F\x98\x80z")), std::u16string(u"\U0001F600z"));
    // Limits cut the input.
    PWideString w;
    // The limit counts input bytes, so 3 keeps "abc".
    PUtf8ToWide("abcdef", w, 3);
    EXPECT_EQ(w, u"abc");
}

TEST(Conversion, Latin1AndAnsi) {
    EXPECT_EQ(Bytes([] {
                  PNarrowString n;
                  // Bytes from 0x80 to 0xFF become 2-byte UTF-8, and bytes below 0x80 are copied
                  // unchanged.
                  PLatin1ToUtf8("\xE9\x7F\xA0", n);
                  return n;
              }()),
              "\xC3\xA9\x7F\xC2\xA0");
    PNarrowString latin;
    PUtf8ToLatin1("\xC3\xA9", latin);
    EXPECT_EQ(Bytes(latin), "\xE9");
    PUtf8ToLatin1("\xE2\x82\xAC!", latin); // the euro sign has no Latin-1 byte
    EXPECT_EQ(Bytes(latin), "?!");
    // Characters above U+00FF become '?', and a surrogate pair becomes one '?', not two.
    EXPECT_EQ(Bytes(PWideToLatin1String(u"é\u20AC\U0001F600")), "\xE9??");
    EXPECT_EQ(Units(PLatin1ToWideString("\xE9\x80")), u"é\u0080");

    // The ANSI code page is Windows-1252.
    EXPECT_EQ(Units(PAnsiToWideString("\x80\x9F\xE9\x81")), u"\u20AC\u0178é\u0081");
    PNarrowString utf8;
    PAnsiToUtf8("\x80", utf8);
    EXPECT_EQ(Bytes(utf8), "\xE2\x82\xAC");
    PNarrowString ansi;
    // Windows-1252 has a byte for the euro sign (0x80) and for é, but none for the CJK character
    // or the emoji, which become '?'.
    PUtf8ToAnsi("\xE2\x82\xAC \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", ansi);
    EXPECT_EQ(Bytes(ansi), "\x80 \xE9 ? ?");

    // Null and empty inputs leave the output empty.
    PNarrowString out("stale");
    // A null source counts as empty and clears "stale" instead of leaving it in place.
    PWideToUtf8(nullptr, out);
    EXPECT_EQ(out.GetLength(), 0u);
    PWideString wout(u"stale");
    PUtf8ToWide("", wout);
    EXPECT_EQ(wout.GetLength(), 0u);
}

TEST(Conversion, Utf8Validity) {
    EXPECT_TRUE(PIsValidUtf8("plain"));
    EXPECT_TRUE(PIsValidUtf8("\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_FALSE(PIsValidUtf8("\xE9"));
    // The two-byte form of U+0000 is overlong and so invalid.
    EXPECT_FALSE(PIsValidUtf8("\xC0\x80")); // overlong
    EXPECT_FALSE(PIsValidUtf8("\xF0\x9F\x98"));
}

TEST(Conversion, StrictUtf8AndReplacingDecoder) {
    // Each ill-formed sequence becomes one U+FFFD per maximal subpart; its neighbours stay.
    const struct {
        const char* bytes;
        size_t strictPrefix;
        const char16_t* replaced;
    } cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 14, u"caf\u00e9 \u20ac \U0001F600"},
        {"caf\xE9 ok", 3, u"caf\uFFFD ok"},
        {"x\xE2\x82 ok", 1, u"x\uFFFD ok"},
        {"a\xC0\xAF"
         "b",
         1,
         u"a\uFFFD\uFFFD"
         "b"},
        {"a\xE0\x80\x80"
         "b",
         1,
         u"a\uFFFD\uFFFD\uFFFD"
         "b"}, // overlong, 3 bytes
        {"a\xED\xA0\x80"
         "b",
         1,
         u"a\uFFFD\uFFFD\uFFFD"
         "b"},                                            // a lone surrogate
        {"a\xED\xA0\xBD\xED\xB8\x80", 1, u"a\U0001F600"}, // a pair as two sequences
        {"a\xF4\x90\x80\x80"
         "b",
         1,
         u"a\uFFFD\uFFFD\uFFFD\uFFFD"
         "b"}, // beyond U+10FFFF
        {"a\x80\xBF"
         "b",
         1,
         u"a\uFFFD\uFFFD"
         "b"},
        {"a\xF0\x9F\x98", 1, u"a\uFFFD"},
        {"\xFF", 0, u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const size_t n = std::strlen(c.bytes);
        // The strict prefix is the number of bytes before the first ill-formed sequence. A
        // surrogate encoded as its own 3-byte sequence ends the prefix, yet the replacing decoder
        // still joins two such halves into one character.
        EXPECT_EQ(PUtf8StrictPrefix(c.bytes, n), c.strictPrefix);
        EXPECT_EQ(PIsStrictUtf8(c.bytes), c.strictPrefix == n);
        PWideString out;
        PUtf8ToWideReplacing(c.bytes, out);
        EXPECT_EQ(std::u16string(out.GetBuffer()), std::u16string(c.replaced));
    }
    // The limit is honoured and a NUL ends the text.
    PWideString out;
    // The limit of 3 cuts é after its lead byte, and that lone lead byte becomes one U+FFFD.
    PUtf8ToWideReplacing("ab\xC3\xA9", out, 3);
    EXPECT_EQ(std::u16string(out.GetBuffer()), u"ab\uFFFD");
    // With an explicit length the NUL is counted, and the prefix ends only at 0xE9, giving 2.
    EXPECT_EQ(PUtf8StrictPrefix("a\0\xE9", 3), 2u) << "a NUL is a byte like any other";
}

} // namespace
