// printf-style formatting for both string classes, independent of the process locale.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

#include "runtime/pstring.h"

namespace {

// Results longer than this are cut: a format never grows a string without bound.
const size_t kMaxFormattedUnits = size_t(1) << 24;
// Widths and precisions above this are taken as this, whether written or taken from an argument.
const int kMaxField = 100000;

// The C locale object is made on the first call, kept for the life of the process, and shared by
// every number conversion.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

// snprintf of one number conversion under the C locale.
template <typename T>
std::string FormatNumber(const char* spec, T value) {
    // uselocale changes only the calling thread's locale, so the decimal point and digit forms
    // ignore the process locale and leave other threads alone; the previous locale is put back
    // before returning.
    locale_t previous = uselocale(CLocale());
    char small[128];
    // snprintf returns the length the whole result needs. When that fits in the 128-byte stack
    // buffer it is copied from there. Otherwise the string is sized to n + 1 for the terminator,
    // formatted again and trimmed to n; for example, width 100000 takes the second path. A
    // negative n leaves the result empty.
    int n = std::snprintf(small, sizeof small, spec, value);
    std::string result;
    if (n >= 0 && size_t(n) < sizeof small) {
        result.assign(small, size_t(n));
    } else if (n > 0) {
        result.resize(size_t(n) + 1);
        std::snprintf(&result[0], result.size(), spec, value);
        result.resize(size_t(n));
    }
    uselocale(previous);
    return result;
}

// Collects the output's code units. Once kMaxFormattedUnits are held, further units are dropped
// and full is set, which ends FormatInto's loop before the next format character.
template <typename C>
struct Output {
    std::basic_string<C> text;
    bool full = false;
    void Put(C c) {
        if (text.size() < kMaxFormattedUnits)
            text.push_back(c);
        else
            full = true;
    }
};

// UTF-16 text goes into an 8-bit output as its UTF-8 bytes.
void PutUnits(Output<char>& out, const std::u16string& s) {
    PNarrowString utf8;
    PWideToUtf8(s.c_str(), utf8);
    for (uint32_t i = 0; i < utf8.GetLength(); ++i)
        out.Put(utf8.GetBuffer()[i]);
}
void PutUnits(Output<char16_t>& out, const std::u16string& s) {
    for (char16_t c : s)
        out.Put(c);
}
void PutUnits(Output<char>& out, const std::string& s) {
    for (char c : s)
        out.Put(c);
}
// Number text from snprintf is widened one byte per unit.
void PutUnits(Output<char16_t>& out, const std::string& s) {
    for (char c : s)
        out.Put(char16_t((unsigned char)c)); // number text: ASCII only
}

// An 8-bit text argument, read as UTF-8 when it is valid UTF-8 and as Latin-1 otherwise.
std::u16string NarrowArgToWide(const char* s) {
    PWideString w;
    // The validity check covers the whole string, so a single invalid byte turns the entire
    // argument into Latin-1.
    if (PIsValidUtf8(s))
        PUtf8ToWide(s, w);
    else
        PLatin1ToWide(s, w);
    return std::u16string(w.GetBuffer(), w.GetLength());
}

// A UTF-16 text as the UTF-8 bytes an 8-bit format writes: at most maxBytes of them (no limit when
// negative), in whole characters only, so a precision never cuts a character or a surrogate pair.
std::string WideArgToUtf8(const char16_t* s, int maxBytes) {
    // Counts the UTF-8 size of each unit (1, 2 or 3 bytes), and 4 bytes for a high surrogate
    // followed by a low one, which are taken together. With maxBytes 3 and "aé€": a takes 1, é
    // brings the total to 3, and € would need 6, so "aé" is kept. Reading s[units + 1] stays
    // inside the string because s[units] is not the terminator.
    size_t units = 0, bytes = 0;
    while (s[units]) {
        const char16_t u = s[units];
        size_t take = 1, size = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (u >= 0xD800 && u <= 0xDBFF && s[units + 1] >= 0xDC00 && s[units + 1] <= 0xDFFF) {
            take = 2;
            size = 4;
        }
        if (maxBytes >= 0 && bytes + size > size_t(maxBytes)) break;
        units += take;
        bytes += size;
        if (bytes >= kMaxFormattedUnits) break; // the output is cut there anyway
    }
    // Nothing fits, or the text is empty: no conversion is done.
    if (units == 0) return std::string();
    PNarrowString utf8;
    PWideToUtf8(std::u16string(s, units).c_str(), utf8);
    return std::string(utf8.GetBuffer(), utf8.GetLength());
}

// Width and precision of -1 mean not given, and size holds the parsed length modifier.
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
    enum Size {
        None,
        Char,
        Short,
        Long,
        LongLong,
        Int64,
        SizeT,
        IntMax,
        PtrDiff,
        LongDouble,
        Wide
    } size = None;
};

