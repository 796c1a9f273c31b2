// Pieces shared by the two XML back-ends and their fuzz target; not part of the PXml interface.
#pragma once

#include <cstddef>

class PFile;

// Zero bytes kept after every text handed to a parser: TinyXML may step a few bytes past the
// terminator of a cut-short UTF-8 sequence or an unterminated quote before it notices the end.
const size_t PXmlParserPadding = 64;

// Reads from the file's position to its end (as far as its size says) into a new malloc block,
// followed by `padding` zero bytes. False when the size is unknown, 4 GiB or more, or the bytes
// cannot all be read.
bool PXmlReadRest(PFile* file, size_t padding, char** data, size_t* size);

// The deepest element nesting that TinyXML's recursive parser can reach on the text (terminated
// by at least PXmlParserPadding zero bytes, the form in which the TinyXML back-end hands it over),
// stopping early above `limit`. Also above `limit` when one element carries more than
// `attributeLimit` attributes (the parser looks each new attribute up among the earlier ones).
size_t PXmlTinyXmlNestingBound(const char* text, size_t limit, size_t attributeLimit);

// Replaces, in place, each 3-byte form of a surrogate code point (ED A0..BF xx) in the
// NUL-terminated text by U+FFFD (EF BF BD, the same length): XML cannot hold one, and a reader
// would refuse the file.
void PXmlReplaceSurrogates(char* utf8);
