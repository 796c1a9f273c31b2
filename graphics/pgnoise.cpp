/*
 * Computes two-dimensional simplex noise whose corner gradients are rotated by a caller-given
 * angle, optionally with its analytic partial derivatives, and uses it to blend the pixels of a
 * cairo image surface towards a tint. PGSimplexNoise2D skews the point into a triangle lattice,
 * hashes each of the three triangle corners through the doubled permutation table to pick one of
 * eight gradients via PGNoiseGradient, and sums the falloff-weighted contributions that Contribute
 * computes. PGApplyNoiseTint wraps a PGImage as a surface, which leaves the image in premultiplied
 * B,G,R,A. It then hands the surface to PGApplyNoiseTintToSurface, which unpremultiplies, mixes
 * and re-premultiplies each pixel in place.
 */
#include "graphics/pgnoise.h"

#include <cmath>
#include <cstdint>

#include "graphics/pgdraw.h"
#include "graphics/pgimage.h"

const double PGNoiseGradients[8][2] = {{-1.0, -1.0}, {1.0, 0.0},  {-1.0, 0.0}, {1.0, 1.0},
                                       {-1.0, 1.0},  {0.0, -1.0}, {0.0, 1.0},  {1.0, -1.0}};

#define PG_NOISE_PERMUTATION                                                                                 \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, \
        37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, \
        32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139,  \
        48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, \
        40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200,    \
        196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123,  \
        5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42,    \
        223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129,    \
        22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34,    \
        242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214,  \
        31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,    \
        222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

// Both halves hold the same 256 entries, so the largest index used below, a cell index of 255 plus
// 1 plus a table value of up to 255, needs no second wrap.
const unsigned char PGNoisePermutation[512] = {PG_NOISE_PERMUTATION, PG_NOISE_PERMUTATION};

#undef PG_NOISE_PERMUTATION

namespace {

const double kSkew = 0.366025403;   // (sqrt(3) - 1) / 2
const double kUnskew = 0.211324865; // (3 - sqrt(3)) / 6
const double kLimit = 1e9;          // beyond this the lattice index would not fit an int

// The floor of the published formulation: 0 and negative integers go one further down.
int NoiseFloor(double v) {
    return v > 0 ? static_cast<int>(v) : static_cast<int>(v) - 1;
}

// Per-corner state shared by the value pass and the derivative pass: the offset (x, y) from the
// corner, the falloff t with its square and fourth power, the rotated gradient, and the
// contribution n.
struct Corner {
    double t, t2, t4, gx, gy, x, y, n;
};

// The falloff is 0.5 minus the squared distance, so beyond radius sqrt(0.5) a corner contributes
// nothing. Every field is zeroed in that case so that the derivative loops add nothing for it
// either.
void Contribute(Corner& k, int hash, double sinA, double cosA) {
    k.t = 0.5 - k.x * k.x - k.y * k.y;
    if (k.t < 0.0) {
        k.t = k.t2 = k.t4 = k.gx = k.gy = k.n = 0.0;
        return;
    }
    PGNoiseGradient(hash, sinA, cosA, &k.gx, &k.gy);
    k.t2 = k.t * k.t;
    k.t4 = k.t2 * k.t2;
    k.n = k.t4 * PGNoiseDot(k.gx, k.gy, k.x, k.y);
}

} // namespace

void PGNoiseGradient(int hash, double sinAngle, double cosAngle, double* gx, double* gy) {
    const double* base = PGNoiseGradients[hash & 7];
    *gx = base[0] * cosAngle - base[1] * sinAngle;
    *gy = base[0] * sinAngle + base[1] * cosAngle;
}

