/*
 * Converts between UTF-16 text and doubles or 64-bit integers using only ASCII digits, signs, a
 * point and an exponent, so no locale affects the result. The readers skip leading whitespace,
 * take an optional sign and stop at the first unit they cannot use. The double reader gathers at
 * most 20 significant digits into an integral value and applies the decimal exponent at the end.
 * The writers put digits into the caller's buffer least significant first, reverse them in place,
 * and terminate the text even when it does not fit.
 */
#include "runtime/pnumtext.h"

#include <cmath>
#include <cwctype>

namespace {
bool IsSpace(PWChar c) {
    // Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= 9 && c <= 13);
}

// Writes at most size - 1 characters plus a terminator, so size must be at least 1.
void CopyLimited(PWChar* out, size_t size, const char* text) {
    size_t i = 0;
    for (; text[i] && i + 1 < size; ++i)
        out[i] = PWChar(text[i]);
    out[i] = 0;
}
} // namespace

int PDecimalDigitValue(PWChar unit) {
    return (unit >= '0' && unit <= '9') ? int(unit - '0') : -1;
}

double PTextToDouble(const PWChar* text, const PWChar** end) {
    const PWChar* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');

    double value = 0;
    int significant = 0;
    long afterPoint = 0;
    bool pointSeen = false, anyDigit = false;
    for (;; ++p) {
        // Only the first point is taken: "1.2.3" reads 1.2 and stops at the second point.
        if (*p == '.' && !pointSeen) {
            pointSeen = true;
            continue;
        }
        int d = PDecimalDigitValue(*p);
        if (d < 0) break;
        anyDigit = true;
        if (pointSeen) ++afterPoint;
        // "0.0045" leaves value 45, significant 2 and afterPoint 4, so e below is -4.
        if (d == 0 && significant == 0) continue; // leading zeros are not significant
        // Digits past the twentieth are counted but not added; each one raises e by one below.
        if (significant < 20) value = value * 10 + d;
        ++significant;
    }
    if (!anyDigit) {
        // With no digit ("-" or "."), the end points at the start of the text, not past the sign.
        if (end) *end = text;
        return 0;
    }
    long e = (significant > 20 ? significant - 20 : 0) - (pointSeen ? afterPoint : 0);
    if (negative) value = -value;

    if (*p == 'e' || *p == 'E') {
        const PWChar* q = p + 1;
        bool expNegative = false;
        if (*q == '+' || *q == '-') expNegative = (*q++ == '-');
        // An 'e' without digits is left unread: "3e" gives 3 with the end at the 'e'.
        if (PDecimalDigitValue(*q) >= 0) {
            long exponent = 0;
            for (; PDecimalDigitValue(*q) >= 0; ++q)
                if (exponent < 347) exponent = exponent * 10 + PDecimalDigitValue(*q);
            e += expNegative ? -exponent : exponent;
            p = q;
        }
    }

    // Scale by 10^|e| by repeated squaring. A zero stays zero (0 x infinity would give NaN).
    if (value != 0) {
        double f = 10;
        // Binary exponentiation: with e = -5 (bits 101), value is divided by 10 and then by 10^4,
        // while f squares at each step.
        for (unsigned long bits = (unsigned long)(e < 0 ? -e : e); bits; bits >>= 1) {
            if (bits & 1) value = (e < 0) ? value / f : value * f;
            f *= f;
        }
    }
    if (end) *end = p;
    return value;
}

double PTextToDoubleSimple(const PWChar* text) {
    return PTextToDouble(text, nullptr);
}

