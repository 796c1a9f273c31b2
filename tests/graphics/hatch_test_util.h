// Shared helpers of the hatch-pattern tests: two test colours and the cell behind a pattern.
#pragma once

#include <cairo.h>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/pgdraw.h"
#include "graphics/pghatchcells.h"
#include "tests/graphics/graphics_test_util.h"

namespace hatchtest {

inline const PGColor kLine(200, 30, 40);
inline const PGColor kBack(250, 240, 210);

// Packs the colour as 0xAARRGGBB, the layout of a cairo ARGB32 word. For example, a=255, r=200,
// g=30, b=40 gives 0xFFC81E28.
inline uint32_t Argb(PGColor c) {
    return (static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.r) << 16) |
           (static_cast<uint32_t>(c.g) << 8) | c.b;
}

// The cell behind a pattern, copied out as ARGB32 words.
struct Cell {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    // Row-major: the pixel at (x, y) is at index y*width + x.
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Cell ReadCell(cairo_pattern_t* pattern) {
    Cell cell;
    cairo_surface_t* surface = nullptr;
    // A pattern without a surface leaves the cell 0x0 with no pixels.
    if (cairo_pattern_get_surface(pattern, &surface) != CAIRO_STATUS_SUCCESS) return cell;
    cairo_surface_flush(surface);
    cell.width = cairo_image_surface_get_width(surface);
    cell.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < cell.height; ++y)
        for (int x = 0; x < cell.width; ++x) {
            uint32_t v;
            // The row offset uses cairo's stride, which may exceed width*4. memcpy gives the word
            // in native order, matching cairo's ARGB32.
            std::memcpy(&v, data + y * stride + x * 4, 4);
            cell.pixels.push_back(v);
        }
    return cell;
}

inline Cell BuildCell(int style, PGColor line, PGColor back, double s) {
    // The 4x4 canvas only supplies a context; the cell's size comes from the pattern's own
    // surface.
    Canvas canvas(4, 4);
    cairo_pattern_t* pattern =
        PGBuildHatchPattern(canvas.cr(), static_cast<PGHatchStyle>(style), line, back, s);
    // A null pattern yields the same empty cell as a pattern without a surface.
    if (!pattern) return Cell();
    Cell cell = ReadCell(pattern);
    cairo_pattern_destroy(pattern);
    return cell;
}

} // namespace hatchtest