double PGSimplexNoise2D(double x, double y, double angle, double* dx, double* dy) {
    const bool derivatives = dx && dy;
    if (derivatives) *dx = *dy = 0.0;
    const double s = (x + y) * kSkew;
    // The comparisons are written negated so that NaN coordinates also fail and return 0; the
    // derivatives were already zeroed.
    if (!(std::fabs(x + s) < kLimit) || !(std::fabs(y + s) < kLimit) || !std::isfinite(angle)) return 0.0;
    const double sinA = std::sin(angle), cosA = std::cos(angle);

    // This is the cell of the skewed lattice. t then maps the cell origin back, so c[0] is the
    // point's offset from the triangle's first corner.
    const int i = NoiseFloor(x + s);
    const int j = NoiseFloor(y + s);
    const double t = (static_cast<double>(i) + j) * kUnskew;
    Corner c[3];
    c[0].x = x - (i - t);
    c[0].y = y - (j - t);
    // This picks the triangle of the cell that holds the point. Below the diagonal (larger x
    // offset) the middle corner is one step in x, otherwise one step in y.
    const int i1 = c[0].x > c[0].y ? 1 : 0;
    const int j1 = 1 - i1;
    c[1].x = c[0].x - i1 + kUnskew;
    c[1].y = c[0].y - j1 + kUnskew;
    // The far corner (1, 1) in skewed space lies at offset 1 - 2 * kUnskew, hence the added
    // 0.42264973, twice kUnskew. Example at (0, 0): c[0] is (0, 0), c[1] is (0.2113, -0.7887) and
    // c[2] is (-0.5774, -0.5774). The first has t 0.5 but a zero dot product, and the others have
    // negative t, so the noise there is 0.
    c[2].x = c[0].x - 1.0 + 0.42264973;
    c[2].y = c[0].y - 1.0 + 0.42264973;

    // Low 8 bits of the two's complement, so negative cells index the table too.
    const int ii = static_cast<int>(static_cast<uint32_t>(i) & 255u);
    const int jj = static_cast<int>(static_cast<uint32_t>(j) & 255u);
    const unsigned char* perm = PGNoisePermutation;
    Contribute(c[0], perm[ii + perm[jj]], sinA, cosA);
    Contribute(c[1], perm[ii + i1 + perm[jj + j1]], sinA, cosA);
    Contribute(c[2], perm[ii + 1 + perm[jj + 1]], sinA, cosA);

    // The factor 40 scales the sum of three fourth-power falloffs to about -1..1.
    const double noise = 40.0 * (c[0].n + c[1].n + c[2].n);
    // Each term is t^4 times g·d. Its derivative is t^4 times the gradient plus 4t^3 times the
    // derivative of t (-2x or -2y) times g·d, which gives the -8 and the two loops.
    if (derivatives) {
        double ddx = 0.0, ddy = 0.0;
        for (const Corner& k : c) {
            const double temp = k.t2 * k.t * PGNoiseDot(k.gx, k.gy, k.x, k.y);
            ddx += temp * k.x;
            ddy += temp * k.y;
        }
        ddx *= -8.0;
        ddy *= -8.0;
        for (const Corner& k : c) {
            ddx += k.t4 * k.gx;
            ddy += k.t4 * k.gy;
        }
        *dx = ddx * 40.0;
        *dy = ddy * 40.0;
    }
    return noise;
}

void PGApplyNoiseTint(PGImage& image, const PGColor& tint) {
    if (!image.IsValid()) return;
    // The surface shares the image's pixels and is destroyed before returning, as
    // CreateCairoSurface requires; afterwards the image stays in format 4.
    cairo_surface_t* surface = image.CreateCairoSurface();
    PGApplyNoiseTintToSurface(surface, tint);
    cairo_surface_destroy(surface);
}

void PGApplyNoiseTintToSurface(cairo_surface_t* surface, const PGColor& tint) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return;
    // cairo needs a flush before its bytes are read directly and mark_dirty after they are
    // written, so that any cached copies are refreshed.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (!data || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) return;
    // RGB24 leaves the top byte undefined: such pixels are opaque.
    const bool opaque = format == CAIRO_FORMAT_RGB24;

    for (int y = 0; y < height; ++y) {
        // Rows are addressed by the surface stride, which can exceed width * 4. Each pixel is a
        // native-endian 32-bit word with alpha in the top byte.
        uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = row[x];
            const unsigned a = opaque ? 255u : pixel >> 24;
            unsigned rgb[3] = {(pixel >> 16) & 255u, (pixel >> 8) & 255u, pixel & 255u};
            // This unpremultiplies with rounding by adding half the alpha before dividing; e.g. c
            // 100 and a 128 give (64 + 25500) / 128 = 199. Zero alpha has no recoverable colour
            // and yields black.
            for (unsigned& c : rgb)
                c = a ? ((a >> 1) + c * 255u) / a : 0u;
            // Premultiplied input never exceeds its alpha; damaged input must not wrap a byte.
            for (unsigned& c : rgb)
                if (c > 255u) c = 255u;
            // Noise is sampled at integer pixel coordinates, so the pattern is tied to the
            // surface's pixel grid and is the same on every call.
            const double t = (PGSimplexNoise2D(x, y, 4.0, nullptr, nullptr) + 1.0) * 0.5;
            const PGColor p =
                PGColorLerp(t,
                            PGColor(static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                                    static_cast<unsigned char>(rgb[2]), static_cast<unsigned char>(a)),
                            tint);
            const unsigned channels[3] = {p.r, p.g, p.b};
            uint32_t out = static_cast<uint32_t>(p.a) << 24;
            for (int k = 0; k < 3; ++k) {
                // This re-premultiplies by the mixed alpha with rounding: (v + (v >> 8)) >> 8 on v
                // = c * a + 128 approximates c * a / 255 rounded. For c 200 and a 128, v is 25728
                // and 25828 >> 8 = 100. On RGB24 cairo ignores the top byte written.
                const unsigned v = channels[k] * p.a + 128u;
                out |= static_cast<uint32_t>((v + (v >> 8)) >> 8) << (16 - 8 * k);
            }
            row[x] = out;
        }
    }
    cairo_surface_mark_dirty(surface);
}
