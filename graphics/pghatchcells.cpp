/*
 * Draws one tile of a hatch style on a surface similar to the target's and wraps it in a pattern
 * that extends the tile across the plane. PGBuildHatchPattern sizes the tile from PGHatchCellTable
 * times the scale and fills a Cell with the pixel size, line width, centre, cap, antialiasing and
 * the ink and paper colours. It then hands the Cell to one of three painters: framed drawings for
 * the styles below the shaded ones, added-up gradient tiles for the shaded styles, and a tinted
 * image for noise. Each painter opens its own context on the tile through PGHatchCellContext and
 * reports failure; the builder then frees the tile and returns null.
 */
#include "graphics/pghatchcells.h"

#include <cmath>

#include "graphics/pgimage.h"
#include "graphics/pgnoise.h"

// Widths 4.8999999999999995 and 5.3999999999999995 are what the classic light and small-grid cells
// come to after their scale factor; they truncate to 4 and 5 at scale 1 and to 48 and 53 at scale 10.
const PGHatchCell PGHatchCellTable[PGHatchStyleCount] = {
    {7, 7, 1},                                   // 0 horizontal
    {7, 7, 1},                                   // 1 vertical
    {8, 8, 1},                                   // 2 forward diagonal
    {8, 8, 1},                                   // 3 backward diagonal
    {9, 9, 1},                                   // 4 cross
    {7, 7, 1},                                   // 5 diagonal cross
    {8, 8, 1},                                   // 6 5 %
    {8, 4, 1},                                   // 7 10 %
    {4, 4, 1},                                   // 8 20 %
    {4, 2, 1},                                   // 9 25 %
    {4, 4, 1},                                   // 10 30 %
    {8, 8, 1},                                   // 11 40 %
    {2, 2, 1},                                   // 12 50 %
    {4, 4, 1},                                   // 13 60 %
    {4, 2, 1},                                   // 14 70 %
    {4, 4, 1},                                   // 15 75 %
    {8, 4, 1},                                   // 16 80 %
    {8, 8, 1},                                   // 17 90 %
    {4, 4, 1},                                   // 18 light downward diagonal
    {4, 4, 1},                                   // 19 light upward diagonal
    {4, 4, 1},                                   // 20 dark downward diagonal
    {4, 4, 1},                                   // 21 dark upward diagonal
    {8, 8, 2},                                   // 22 wide downward diagonal
    {8, 8, 2},                                   // 23 wide upward diagonal
    {4.8999999999999995, 4.8999999999999995, 1}, // 24 light vertical
    {4.8999999999999995, 4.8999999999999995, 1}, // 25 light horizontal
    {2, 2, 1},                                   // 26 narrow vertical
    {2, 2, 1},                                   // 27 narrow horizontal
    {4.2, 4.2, 2},                               // 28 dark vertical
    {4.2, 4.2, 2},                               // 29 dark horizontal
    {4, 8, 1},                                   // 30 dashed downward diagonal
    {4, 8, 1},                                   // 31 dashed upward diagonal
    {8, 8, 1},                                   // 32 dashed horizontal
    {8, 8, 1},                                   // 33 dashed vertical
    {8, 8, 1},                                   // 34 small confetti
    {8, 8, 1},                                   // 35 large confetti
    {8, 4, 1},                                   // 36 zig zag
    {9, 4.5, 1},                                 // 37 wave
    {7, 7, 1},                                   // 38 diagonal brick
    {8, 8, 1},                                   // 39 horizontal brick
    {8, 8, 1},                                   // 40 weave
    {8, 8, 1},                                   // 41 plaid
    {9, 9, 1},                                   // 42 divot
    {8, 8, 1},                                   // 43 dotted grid
    {8, 8, 1},                                   // 44 dotted diamond
    {8, 6, 1},                                   // 45 shingle
    {4, 4, 1},                                   // 46 trellis
    {9, 9, 1},                                   // 47 sphere
    {5.3999999999999995, 5.3999999999999995, 1}, // 48 small grid
    {4, 4, 1},                                   // 49 small checker board
    {8, 8, 1},                                   // 50 large checker board
    {8, 8, 1},                                   // 51 outlined diamond
    {8, 8, 1},                                   // 52 solid diamond
    {12, 7, 1},                                  // 53 hexagon
    {15, 8, 1},                                  // 54 staggered dots
    {4, 4, 1},                                   // 55 shaded 1
    {4, 4, 1},                                   // 56 shaded 2
    {4, 4, 1},                                   // 57 shaded 3
    {4, 4, 1},                                   // 58 shaded 4
    {6, 6, 1},                                   // 59 shaded 5
    {4, 4, 1},                                   // 60 shaded 6
    {200, 200, 0.025},                           // 61 noise
};