// Pads a converted piece (as code units of the output) to the field width.
template <typename C, typename S>
void PutPadded(Output<C>& out, const Spec& spec, const S& piece, size_t pieceUnits) {
    // The pad counts units of the output, so a piece as wide as the field or wider gets none. The
    // padding is always spaces: the '0' flag has no effect on characters and strings.
    size_t pad = (spec.width > 0 && size_t(spec.width) > pieceUnits) ? size_t(spec.width) - pieceUnits : 0;
    if (!spec.left)
        for (size_t i = 0; i < pad; ++i)
            out.Put(C(' '));
    PutUnits(out, piece);
    if (spec.left)
        for (size_t i = 0; i < pad; ++i)
            out.Put(C(' '));
}

// Rebuilds a narrow printf spec from the parsed flags, the clamped width and precision, and the
// given modifier. For example, "%-08.3hd" parses as left, zero, width 8, precision 3 and becomes
// "%-08.3lld". The callers widen every value to match the modifier they pass.
std::string NumberSpec(const Spec& spec, const char* lengthModifier, char conversion) {
    std::string f = "%";
    if (spec.left) f += '-';
    if (spec.plus) f += '+';
    if (spec.space) f += ' ';
    if (spec.alt) f += '#';
    if (spec.zero) f += '0';
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
    f += lengthModifier;
    f += conversion;
    return f;
}

