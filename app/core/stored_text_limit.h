// How long a text is once stored, and how an edit is cut back to the length its stored field
// holds. The text controls of the editors keep their texts within their fields with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/pstring.h"

// The 8-bit form a text is stored in: Latin-1 takes one byte per character (a character beyond
// Latin-1 is stored as one "?"), UTF-8 one to four.
enum class StoredEncoding { Latin1, Utf8 };

// Bytes the text takes in the encoding, without a terminating NUL.
size_t StoredByteCount(const PWideString& text, StoredEncoding encoding);

// An edit turned `before` into `after`. When `after` takes more than maxBytes, the edit's inserted
// text is kept only as far as it fits (its start, in whole characters), the way a text field with a
// length limit takes typed or pasted text; text that was there before the edit is never removed.
struct LimitedEdit {
    PWideString text;
    uint32_t caret = 0; // characters (code points) before the end of the kept insertion
    bool cut = false;   // true when part of the insertion was dropped
};
LimitedEdit LimitEdit(const PWideString& before, const PWideString& after, size_t maxBytes,
                      StoredEncoding encoding);
