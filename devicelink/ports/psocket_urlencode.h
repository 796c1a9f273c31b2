// Percent-encoding of texts (the application names its rendered row images with it).
#pragma once

#include "runtime/pstring.h"

// Copies every byte found in `kept` or (when given) `alsoKept`; every other byte becomes "%" and
// two upper-case hexadecimal digits.
PNarrowString PUrlEncodeBytes(const char* text, const char* kept, const char* alsoKept);

// The text as UTF-8, percent-encoded, keeping ASCII letters, digits and -_.!~*'().
PWideString PUrlEncode(const PWChar* text);
