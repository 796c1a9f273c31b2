/*
 * Holds NUL-terminated text helpers for both character widths, the growable PStringT template for
 * PWChar and char, and converters between UTF-16, UTF-8, Latin-1 and Windows-1252 text. A string
 * sits on a shared constant empty buffer with capacity_ 0 until its first write, which allocates
 * through Reserve; a capacity_ of 0 is what marks a buffer as not owned. Allocation failures and
 * lengths beyond the 32-bit fields end in PFatalOutOfMemory, so no method here returns a null
 * buffer. The converters clear their output, presize it with Discard and ReserveFor, then append
 * one character at a time. Strict UTF-8 checking goes through StrictSequence, shared by
 * PUtf8StrictPrefix and PUtf8ToWideReplacing; the other UTF-8 readers use the lenient DecodeUtf8.
 */
#include "runtime/pstring.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Text primitives ---------------------------------------------------------------------------

namespace {

// Counts the units before the terminator; the pointer must not be null.
template <typename C>
size_t StrLen(const C* s) {
    const C* p = s;
    while (*p)
        ++p;
    return size_t(p - s);
}

// Widens through the unsigned type, so a char 0xE9 compares as 233 rather than as a negative
// number; every comparison below goes through it.
template <typename C>
unsigned Unit(C c) {
    return unsigned(typename std::make_unsigned<C>::type(c));
}

// Folds only ASCII A..Z by adding 32; accented and other letters compare unchanged.
template <typename C>
unsigned Lower(C c) {
    unsigned u = Unit(c);
    return (u >= 'A' && u <= 'Z') ? u + 32 : u;
}

// Returns only -1, 0 or 1, ordering by unsigned unit, so a prefix sorts first: "ab" against "abc"
// stops at 0 versus 'c' and gives -1.
template <typename C>
int StrCmp(const C* a, const C* b) {
    while (*a && *a == *b)
        ++a, ++b;
    unsigned x = Unit(*a), y = Unit(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Same ordering after Lower on both sides, so "ABC" and "abc" give 0; CompareNoCase and PStrICmp
// rely on it.
template <typename C>
int StrICmp(const C* a, const C* b) {
    for (;; ++a, ++b) {
        unsigned x = Lower(*a), y = Lower(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// A search for 0 finds the terminator itself, which is why Find and ReverseFind return -1 for 0
// before calling it.
template <typename C>
const C* StrChr(const C* s, C c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (*s == 0) return nullptr;
    }
}

// Walks the whole text once and keeps the last match.
template <typename C>
const C* StrRChr(const C* s, C c) {
    const C* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (*s == 0) return found;
    }
}

// An empty pattern matches at the start; otherwise a plain scan, costing up to text length times
// pattern length.
template <typename C>
const C* StrStr(const C* s, const C* sub) {
    if (*sub == 0) return s;
    for (; *s; ++s) {
        const C* a = s;
        const C* b = sub;
        while (*a && *a == *b)
            ++a, ++b;
        if (*b == 0) return s;
    }
    return nullptr;
}

} // namespace

// The exported functions forward to the templates above, one overload per character width.
size_t PStrLen(const PWChar* s) {
    return StrLen(s);
}
size_t PStrLen(const char* s) {
    return StrLen(s);
}
int PStrCmp(const PWChar* a, const PWChar* b) {
    return StrCmp(a, b);
}
int PStrCmp(const char* a, const char* b) {
    return StrCmp(a, b);
}
int PStrICmp(const PWChar* a, const PWChar* b) {
    return StrICmp(a, b);
}
int PStrICmp(const char* a, const char* b) {
    return StrICmp(a, b);
}
const PWChar* PStrChr(const PWChar* s, PWChar c) {
    return StrChr(s, c);
}
const char* PStrChr(const char* s, char c) {
    return StrChr(s, c);
}
const PWChar* PStrRChr(const PWChar* s, PWChar c) {
    return StrRChr(s, c);
}
const char* PStrRChr(const char* s, char c) {
    return StrRChr(s, c);
}
const PWChar* PStrStr(const PWChar* s, const PWChar* sub) {
    return StrStr(s, sub);
}
const char* PStrStr(const char* s, const char* sub) {
    return StrStr(s, sub);
}

// Every allocation or length failure in this file ends here; it does not return, so code after a
// check can assume its buffer exists.
void PFatalOutOfMemory() {
    std::fputs("fatal: out of memory for a string buffer\n", stderr);
    std::abort();
}

// ---- PStringT ----------------------------------------------------------------------------------

namespace {
// The shared empty buffers; never written (capacity 0 makes every write grow first).
const PWChar kEmptyWide[1] = {0};
const char kEmptyNarrow[1] = {0};

// One specialization per width, so a new string of either kind points at a real terminator;
// capacity_ 0 keeps writes away from it.
template <typename C>
C* SharedEmpty();
template <>
PWChar* SharedEmpty<PWChar>() {
    return const_cast<PWChar*>(kEmptyWide);
}
template <>
char* SharedEmpty<char>() {
    return const_cast<char*>(kEmptyNarrow);
}

// Counts are in units, not bytes; more than UINT32_MAX units or a failed malloc aborts, so the
// result is never null.
template <typename C>
C* Allocate(uint64_t units) {
    if (units > UINT32_MAX) PFatalOutOfMemory();
    C* p = static_cast<C*>(std::malloc(size_t(units) * sizeof(C)));
    if (!p) PFatalOutOfMemory();
    return p;
}

// Same rules as Allocate; the contents are kept up to the smaller size, as realloc does.
template <typename C>
C* Reallocate(C* old, uint64_t units) {
    if (units > UINT32_MAX) PFatalOutOfMemory();
    C* p = static_cast<C*>(std::realloc(old, size_t(units) * sizeof(C)));
    if (!p) PFatalOutOfMemory();
    return p;
}

// A length that must fit the 32-bit fields (with room for the terminator and slack).
uint32_t CheckedLength(size_t n) {
    // Anything at or above UINT32_MAX - 1024 aborts instead of being cut short by the cast to 32
    // bits.
    if (n >= UINT32_MAX - 1024) PFatalOutOfMemory();
    return uint32_t(n);
}
} // namespace

// Allocates nothing; the shared buffer gives GetBuffer a valid empty text.
template <typename C>
PStringT<C>::PStringT() : data_(SharedEmpty<C>()), capacity_(0), length_(0), extraGrowth_(0) {}

// Copies only the text into a buffer sized by Reserve; an empty source leaves the copy on the
// shared buffer, and extraGrowth_ is not carried over.
template <typename C>
PStringT<C>::PStringT(const PStringT& other) : PStringT() {
    if (other.length_) Assign(other.data_, other.length_);
}

// Takes the buffer and extraGrowth_ as they are and leaves the source empty on the shared buffer,
// still usable.
template <typename C>
PStringT<C>::PStringT(PStringT&& other) noexcept
    : data_(other.data_), capacity_(other.capacity_), length_(other.length_),
      extraGrowth_(other.extraGrowth_) {
    other.data_ = SharedEmpty<C>();
    other.capacity_ = 0;
    other.length_ = 0;
}

template <typename C>
PStringT<C>::PStringT(const C* text) : PStringT() {
    if (text && *text) Assign(text, StrLen(text));
}

// Copies at most count units and stops at the first NUL, so ("ab", 10) gives "ab" and reads no
// further than the terminator.
template <typename C>
PStringT<C>::PStringT(const C* text, size_t count) : PStringT() {
    if (!text) return;
    size_t n = 0;
    while (n < count && text[n])
        ++n;
    if (n) Assign(text, n);
}

template <typename C>
PStringT<C>::PStringT(const std::basic_string<C>& text) : PStringT() {
    // Stop at an embedded NUL: the string is NUL-terminated text.
    size_t n = 0;
    while (n < text.size() && text[n])
        ++n;
    if (n) Assign(text.data(), n);
}

// Reserve adds extraGrowth_ and GrowthSlack, so the buffer can be larger than asked.
template <typename C>
PStringT<C>::PStringT(uint32_t capacity) : PStringT() {
    if (capacity > 0) Reserve(capacity);
}

// Frees only an owned buffer; capacity_ 0 marks the shared one.
template <typename C>
PStringT<C>::~PStringT() {
    if (capacity_) std::free(data_);
}

template <typename C>
bool PStringT<C>::IsOnSharedBuffer() const {
    return capacity_ == 0;
}

// Assigning empty to a string that owns nothing changes nothing; otherwise Assign reuses the
// current buffer when it is large enough.
template <typename C>
PStringT<C>& PStringT<C>::operator=(const PStringT& other) {
    if (this == &other) return *this;
    if (other.length_ == 0 && capacity_ == 0) return *this;
    Assign(other.data_, other.length_);
    return *this;
}

// Frees the current buffer before taking the source's.
template <typename C>
PStringT<C>& PStringT<C>::operator=(PStringT&& other) noexcept {
    if (this == &other) return *this;
    if (capacity_) std::free(data_);
    data_ = other.data_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    extraGrowth_ = other.extraGrowth_;
    other.data_ = SharedEmpty<C>();
    other.capacity_ = 0;
    other.length_ = 0;
    return *this;
}

// Null counts as empty; assigning the string's own data_ returns without copying.
template <typename C>
PStringT<C>& PStringT<C>::operator=(const C* text) {
    if (!text) text = SharedEmpty<C>();
    if (*text == 0 && capacity_ == 0) return *this;
    if (text == data_) return *this;
    Assign(text, StrLen(text));
    return *this;
}

// When Aliases holds, the text is first copied into a temporary and that copy is assigned, so
// Reserve below works from a separate buffer.
template <typename C>
void PStringT<C>::Assign(const C* text, size_t count) {
    uint32_t n = CheckedLength(count);
    if (count && Aliases(text)) {
        PStringT copy(text, count);
        Assign(copy.data_, copy.length_);
        return;
    }
    Reserve(n + 1);
    if (n) std::memmove(data_, text, n * sizeof(C));
    SetLength(n);
}

// Writes the terminator only into an owned buffer; the shared empty buffer is never written.
template <typename C>
void PStringT<C>::SetLength(uint32_t n) {
    length_ = n;
    if (capacity_) data_[n] = 0;
}

// Never shrinks. Grows to units plus extraGrowth_ (when positive as a signed value) plus
// GrowthSlack; for units 11 and extraGrowth_ 0 the capacity becomes 11 + GrowthSlack. A first
// allocation starts as an empty text.
template <typename C>
void PStringT<C>::Reserve(uint32_t units) {
    if (capacity_ >= units) return;
    uint64_t want = uint64_t(units) + uint64_t(int64_t(extraGrowth_) > 0 ? extraGrowth_ : 0) + GrowthSlack;
    if (capacity_ == 0) {
        data_ = Allocate<C>(want);
        data_[0] = 0;
        length_ = 0;
    } else {
        data_ = Reallocate(data_, want);
    }
    capacity_ = uint32_t(want);
}

// Drops the text and buffer, then allocates exactly units with no slack and an empty text; 0
// leaves the string on the shared buffer. The converters use it to presize their output.
template <typename C>
void PStringT<C>::Discard(uint32_t units) {
    if (capacity_) std::free(data_);
    data_ = SharedEmpty<C>();
    capacity_ = 0;
    length_ = 0;
    if (units) {
        data_ = Allocate<C>(units);
        data_[0] = 0;
        capacity_ = units;
    }
}

// Null while on the shared buffer, so a caller reserves first; after writing into the buffer
// directly, UpdateLength resets length_.
template <typename C>
C* PStringT<C>::GetWritableBuffer() {
    return capacity_ ? data_ : nullptr;
}

// Stops at the first NUL within capacity_ - 1 units and forces a terminator there, so an
// unterminated buffer of capacity 8 becomes a 7-unit text.
template <typename C>
void PStringT<C>::UpdateLength() {
    if (!capacity_) return;
    uint32_t n = 0;
    while (n + 1 < capacity_ && data_[n])
        ++n;
    data_[n] = 0;
    length_ = n;
}

// Null compares as empty; the result is -1, 0 or 1.
template <typename C>
int PStringT<C>::Compare(const C* text) const {
    return StrCmp(data_, text ? text : SharedEmpty<C>());
}

template <typename C>
int PStringT<C>::CompareNoCase(const C* text) const {
    return StrICmp(data_, text ? text : SharedEmpty<C>());
}

// n beyond the length gives the whole text.
template <typename C>
PStringT<C> PStringT<C>::Left(uint32_t n) const {
    return PStringT(data_, n < length_ ? n : length_);
}

// A start at or past the end gives empty; count is clipped to what remains, so "hello" with start
// 3 and count 10 gives "lo".
template <typename C>
PStringT<C> PStringT<C>::Mid(uint32_t start, uint32_t count) const {
    if (start >= length_) return PStringT();
    uint32_t avail = length_ - start;
    return PStringT(data_ + start, count < avail ? count : avail);
}

// Not found gives the whole text; "a.b.c" with '.' gives "a".
template <typename C>
PStringT<C> PStringT<C>::BeforeFirst(C c) const {
    int i = Find(c);
    return i < 0 ? *this : Left(uint32_t(i));
}

template <typename C>
PStringT<C> PStringT<C>::BeforeFirst(const C* text) const {
    int i = Find(text);
    return i < 0 ? *this : Left(uint32_t(i));
}

// Not found, or found only at index 0, gives empty; "a.b.c" with '.' gives "a.b".
template <typename C>
PStringT<C> PStringT<C>::BeforeLast(C c) const {
    int i = ReverseFind(c);
    return i <= 0 ? PStringT() : Left(uint32_t(i));
}

template <typename C>
PStringT<C> PStringT<C>::BeforeLast(const C* text) const {
    int i = ReverseFind(text);
    return i <= 0 ? PStringT() : Left(uint32_t(i));
}

// Not found gives empty; "a.b.c" with '.' gives "b.c".
template <typename C>
PStringT<C> PStringT<C>::AfterFirst(C c) const {
    int i = Find(c);
    return i < 0 ? PStringT() : Mid(uint32_t(i) + 1);
}

// Skips the whole matched pattern; an empty pattern matches at 0 and gives the whole text.
template <typename C>
PStringT<C> PStringT<C>::AfterFirst(const C* text) const {
    int i = Find(text);
    return i < 0 ? PStringT() : Mid(uint32_t(i) + uint32_t(StrLen(text)));
}

// Not found gives the whole text, unlike AfterFirst; "a.b.c" with '.' gives "c".
template <typename C>
PStringT<C> PStringT<C>::AfterLast(C c) const {
    int i = ReverseFind(c);
    return i < 0 ? *this : Mid(uint32_t(i) + 1);
}

// Searches up to the terminator rather than length_; -1 when absent or for 0.
template <typename C>
int PStringT<C>::Find(C c) const {
    if (c == 0) return -1;
    const C* p = StrChr(data_, c);
    return p ? int(p - data_) : -1;
}

// Null gives -1; an empty pattern gives 0.
template <typename C>
int PStringT<C>::Find(const C* text) const {
    if (!text) return -1;
    const C* p = StrStr(data_, text);
    return p ? int(p - data_) : -1;
}

template <typename C>
int PStringT<C>::ReverseFind(C c) const {
    if (c == 0) return -1;
    const C* p = StrRChr(data_, c);
    return p ? int(p - data_) : -1;
}

// Steps past each match, so overlaps are not seen: "aaa" with "aa" matches at 0, resumes at 2,
// fails, and gives 0 rather than 1.
template <typename C>
int PStringT<C>::ReverseFind(const C* text) const {
    if (!text || !*text) return -1;
    size_t n = StrLen(text);
    int last = -1;
    const C* p = data_;
    while ((p = StrStr(p, text)) != nullptr) {
        last = int(p - data_);
        p += n;
    }
    return last;
}

// The same non-overlapping scan from start: "aaaa" with "aa" counts 2. A start at or past the end,
// or a null or empty pattern, gives 0.
template <typename C>
uint32_t PStringT<C>::Count(uint32_t start, const C* text) const {
    if (!text || !*text || start >= length_) return 0;
    size_t n = StrLen(text);
    uint32_t count = 0;
    const C* p = data_ + start;
    while ((p = StrStr(p, text)) != nullptr) {
        ++count;
        p += n;
    }
    return count;
}

// A null or empty prefix gives false, not true.
template <typename C>
bool PStringT<C>::StartsWith(const C* text) const {
    if (!text || !*text) return false;
    size_t n = StrLen(text);
    return n <= length_ && std::memcmp(data_, text, n * sizeof(C)) == 0;
}

template <typename C>
bool PStringT<C>::StartsWith(C c) const {
    return length_ > 0 && c != 0 && data_[0] == c;
}

template <typename C>
bool PStringT<C>::EndsWith(const C* text) const {
    if (!text || !*text) return false;
    size_t n = StrLen(text);
    return n <= length_ && std::memcmp(data_ + length_ - n, text, n * sizeof(C)) == 0;
}

template <typename C>
bool PStringT<C>::EndsWith(C c) const {
    return length_ > 0 && c != 0 && data_[length_ - 1] == c;
}

// Keeps the buffer for reuse.
template <typename C>
void PStringT<C>::Clear() {
    SetLength(0);
}

// Never lengthens the text.
template <typename C>
void PStringT<C>::Truncate(uint32_t n) {
    if (length_ > n) SetLength(n);
}

template <typename C>
void PStringT<C>::Append(const C* text) {
    if (!text || !*text) return;
    Append(text, StrLen(text));
}

// Stops at a NUL within count; CheckedLength aborts on 32-bit overflow, and the +1 leaves room for
// the terminator.
template <typename C>
void PStringT<C>::Append(const C* text, size_t count) {
    if (!text || count == 0) return;
    size_t n = 0;
    while (n < count && text[n])
        ++n;
    if (n == 0) return;
    if (Aliases(text)) {
        PStringT copy(text, n);
        Append(copy.data_, copy.length_);
        return;
    }
    uint32_t newLength = CheckedLength(size_t(length_) + n);
    Reserve(newLength + 1);
    std::memcpy(data_ + length_, text, n * sizeof(C));
    SetLength(newLength);
}

// 0 is ignored, as it would end the text.
template <typename C>
void PStringT<C>::Append(C c) {
    if (c == 0) return;
    uint32_t newLength = CheckedLength(size_t(length_) + 1);
    Reserve(newLength + 1);
    data_[length_] = c;
    SetLength(newLength);
}

// Appending the string to itself goes through a copy, since Reserve may move the data_ that s also
// names.
template <typename C>
void PStringT<C>::Append(const PStringT& s) {
    if (s.length_ == 0) return;
    if (&s == this) {
        PStringT copy(s);
        Append(copy.data_, copy.length_);
        return;
    }
    Append(s.data_, s.length_);
}

// A start past the end or count 0 does nothing; count is clipped, so "hello" with start 1 and
// count 10 leaves "h". The tail shifts down and SetLength writes a new terminator.
template <typename C>
void PStringT<C>::Erase(uint32_t start, uint32_t count) {
    if (start > length_ || count == 0) return;
    uint32_t n = length_ - start;
    if (count < n) n = count;
    if (n == 0) return;
    std::memmove(data_ + start, data_ + start + n, (length_ - start - n) * sizeof(C));
    SetLength(length_ - n);
}

template <typename C>
void PStringT<C>::EraseLeft(uint32_t n) {
    Erase(0, n);
}

// n at or beyond the length empties the text.
template <typename C>
void PStringT<C>::EraseRight(uint32_t n) {
    SetLength(length_ - (n < length_ ? n : length_));
}

// Replaces non-overlapping matches at or after start; the first start units stay as they are. For
// "a-b-c", "-" to "--": Count gives 2, the length becomes 5 + (2 - 1) * 2 = 7, and the text
// "a--b--c".
template <typename C>
void PStringT<C>::Replace(uint32_t start, const C* oldText, const C* newText) {
    if (!oldText || !*oldText || start >= length_) return;
    if (!newText) newText = SharedEmpty<C>();
    uint32_t count = Count(start, oldText);
    if (count == 0) return;
    size_t oldLen = StrLen(oldText), newLen = StrLen(newText);
    // Copy the current text (and the replacement, which may point into it) aside.
    PStringT saved(*this);
    PStringT replacement(newText);
    int64_t grown = int64_t(length_) + (int64_t(newLen) - int64_t(oldLen)) * count;
    uint32_t total = CheckedLength(size_t(grown));
    // Reserve may move data_; the text before start survives the move, and the rest is read from
    // saved.
    Reserve(total + 1);
    const C* src = saved.data_ + start;
    C* dst = data_ + start;
    const C* hit;
    // Reading from saved, not data_, keeps the writes from changing text still to be scanned.
    while ((hit = StrStr(src, oldText)) != nullptr) {
        size_t before = size_t(hit - src);
        std::memcpy(dst, src, before * sizeof(C));
        dst += before;
        if (newLen) std::memcpy(dst, replacement.data_, newLen * sizeof(C));
        dst += newLen;
        src = hit + oldLen;
    }
    // Copies what follows the last match; SetLength then ends the text at total.
    size_t tail = StrLen(src);
    std::memcpy(dst, src, tail * sizeof(C));
    SetLength(total);
}

// FormatV does the work; Format and FromFormat only open and close the argument list.
template <typename C>
void PStringT<C>::Format(const C* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

template <typename C>
PStringT<C> PStringT<C>::FromFormat(const C* format, ...) {
    PStringT s;
    va_list args;
    va_start(args, format);
    s.FormatV(format, args);
    va_end(args);
    return s;
}

namespace {
// Skips spaces and controls 9..13, takes one sign, skips "0x" or "0X" when base is 0 or 16, and
// for base 0 picks 8 after a leading 0, else 10. Bases outside 2..36 give 0, and parsing stops at
// the first unit that is not a digit of the base.
template <typename C>
int32_t ParseLong(const C* s, int base) {
    while (*s == ' ' || (*s >= 9 && *s <= 13))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = (s[0] == '0') ? 8 : 10;
    }
    if (base < 2 || base > 36) return 0;
    int64_t value = 0;
    for (;; ++s) {
        unsigned u = Unit(*s);
        int digit;
        if (u >= '0' && u <= '9')
            digit = int(u - '0');
        else if (u >= 'a' && u <= 'z')
            digit = int(u - 'a' + 10);
        else if (u >= 'A' && u <= 'Z')
            digit = int(u - 'A' + 10);
        else
            break;
        if (digit >= base) break;
        // Once value passes INT32_MAX + 1 it stops growing, so the int64 cannot overflow and the
        // clamp below applies: "-99999999999" gives INT32_MIN, and "  0x1F" with base 0 gives 31.
        if (value <= int64_t(INT32_MAX) + 1) value = value * base + digit;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}
} // namespace

// Decimal only, so "0x10" stops at 'x' and gives 0.
template <typename C>
int32_t PStringT<C>::ToLong() const {
    return ParseLong(data_, 10);
}

template <typename C>
int32_t PStringT<C>::ToLong(int base) const {
    return ParseLong(data_, base);
}

// Instantiates both widths here, where the member definitions are.
template class PStringT<PWChar>;
template class PStringT<char>;

// ---- Conversions -------------------------------------------------------------------------------

namespace {

// Windows-1252 bytes 0x80..0x9F; the five unassigned ones map to the C1 control of the same value.
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80..0x9F go through the table; every other byte is its own code point.
uint16_t AnsiByteToUnit(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : b;
}

// 0 when the code point has no Windows-1252 byte.
unsigned char UnitToAnsiByte(uint32_t cp) {
    // Code points below 0x80 and 0xA0..0xFF are their own byte; the rest need a linear table
    // search. 0 also comes back for code point 0, so callers skip 0 first.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return (unsigned char)cp;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == cp) return (unsigned char)(0x80 + i);
    return 0;
}

// A negative limit reads up to the NUL; otherwise at most limit units, fewer at an earlier NUL.
size_t InputLength(const char* s, int limit) {
    size_t n = 0;
    while ((limit < 0 || n < size_t(limit)) && s[n])
        ++n;
    return n;
}

size_t InputLength(const PWChar* s, int limit) {
    size_t n = 0;
    while ((limit < 0 || n < size_t(limit)) && s[n])
        ++n;
    return n;
}

// A first size guess plus one for the terminator: 10 units at 125 percent reserve 13; Append grows
// past it when needed.
uint32_t ReserveFor(size_t n, unsigned percent) {
    uint64_t r = uint64_t(n) * percent / 100;
    return CheckedLength(size_t(r + 1));
}

// U+00E9 becomes C3 A9; code points from 0x10000 take four bytes, with no upper check here.
void AppendUtf8(PNarrowString& out, uint32_t cp) {
    char buf[4];
    int n;
    if (cp < 0x80) {
        buf[0] = char(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = char(0xC0 | (cp >> 6));
        buf[1] = char(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = char(0xE0 | (cp >> 12));
        buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = char(0xF0 | (cp >> 18));
        buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.Append(buf, size_t(n));
}

// Encodes n UTF-16 units; a valid surrogate pair becomes one 4-byte sequence, a lone half its own
// 3-byte sequence.
void EncodeUtf16(const PWChar* text, size_t n, PNarrowString& out) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = text[i];
        // A high half followed by a low half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, one 4-byte sequence.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else {
            AppendUtf8(out, u);
        }
    }
}

// Lenient UTF-8 decoder: continuation bytes are not checked, but a sequence cut short by the end of
// the input is dropped without reading past it. Calls emit(code point, isPairable) for each character;
// four-byte sequences give code points above 0xFFFF.
template <typename Emit>
void DecodeUtf8(const char* bytes, size_t n, Emit emit) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < n) {
        unsigned b0 = s[i];
        if (b0 < 0x80) {
            emit(b0);
            i += 1;
        } else if (b0 < 0xE0) {
            // A sequence cut off by the end stops decoding, so its bytes produce nothing.
            if (i + 1 >= n) break;
            emit(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (i + 3 >= n) break;
            uint32_t cp = ((b0 & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                          (s[i + 3] & 0x3F);
            // F4 with high continuation bits can reach 0x13FFFF, which becomes U+FFFD.
            if (cp > 0x10FFFF) cp = 0xFFFD;
            emit(cp);
            i += 4;
        } else {
            if (i + 2 >= n) break;
            emit(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        }
    }
}

// Splits values above 0xFFFF into a pair: 0x1F600 minus 0x10000 is 0xF600, giving D83D DE00. 0
// appends nothing, as a NUL would end the text.
void AppendUtf16(PWideString& out, uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.Append(PWChar(0xD800 + (cp >> 10)));
        out.Append(PWChar(0xDC00 + (cp & 0x3FF)));
    } else if (cp != 0) {
        out.Append(PWChar(cp));
    }
}

} // namespace

// The converters share this shape: clear the output, stop at null or empty input, presize with
// Discard (which drops the old buffer), then append. limit counts input units.
void PWideToUtf8(const PWChar* text, PNarrowString& out, int limit) {
    out.Clear();
    if (!text || !*text) return;
    size_t n = InputLength(text, limit);
    out.Discard(ReserveFor(n, 125));
    EncodeUtf16(text, n, out);
}

// Each byte is its own code point, so bytes 0x80..0xFF become two UTF-8 bytes.
void PLatin1ToUtf8(const char* bytes, PNarrowString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 125));
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(out, (unsigned char)bytes[i]);
}

// 200 percent, since the table's code points take up to three UTF-8 bytes.
void PAnsiToUtf8(const char* bytes, PNarrowString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 200));
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(out, AnsiByteToUnit((unsigned char)bytes[i]));
}

void PUtf8ToWide(const char* bytes, PWideString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 200));
    DecodeUtf8(bytes, n, [&](uint32_t cp) { AppendUtf16(out, cp); });
}

