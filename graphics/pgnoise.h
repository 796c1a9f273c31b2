// Two-dimensional simplex noise with rotating gradients and analytic derivatives, and the noise tint
// that turns an image into the texture of the noise hatch.
#pragma once

#include <cairo.h>

class PGImage;
class PGColor;

// The eight gradient directions, indexed by hash & 7.
extern const double PGNoiseGradients[8][2];
// The reference permutation of improved noise, stored twice in a row so that a sum of two entries
// indexes it directly.
extern const unsigned char PGNoisePermutation[512];

// Noise at (x, y) with every gradient rotated by angle (radians); about -1..1. When both dx and dy
// are given they receive the partial derivatives. Non-finite or very large coordinates (beyond
// +-1e9, where the lattice index no longer fits) give 0 and zero derivatives.
double PGSimplexNoise2D(double x, double y, double angle, double* dx, double* dy);

// The base gradient of the hash rotated by the angle whose sine and cosine are given.
void PGNoiseGradient(int hash, double sinAngle, double cosAngle, double* gx, double* gy);

inline double PGNoiseDot(double gx, double gy, double x, double y) {
    return gx * x + gy * y;
}

// Mixes every pixel towards the tint by the noise at its position (angle 4): weight
// (noise + 1) / 2, so 0 keeps the pixel and 1 gives the tint.
void PGApplyNoiseTint(PGImage& image, const PGColor& tint);
// The same on a cairo image surface of format ARGB32 or RGB24; other surfaces and formats are left
// alone.
void PGApplyNoiseTintToSurface(cairo_surface_t* surface, const PGColor& tint);
