// Button images: a complete button face (background layers and a centred label) drawn into a
// PGImage in one of six looks. The image keeps a transparent 6-pixel margin around the button.
#pragma once

#include <vector>

#include "graphics/pgdraw.h"
#include "graphics/pgimage.h"
#include "runtime/pstring.h"

// Every value outside 2..6 draws the grey button.
enum PGButtonStyle : int {
    PGButtonStyleGrey = 1,
    PGButtonStyleDarkGlass = 2,
    PGButtonStyleSilver = 3,
    PGButtonStyleRedGlass = 4,
    PGButtonStylePanel = 5,
    PGButtonStyleBlueGlass = 6,
};

// Bits of the flags argument.
enum PGButtonFlags : unsigned {
    PGButtonPressed = 1,      // pressed colours
    PGButtonTextOutline = 2,  // stroke the label's outline
    PGButtonNoClear = 4,      // draw over the image's pixels instead of clearing them first
    PGButtonNoBackground = 8, // the label only
    PGButtonFlat = 16,        // plain fills instead of gloss or gradients where the style has them
};

// The smallest width and height that holds a button: the margin is 6 pixels on each side.
enum : int { PGButtonMinSide = 12 };

// Draws the button into the image, resized to width x height when its size differs (the old pixels
// are kept only when the size is the same). Afterwards the image is in format 4 (premultiplied
// B,G,R,A). Each side is first clamped to 1..PGImage::MaxSide; a side below PGButtonMinSide gives a
// fully transparent image of the clamped size. LF in the label starts a new line.
void PGRenderButtonImage(int width, int height, const PWideString& label, PGImage& image, unsigned flags,
                         int style);

// The painters of the six styles.
void PGDrawButtonGrey(int width, int height, const PWideString& label, PGImage& image, unsigned flags);
void PGDrawButtonDarkGlass(int width, int height, const PWideString& label, PGImage& image, unsigned flags);
void PGDrawButtonSilver(int width, int height, const PWideString& label, PGImage& image, unsigned flags);
void PGDrawButtonRedGlass(int width, int height, const PWideString& label, PGImage& image, unsigned flags);
void PGDrawButtonPanel(int width, int height, const PWideString& label, PGImage& image, unsigned flags);
void PGDrawButtonBlueGlass(int width, int height, const PWideString& label, PGImage& image, unsigned flags);

// ---- The geometry and colours behind the painters --------------------------------------------------

// Sizes of one button: the inner box (innerWidth x innerHeight at (6, 6)), the style's unit and half
// of it (integer division), and the label's anchor (the inner box's centre), line height and box
// width.
struct PGButtonGeometry {
    unsigned innerWidth;
    unsigned innerHeight;
    unsigned unit;
    unsigned half;
    double labelX;
    double labelY;
    double labelSize;
    double labelWidth;
};

// The style is taken as PGRenderButtonImage takes it; a side below PGButtonMinSide measures as
// PGButtonMinSide (an empty inner box).
PGButtonGeometry PGButtonGetGeometry(int width, int height, int style);

// A gradient stop; alpha below 0 means an opaque stop added without alpha.
struct PGButtonStop {
    double offset;
    unsigned char r, g, b;
    double alpha;
};

// A fill or stroke source: a linear gradient from (x0, y0) to (x1, y1) with its stops in the order they
// are added, or (gradient false) the plain colour of the first stop.
struct PGButtonPaint {
    bool gradient;
    double x0, y0, x1, y1;
    std::vector<PGButtonStop> stops;
};

// One rounded rectangle of the background, filled; with a border it is then stroked on the same path.
struct PGButtonLayer {
    double x, y, w, h;
    double radius;
    PGButtonPaint fill;
    bool border;
    PGButtonPaint stroke;
    double lineWidth;
};

// The background layers of the style in drawing order (the flags choose pressed and flat forms).
std::vector<PGButtonLayer> PGButtonGetLayers(int style, const PGButtonGeometry& geometry, unsigned flags);

// The label's outline (pen) and fill (brush) colours.
struct PGButtonLabelColors {
    PGColor outline;
    PGColor fill;
};
PGButtonLabelColors PGButtonGetLabelColors(int style, unsigned flags);