// A decoded 0 is dropped rather than ending the text; code points without a byte become '?'.
void PUtf8ToAnsi(const char* bytes, PNarrowString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 100));
    DecodeUtf8(bytes, n, [&](uint32_t cp) {
        if (cp == 0) return;
        unsigned char b = UnitToAnsiByte(cp);
        out.Append(b ? char(b) : '?');
    });
}

void PUtf8ToLatin1(const char* bytes, PNarrowString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 100));
    // Characters beyond Latin-1 become "?" rather than their low byte (a different letter).
    DecodeUtf8(bytes, n, [&](uint32_t cp) {
        if (cp != 0) out.Append(cp <= 0xFF ? char(cp) : '?');
    });
}

// A surrogate pair consumes both units and yields a single '?'.
void PWideToLatin1(const PWChar* text, PNarrowString& out, int limit) {
    out.Clear();
    if (!text || !*text) return;
    size_t n = InputLength(text, limit);
    out.Discard(ReserveFor(n, 100));
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        out.Append(u <= 0xFF ? char(u) : '?');
    }
}

void PLatin1ToWide(const char* bytes, PWideString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 200));
    for (size_t i = 0; i < n; ++i)
        out.Append(PWChar((unsigned char)bytes[i]));
}

void PAnsiToWide(const char* bytes, PWideString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 200));
    for (size_t i = 0; i < n; ++i)
        out.Append(PWChar(AnsiByteToUnit((unsigned char)bytes[i])));
}