int PDoubleToText(PWChar* out, size_t size, double x) {
    if (!out) return 0;
    if (size < 4) {
        if (size > 0) out[0] = 0;
        return 0;
    }
    if (std::isnan(x)) {
        CopyLimited(out, size, "NaN");
        return 0;
    }
    size_t pos = 0;
    if (x < 0) {
        out[pos++] = '-';
        x = -x;
    }
    if (std::isinf(x)) {
        CopyLimited(out + pos, size - pos, "Inf");
        return 0;
    }
    double integerPart;
    // Adding half a unit of the sixth decimal rounds rather than truncates: 1.9999996 gives
    // integer part 2 and a tiny fraction, so the text is "2.000000".
    double fraction = std::modf(x + 0.5e-6, &integerPart);

    // Integer digits, least significant first, then reversed.
    size_t digitsStart = pos;
    do {
        if (pos + 1 >= size) {
            out[size - 1] = 0;
            return 0;
        }
        unsigned digit;
        // Below 4294967295 the integer part fits uint32_t; larger values take their last digit
        // with fmod.
        if (integerPart < 4294967295.0)
            digit = unsigned(uint32_t(integerPart) % 10);
        else
            digit = unsigned(std::fmod(integerPart, 10.0));
        out[pos++] = PWChar('0' + digit);
        // Multiplying by 0.1 leaves a fraction in integerPart, which the truncating conversions
        // drop.
        integerPart *= 0.1;
    } while (integerPart >= 1);
    for (size_t i = digitsStart, j = pos - 1; i < j; ++i, --j) {
        PWChar t = out[i];
        out[i] = out[j];
        out[j] = t;
    }

    // Without room for the point and one digit, the decimals are left out and the call still
    // returns 1.
    if (fraction != 0 && size - pos >= 2) {
        out[pos++] = '.';
        for (int i = 0; i < 6; ++i) {
            if (pos + 1 >= size) {
                out[size - 1] = 0;
                return 0;
            }
            fraction *= 10;
            out[pos++] = PWChar('0' + int(int64_t(fraction) % 10));
            if (fraction == 0) break;
        }
    }
    if (pos < size) {
        out[pos] = 0;
        return 1;
    }
    out[size - 1] = 0;
    return 0;
}

int64_t PTextToInt64(const PWChar* text) {
    const PWChar* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    uint64_t value = 0;
    for (int d; (d = PDecimalDigitValue(*p)) >= 0; ++p)
        value = value * 10 + uint64_t(d);
    // Arithmetic wraps modulo 2^64: "-5" becomes 2^64 - 5, which the cast reads back as -5.
    if (negative) value = 0 - value;
    return int64_t(value);
}

int64_t PTextToInt64Simple(const PWChar* text) {
    return PTextToInt64(text);
}

bool PInt64ToTextRadix(uint64_t value, PWChar* out, size_t size, int radix, bool negative) {
    if (!out || size == 0) return false;
    out[0] = 0;
    if (radix < 2 || radix > 36) return false;
    size_t pos = 0;
    if (negative) {
        if (size < 2) return false;
        out[pos++] = '-';
        // The caller passes a negative int64 as its bit pattern, e.g. -42 as 2^64 - 42, which this
        // turns back into 42.
        value = 0 - value;
    }
    size_t first = pos;
    do {
        if (pos + 1 >= size) {
            // On overflow the text, sign included, is cleared to empty rather than cut short.
            out[0] = 0;
            return false;
        }
        unsigned digit = unsigned(value % unsigned(radix));
        out[pos++] = PWChar(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= unsigned(radix);
    } while (value);
    out[pos] = 0;
    for (size_t i = first, j = pos - 1; i < j; ++i, --j) {
        PWChar t = out[i];
        out[i] = out[j];
        out[j] = t;
    }
    return true;
}

PWChar* PUInt64ToText(uint64_t value, PWChar* out, size_t size, int radix) {
    PInt64ToTextRadix(value, out, size, radix, false);
    return out;
}

PWChar* PInt64ToText(int64_t value, PWChar* out, size_t size, int radix) {
    // In any other radix a negative value prints its two's complement pattern, so -1 in radix 16
    // is "ffffffffffffffff".
    PInt64ToTextRadix(uint64_t(value), out, size, radix, radix == 10 && value < 0);
    return out;
}

PWChar* PUInt32ToText(uint32_t value, PWChar* out, size_t size, int radix) {
    PInt64ToTextRadix(value, out, size, radix, false);
    return out;
}
