// The cells behind the hatch patterns: their sizes, the painters that draw one cell of each hatch
// style into a small surface, and the pattern built from such a cell.
#pragma once

#include <cairo.h>

#include "graphics/pgdraw.h"
#include "graphics/pghatch.h"

enum : int { PGHatchStyleCount = 62 };

// Cell width, cell height and line width of a style at build scale 1.
struct PGHatchCell {
    double w;
    double h;
    double lw;
};
extern const PGHatchCell PGHatchCellTable[PGHatchStyleCount];

// Pixel size of a style's cell at build scale s (each side w x s, h x s truncated). False for an
// unknown style, a scale that is not a finite number of at least 1, or a side beyond what a cairo
// surface can hold.
bool PGHatchCellSize(PGHatchStyle style, double s, int* width, int* height);

// One cell of the style drawn at build scale s (s >= 1) into a surface similar to the target's,
// handed back as a pattern that repeats (the noise texture reflects). Null for a missing target, an
// unknown style, a bad scale or any cairo object in an error state.
cairo_pattern_t* PGBuildHatchPattern(cairo_t* target, PGHatchStyle style, PGColor line, PGColor back,
                                     double s);

// A context on the cell with the line cap; without antialias, edges are drawn hard so that cells tile
// without seams. Null when cairo cannot make the context.
cairo_t* PGHatchCellContext(cairo_surface_t* cell, cairo_line_cap_t cap, bool antialias);
void PGHatchSetColor(cairo_t* cr, PGColor color);
// Fills (0, 0, w, h) with the colour.
void PGHatchFillCell(cairo_t* cr, PGColor color, double w, double h);
// Reflect for the noise texture, repeat for every other style.
cairo_extend_t PGHatchExtend(PGHatchStyle style);