// These wrappers return a new string and convert up to the terminator.
PNarrowString PWideToUtf8String(const PWChar* text) {
    PNarrowString s;
    PWideToUtf8(text, s);
    return s;
}

PNarrowString PWideToLatin1String(const PWChar* text) {
    PNarrowString s;
    PWideToLatin1(text, s);
    return s;
}

PWideString PUtf8ToWideString(const char* bytes) {
    PWideString s;
    PUtf8ToWide(bytes, s);
    return s;
}

PWideString PLatin1ToWideString(const char* bytes) {
    PWideString s;
    PLatin1ToWide(bytes, s);
    return s;
}

PWideString PAnsiToWideString(const char* bytes) {
    PWideString s;
    PAnsiToWide(bytes, s);
    return s;
}

// Rejects C0, C1, F5..FF and continuation bytes as leads, overlong 3- and 4-byte forms and values
// above 0x10FFFF; encoded surrogate halves (ED A0..BF xx) pass, unlike the strict check. A NUL
// inside a sequence fails the continuation test, so reading stops at the terminator.
bool PIsValidUtf8(const char* bytes) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    while (*s) {
        unsigned b = *s;
        int extra;
        uint32_t cp;
        if (b < 0x80) {
            ++s;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((s[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[k] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        s += extra + 1;
    }
    return true;
}

namespace {

// The strict sequence at s (n bytes available, n >= 1): its length and code point, or 0 when it
// is ill-formed, with *bad the length of its maximal subpart (at least 1).
size_t StrictSequence(const unsigned char* s, size_t n, uint32_t* cp, size_t* bad) {
    const unsigned b0 = s[0];
    *bad = 1;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t length;
    unsigned low = 0x80, high = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // E0 must continue with A0..BF (no overlong form), ED with 80..9F (no surrogate halves).
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        // F0 needs 90..BF to exclude overlong forms; F4 needs 80..8F to stay at or below 0x10FFFF.
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t value = b0 & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        if (k >= n) return 0;
        const unsigned b = s[k];
        // *bad counts the lead and the continuation bytes accepted so far: E2 82 41 fails at the
        // third byte with bad 2, and a sequence cut off by n fails with bad equal to the bytes
        // present.
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
        value = (value << 6) | (b & 0x3F);
        *bad = k + 1;
    }
    *cp = value;
    return length;
}

} // namespace

// The length of the longest well-formed prefix: "ab" then C3 with n 3 gives 2. NUL bytes inside n
// count as ASCII.
size_t PUtf8StrictPrefix(const char* bytes, size_t n) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp;
        size_t bad;
        const size_t length = StrictSequence(s + i, n - i, &cp, &bad);
        if (length == 0) return i;
        i += length;
    }
    return n;
}

