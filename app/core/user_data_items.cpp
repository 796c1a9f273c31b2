/*
 * Builds the 16-bit ids of user data items and converts page texts, alarms and calculation PIDs to
 * and from item bytes. It also converts bytes to a hex text form and back, and holds the brace and
 * integer helpers of the simple page editor. Record encoders write the version byte, the byte
 * fields in order, then each text with its NUL; the decoders read in the same order.
 */
#include "app/core/user_data_items.h"

#include <climits>
#include <cstring>

namespace {

uint32_t ProfileBits(uint32_t profile) {
    // Profile 2 gives 0x2000; profile 0 or 4 gives 0, which the id builders turn into the invalid
    // id 0.
    return (profile >= 1 && profile <= 3) ? (profile << 12) : 0;
}

uint32_t DisplayCodeBits(uint32_t displayBit) {
    switch (displayBit) {
        case VehicleDisplayHud:
            return 0x10;
        case VehicleDisplayDic:
            return 0x20;
        case VehicleDisplayRadio:
            return 0x30;
        default:
            return 0;
    }
}

// A text field of a record: its bytes up to the NUL, never more than width - 1, then one NUL.
void AppendText(PArray<unsigned char>& bytes, const char* text, size_t width) {
    // The cap at width - 1 leaves room for the NUL, so the text fits its field again when ReadText
    // reads it back.
    const size_t n = strnlen(text, width - 1);
    for (size_t i = 0; i < n; ++i)
        bytes.Append(static_cast<unsigned char>(text[i]));
    bytes.Append(0);
}

// Reads one NUL-terminated text of at most `width` bytes (NUL included) from the item. On failure
// the field keeps the bytes read so far, cut so that it stays terminated.
bool ReadText(const unsigned char* bytes, uint32_t size, uint32_t& position, char* field, size_t width) {
    size_t n = 0;
    // With width 10 and ten bytes without a NUL, this returns false and the field holds the first
    // nine bytes and a NUL.
    while (position < size && n < width) {
        const unsigned char c = bytes[position++];
        if (c == 0) {
            field[n] = 0;
            return true;
        }
        if (n < width - 1) field[n] = static_cast<char>(c);
        ++n;
    }
    // Out of bytes, the terminator goes just after what was read; past the width, it goes in the
    // last slot.
    field[n < width ? n : width - 1] = 0;
    return false;
}

} // namespace

