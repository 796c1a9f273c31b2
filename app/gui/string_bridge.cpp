/*
 * Converts between the runtime's NUL-terminated UTF-16 text and wxString code points, and turns
 * raw device bytes into wxString. ToWx joins surrogate pairs and FromWx splits high code points
 * into them, each mapping what it cannot convert to U+FFFD. DeviceTextToWx first checks the whole
 * text with Utf8SequenceLength, then decodes it either as UTF-8 or one code point per byte.
 */
#include "app/gui/string_bridge.h"

namespace {

// U+FFFD, the Unicode replacement character.
const wxUniChar kReplacement(0xFFFD);

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Length of the valid UTF-8 sequence at bytes[0..available), 0 when it is not valid (overlong
// forms, surrogates, code points above U+10FFFF, cut-short sequences).
size_t Utf8SequenceLength(const unsigned char* bytes, size_t available, uint32_t* codePoint) {
    const unsigned char lead = bytes[0];
    size_t length;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (available < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

} // namespace

wxString ToWx(const PWChar* text) {
    wxString out;
    if (!text) return out;
    for (const PWChar* p = text; *p; ++p) {
        const uint32_t unit = *p;
        // p[1] can be read because a nonzero unit is followed at least by the terminator. Example:
        // D83D then DE00 gives 0x1F600.
        if (IsHighSurrogate(unit) && IsLowSurrogate(p[1])) {
            out += wxUniChar(0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00));
            ++p;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            out += kReplacement;
        } else {
            out += wxUniChar(unit);
        }
    }
    return out;
}

wxString ToWx(const PWideString& text) {
    return ToWx(text.GetBuffer());
}

PWideString FromWx(const wxString& text) {
    std::u16string out;
    // Only a first guess: each code point above U+FFFF takes two units.
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const uint32_t c = static_cast<uint32_t>((*it).GetValue());
        if (c == 0) break;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(u'\xFFFD');
        } else if (c >= 0x10000) {
            // Example: 0x1F600 becomes D83D then DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return PWideString(out);
}

wxString DeviceTextToWx(const char* bytes, size_t maxBytes) {
    wxString out;
    if (!bytes) return out;
    size_t length = 0;
    while (length < maxBytes && bytes[length])
        ++length;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);

    bool valid = true;
    // The whole text is checked first, so one invalid sequence makes every byte Latin-1 instead of
    // mixing the two. Example: "caf" then E9 ends short of its three bytes, so E9 becomes U+00E9.
    for (size_t i = 0; i < length && valid;) {
        uint32_t codePoint;
        const size_t step = Utf8SequenceLength(data + i, length - i, &codePoint);
        valid = step != 0;
        i += step;
    }
    for (size_t i = 0; i < length;) {
        if (!valid) {
            out += wxUniChar(static_cast<uint32_t>(data[i++]));
            continue;
        }
        uint32_t codePoint = 0;
        // Never 0 here, since every sequence was checked valid above.
        i += Utf8SequenceLength(data + i, length - i, &codePoint);
        out += wxUniChar(codePoint);
    }
    return out;
}
