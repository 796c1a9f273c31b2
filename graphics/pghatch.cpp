#include "graphics/pghatch.h"

#include <cmath>

#include "graphics/pgdraw.h"
#include "graphics/pghatchcells.h"

cairo_pattern_t* PGCreateHatchPattern(cairo_t* target, PGHatchStyle style, PGColor line, PGColor back,
                                      double scale) {
    // Cells are never built below scale 1 (nor the noise texture at any other scale): the pattern
    // matrix shows them at the asked scale instead. A scale that is no positive finite number has no
    // inverse and counts as 1.
    const bool usable = std::isfinite(scale) && scale > 0.0;
    const bool viaMatrix = usable && (scale < 1.0 || style == PGHatchStyleNoise);
    const double s = (usable && !viaMatrix) ? scale : 1.0;
    cairo_pattern_t* pattern = PGBuildHatchPattern(target, style, line, back, s);
    if (!pattern) return nullptr;
    if (viaMatrix) {
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, scale, scale);
        if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) cairo_pattern_set_matrix(pattern, &m);
    }
    return pattern;
}