template <typename C>
void FormatInto(Output<C>& out, const C* format, va_list args) {
    const bool wideFormat = sizeof(C) == 2;
    // Once the output is full, the rest of the format is dropped.
    for (const C* p = format; *p && !out.full; ++p) {
        if (*p != C('%')) {
            out.Put(*p);
            continue;
        }
        // start keeps the '%' so that an unknown or unfinished conversion can be copied unchanged.
        const C* start = p++;
        if (*p == C('%')) {
            out.Put(C('%'));
            continue;
        }
        Spec spec;
        // Flags may come in any order and may repeat.
        for (;; ++p) {
            if (*p == C('-'))
                spec.left = true;
            else if (*p == C('+'))
                spec.plus = true;
            else if (*p == C(' '))
                spec.space = true;
            else if (*p == C('#'))
                spec.alt = true;
            else if (*p == C('0'))
                spec.zero = true;
            else
                break;
        }
        if (*p == C('*')) {
            // Clamped before negating: INT_MIN has no positive counterpart.
            const int width = va_arg(args, int);
            // A negative width taken from an argument means left-justify, as in printf: -5 gives
            // left with width 5.
            if (width < 0) spec.left = true;
            spec.width = width < 0 ? (width < -kMaxField ? kMaxField : -width) : std::min(width, kMaxField);
            ++p;
        } else {
            while (*p >= C('0') && *p <= C('9')) {
                // The clamp is applied after every digit, so a long digit run such as "9999999"
                // stops at 100000 and cannot overflow an int.
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + int(*p - C('0'));
                if (spec.width > kMaxField) spec.width = kMaxField;
                ++p;
            }
        }
        if (*p == C('.')) {
            ++p;
            // A '.' with no digits after it means precision 0.
            spec.precision = 0;
            if (*p == C('*')) {
                const int precision = va_arg(args, int);
                // A negative precision taken from an argument counts as not given.
                spec.precision = precision < 0 ? -1 : std::min(precision, kMaxField);
                ++p;
            } else {
                while (*p >= C('0') && *p <= C('9')) {
                    spec.precision = spec.precision * 10 + int(*p - C('0'));
                    if (spec.precision > kMaxField) spec.precision = kMaxField;
                    ++p;
                }
            }
        }
        // Size prefixes.
        if (*p == C('h')) {
            // "h" is short and "hh" is char.
            ++p;
            spec.size = Spec::Short;
            if (*p == C('h')) {
                ++p;
                spec.size = Spec::Char;
            }
        } else if (*p == C('l')) {
            ++p;
            spec.size = Spec::Long;
            if (*p == C('l')) {
                ++p;
                spec.size = Spec::LongLong;
            }
        } else if (*p == C('w')) {
            ++p;
            spec.size = Spec::Wide;
        } else if (*p == C('L')) {
            ++p;
            spec.size = Spec::LongDouble;
        } else if (*p == C('z')) {
            ++p;
            spec.size = Spec::SizeT;
        } else if (*p == C('j')) {
            ++p;
            spec.size = Spec::IntMax;
        } else if (*p == C('t')) {
            ++p;
            spec.size = Spec::PtrDiff;
        } else if (*p == C('I')) {
            // "I64" reads a 64-bit value, "I32" a plain int, and a bare "I" a size_t. p[2] is
            // looked at only when p[1] matched, so the terminator is never passed.
            if (p[1] == C('6') && p[2] == C('4')) {
                p += 3;
                spec.size = Spec::Int64;
            } else if (p[1] == C('3') && p[2] == C('2')) {
                p += 3;
                spec.size = Spec::None;
            } else {
                p += 1;
                spec.size = Spec::SizeT;
            }
        }
        // This also copies an unfinished spec such as "%-5" at the end, after any '*' arguments it
        // has already taken.
        C conv = *p;
        if (conv == 0) {
            // A lone "%" at the end is copied as it stands.
            for (const C* q = start; *q; ++q)
                out.Put(*q);
            break;
        }
        switch (conv) {
            case C('d'):
            case C('i'): {
                // Every signed conversion is widened to long long and formatted with "ll", so one
                // spec fits all sizes. hh and h cut the promoted int first: 300 with %hhd prints
                // 44.
                long long v;
                switch (spec.size) {
                    case Spec::Char:
                        v = (signed char)va_arg(args, int);
                        break;
                    case Spec::Short:
                        v = (short)va_arg(args, int);
                        break;
                    case Spec::Long:
                        v = va_arg(args, long);
                        break;
                    case Spec::LongLong:
                        v = va_arg(args, long long);
                        break;
                    case Spec::Int64:
                        v = va_arg(args, int64_t);
                        break;
                    case Spec::SizeT:
                        v = (long long)va_arg(args, ptrdiff_t);
                        break;
                    case Spec::IntMax:
                        v = (long long)va_arg(args, intmax_t);
                        break;
                    case Spec::PtrDiff:
                        v = (long long)va_arg(args, ptrdiff_t);
                        break;
                    default:
                        v = va_arg(args, int);
                        break;
                }
                PutUnits(out, FormatNumber(NumberSpec(spec, "ll", 'd').c_str(), v));
                break;
            }
            case C('u'):
            case C('x'):
            case C('X'):
            case C('o'): {
                // Unsigned values are widened to unsigned long long in the same way, and the
                // conversion letter is kept, so u, x, X and o each format as their own kind.
                unsigned long long v;
                switch (spec.size) {
                    case Spec::Char:
                        v = (unsigned char)va_arg(args, unsigned);
                        break;
                    case Spec::Short:
                        v = (unsigned short)va_arg(args, unsigned);
                        break;
                    case Spec::Long:
                        v = va_arg(args, unsigned long);
                        break;
                    case Spec::LongLong:
                        v = va_arg(args, unsigned long long);
                        break;
                    case Spec::Int64:
                        v = va_arg(args, uint64_t);
                        break;
                    case Spec::SizeT:
                        v = va_arg(args, size_t);
                        break;
                    case Spec::IntMax:
                        v = (unsigned long long)va_arg(args, uintmax_t);
                        break;
                    case Spec::PtrDiff:
                        v = (unsigned long long)va_arg(args, ptrdiff_t);
                        break;
                    default:
                        v = va_arg(args, unsigned);
                        break;
                }
                PutUnits(out, FormatNumber(NumberSpec(spec, "ll", char(conv)).c_str(), v));
                break;
            }
            case C('f'):
            case C('F'):
            case C('e'):
            case C('E'):
            case C('g'):
            case C('G'):
            case C('a'):
            case C('A'): {
                // Without L the argument is a double, because float is promoted in variadic calls.
                if (spec.size == Spec::LongDouble) {
                    long double v = va_arg(args, long double);
                    PutUnits(out, FormatNumber(NumberSpec(spec, "L", char(conv)).c_str(), v));
                } else {
                    double v = va_arg(args, double);
                    PutUnits(out, FormatNumber(NumberSpec(spec, "", char(conv)).c_str(), v));
                }
                break;
            }
            case C('p'): {
                void* v = va_arg(args, void*);
                PutUnits(out, FormatNumber(NumberSpec(spec, "", 'p').c_str(), v));
                break;
            }
            case C('c'):
            case C('C'): {
                // In a UTF-16 format %c is a UTF-16 unit and %C / %hc an 8-bit one; the reverse in
                // an 8-bit format.
                bool wideArg = (conv == C('c')) == wideFormat;
                // h forces an 8-bit character, and l or w forces a UTF-16 unit, whichever letter
                // is used.
                if (spec.size == Spec::Short) wideArg = false;
                if (spec.size == Spec::Long || spec.size == Spec::Wide) wideArg = true;
                // Both kinds of character arrive promoted to int, so an int is read either way.
                int v = va_arg(args, int);
                if (!wideFormat) {
                    // The width counts the bytes written: one, or the unit's UTF-8 form.
                    const char16_t unit[2] = {char16_t(v), 0};
                    // For example, é (0xE9) taken as a UTF-16 unit becomes two bytes, so width 3
                    // adds one space.
                    const std::string bytes = wideArg ? WideArgToUtf8(unit, -1) : std::string(1, char(v));
                    PutPadded(out, spec, bytes, bytes.size());
                    break;
                }
                std::u16string piece;
                if (wideArg)
                    piece.push_back(char16_t(v));
                else
                    piece = NarrowArgToWide(std::string(1, char(v)).c_str());
                PutPadded(out, spec, piece, piece.size());
                break;
            }
            case C('s'):
            case C('S'): {
                // Strings follow the same choice of width as characters: the letter, then h, l or
                // w.
                bool wideArg = (conv == C('s')) == wideFormat;
                if (spec.size == Spec::Short) wideArg = false;
                if (spec.size == Spec::Long || spec.size == Spec::Wide) wideArg = true;
                std::u16string piece;
                if (wideArg) {
                    const char16_t* s = va_arg(args, const char16_t*);
                    // A null string argument prints "(null)" in either width.
                    if (!s) s = u"(null)";
                    if (!wideFormat) {
                        // Into an 8-bit format: width and precision count the bytes written.
                        const std::string bytes = WideArgToUtf8(s, spec.precision);
                        PutPadded(out, spec, bytes, bytes.size());
                        break;
                    }
                    size_t n = 0;
                    // UTF-16 into a UTF-16 format: the precision counts units.
                    while (s[n] && (spec.precision < 0 || n < size_t(spec.precision)))
                        ++n;
                    piece.assign(s, n);
                } else {
                    const char* s = va_arg(args, const char*);
                    if (!s) s = "(null)";
                    if (!wideFormat) {
                        // 8-bit into 8-bit: bytes as they stand.
                        size_t n = 0;
                        // 8-bit into an 8-bit format: the precision counts bytes, and the width
                        // pads by the same count.
                        while (s[n] && (spec.precision < 0 || n < size_t(spec.precision)))
                            ++n;
                        std::string bytes(s, n);
                        PutPadded(out, spec, bytes, n);
                        break;
                    }
                    // 8-bit into a UTF-16 format: the whole string is converted first, then cut to
                    // the precision in converted units.
                    piece = NarrowArgToWide(s);
                    if (spec.precision >= 0 && piece.size() > size_t(spec.precision))
                        piece.resize(size_t(spec.precision));
                }
                PutPadded(out, spec, piece, piece.size());
                break;
            }
            default:
                // Unknown conversions, %n among them, are copied as they stand; no argument is taken.
                for (const C* q = start; q <= p; ++q)
                    out.Put(*q);
                break;
        }
    }
}

} // namespace