void UserDataItem::SetBytes(const unsigned char* data, uint32_t size) {
    // Reset first, so no earlier bytes remain in front of the copy.
    bytes = PArray<unsigned char>();
    bytes.Reserve(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes.Append(data[i]);
}

PWideString UserDataItemBytesToText(const PArray<unsigned char>& bytes) {
    static const char16_t digits[] = u"0123456789abcdef";
    PWideString text;
    for (uint32_t i = 0; i < bytes.GetCount(); ++i) {
        const unsigned char b = *bytes.ElementAt(i);
        // The high nibble comes first: 0xA7 gives "a7".
        text.Append(digits[b >> 4]);
        text.Append(digits[b & 0xF]);
    }
    return text;
}

bool UserDataItemBytesFromText(const PWideString& text, PArray<unsigned char>& bytes) {
    // Cleared first, so a refused text leaves no bytes.
    bytes = PArray<unsigned char>();
    const uint32_t length = text.GetLength();
    if (length % 2 != 0) return false;
    const PWChar* p = text.GetBuffer();
    auto nibble = [](PWChar c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    for (uint32_t i = 0; i < length; i += 2) {
        const int high = nibble(p[i]);
        const int low = nibble(p[i + 1]);
        if (high < 0 || low < 0) {
            // A bad digit drops the bytes converted so far too; "Ff" gives 0xFF, "fg" gives
            // nothing.
            bytes = PArray<unsigned char>();
            return false;
        }
        bytes.Append(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

UserDataItemId MakeUserDataItemId(uint32_t profile, uint32_t typeBits, uint32_t index) {
    const uint32_t profileBits = ProfileBits(profile);
    if (profileBits == 0 || index > 255) return 0;
    // Profile 1, type 0x300 and index 2 give 0x1000 | 0x300, plus 2, which is 0x1302.
    return static_cast<UserDataItemId>(((profileBits | typeBits) + index) & 0xFFFF);
}

UserDataItemId MakePageDefinitionItemId(uint32_t profile, uint32_t typeBits, uint32_t displayBit,
                                        uint32_t page) {
    const uint32_t profileBits = ProfileBits(profile);
    if (profileBits == 0 || page > 15) return 0;
    // Profile 2, type 0x100, the DIC display (0x20) and page 3 give 0x2123.
    return static_cast<UserDataItemId>(((profileBits | typeBits | DisplayCodeBits(displayBit)) + page) &
                                       0xFFFF);
}

void EncodePageDefinitionItem(const PWideString& text, PArray<unsigned char>& bytes) {
    PNarrowString utf8;
    PWideToUtf8(text.GetBuffer(), utf8);
    bytes = PArray<unsigned char>();
    bytes.Reserve(utf8.GetLength() + 1);
    for (uint32_t i = 0; i < utf8.GetLength(); ++i)
        bytes.Append(static_cast<unsigned char>(utf8.GetBuffer()[i]));
    bytes.Append(0);
}

PWideString DecodePageDefinitionItem(const unsigned char* bytes, uint32_t size) {
    PWideString text;
    // A null pointer or a size of zero gives empty text.
    if (!bytes || size == 0) return text;
    const void* nul = std::memchr(bytes, 0, size);
    const uint32_t length =
        nul ? static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - bytes) : size;
    // The item carries no terminator of its own when it has no NUL: convert a terminated copy.
    // Another tool may have stored bytes that are not UTF-8: each bad sequence reads as U+FFFD,
    // and the characters around it are kept.
    PNarrowString utf8(reinterpret_cast<const char*>(bytes), length);
    PUtf8ToWideReplacing(utf8.GetBuffer(), text);
    return text;
}

void EncodeAlarmItem(const AlarmRecord& record, PArray<unsigned char>& bytes) {
    bytes = PArray<unsigned char>();
    // This order must match the fields array of DecodeAlarmItem; at most 1 + 6 + 99 + 1 + 199 + 1
    // = 307 bytes.
    bytes.Append(UserDataItemVersion);
    bytes.Append(record.enabled);
    bytes.Append(record.display_mask);
    bytes.Append(record.flags);
    bytes.Append(record.app_flags);
    bytes.Append(record.duration);
    bytes.Append(record.beep_type);
    AppendText(bytes, record.display_text, sizeof record.display_text);
    AppendText(bytes, record.condition_expression, sizeof record.condition_expression);
}

void EncodeCalcPidItem(const CalcPidRecord& record, PArray<unsigned char>& bytes) {
    bytes = PArray<unsigned char>();
    // At most 1 + 4 + 10 + 20 + 100 + 200 = 335 bytes, each text at most its width including its
    // NUL.
    bytes.Append(UserDataItemVersion);
    bytes.Append(record.valid);
    bytes.Append(record.flags);
    bytes.Append(record.app_flags);
    bytes.Append(record.default_precision);
    AppendText(bytes, record.acronym, sizeof record.acronym);
    AppendText(bytes, record.units, sizeof record.units);
    AppendText(bytes, record.name, sizeof record.name);
    AppendText(bytes, record.calculation_expression, sizeof record.calculation_expression);
}

bool DecodeAlarmItem(const unsigned char* bytes, uint32_t size, AlarmRecord& record) {
    // Zeroed first, so fields not reached by a failed decode read as zero and texts stay
    // terminated.
    std::memset(&record, 0, sizeof record);
    if (!bytes || size < 1 || bytes[0] != UserDataItemVersion) return false;
    uint8_t* const fields[] = {&record.enabled,   &record.display_mask, &record.flags,
                               &record.app_flags, &record.duration,     &record.beep_type};
    uint32_t position = 1;
    for (uint8_t* field : fields) {
        if (position >= size) return false;
        *field = bytes[position++];
    }
    // The second text is read only when the first ended with its NUL.
    return ReadText(bytes, size, position, record.display_text, sizeof record.display_text) &&
           ReadText(bytes, size, position, record.condition_expression, sizeof record.condition_expression);
}

bool DecodeCalcPidItem(const unsigned char* bytes, uint32_t size, CalcPidRecord& record) {
    std::memset(&record, 0, sizeof record);
    if (!bytes || size < 1 || bytes[0] != UserDataItemVersion) return false;
    uint8_t* const fields[] = {&record.valid, &record.flags, &record.app_flags, &record.default_precision};
    uint32_t position = 1;
    for (uint8_t* field : fields) {
        if (position >= size) return false;
        *field = bytes[position++];
    }
    return ReadText(bytes, size, position, record.acronym, sizeof record.acronym) &&
           ReadText(bytes, size, position, record.units, sizeof record.units) &&
           ReadText(bytes, size, position, record.name, sizeof record.name) &&
           ReadText(bytes, size, position, record.calculation_expression,
                    sizeof record.calculation_expression);
}

size_t SplitAtBraces(const char* text, char* before, size_t beforeSize, char* inside, size_t insideSize) {
    if (!text) return 0;
    size_t position = 0;
    size_t copied = 0;
    while (text[position] && text[position] != '{') {
        // The last slot is kept for the NUL; characters past it are skipped while the position
        // still advances.
        if (before && copied + 1 < beforeSize) before[copied++] = text[position];
        ++position;
    }
    if (before && beforeSize > 0) before[copied] = 0;
    // Without a "{" the returned position is the whole text's length.
    if (!text[position]) return position;
    ++position; // the "{"
    copied = 0;
    while (text[position] && text[position] != '}') {
        if (inside && copied + 1 < insideSize) inside[copied++] = text[position];
        ++position;
    }
    if (inside && insideSize > 0) inside[copied] = 0;
    // An unclosed "{" takes the rest of the text. For "ab{12}cd", before is "ab", inside is "12",
    // and the result is 6.
    if (text[position] == '}') ++position;
    return position;
}

int32_t ParseDecimalInt(const char* text, int32_t* value) {
    int64_t result = 0;
    if (text) {
        const char* p = text;
        // Space, tab, line feed, vertical tab, form feed and carriage return are skipped.
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = (*p++ == '-');
        // Accumulate as a magnitude that stops growing once it is past the 32-bit range.
        const int64_t limit = static_cast<int64_t>(INT32_MAX) + 1;
        while (*p >= '0' && *p <= '9') {
            if (result <= limit) result = result * 10 + (*p - '0');
            ++p;
        }
        // "-2147483648" has magnitude exactly 2^31 and gives INT32_MIN without clamping.
        if (negative) result = -result;
        if (result > INT32_MAX) result = INT32_MAX;
        if (result < INT32_MIN) result = INT32_MIN;
    }
    if (value) *value = static_cast<int32_t>(result);
    return static_cast<int32_t>(result);
}
