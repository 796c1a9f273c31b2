// UTF-16 and 8-bit strings of the runtime, and the conversions between text encodings.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

typedef char16_t PWChar;

// Length, comparison and search over NUL-terminated texts of either unit type.
size_t PStrLen(const PWChar* s);
size_t PStrLen(const char* s);
int PStrCmp(const PWChar* a, const PWChar* b);
int PStrCmp(const char* a, const char* b);
// Case-insensitive compare: both sides folded to lower case (ASCII letters only), like the C locale.
int PStrICmp(const PWChar* a, const PWChar* b);
int PStrICmp(const char* a, const char* b);
const PWChar* PStrChr(const PWChar* s, PWChar c);
const char* PStrChr(const char* s, char c);
const PWChar* PStrRChr(const PWChar* s, PWChar c);
const char* PStrRChr(const char* s, char c);
const PWChar* PStrStr(const PWChar* s, const PWChar* sub);
const char* PStrStr(const char* s, const char* sub);

// Ends the program: a string buffer could not be had.
[[noreturn]] void PFatalOutOfMemory();

// One design for both unit types: PWideString (UTF-16) and PNarrowString (8-bit).
// Every empty string that never held text points at one static buffer of its class (capacity 0);
// buffers grow by the request + extra growth + 16 units and never shrink.
template <typename C>
class PStringT {
public:
    typedef C CharType;
    enum : uint32_t { GrowthSlack = 16, FormatSlack = 32 };

    PStringT();
    PStringT(const PStringT& other);
    PStringT(PStringT&& other) noexcept;
    PStringT(const C* text);
    PStringT(const C* text, size_t count); // at most count units of text
    PStringT(const std::basic_string<C>& text);
    explicit PStringT(uint32_t capacity);
    ~PStringT();

    PStringT& operator=(const PStringT& other);
    PStringT& operator=(PStringT&& other) noexcept;
    PStringT& operator=(const C* text);

    // Buffer management
    void Reserve(uint32_t units);
    void Discard(uint32_t units);
    void SetExtraGrowth(int32_t units) { extraGrowth_ = units; }
    const C* GetBuffer() const { return data_; }
    C* GetWritableBuffer(); // null while on the shared empty buffer
    uint32_t GetLength() const { return length_; }
    uint32_t GetCapacity() const { return capacity_; }
    bool IsEmpty() const { return length_ == 0; }
    C* GetCharAddress(uint32_t index) { return data_ + index; }
    const C* GetCharAddress(uint32_t index) const { return data_ + index; }
    bool IsOnSharedBuffer() const;
    // After writing into GetWritableBuffer: the length is the position of the first NUL.
    void UpdateLength();
    std::basic_string<C> ToStd() const { return std::basic_string<C>(data_, length_); }

    int Compare(const C* text) const;
    int CompareNoCase(const C* text) const;
    bool operator==(const PStringT& o) const { return Compare(o.data_) == 0; }
    bool operator!=(const PStringT& o) const { return Compare(o.data_) != 0; }
    bool operator==(const C* o) const { return Compare(o) == 0; }
    bool operator!=(const C* o) const { return Compare(o) != 0; }
    bool operator<(const PStringT& o) const { return Compare(o.data_) < 0; }

    PStringT Left(uint32_t n) const;
    PStringT Mid(uint32_t start, uint32_t count = 0xFFFFFFFFu) const;
    PStringT BeforeFirst(C c) const;
    PStringT BeforeFirst(const C* text) const;
    PStringT BeforeLast(C c) const;
    PStringT BeforeLast(const C* text) const;
    PStringT AfterFirst(C c) const;
    PStringT AfterFirst(const C* text) const;
    PStringT AfterLast(C c) const;

    int Find(C c) const;
    int Find(const C* text) const;
    int ReverseFind(C c) const;
    int ReverseFind(const C* text) const;
    uint32_t Count(const C* text) const { return Count(0, text); }
    uint32_t Count(uint32_t start, const C* text) const;
    bool StartsWith(const C* text) const;
    bool StartsWith(C c) const;
    bool EndsWith(const C* text) const;
    bool EndsWith(C c) const;