template <typename C>
void PStringT<C>::FormatV(const C* format, va_list args) {
    // A null format is formatted as an empty string.
    if (!format) format = reinterpret_cast<const C*>(u"");
    Output<C> out;
    va_list copy;
    // FormatInto consumes a copy, so the caller's va_list is not advanced.
    va_copy(copy, args);
    FormatInto(out, format, copy);
    va_end(copy);
    // Size the buffer as the format slack rule does: format length + 32 + current length + 1,
    // doubled until the result fits below it.
    size_t size = PStrLen(format) + FormatSlack + length_ + 1;
    while (out.text.size() >= size)
        size *= 2;
    // Doubling stops below twice the output length, and the output is capped at 2^24 units, so
    // only a very long format or current length can reach this limit.
    if (size + 1 > 0xFFFF0000u) PFatalOutOfMemory();
    Reserve(uint32_t(size + 1));
    // The result replaces the old contents rather than adding to them. The current length only
    // enlarges the buffer.
    std::memcpy(data_, out.text.data(), out.text.size() * sizeof(C));
    SetLength(uint32_t(out.text.size()));
}

// Both string classes are instantiated here, because the template body is defined only in this
// file.
template void PStringT<PWChar>::FormatV(const PWChar*, va_list);
template void PStringT<char>::FormatV(const char*, va_list);
