/*
 * Checks the user data item codec against fixed numbers and bytes: item ids packed from profile,
 * type and index (or display and page), alarm and calculated-PID records encoded to and decoded
 * from their byte layouts, page definitions converted between UTF-16 and NUL-terminated UTF-8,
 * item bytes written as hex text, and two page-editor text helpers. The small helpers turn PArray
 * results into std::vector so gtest can compare and print them, and build byte sequences from a
 * valid alarm header plus texts. A record that a test builds by hand is zeroed first, so every
 * byte, padding and text tails included, has a known value when it is compared with memcmp.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/user_data_items.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies element by element through ElementAt, so an empty array gives an empty vector without
// touching element 0.
Bytes ToBytes(const PArray<unsigned char>& a) {
    Bytes b;
    for (uint32_t i = 0; i < a.GetCount(); ++i)
        b.push_back(*a.ElementAt(i));
    return b;
}

// Zeroes every byte so the record has defined contents even where a call never writes it; used for
// the decode of a null buffer below.
AlarmRecord ZeroAlarm() {
    AlarmRecord r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// Zeroed as a whole so that the memcmp after the decode in CalcPidItem can compare equal: the
// bytes past each text's NUL must match what the decoder leaves there.
CalcPidRecord ZeroCalcPid() {
    CalcPidRecord r;
    std::memset(&r, 0, sizeof r);
    return r;
}

TEST(UserDataItemIds, Table) {
    struct Case {
        uint32_t profile, type, index;
        UserDataItemId expected;
    };
    // Ids put the profile in the top hex digit and add the type and the index: profile 3, type
    // 0x300, index 7 gives 0x3000 + 0x300 + 7 = 0x3307. A profile outside 1 to 3 or an index above
    // 255 yields 0, as the last three rows expect.
    const Case plain[] = {
        {3, 0x300, 7, 0x3307}, {1, 0x200, 0, 0x1200}, {2, 0x000, 2, 0x2002}, {1, 0x200, 255, 0x12FF},
        {4, 0x200, 1, 0},      {0, 0x300, 1, 0},      {1, 0x200, 256, 0},
    };
    for (const Case& c : plain)
        EXPECT_EQ(MakeUserDataItemId(c.profile, c.type, c.index), c.expected)
            << c.profile << " " << c.type << " " << c.index;

    struct PageCase {
        uint32_t profile, display, page;
        UserDataItemId expected;
    };
    // Page ids are profile * 0x1000 + 0x100 + a display digit * 0x10 + page, where displays 1, 2
    // and 4 give digits 1, 2 and 3: profile 3, display 4, page 8 is 0x3000 + 0x100 + 0x30 + 8 =
    // 0x3138. Page 16, profile 0 or profile 4 yields 0.
    const PageCase pages[] = {
        {1, 2, 8, 0x1128},  {1, 1, 1, 0x1111}, {3, 4, 8, 0x3138},
        {2, 4, 15, 0x213F}, {1, 8, 3, 0x1103}, // a display value other than 1, 2, 4 adds nothing
        {4, 1, 1, 0},       {1, 1, 16, 0},     {0, 1, 1, 0},
    };
    for (const PageCase& c : pages)
        EXPECT_EQ(MakePageDefinitionItemId(c.profile, 0x100, c.display, c.page), c.expected)
            << c.profile << " " << c.display << " " << c.page;
}

TEST(AlarmItem, GoldenBytesBothWays) {
    // Version byte 1, then enabled, display_mask, flags, app_flags, duration and beep_type at one
    // byte each, then the display text "A" and an empty condition, each ending in a NUL.
    const Bytes golden = {0x01, 0x01, 0x07, 0x03, 0x00, 0x05, 0x02, 0x41, 0x00, 0x00};
    AlarmRecord r;
    ASSERT_TRUE(DecodeAlarmItem(golden.data(), uint32_t(golden.size()), r));
    EXPECT_EQ(r.enabled, 1);
    EXPECT_EQ(r.display_mask, 7);
    EXPECT_EQ(r.flags, 3);
    EXPECT_EQ(r.app_flags, 0);
    EXPECT_EQ(r.duration, 5);
    EXPECT_EQ(r.beep_type, 2);
    EXPECT_STREQ(r.display_text, "A");
    EXPECT_STREQ(r.condition_expression, "");

    PArray<unsigned char> encoded;
    EncodeAlarmItem(r, encoded);
    EXPECT_EQ(ToBytes(encoded), golden);

    // Bytes after the second NUL are ignored.
    Bytes trailing = golden;
    trailing.push_back(0x99);
    AlarmRecord t;
    EXPECT_TRUE(DecodeAlarmItem(trailing.data(), uint32_t(trailing.size()), t));
    // The whole record, text tails included, matches the first decode, so the extra byte reached
    // no field.
    EXPECT_EQ(std::memcmp(&t, &r, sizeof r), 0);
}

TEST(CalcPidItem, GoldenBytesBothWays) {
    CalcPidRecord r = ZeroCalcPid();
    r.valid = 1;
    r.flags = 2;
    r.app_flags = 3;
    r.default_precision = 4;
    std::strcpy(r.acronym, "AB");
    std::strcpy(r.units, "u");
    std::strcpy(r.name, "N\xE9");
    std::strcpy(r.calculation_expression, "pid(1)");
    // Five header bytes (version 1, then valid, flags, app_flags, default_precision) and four
    // NUL-terminated texts in the order acronym, units, name, expression. 0xE9 goes out as one raw
    // byte, so texts are copied and not re-encoded.
    const Bytes golden = {1, 1, 2, 3, 4, 'A', 'B', 0, 'u', 0, 'N', 0xE9, 0, 'p', 'i', 'd', '(', '1', ')', 0};
    PArray<unsigned char> encoded;
    EncodeCalcPidItem(r, encoded);
    EXPECT_EQ(ToBytes(encoded), golden);

    CalcPidRecord d;
    ASSERT_TRUE(DecodeCalcPidItem(golden.data(), uint32_t(golden.size()), d));
    EXPECT_EQ(std::memcmp(&d, &r, sizeof r), 0);
}

TEST(UserDataItems, LongestItemsAndUnterminatedTexts) {
    // Texts filling their whole width without a NUL are cut to width - 1: the item stays decodable.
    AlarmRecord a;
    // Every field, the header bytes included, becomes 'x' and no text holds a NUL, so the encoder
    // has to cut each text itself.
    std::memset(&a, 'x', sizeof a);
    PArray<unsigned char> alarm;
    EncodeAlarmItem(a, alarm);
    EXPECT_EQ(alarm.GetCount(), AlarmItemMaxSize);
    // 7 header bytes plus 99 characters and a NUL for the display text and 199 and a NUL for the
    // condition: 7 + 100 + 200 = 307.
    EXPECT_EQ(AlarmItemMaxSize, 307u);
    AlarmRecord ad;
    ASSERT_TRUE(DecodeAlarmItem(alarm.ElementAt(0), alarm.GetCount(), ad));
    EXPECT_EQ(std::strlen(ad.display_text), 99u);
    EXPECT_EQ(std::strlen(ad.condition_expression), 199u);

    CalcPidRecord c;
    std::memset(&c, 'y', sizeof c);
    PArray<unsigned char> calc;
    EncodeCalcPidItem(c, calc);
    EXPECT_EQ(calc.GetCount(), CalcPidItemMaxSize);
    // 5 header bytes plus 9, 19, 99 and 199 characters, each with its NUL: 5 + 10 + 20 + 100 + 200
    // = 335.
    EXPECT_EQ(CalcPidItemMaxSize, 335u);
    CalcPidRecord cd;
    ASSERT_TRUE(DecodeCalcPidItem(calc.ElementAt(0), calc.GetCount(), cd));
    EXPECT_EQ(std::strlen(cd.acronym), 9u);
    EXPECT_EQ(std::strlen(cd.units), 19u);
    EXPECT_EQ(std::strlen(cd.name), 99u);
    EXPECT_EQ(std::strlen(cd.calculation_expression), 199u);
}

// The seven header bytes of the golden alarm, version 1; the failure cases append texts to them.
Bytes AlarmHead() {
    return {1, 1, 7, 3, 0, 5, 2};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Repeat(unsigned char c, size_t n) {
    return Bytes(n, c);
}

TEST(AlarmItem, DecodeFailures) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
    };
    // A text must fit its field together with its NUL: 100 'd' followed by a NUL fail although the
    // NUL is there, while 99 succeed; the condition's limit of 199 works the same way. The version
    // byte must be exactly 1.
    const Case cases[] = {
        {"empty", {}, false},
        {"version 2", {2, 1, 7, 3, 0, 5, 2, 'A', 0, 0}, false},
        {"version 0", {0, 1, 7, 3, 0, 5, 2, 'A', 0, 0}, false},
        {"ends before byte 6", {1, 1, 7, 3, 0, 5}, false},
        {"ends before the display text", AlarmHead(), false},
        {"display text without NUL", Concat(AlarmHead(), {'A', 'B'}), false},
        {"ends right after the display text", Concat(AlarmHead(), {'A', 0}), false},
        {"condition without NUL", Concat(AlarmHead(), {'A', 0, 'x'}), false},
        {"display text of 99 and NUL", Concat(Concat(AlarmHead(), Repeat('d', 99)), {0, 0}), true},
        {"display text of 100 without NUL", Concat(Concat(AlarmHead(), Repeat('d', 100)), {0, 0}), false},
        {"condition of 199 and NUL", Concat(Concat(AlarmHead(), {0}), Concat(Repeat('c', 199), {0})), true},
        {"condition of 200 without NUL", Concat(Concat(AlarmHead(), {0}), Concat(Repeat('c', 200), {0})),
         false},
    };
    for (const Case& c : cases) {
        AlarmRecord r;
        // Filling with 0x55 leaves both texts unterminated before the call, so the strnlen checks
        // prove the decoder writes a NUL into each field on every path, the empty input included.
        std::memset(&r, 0x55, sizeof r);
        EXPECT_EQ(DecodeAlarmItem(c.bytes.data(), uint32_t(c.bytes.size()), r), c.ok) << c.what;
        // Even a failed decode leaves terminated texts.
        EXPECT_LT(strnlen(r.display_text, sizeof r.display_text), sizeof r.display_text) << c.what;
        EXPECT_LT(strnlen(r.condition_expression, sizeof r.condition_expression),
                  sizeof r.condition_expression)
            << c.what;
    }
    // A failure keeps what came before it.
    const Bytes noCondition = Concat(AlarmHead(), {'A', 0});
    AlarmRecord r;
    EXPECT_FALSE(DecodeAlarmItem(noCondition.data(), uint32_t(noCondition.size()), r));
    EXPECT_EQ(r.duration, 5);
    EXPECT_STREQ(r.display_text, "A");
}

TEST(CalcPidItem, DecodeFailures) {
    // Version 1 and four header bytes; the cases add the four texts after them.
    const Bytes head = {1, 1, 0, 0, 2};
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
    };
    const Case cases[] = {
        {"ends before byte 4", {1, 1, 0, 0}, false},
        {"version 2", {2, 1, 0, 0, 2, 0, 0, 0, 0}, false},
        {"four empty texts", Concat(head, {0, 0, 0, 0}), true},
        {"three texts only", Concat(head, {0, 0, 0}), false},
        {"acronym of 10 without NUL", Concat(Concat(head, Repeat('a', 10)), {0, 0, 0, 0}), false},
        {"acronym of 9", Concat(Concat(head, Repeat('a', 9)), {0, 0, 0, 0}), true},
        {"units of 20 without NUL", Concat(Concat(head, {0}), Concat(Repeat('u', 20), {0, 0, 0})), false},
        {"name of 100 without NUL", Concat(Concat(head, {0, 0}), Concat(Repeat('n', 100), {0, 0})), false},
    };
    for (const Case& c : cases) {
        CalcPidRecord r;
        EXPECT_EQ(DecodeCalcPidItem(c.bytes.data(), uint32_t(c.bytes.size()), r), c.ok) << c.what;
        EXPECT_LT(strnlen(r.acronym, sizeof r.acronym), sizeof r.acronym) << c.what;
        EXPECT_LT(strnlen(r.units, sizeof r.units), sizeof r.units) << c.what;
    }
    // A null buffer of size 0 is refused rather than read.
    AlarmRecord unused = ZeroAlarm();
    EXPECT_FALSE(DecodeAlarmItem(nullptr, 0, unused));
}

TEST(PageDefinitionItem, Utf8AndSizes) {
    PArray<unsigned char> bytes;
    // é becomes the two bytes C3 A9 and U+1F600, a surrogate pair in UTF-16, becomes the four
    // bytes F0 9F 98 80; braces and newline pass unchanged and a NUL ends the item.
    EncodePageDefinitionItem(PWideString(u"Speed {12}\nT\u00e9mp \U0001F600"), bytes);
    const Bytes expected = {'S', 'p',  'e',  'e', 'd', ' ', '{',  '1',  '2',  '}',  '\n',
                            'T', 0xC3, 0xA9, 'm', 'p', ' ', 0xF0, 0x9F, 0x98, 0x80, 0};
    EXPECT_EQ(ToBytes(bytes), expected);
    EXPECT_EQ(DecodePageDefinitionItem(bytes.ElementAt(0), bytes.GetCount()),
              PWideString(u"Speed {12}\nT\u00e9mp \U0001F600"));

    // Up to the first NUL; all bytes when there is none.
    const unsigned char withNul[] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(DecodePageDefinitionItem(withNul, 4), PWideString(u"ab"));
    const unsigned char noNul[] = {'a', 'b', 'c'};
    EXPECT_EQ(DecodePageDefinitionItem(noNul, 3), PWideString(u"abc"));
    EXPECT_EQ(DecodePageDefinitionItem(nullptr, 0), PWideString(u""));

    // 1023 UTF-8 bytes make the largest writable item; one more is too long for the device.
    std::u16string text(1021, u'a');
    text += u"\u00e9";
    EncodePageDefinitionItem(PWideString(text.c_str()), bytes);
    EXPECT_EQ(bytes.GetCount(), UserDataItemMaxSize);
    text += u"b";
    EncodePageDefinitionItem(PWideString(text.c_str()), bytes);
    EXPECT_EQ(bytes.GetCount(), UserDataItemMaxSize + 1);
}

// The bytes a write task carries: every byte value survives, and a malformed text is refused
// rather than written as something else.
TEST(UserDataItemBytesText, RoundTripAndRefusals) {
    PArray<unsigned char> bytes;
    // All 256 byte values, so every pair of hex digits comes out once.
    for (int b = 0; b < 256; ++b)
        bytes.Append(static_cast<unsigned char>(b));
    const PWideString text = UserDataItemBytesToText(bytes);
    // Two hex digits per byte: 256 bytes give 512 characters.
    EXPECT_EQ(text.GetLength(), 512u);
    PArray<unsigned char> back;
    ASSERT_TRUE(UserDataItemBytesFromText(text, back));
    ASSERT_EQ(back.GetCount(), 256u);
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(*back.ElementAt(i), i);
    EXPECT_TRUE(UserDataItemBytesFromText(u"", back));
    EXPECT_EQ(back.GetCount(), 0u);
    // Upper- and lower-case digits are both accepted: "0aFF" gives the bytes 0x0A and 0xFF.
    EXPECT_TRUE(UserDataItemBytesFromText(u"0aFF", back));
    EXPECT_EQ(back.GetCount(), 2u);
    // Odd length, a non-hex digit, a leading space and a "0x" prefix are all refused; appending a
    // byte first shows that a refusal also empties the output.
    for (const PWChar* bad : {u"0", u"0g", u"zz", u"0a1", u" 0a", u"0x"}) {
        back.Append(1);
        EXPECT_FALSE(UserDataItemBytesFromText(bad, back)) << PWideToUtf8String(bad).GetBuffer();
        EXPECT_EQ(back.GetCount(), 0u);
    }
}

TEST(PageEditorText, SplitAtBraces) {
    struct Case {
        const char* text;
        const char* before;
        const char* inside;
        size_t position;
    };
    // The returned position is just past the first "}": in "abcd{12}xyz" the brace is at index 7,
    // so 8. With no "{" the whole text goes to before and the position is its length; an unclosed
    // field takes the rest; only the first field is split.
    const Case cases[] = {
        {"abcd{12}xyz", "abcd", "12", 8},
        {"no field", "no field", "", 8},
        {"{7}", "", "7", 3},
        {"x{unclosed", "x", "unclosed", 10},
        {"", "", "", 0},
        {"a{}b", "a", "", 3},
        {"a{1}{2}", "a", "1", 4},
    };
    for (const Case& c : cases) {
        char before[64] = {};
        char inside[64] = {};
        EXPECT_EQ(SplitAtBraces(c.text, before, sizeof before, inside, sizeof inside), c.position) << c.text;
        EXPECT_STREQ(before, c.before) << c.text;
        EXPECT_STREQ(inside, c.inside) << c.text;
    }
    // Without a before buffer, as the simple page editor calls it.
    char inside[200] = {};
    // A null before buffer of size 0 is accepted; only the first field is returned and the scan
    // stops at 4, just past "{12}".
    EXPECT_EQ(SplitAtBraces("{12} rpm {13}", nullptr, 0, inside, sizeof inside), 4u);
    EXPECT_STREQ(inside, "12");
}

TEST(PageEditorText, SplitAtBracesNeverWritesPastTheBuffers) {
    // A field longer than the buffer is cut to its room; the scan still ends after the "}".
    const std::string longField = "ab{" + std::string(500, '9') + "}z";
    // The guard arrays after each buffer catch any write past before (2 bytes) or inside (200
    // bytes).
    struct {
        char before[2];
        char guard1[8];
        char inside[200];
        char guard2[8];
    } b;
    std::memset(&b, 0, sizeof b);
    std::memset(b.guard1, 0x7E, sizeof b.guard1);
    std::memset(b.guard2, 0x7E, sizeof b.guard2);
    // The position is one before the end, just past "}", so only "z" is left unread; before is cut
    // to "a" and the 500 digits to 199 and a NUL.
    EXPECT_EQ(SplitAtBraces(longField.c_str(), b.before, sizeof b.before, b.inside, sizeof b.inside),
              longField.size() - 1);
    EXPECT_STREQ(b.before, "a");
    EXPECT_EQ(std::strlen(b.inside), 199u);
    EXPECT_EQ(std::string(b.guard1, 8), std::string(8, 0x7E));
    EXPECT_EQ(std::string(b.guard2, 8), std::string(8, 0x7E));
}

TEST(PageEditorText, ParseDecimalInt) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading whitespace and one sign are skipped, parsing stops at the first non-digit, a text
    // with no digits gives 0, and values past the int32 range clamp to 2147483647 or -2147483648.
    const Case cases[] = {
        {"12", 12},
        {"  -34xyz", -34},
        {"+5", 5},
        {"\t\n 7", 7},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"99999999999999999999999999", 2147483647},
        {"-99999999999999999999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        // Preset to a non-zero value so the next check proves out is written even when the result
        // is 0.
        int32_t out = 12345;
        EXPECT_EQ(ParseDecimalInt(c.text, &out), c.value) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    // A null out pointer is allowed; the value is still returned.
    EXPECT_EQ(ParseDecimalInt("8", nullptr), 8);
}

} // namespace
