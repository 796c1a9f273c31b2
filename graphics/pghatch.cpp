#include "graphics/pghatch.h"

#include "graphics/pgdraw.h"

// The hatch cells come with the hatch painters; until then no pattern is made and a hatch brush
// fills nothing.
cairo_pattern_t* PGCreateHatchPattern(cairo_t*, PGHatchStyle, PGColor, PGColor, double) {
    return nullptr;
}