// Null gives false; only the bytes before the first NUL are checked.
bool PIsStrictUtf8(const char* bytes) {
    if (!bytes) return false;
    const size_t n = std::strlen(bytes);
    return PUtf8StrictPrefix(bytes, n) == n;
}

// Each ill-formed maximal subpart becomes one U+FFFD and decoding resumes after it.
void PUtf8ToWideReplacing(const char* bytes, PWideString& out, int limit) {
    out.Clear();
    if (!bytes || !*bytes) return;
    const size_t n = InputLength(bytes, limit);
    out.Discard(ReserveFor(n, 200));
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < n) {
        // A pair written as two 3-byte sequences (ED A0..AF xx ED B0..BF xx).
        if (s[i] == 0xED && n - i >= 6 && s[i + 1] >= 0xA0 && s[i + 1] <= 0xAF && (s[i + 2] & 0xC0) == 0x80 &&
            s[i + 3] == 0xED && s[i + 4] >= 0xB0 && s[i + 4] <= 0xBF && (s[i + 5] & 0xC0) == 0x80) {
            // Rebuilds the two halves: ED A0 BD ED B8 80 gives 0xD83D and 0xDE00, appended as
            // U+1F600.
            const uint32_t high = 0xD000 | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            const uint32_t low = 0xD000 | ((s[i + 4] & 0x3F) << 6) | (s[i + 5] & 0x3F);
            AppendUtf16(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
            i += 6;
            continue;
        }
        uint32_t cp;
        size_t bad;
        const size_t length = StrictSequence(s + i, n - i, &cp, &bad);
        // A lone ED A0 80 fails at the second byte with bad 1, so ED, A0 and 80 each give a
        // U+FFFD, three in all.
        if (length == 0) {
            out.Append(PWChar(0xFFFD));
            i += bad;
        } else {
            AppendUtf16(out, cp);
            i += length;
        }
    }
}