namespace {

const double kPi = 3.14159265358979323846;
const double kChannel = 0.00392156862745098; // 1 / 255
const int kMaxSide = 32767;                  // the largest side of a cairo surface

// Every table look-up and painter switch below indexes by the style, so this check guards them
// all.
bool KnownStyle(int style) {
    return style >= 0 && style < PGHatchStyleCount;
}

// What a painter draws with. W and H are the cell's pixel size; the formulas divide them in floating
// point. ink is the drawing colour and paper the cell's background (swapped for the inverse styles).
struct Cell {
    int style;
    double W, H;
    // s is the scale, d the line width (the table's lw times s), and c is (W + 1) / 2, the
    // coordinate of the centred lines.
    double s, d, c;
    PGColor ink, paper;
    cairo_t* target;
    cairo_line_cap_t cap;
    // When false, antialiasing is turned off so that the lines fall on whole pixels.
    bool antialias;
};

// The dotted grid, the solid diamond and noise use butt caps. All other styles use square caps,
// which extend each open line half a line width past its end points.
cairo_line_cap_t CapOf(int style) {
    return (style == 43 || style == 52 || style == 61) ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_SQUARE;
}

// Antialiased: forward and backward diagonal, diagonal cross, and styles 53 onwards (hexagon,
// staggered dots, the shaded styles and noise).
bool AntialiasOf(int style) {
    return style == 2 || style == 3 || style == 5 || style >= 53;
}

// For 60 % to 90 % and trellis, the ink is the background colour and the paper the line colour; 90
// %, for example, shows background dots on a line-coloured tile.
bool InverseOf(int style) {
    return style == 13 || (style >= 14 && style <= 17) || style == 46;
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

// One length serves as both the on and the off part, at phase 0. The dash stays set on cr for
// every later stroke of that drawing.
void Dash(cairo_t* cr, double length) {
    cairo_set_dash(cr, &length, 1, 0.0);
}

// Four dots half on the cell's edges.
void Dots(cairo_t* cr, const Cell& k) {
    const double W = k.W, H = k.H, s = k.s;
    // Each dot is s by s with its corner on an edge midpoint. The dots placed at x W or y H start
    // on the far edge and fall outside the tile, so only the ones at 0 and at the middle show. In
    // the 20 % cell at scale 1 (4 by 4) those are the pixels (0, 2) and (2, 0).
    cairo_rectangle(cr, 0, H / 2, s, s);
    cairo_rectangle(cr, W / 2, 0, s, s);
    cairo_rectangle(cr, W / 2, H, s, s);
    cairo_rectangle(cr, W, H / 2, s, s);
    cairo_fill(cr);
}

void DiagonalCross(cairo_t* cr, const Cell& k) {
    const double W = k.W;
    // The 0.5 offsets put aliased one-pixel lines on pixel centres. Both diagonals span a W by W
    // square, using W for the height as well.
    Line(cr, 0.5, 0.5, W + 0.5, W + 0.5);
    Line(cr, W + 0.5, 0.5, 0.5, W + 0.5);
    cairo_stroke(cr);
}

// Half discs centred on the middles of the four edges, each filled on its own.
void EdgeDiscs(cairo_t* cr, double W, double r) {
    // Filling after each arc clears the path, so the next arc does not begin with a line from the
    // end of the previous one. The angle ranges pick the half of each disc that lies inside the
    // tile.
    cairo_arc(cr, 0, W / 2, r, -kPi / 2, kPi / 2);
    cairo_fill(cr);
    cairo_arc(cr, W / 2, 0, r, 0, kPi);
    cairo_fill(cr);
    cairo_arc(cr, W / 2, W, r, -kPi, 0);
    cairo_fill(cr);
    cairo_arc(cr, W, W / 2, r, kPi / 2, -kPi / 2);
    cairo_fill(cr);
}

// The 2s x 2s checker of the 40 % and plaid cells as a repeating pattern, or null.
cairo_pattern_t* CheckerPattern(const Cell& k) {
    // side truncates 2s: at scale 2.5 the checker is 5 by 5.
    const int side = static_cast<int>(2 * k.s);
    cairo_surface_t* surface =
        cairo_surface_create_similar(cairo_get_target(k.target), CAIRO_CONTENT_COLOR_ALPHA, side, side);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = PGHatchCellContext(surface, k.cap, k.antialias);
    if (!cr) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    PGHatchFillCell(cr, k.paper, side, side);
    PGHatchSetColor(cr, k.ink);
    cairo_rectangle(cr, 0, 0, k.s, k.s);
    // This square runs 2s wide from s and the surface clips it, so ink covers the top-left and
    // bottom-right quarters.
    cairo_rectangle(cr, k.s, k.s, 2 * k.s, 2 * k.s);
    cairo_fill(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_pattern_t* pattern = drawn ? cairo_pattern_create_for_surface(surface) : nullptr;
    // The pattern holds its own reference to the surface, so the surface stays alive after this.
    cairo_surface_destroy(surface);
    if (pattern && cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    // Set to repeat so that the 2s checker tiles whatever rectangle it fills.
    if (pattern) cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    return pattern;
}

// Draws one of the styles 0..54 after the cell has been filled with paper and the ink set.
// Returns false when something it needs cannot be made.
bool DrawFramed(cairo_t* cr, const Cell& k) {
    // Most cases scale by W alone; only the dots, wave, hexagon and staggered dots also read H.
    // Anything drawn beyond the tile is clipped by the surface.
    const double W = k.W, H = k.H, s = k.s, c = k.c, d = k.d;
    switch (k.style) {
        // These share one drawing and differ only in cell size and line width from the table: dark
        // horizontal, for example, is 4 pixels wide with width 2 at scale 1.
        case 0:
        case 25:
        case 27:
        case 29:
            Line(cr, 0, W / 2, W + 0.5, c);
            cairo_stroke(cr);
            break;
        case 1:
        case 24:
        case 26:
        case 28:
            Line(cr, c, 0.5, c, W + 0.5);
            cairo_stroke(cr);
            break;
        // The two half-diagonals end on edge midpoints. Each end meets the start of the other line
        // in the neighbouring tile, so tiled they form continuous diagonals.
        case 2:
            Line(cr, 0, W / 2, W / 2, W);
            Line(cr, W / 2, 0, W, W / 2);
            cairo_stroke(cr);
            break;
        case 3:
            Line(cr, W / 2, 0, 0, W / 2);
            Line(cr, W, W / 2, W / 2, W);
            cairo_stroke(cr);
            break;
        // The dotted grid breaks the cross's lines into s-long dashes. The small grid is the cross
        // on a cell of 5.4s, truncated.
        case 4:
        case 43:
        case 48:
            if (k.style == 43) Dash(cr, s);
            Line(cr, 0.5, c, W + 0.5, c);
            Line(cr, c, 0.5, c, W + 0.5);
            cairo_stroke(cr);
            break;
        case 5:
            Line(cr, 0, 0, W, W);
            Line(cr, W, 0, 0, W);
            cairo_stroke(cr);
            break;
        // All these draw the same four dots. Their density comes from the cell size, and for 70 %
        // to 90 % also from the swapped colours.
        case 6:
        case 7:
        case 8:
        case 9:
        case 14:
        case 15:
        case 16:
        case 17:
            Dots(cr, k);
            break;
        case 10:
        case 13:
        case 51:
            DiagonalCross(cr, k);
            break;
        // Paper-coloured vertical lines every 2s, from x 0 to W inclusive, cut through the
        // diagonals: at scale 1 (W 8) they fall at 0, 2, 4, 6 and 8.
        case 44:
            DiagonalCross(cr, k);
            PGHatchSetColor(cr, k.paper);
            for (double x = 0; x <= W; x += 2 * s)
                Line(cr, x, 0, x, W);
            cairo_stroke(cr);
            break;
        // The checker covers the whole cell, then paper half discs at the edge midpoints cut into
        // it. Their radius is W times a fixed factor, so it grows with the cell.
        case 11: {
            cairo_pattern_t* checker = CheckerPattern(k);
            if (!checker) return false;
            cairo_set_source(cr, checker);
            // cairo_set_source keeps its own reference, so the pattern can be released straight
            // away.
            cairo_pattern_destroy(checker);
            cairo_rectangle(cr, 0, 0, W, W);
            cairo_fill(cr);
            PGHatchSetColor(cr, k.paper);
            EdgeDiscs(cr, W, std::sqrt(W * W * 10 * 0.001591549431217746));
            break;
        }
        // One W/2 square sits at the origin and another starts at the centre and is clipped at the
        // edges. Tiled, they make a checkerboard: the 50 % cell (2 by 2 at scale 1) gives
        // one-pixel squares.
        case 12:
        case 49:
        case 50:
            cairo_rectangle(cr, 0, 0, W / 2, W / 2);
            cairo_rectangle(cr, W / 2, W / 2, W, W);
            cairo_fill(cr);
            break;
        case 18:
        case 22:
            Line(cr, 0.5, c, c, W + 0.5);
            Line(cr, c, 0.5, W + 0.5, c);
            cairo_stroke(cr);
            break;
        case 19:
        case 23:
            Line(cr, c, 0.5, 0.5, c);
            Line(cr, W + 0.5, c, c, W + 0.5);
            cairo_stroke(cr);
            break;
        // Each row holds two ink pixels, shifted one column right per row and wrapping at the
        // edge. At scale 1 that is columns 0-1, 1-2, 2-3, then 3 and 0.
        case 20:
            cairo_rectangle(cr, 0, 0, 2 * s, s);
            cairo_rectangle(cr, s, s, 2 * s, s);
            cairo_rectangle(cr, 2 * s, 2 * s, 2 * s, s);
            cairo_rectangle(cr, 0, 3 * s, s, s);
            cairo_rectangle(cr, 3 * s, 3 * s, s, s);
            cairo_fill(cr);
            break;
        // Mirror of 20: row by row the ink pixels are columns 0-1, 3 and 0, 2-3, then 1-2, so they
        // shift one column left per row.
        case 21:
            cairo_rectangle(cr, s, 3 * s, 2 * s, s);
            cairo_rectangle(cr, 2 * s, 2 * s, 2 * s, s);
            cairo_rectangle(cr, 3 * s, s, s, s);
            cairo_rectangle(cr, 0, s, s, s);
            cairo_rectangle(cr, 0, 0, 2 * s, s);
            cairo_fill(cr);
            break;
        case 30:
            Line(cr, 0.5, 0.5, W, W - 0.5);
            cairo_stroke(cr);
            break;
        case 31:
            Line(cr, W + 0.5, 0.5, 0.5, W + 0.5);
            cairo_stroke(cr);
            break;
        // Two 4s-long dashes, the second 2s lower and ending at the right edge. At scale 1 they
        // lie at y 2.5 for x 0..4 and at y 6.5 for x 4.5..8, so the dashes of neighbouring rows
        // alternate.
        case 32:
            Line(cr, 0, (4 * s + 1) / 2, 4 * s, (4 * s + 1) / 2);
            Line(cr, W - 4 * s + 0.5, W - 2 * s + 0.5, W, W - 2 * s + 0.5);
            cairo_stroke(cr);
            break;
        case 33:
            Line(cr, (4 * s + 1) / 2, 0, (4 * s + 1) / 2, 4 * s - 0.5);
            Line(cr, W - 2 * s + 0.5, W - 4 * s + 0.5, W - 2 * s + 0.5, W);
            cairo_stroke(cr);
            break;
        case 34:
        case 35: {
            // Eight squares at fixed eighths of the cell. Large confetti makes each square 1.5s
            // wide instead of s.
            const double q = k.style == 34 ? s : 1.5 * s;
            const double at[8][2] = {
                {0, 0},         {W / 8, W / 4},         {3 * W / 8, W / 2},     {W / 4, 3 * W / 4},
                {W / 2, W / 8}, {3 * W / 4, 3 * W / 8}, {7 * W / 8, 5 * W / 8}, {5 * W / 8, 7 * W / 8}};
            for (const auto& p : at)
                cairo_rectangle(cr, p[0], p[1], q, q);
            cairo_fill(cr);
            break;
        }
        case 36:
            Line(cr, 0.5, 0.5, W + 0.5, W + 0.5);
            Line(cr, W - 0.5, 0.5, 0.5, W + 0.5);
            cairo_stroke(cr);
            break;
        // Two cubic halves meet at ((W + 1) / 2, (H + 1) / 2). The 9 by 4.5 cell truncates to 9 by
        // 4 at scale 1, so they meet at (5, 2.5).
        case 37:
            cairo_move_to(cr, 1.5, 1.5);
            cairo_curve_to(cr, 1.5, 1.5, W / 4 + 0.5, H + 0.5, (W + 1) / 2, (H + 1) / 2);
            cairo_curve_to(cr, (W + 1) / 2, (H + 1) / 2, 3 * W / 4 + 0.5, 0.5, W - 0.5, H - 0.5);
            cairo_stroke(cr);
            break;
        case 38:
            cairo_rectangle(cr, 0, 0, s, s);
            cairo_fill(cr);
            Line(cr, 0.5, W + 0.5, W + 0.5, 0.5);
            Line(cr, c, c, W + 0.5, W + 0.5);
            cairo_stroke(cr);
            break;
        // A top rail and a rail at c span the cell. A post at x 0.5 joins them, and a second post
        // at c runs downward from the lower rail, so tiled rows carry their posts at alternating
        // places.
        case 39:
            cairo_move_to(cr, W + 0.5, 0.5);
            cairo_line_to(cr, 0.5, 0.5);
            cairo_line_to(cr, 0.5, c);
            cairo_line_to(cr, W + 0.5, c);
            Line(cr, c, c, c, W + 0.5);
            cairo_stroke(cr);
            break;
        case 40:
            // The half-s dash applies to every stroke of the weave below.
            Dash(cr, 0.5 * s);
            cairo_move_to(cr, 0.5, c);
            cairo_line_to(cr, c, 0.5);
            cairo_line_to(cr, W + 0.5, c);
            Line(cr, 3 * W / 4 + 0.5, W / 4 + 0.5, 0.5, W + 0.5);
            Line(cr, 0.5, 0.5, W / 4 + 0.5, W / 4 + 0.5);
            Line(cr, W / 4 + 0.5, 3 * W / 4 + 0.5, c, W + 0.5);
            Line(cr, W + 0.5, W + 0.5, c, c);
            cairo_stroke(cr);
            break;
        // The top half comes from the checker, the lower-left quarter is solid ink and the
        // lower-right quarter is paper.
        case 41: {
            cairo_pattern_t* checker = CheckerPattern(k);
            if (!checker) return false;
            cairo_set_source(cr, checker);
            cairo_pattern_destroy(checker);
            cairo_rectangle(cr, 0, 0, W, W / 2);
            cairo_fill(cr);
            PGHatchSetColor(cr, k.ink);
            cairo_rectangle(cr, 0, W / 2, W / 2, W / 2);
            cairo_fill(cr);
            PGHatchSetColor(cr, k.paper);
            cairo_rectangle(cr, W / 2, W / 2, W / 2, W / 2);
            cairo_fill(cr);
            break;
        }
        case 42: {
            // The gaps between the six squares are whole pixels added to p. At scale 1 (W 9), p is
            // 1.625.
            const double p = W / 8 + 0.5;
            const double at[6][2] = {{p, p},         {p + 1, p + 1}, {p, p + 2},
                                     {p + 5, p + 6}, {p + 4, p + 5}, {p + 5, p + 4}};
            for (const auto& q : at)
                cairo_rectangle(cr, q[0], q[1], s, s);
            cairo_fill(cr);
            break;
        }
        case 45:
            Dash(cr, s);
            Line(cr, 0.5, 0.5, W / 4 + 0.5, W / 4 + 0.5);
            cairo_curve_to(cr, W / 4 + 0.5, W / 4 + 0.5, c, c, 3 * W / 4 + 0.5, W / 4 + 0.5);
            cairo_line_to(cr, W + 0.5, 0.5);
            // The arc, of radius W, is centred on the lower-left corner and sweeps an eighth turn.
            // cairo first joins it with a line from the current point at the top-right.
            cairo_arc(cr, 0.5, W + 0.5, W, -kPi / 4, 0);
            cairo_stroke(cr);
            break;
        case 46:
            // Because trellis swaps ink and paper, these quarter-height bars show in the
            // background colour on a line-coloured cell.
            cairo_rectangle(cr, 0, W / 4, W / 2, W / 4);
            cairo_rectangle(cr, W / 2, 3 * W / 4, W / 2, W / 4);
            cairo_fill(cr);
            break;
        case 47: {
            // At scale 1 (W 9), r is 2.75. The two highlight strokes are paper-coloured, of width
            // d, and placed relative to r.
            const double r = W / 4 + 0.5;
            EdgeDiscs(cr, W, r);
            PGHatchSetColor(cr, k.paper);
            cairo_set_line_width(cr, d);
            Line(cr, W - 1, W / 2 - r / 2 + 0.5, W - r / 2 + 0.5, W / 2 - r / 2 + 0.5);
            Line(cr, W / 2 - r / 4, W - r / 2, W / 2 + r / 4 - 1, W - r / 2);
            cairo_stroke(cr);
            break;
        }
        case 52:
            // Two triangles: one has its base on the left edge and its tip at (W/2 - 0.5, c), the
            // other its base on the right edge and its tip at (c, W/2). In tiled cells the right
            // triangle of one cell meets the left triangle of the next into a diamond.
            cairo_move_to(cr, -0.5, 0.5);
            cairo_line_to(cr, W / 2 - 0.5, c);
            cairo_line_to(cr, 0, W);
            cairo_close_path(cr);
            cairo_fill(cr);
            cairo_move_to(cr, W, 0.5);
            cairo_line_to(cr, c, W / 2);
            cairo_line_to(cr, W, W);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        case 53: {
            // a is two thirds of W and m centres it: for the 12-pixel cell at scale 1, a is 8 and
            // m is 2. Spokes at mid-height run to m + W on the right and to 0 on the left,
            // reaching the neighbouring cells.
            const double a = W * 0.6666666666666666, m = (W - a) / 2;
            cairo_move_to(cr, m + a, H / 2);
            cairo_line_to(cr, m + 0.75 * a, 0);
            cairo_line_to(cr, m + a / 4, 0);
            cairo_line_to(cr, m, H / 2);
            cairo_line_to(cr, m + a / 4, H);
            cairo_line_to(cr, m + 0.75 * a, H);
            cairo_line_to(cr, m + a, H / 2);
            cairo_line_to(cr, m + W, H / 2);
            Line(cr, m, H / 2, 0, H / 2);
            cairo_stroke(cr);
            break;
        }
        case 54: {
            cairo_rectangle(cr, 0, 0, W, H);
            // There are five circles of radius 0.4H, one at the centre and one at each corner
            // (radius 3.2 in the 15 by 8 cell). Painting through the clip inks everything but the
            // dots, which keep the paper colour.
            const double centres[5][2] = {{W / 2, H / 2}, {0, 0}, {W, 0}, {0, H}, {W, H}};
            for (const auto& p : centres) {
                cairo_new_sub_path(cr);
                cairo_arc_negative(cr, p[0], p[1], 0.4 * H, kPi, -kPi);
            }
            // Winding rule: the circles run against the rectangle and stay outside the clip.
            cairo_clip(cr);
            cairo_paint(cr);
            break;
        }
        default:
            // A style outside 0..54 makes PaintFramed report failure.
            return false;
    }
    return true;
}

void AddStop(cairo_pattern_t* pattern, double offset, PGColor color) {
    // Turns a straight-alpha colour into a stop with each channel scaled to 0..1: 255 gives 1.0.
    cairo_pattern_add_color_stop_rgba(pattern, offset, color.r * kChannel, color.g * kChannel,
                                      color.b * kChannel, color.a * kChannel);
}

// rect filled with the linear gradient (x0, y0) -> (x1, y1) from `from` to `to`.
void GradientRect(cairo_t* cr, double x, double y, double w, double h, double x0, double y0, double x1,
                  double y1, PGColor from, PGColor to) {
    // The path is built before the source changes, and cairo_fill uses the gradient set just
    // before it. The source keeps its own reference, so the gradient is released at once.
    cairo_rectangle(cr, x, y, w, h);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(x0, y0, x1, y1);
    AddStop(gradient, 0, from);
    AddStop(gradient, 1, to);
    cairo_set_source(cr, gradient);
    cairo_pattern_destroy(gradient);
    cairo_fill(cr);
}

void SolidRect(cairo_t* cr, double x, double y, double w, double h, PGColor color) {
    PGHatchSetColor(cr, color);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Tiles of the shaded textures 55..60, added up in a group.
void DrawShaded(cairo_t* cr, const Cell& k, PGColor line, PGColor back) {
    // PGBuildHatchPattern passes only the shaded styles 55..60 here, which keeps k.style - 55
    // within the table's six rows.
    const double W = k.W;
    static const double kMix[6][2] = {{0.51111, 0.88888}, {0.08, 0.92},    {0.16443, 0.4263},
                                      {0.44347, 0.5826},  {0.51851, 0.15}, {0, 0}};
    // m1 and m2 are the style's two blends from back towards line; t 0 gives back and t 1 gives
    // line.
    const PGColor m1 = PGColorLerp(kMix[k.style - 55][0], back, line);
    const PGColor m2 = PGColorLerp(kMix[k.style - 55][1], back, line);
    switch (k.style) {
        case 55: {
            // Seven offsets run along the diagonal. The negative ones start outside the cell, so
            // their clipped parts fill the opposite edges. Each offset adds a W/4-wide bar with a
            // vertical gradient and a W/2-wide bar to its right with a diagonal gradient.
            const double at[7][2] = {{0, 0},
                                     {W / 4, W / 4},
                                     {W / 2, W / 2},
                                     {3 * W / 4, 3 * W / 4},
                                     {3 * W / 4, -W / 4},
                                     {-W / 2, W / 2},
                                     {-W / 4, 3 * W / 4}};
            for (const auto& p : at) {
                const double x = p[0], y = p[1];
                GradientRect(cr, x, y, W / 4, W / 2, x, y, x, y + W / 2, m1, line);
                GradientRect(cr, x + W / 4, y, W / 2, W / 4, x + W / 4, y, x + 3 * W / 4, y + W / 2, back,
                             m2);
            }
            break;
        }
        case 56: {
            const double at[3][2] = {{0, 0}, {W / 2, -W / 2}, {W / 2, W / 2}};
            for (const auto& p : at) {
                const double x = p[0], y = p[1];
                GradientRect(cr, x, y, W / 4, W, x, y, x, y + W, m2, back);
                GradientRect(cr, x + W / 4, y, W / 4, W, x + W / 4, y, x + W / 2, y + W, line, m1);
            }
            break;
        }
        case 57: {
            // Flat colours only: four W/4-high rows, each split into a left half and a right half.
            const PGColor rows[4][2] = {{line, back}, {m2, m1}, {back, line}, {m1, m2}};
            for (int row = 0; row < 4; ++row) {
                SolidRect(cr, 0, row * W / 4, W / 2, W / 4, rows[row][0]);
                SolidRect(cr, W / 2, row * W / 4, W / 2, W / 4, rows[row][1]);
            }
            break;
        }
        case 58: {
            const double at[3][2] = {{0, 0}, {W / 2, -W / 2}, {W / 2, W / 2}};
            for (const auto& p : at) {
                const double x = p[0], y = p[1];
                GradientRect(cr, x, y, W / 2, W / 2, x, y + W / 2, x + W / 2, y, m2, line);
                GradientRect(cr, x, y + W / 2, W / 2, W / 2, x, y + W, x + W / 2, y + W / 2, back, m1);
            }
            break;
        }
        case 59: {
            // At scale 1 the cell is 6, so u is 1. Each of the nine steps is a W/2-wide horizontal
            // gradient followed by a u by u square of back.
            const double u = W / 6;
            const double at[9][2] = {{0, 0},          {-u, u},        {-2 * u, 2 * u},
                                     {-3 * u, 3 * u}, {5 * u, u},     {4 * u, 2 * u},
                                     {3 * u, 3 * u},  {2 * u, 4 * u}, {u, 5 * u}};
            for (const auto& p : at) {
                const double x = p[0], y = p[1];
                GradientRect(cr, x, y, W / 2, u, x, y, x + W / 2, y, line, m1);
                SolidRect(cr, x + W / 2, y, u, u, back);
            }
            break;
        }
        case 60:
            // Switches back from ADD, so that the rotated band covers the background instead of
            // adding to it. The band is a vertical gradient from line to back, W/2 wide, turned an
            // eighth turn about the cell centre.
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            PGHatchSetColor(cr, back);
            cairo_paint(cr);
            cairo_save(cr);
            cairo_translate(cr, W / 2, W / 2);
            cairo_rotate(cr, -kPi / 4);
            cairo_translate(cr, -W / 2, -W / 2);
            GradientRect(cr, W / 4, 0, W / 2, W, W / 2, 0, W / 2, W, line, back);
            cairo_restore(cr);
            break;
        default:
            break;
    }
}

// Each painter returns 0 on success and non-zero when the cell could not be drawn.
int PaintFramed(cairo_surface_t* cell, const Cell& k) {
    cairo_t* cr = PGHatchCellContext(cell, k.cap, k.antialias);
    if (!cr) return 1;
    // Zig zag and shingle fill a W by W square instead of W by H. Their cells are shorter than
    // wide (8 by 4 and 8 by 6 at scale 1), and the surface clips the part below H.
    const double fillHeight = (k.style == 36 || k.style == 45) ? k.W : k.H;
    PGHatchFillCell(cr, k.paper, k.W, fillHeight);
    PGHatchSetColor(cr, k.ink);
    cairo_set_line_width(cr, k.d);
    // cairo records the failure of any drawing call in the context's status, so this one check
    // covers every call DrawFramed made.
    const bool drawn = DrawFramed(cr, k) && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    return drawn ? 0 : 1;
}

int PaintShaded(cairo_surface_t* cell, const Cell& k, PGColor line, PGColor back) {
    cairo_t* cr = PGHatchCellContext(cell, k.cap, k.antialias);
    if (!cr) return 1;
    // The pushed group starts transparent, and under ADD the overlapping tiles sum their colours
    // instead of covering each other. Painting the group onto the cell then writes the sum.
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    DrawShaded(cr, k, line, back);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    return drawn ? 0 : 1;
}

int PaintNoise(cairo_surface_t* cell, const Cell& k, PGColor line, PGColor back) {
    cairo_t* cr = PGHatchCellContext(cell, k.cap, k.antialias);
    if (!cr) return 1;
    // PGCreateHatchPattern always builds noise at s 1, which gives the table's 200 by 200 image;
    // the pattern matrix does any scaling.
    const int w = static_cast<int>(k.W), h = static_cast<int>(k.H);
    PGImage image(w, h, PGPixelFormatBGRAPremultiplied);
    bool drawn = image.IsValid();
    if (drawn) {
        cairo_surface_t* surface = image.CreateCairoSurface();
        cairo_t* fill = cairo_create(surface);
        cairo_set_operator(fill, CAIRO_OPERATOR_SOURCE); // the new pixels are undefined, not transparent
        PGHatchSetColor(fill, back);
        cairo_paint(fill);
        drawn = cairo_status(fill) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(fill);
        cairo_surface_destroy(surface);
    }
    if (drawn) {
        // The image is filled with back, then PGApplyNoiseTint applies the line colour to it, and
        // drawing at alpha 255 puts the result onto the tile.
        PGApplyNoiseTint(image, line);
        image.Draw(cr, 0, 0, k.W, k.H, 255);
        drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
    cairo_destroy(cr);
    return drawn ? 0 : 1;
}

} // namespace

bool PGHatchCellSize(PGHatchStyle style, double s, int* width, int* height) {
    // Fails for an unknown style, for s below 1 and for NaN or infinite s. The size is the table
    // size times s, truncated: the 12 by 7 hexagon at s 2.5 gives 30 by 17.
    if (!KnownStyle(style) || !std::isfinite(s) || !(s >= 1.0)) return false;
    const double w = PGHatchCellTable[style].w * s, h = PGHatchCellTable[style].h * s;
    // Written negated so that an infinite product also fails. A size up to but below kMaxSide + 1
    // passes and truncates to at most kMaxSide, which is cairo's largest side.
    if (!(w < kMaxSide + 1.0) || !(h < kMaxSide + 1.0)) return false;
    if (width) *width = static_cast<int>(w);
    if (height) *height = static_cast<int>(h);
    return true;
}

// On failure the context is destroyed and null returned. The cap and the antialias setting then
// hold for every path the painter draws.
cairo_t* PGHatchCellContext(cairo_surface_t* cell, cairo_line_cap_t cap, bool antialias) {
    cairo_t* cr = cairo_create(cell);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return nullptr;
    }
    cairo_set_line_cap(cr, cap);
    if (!antialias) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

void PGHatchSetColor(cairo_t* cr, PGColor color) {
    color.SetSource(cr);
}

void PGHatchFillCell(cairo_t* cr, PGColor color, double w, double h) {
    PGHatchSetColor(cr, color);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
}

// Noise mirrors alternate copies of its tile; every other style repeats the tile unchanged.
cairo_extend_t PGHatchExtend(PGHatchStyle style) {
    return style == PGHatchStyleNoise ? CAIRO_EXTEND_REFLECT : CAIRO_EXTEND_REPEAT;
}

// Returns null for a null or failed target, an unknown style, an s that PGHatchCellSize rejects,
// or any painting failure. Otherwise the caller receives a pattern to destroy. The tile is made
// similar to the target's surface.
cairo_pattern_t* PGBuildHatchPattern(cairo_t* target, PGHatchStyle style, PGColor line, PGColor back,
                                     double s) {
    if (!target || !KnownStyle(style) || cairo_status(target) != CAIRO_STATUS_SUCCESS) return nullptr;
    int width = 0, height = 0;
    if (!PGHatchCellSize(style, s, &width, &height)) return nullptr;
    cairo_surface_t* cell =
        cairo_surface_create_similar(cairo_get_target(target), CAIRO_CONTENT_COLOR_ALPHA, width, height);
    if (cairo_surface_status(cell) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(cell);
        return nullptr;
    }

    Cell k;
    k.style = style;
    k.W = width;
    k.H = height;
    k.s = s;
    // The line width grows with s: the wide diagonals (lw 2) draw 6 pixels wide at s 3.
    k.d = PGHatchCellTable[style].lw * s;
    // For W 7 c is 4, a pixel edge; for W 8 it is 4.5, a pixel centre.
    k.c = (k.W + 1) / 2;
    k.target = target;
    k.cap = CapOf(style);
    k.antialias = AntialiasOf(style);
    const bool inverse = InverseOf(style);
    k.ink = inverse ? back : line;
    k.paper = inverse ? line : back;

    // Noise is tested first because its index also lies above the first shaded style.
    int failed;
    if (style == PGHatchStyleNoise)
        failed = PaintNoise(cell, k, line, back);
    else if (style >= PGHatchStyleShaded1)
        failed = PaintShaded(cell, k, line, back);
    else
        failed = PaintFramed(cell, k);
    if (failed) {
        cairo_surface_destroy(cell);
        return nullptr;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(cell);
    cairo_surface_destroy(cell); // the pattern keeps its own reference
    if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    cairo_pattern_set_extend(pattern, PGHatchExtend(style));
    return pattern;
}
