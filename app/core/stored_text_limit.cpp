/*
 * Counts the stored bytes of UTF-16 text one character at a time, pairing surrogates. LimitEdit
 * reuses those counts to shorten an edit. It finds the common prefix and suffix of the texts
 * before and after, charges them first, and then keeps inserted characters only while they fit.
 */
#include "app/core/stored_text_limit.h"

namespace {

bool IsLead(PWChar c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsTrail(PWChar c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Units of the character at i (2 for a surrogate pair) and the bytes it is stored as, as the
// runtime's converters store it (a lone surrogate half is one "?" in Latin-1, 3 bytes in UTF-8).
uint32_t CharUnits(const PWChar* text, uint32_t length, uint32_t i) {
    // A lead half at the end of the range, or one not followed by a trail half, counts as one
    // unit.
    return IsLead(text[i]) && i + 1 < length && IsTrail(text[i + 1]) ? 2 : 1;
}
size_t CharBytes(PWChar unit, uint32_t units, StoredEncoding encoding) {
    if (encoding == StoredEncoding::Latin1) return 1;
    if (units == 2) return 4;
    // Characters of the basic plane take 1, 2 or 3 UTF-8 bytes, so a lone surrogate half counts 3.
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

size_t Bytes(const PWChar* text, uint32_t start, uint32_t end, StoredEncoding encoding) {
    size_t bytes = 0;
    for (uint32_t i = start; i < end;) {
        const uint32_t units = CharUnits(text, end, i);
        bytes += CharBytes(text[i], units, encoding);
        i += units;
    }
    return bytes;
}

uint32_t CodePoints(const PWChar* text, uint32_t length) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < length; i += CharUnits(text, length, i))
        ++count;
    return count;
}

} // namespace

size_t StoredByteCount(const PWideString& text, StoredEncoding encoding) {
    return Bytes(text.GetBuffer(), 0, text.GetLength(), encoding);
}

LimitedEdit LimitEdit(const PWideString& before, const PWideString& after, size_t maxBytes,
                      StoredEncoding encoding) {
    LimitedEdit edit;
    edit.text = after;
    const PWChar* a = after.GetBuffer();
    const PWChar* b = before.GetBuffer();
    const uint32_t la = after.GetLength();
    const uint32_t lb = before.GetLength();
    edit.caret = CodePoints(a, la);
    if (StoredByteCount(after, encoding) <= maxBytes) return edit;

    // The edit replaced before[prefix, lb - suffix) with after[prefix, la - suffix); neither end
    // splits a surrogate pair.
    uint32_t prefix = 0;
    while (prefix < la && prefix < lb && a[prefix] == b[prefix])
        ++prefix;
    // A prefix that ends between the two halves of a pair steps back one unit, so the insertion
    // starts on a whole character.
    if (prefix > 0 && prefix < la && IsTrail(a[prefix]) && IsLead(a[prefix - 1])) --prefix;
    uint32_t suffix = 0;
    // The suffix is bounded by what lies past the prefix in both texts, so prefix and suffix never
    // overlap.
    while (suffix < la - prefix && suffix < lb - prefix && a[la - 1 - suffix] == b[lb - 1 - suffix])
        ++suffix;
    if (suffix > 0 && suffix < la - prefix && IsTrail(a[la - suffix]) && IsLead(a[la - suffix - 1])) --suffix;
    const uint32_t insertEnd = la - suffix;

    const size_t kept = Bytes(a, 0, prefix, encoding) + Bytes(a, insertEnd, la, encoding);
    // When the unchanged text alone already exceeds maxBytes, the budget is 0, so nothing is
    // inserted, but none of that text is removed.
    size_t budget = kept < maxBytes ? maxBytes - kept : 0;
    uint32_t end = prefix;
    while (end < insertEnd) {
        const uint32_t units = CharUnits(a, insertEnd, end);
        const size_t bytes = CharBytes(a[end], units, encoding);
        // Stops at the first character that does not fit. With maxBytes 5, "a" + "b" kept (2
        // bytes) and "é€" inserted, é (2 bytes) fits and € (3 bytes) does not, giving "aéb", caret
        // 2 and cut true.
        if (bytes > budget) break;
        budget -= bytes;
        end += units;
    }
    edit.cut = end < insertEnd;
    edit.text = after.Left(end);
    edit.text.Append(after.Mid(insertEnd));
    edit.caret = CodePoints(a, end);
    return edit;
}