    void Clear();
    void Truncate(uint32_t n);
    void Append(const C* text);
    void Append(const C* text, size_t count);
    void Append(C c);
    void Append(const PStringT& s);
    PStringT& operator+=(const PStringT& s) {
        Append(s);
        return *this;
    }
    PStringT& operator+=(const C* text) {
        Append(text);
        return *this;
    }
    PStringT& operator+=(C c) {
        Append(c);
        return *this;
    }
    void Erase(uint32_t start, uint32_t count);
    void EraseLeft(uint32_t n);
    void EraseRight(uint32_t n);
    void Replace(const C* oldText, const C* newText) { Replace(0, oldText, newText); }
    void Replace(uint32_t start, const C* oldText, const C* newText);

    // printf-style formatting that replaces the contents. In a UTF-16 format %s takes a UTF-16
    // text and %S/%hs an 8-bit one; in an 8-bit format %s takes an 8-bit text and %S/%ls a
    // UTF-16 one. 8-bit texts are read as UTF-8 (as Latin-1 when they are not valid UTF-8).
    // Numbers always use "." whatever the process locale. %n is not supported.
    void Format(const C* format, ...);
    void FormatV(const C* format, va_list args);
    static PStringT FromFormat(const C* format, ...);

    int32_t ToLong() const;
    int32_t ToLong(int base) const;

private:
    void Assign(const C* text, size_t count);
    void SetLength(uint32_t n);
    bool Aliases(const C* p) const { return p >= data_ && p <= data_ + length_ && capacity_ != 0; }

    C* data_;
    uint32_t capacity_;
    uint32_t length_;
    int32_t extraGrowth_;
};

extern template class PStringT<PWChar>;
extern template class PStringT<char>;

typedef PStringT<PWChar> PWideString;
typedef PStringT<char> PNarrowString;

inline PWideString operator+(const PWideString& a, const PWideString& b) {
    PWideString r(a);
    r.Append(b);
    return r;
}
inline PWideString operator+(const PWideString& a, const PWChar* b) {
    PWideString r(a);
    r.Append(b);
    return r;
}

// Conversions. Each clears its output first; limit -1 means "up to the terminator", otherwise at
// most that many input units. A null or empty input leaves the output empty.
void PWideToUtf8(const PWChar* text, PNarrowString& out, int limit = -1);
void PLatin1ToUtf8(const char* bytes, PNarrowString& out, int limit = -1);
void PAnsiToUtf8(const char* bytes, PNarrowString& out, int limit = -1);
void PUtf8ToWide(const char* bytes, PWideString& out, int limit = -1);
void PUtf8ToAnsi(const char* bytes, PNarrowString& out, int limit = -1);
void PUtf8ToLatin1(const char* bytes, PNarrowString& out, int limit = -1);
void PWideToLatin1(const PWChar* text, PNarrowString& out, int limit = -1);
void PLatin1ToWide(const char* bytes, PWideString& out, int limit = -1);
void PAnsiToWide(const char* bytes, PWideString& out, int limit = -1);

PNarrowString PWideToUtf8String(const PWChar* text);
PNarrowString PWideToLatin1String(const PWChar* text);
PWideString PUtf8ToWideString(const char* bytes);
PWideString PLatin1ToWideString(const char* bytes);
PWideString PAnsiToWideString(const char* bytes);

// True when the bytes (NUL-terminated) are well-formed UTF-8.
bool PIsValidUtf8(const char* bytes);

// Strict UTF-8, as XML and other tools read it: no overlong forms, no surrogate code points (not
// even a pair written as two 3-byte sequences), nothing above U+10FFFF.
// The number of leading bytes of the n that are strict UTF-8 (n when all are); a NUL is a byte
// like any other here.
size_t PUtf8StrictPrefix(const char* bytes, size_t n);
// True when the NUL-terminated bytes are strict UTF-8.
bool PIsStrictUtf8(const char* bytes);
// UTF-8 that may be broken (bytes another tool wrote) -> UTF-16: each ill-formed sequence (its
// longest valid-looking start, at least one byte) becomes U+FFFD and every well-formed character
// around it is kept. A surrogate pair written as two 3-byte sequences still reads as its character.
// Stops at a NUL or after `limit` bytes.
void PUtf8ToWideReplacing(const char* bytes, PWideString& out, int limit = -1);
