// PNG encoding of a PGImage straight from its pixels (8-bit RGBA, straight alpha, no row filter), for
// images that are stored while the user waits: no toolkit image in between.
#pragma once

#include <vector>

#include "graphics/pgimage.h"

// Leaves `out` alone and returns false for an invalid or untagged image or a zlib failure; otherwise
// replaces `out` with the PNG file. `level` is zlib's compression level (0 to 9; 1 is fast).
bool PGEncodePng(const PGImage& image, int level, std::vector<unsigned char>* out);
