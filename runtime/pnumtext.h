// Conversions between numbers and UTF-16 text, independent of the process locale. Their formats
// are the formats of numbers in the system's XML files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/pstring.h"

// Reads a decimal number ("  -12.5e2"); the end pointer gets the first unit not read (the start of
// the text when there is no digit, which gives 0).
double PTextToDouble(const PWChar* text, const PWChar** end = nullptr);
double PTextToDoubleSimple(const PWChar* text);

// Writes the value with six decimals ("2.000000"); "Inf" and "NaN" for the special values. Returns 1
// when the text and its terminator fit, 0 otherwise; the buffer is always terminated (when size > 0).
int PDoubleToText(PWChar* out, size_t size, double value);

// Decimal digits with an optional sign; wraps on overflow; 0 when there is no digit.
int64_t PTextToInt64(const PWChar* text);
int64_t PTextToInt64Simple(const PWChar* text);

// Digits of the value in the radix (2 to 36, lower-case letters above 9), after "-" when negative
// (the value is then negated in two's complement). False for a bad radix or a buffer too small;
// the buffer is always terminated (when size > 0).
bool PInt64ToTextRadix(uint64_t value, PWChar* out, size_t size, int radix, bool negative);
PWChar* PUInt64ToText(uint64_t value, PWChar* out, size_t size, int radix);
PWChar* PInt64ToText(int64_t value, PWChar* out, size_t size, int radix); // sign only in radix 10
PWChar* PUInt32ToText(uint32_t value, PWChar* out, size_t size, int radix);

int PDecimalDigitValue(PWChar unit); // 0 to 9, -1 for anything else
