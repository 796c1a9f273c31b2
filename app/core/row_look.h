// The look of the page list's current row while the list has not the keyboard focus: a frame that
// a user must still find on the list's background. The frame's colour is chosen here from the
// theme's colours, without any window toolkit, by WCAG 2 contrast: non-text marks need 3:1.
#pragma once

#include <cstdint>

struct RowColour {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const RowColour& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    bool operator!=(const RowColour& o) const { return !(*this == o); }
};

// The contrast a frame needs against the background it is drawn on.
constexpr double MinimumFrameContrast = 3.0;

// WCAG 2 relative luminance of an sRGB colour (alpha ignored), 0 for black to 1 for white.
double RelativeLuminance(const RowColour& colour);
// WCAG 2 contrast ratio of two colours (alpha ignored), 1 to 21, the same either way round.
double ContrastRatio(const RowColour& a, const RowColour& b);
// The colour laid over an opaque background, as the screen shows it: opaque.
RowColour Over(const RowColour& top, const RowColour& background);

// The frame's colour: the theme's selection colour as it shows over the list's background, where
// that reaches 3:1 against it (Adwaita's); else the selection colour mixed toward the theme's text
// colour by the least share that reaches 3:1, so the frame keeps as much of the selection's hue as
// it can; where even the text colour falls short, mixed toward black or white, whichever is
// farther from the background. Opaque; contrast at least 3:1 against the opaque background.
RowColour UnfocusedRowFrameColour(const RowColour& selection, const RowColour& text,
                                  const RowColour& background);
