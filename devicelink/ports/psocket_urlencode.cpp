// Percent-encoding.
#include "devicelink/ports/psocket_urlencode.h"

namespace {

bool Contains(const char* set, char c) {
    // A null set matches nothing, which lets alsoKept be null.
    if (!set) return false;
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

} // namespace

PNarrowString PUrlEncodeBytes(const char* text, const char* kept, const char* alsoKept) {
    static const char digits[] = "0123456789ABCDEF";
    PNarrowString out;
    if (!text) return out;
    // Stops at the first zero byte.
    for (const char* p = text; *p; ++p) {
        if (Contains(kept, *p) || Contains(alsoKept, *p)) {
            out.Append(*p);
        } else {
            // Going through unsigned char keeps bytes of 0x80 and above from indexing with a
            // negative value; 0xC3 becomes "%C3".
            const unsigned char byte = static_cast<unsigned char>(*p);
            out.Append('%');
            out.Append(digits[byte >> 4]);
            out.Append(digits[byte & 0x0F]);
        }
    }
    return out;
}

PWideString PUrlEncode(const PWChar* text) {
    static const char kept[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()";
    // Encoding works on the UTF-8 bytes, so "é" becomes "%C3%A9" and a space "%20".
    PNarrowString utf8 = PWideToUtf8String(text);
    PNarrowString encoded = PUrlEncodeBytes(utf8.GetBuffer(), kept, nullptr);
    return PUtf8ToWideString(encoded.GetBuffer());
}
