// Hatch cells: sizes, extend, the painters' colours, the noise function and the noise tint.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "graphics/pgdraw.h"
#include "graphics/pghatch.h"
#include "graphics/pghatchcells.h"
#include "graphics/pgnoise.h"
#include "tests/graphics/graphics_test_util.h"
#include "tests/graphics/hatch_test_util.h"

namespace {

using namespace hatchtest;

// Returns true for styles 2, 3, 5 and every style from 53 up; the two-colour test below skips
// these because their edges mix the two colours.
bool Antialiased(int style) {
    return style == 2 || style == 3 || style == 5 || style >= 53;
}

} // namespace

// ---- Cells ---------------------------------------------------------------------------------------

TEST(HatchCellTest, SizesPerStyleAtScalesOneAndTwo) {
    // style: width, height at build scale 1, then at build scale 2 (the public pattern always builds
    // the noise texture at scale 1).
    const int expected[62][4] = {
        {7, 7, 14, 14}, {7, 7, 14, 14},       {8, 8, 16, 16}, {8, 8, 16, 16},  {9, 9, 18, 18},  // 0..4
        {7, 7, 14, 14}, {8, 8, 16, 16},       {8, 4, 16, 8},  {4, 4, 8, 8},    {4, 2, 8, 4},    // 5..9
        {4, 4, 8, 8},   {8, 8, 16, 16},       {2, 2, 4, 4},   {4, 4, 8, 8},    {4, 2, 8, 4},    // 10..14
        {4, 4, 8, 8},   {8, 4, 16, 8},        {8, 8, 16, 16}, {4, 4, 8, 8},    {4, 4, 8, 8},    // 15..19
        {4, 4, 8, 8},   {4, 4, 8, 8},         {8, 8, 16, 16}, {8, 8, 16, 16},  {4, 4, 9, 9},    // 20..24
        {4, 4, 9, 9},   {2, 2, 4, 4},         {2, 2, 4, 4},   {4, 4, 8, 8},    {4, 4, 8, 8},    // 25..29
        {4, 8, 8, 16},  {4, 8, 8, 16},        {8, 8, 16, 16}, {8, 8, 16, 16},  {8, 8, 16, 16},  // 30..34
        {8, 8, 16, 16}, {8, 4, 16, 8},        {9, 4, 18, 9},  {7, 7, 14, 14},  {8, 8, 16, 16},  // 35..39
        {8, 8, 16, 16}, {8, 8, 16, 16},       {9, 9, 18, 18}, {8, 8, 16, 16},  {8, 8, 16, 16},  // 40..44
        {8, 6, 16, 12}, {4, 4, 8, 8},         {9, 9, 18, 18}, {5, 5, 10, 10},  {4, 4, 8, 8},    // 45..49
        {8, 8, 16, 16}, {8, 8, 16, 16},       {8, 8, 16, 16}, {12, 7, 24, 14}, {15, 8, 30, 16}, // 50..54
        {4, 4, 8, 8},   {4, 4, 8, 8},         {4, 4, 8, 8},   {4, 4, 8, 8},    {6, 6, 12, 12},  // 55..59
        {4, 4, 8, 8},   {200, 200, 400, 400},                                                   // 60, 61
    };
    // Builds each of the 62 styles at scales 1.0 and 2.0 and compares the cell with
    // expected[style][2k] for the width and expected[style][2k + 1] for the height.
    for (int style = 0; style < 62; ++style) {
        for (int k = 0; k < 2; ++k) {
            // The 4 x 4 canvas only supplies a cairo context to build against; the sizes checked
            // come from the table above.
            Canvas canvas(4, 4);
            cairo_pattern_t* pattern =
                PGBuildHatchPattern(canvas.cr(), static_cast<PGHatchStyle>(style), kLine, kBack, 1.0 + k);
            ASSERT_NE(pattern, nullptr) << style;
            const Cell cell = ReadCell(pattern);
            EXPECT_EQ(cell.width, expected[style][2 * k]) << "style " << style << " scale " << 1 + k;
            EXPECT_EQ(cell.height, expected[style][2 * k + 1]) << "style " << style << " scale " << 1 + k;
            // Each pattern is destroyed before the next build, so none stays alive across
            // iterations.
            cairo_pattern_destroy(pattern);
        }
    }
}

// Widths are truncated, not rounded: for example 4.8999999999999995 x 10 is 48.999..., which
// becomes 48.
TEST(HatchCellTest, OddWidthsTruncateAsWritten) {
    // 4.8999999999999995 x 10 stays below 49; a rounded 4.9 would give 49.
    const struct {
        int style;
        double scale;
        int width;
    } cases[] = {{24, 10, 48}, {25, 10, 48}, {48, 10, 53}, {28, 5, 21}, {37, 3, 27}};
    for (const auto& c : cases) {
        int width = 0, height = 0;
        // The size query and an actual build must agree, so each case checks both against the same
        // width.
        ASSERT_TRUE(PGHatchCellSize(static_cast<PGHatchStyle>(c.style), c.scale, &width, &height));
        EXPECT_EQ(width, c.width) << c.style;
        EXPECT_EQ(BuildCell(c.style, kLine, kBack, c.scale).width, c.width) << c.style;
    }
    int width = 0, height = 0;
    EXPECT_TRUE(PGHatchCellSize(PGHatchStyleWave, 3, &width, &height));
    // 4.5 x 3 = 13.5, which truncates to 13.
    EXPECT_EQ(height, 13); // 4.5 x 3
}

TEST(HatchCellTest, OnlyTheNoiseReflects) {
    for (int style = 0; style < 62; ++style) {
        Canvas canvas(4, 4);
        cairo_pattern_t* pattern =
            PGBuildHatchPattern(canvas.cr(), static_cast<PGHatchStyle>(style), kLine, kBack, 1);
        ASSERT_NE(pattern, nullptr);
        // Of the 62 styles only 61, the noise texture, uses reflect; all the others repeat their
        // cell.
        EXPECT_EQ(cairo_pattern_get_extend(pattern), style == 61 ? CAIRO_EXTEND_REFLECT : CAIRO_EXTEND_REPEAT)
            << style;
        EXPECT_EQ(cairo_pattern_get_type(pattern), CAIRO_PATTERN_TYPE_SURFACE);
        cairo_pattern_destroy(pattern);
    }
}

// Without antialiasing a cell holds the two colours and nothing in between, so it tiles without
// seams; each of them shows up.
TEST(HatchCellTest, HardEdgedStylesUseExactlyTheTwoColours) {
    // Stops at 53 because Antialiased is true for every style from 53 up; the loop body skips 2, 3
    // and 5.
    for (int style = 0; style < 53; ++style) {
        if (Antialiased(style)) continue;
        for (double s : {1.0, 2.0, 3.0}) {
            const Cell cell = BuildCell(style, kLine, kBack, s);
            ASSERT_GT(cell.width, 0) << style;
            // Comparing the set with the two-element set requires that both colours appear and
            // that no third value occurs.
            std::set<uint32_t> colours(cell.pixels.begin(), cell.pixels.end());
            EXPECT_EQ(colours, (std::set<uint32_t>{Argb(kLine), Argb(kBack)}))
                << "style " << style << " scale " << s;
        }
    }
}

TEST(HatchCellTest, InverseStylesSwapTheColoursPixelForPixel) {
    // 90 % / 5 %, 80 % / 10 %, 75 % / 20 %, 70 % / 25 %, 60 % / 30 %.
    const int pairs[][2] = {{17, 6}, {16, 7}, {15, 8}, {14, 9}, {13, 10}};
    for (const auto& pair : pairs) {
        for (double s : {1.0, 2.0}) {
            const Cell inverse = BuildCell(pair[0], kLine, kBack, s);
            const Cell plain = BuildCell(pair[1], kBack, kLine, s);
            ASSERT_GT(inverse.width, 0);
            EXPECT_EQ(inverse.width, plain.width);
            EXPECT_EQ(inverse.height, plain.height);
            EXPECT_EQ(inverse.pixels, plain.pixels) << pair[0] << " vs " << pair[1] << " at scale " << s;
        }
    }
}

TEST(HatchCellTest, LineWidthFollowsTheScale) {
    // Style 0 at scale 2: a 14 x 14 cell with a line of width 2 from (0, 7) to (14.5, 7.5).
    for (int s = 1; s <= 3; ++s) {
        const Cell cell = BuildCell(PGHatchStyleHorizontal, kLine, kBack, s);
        int lineRows = 0;
        for (int y = 0; y < cell.height; ++y)
            lineRows += cell.At(2, y) == Argb(kLine);
        EXPECT_EQ(lineRows, s) << s;
    }
    const Cell cell = BuildCell(PGHatchStyleHorizontal, kLine, kBack, 2);
    // At scale 2 the line covers rows 6 and 7, and row 5 just above it is background.
    EXPECT_EQ(cell.At(2, 6), Argb(kLine));
    EXPECT_EQ(cell.At(2, 7), Argb(kLine));
    EXPECT_EQ(cell.At(2, 5), Argb(kBack));
}

TEST(HatchCellTest, TranslucentColoursStayPremultiplied) {
    // Both colours are translucent (alpha 128 and 64), so every pixel must hold premultiplied
    // values.
    const PGColor line(0, 0, 255, 128), back(255, 255, 0, 64);
    for (int style = 0; style < 62; ++style) {
        const Cell cell = BuildCell(style, line, back, 2);
        ASSERT_GT(cell.width, 0) << style;
        for (uint32_t v : cell.pixels) {
            // The alpha sits in the top byte of each word; in a premultiplied pixel no colour
            // channel can exceed its alpha.
            const uint32_t a = v >> 24;
            ASSERT_LE((v >> 16) & 255u, a) << style;
            ASSERT_LE((v >> 8) & 255u, a) << style;
            ASSERT_LE(v & 255u, a) << style;
        }
    }
}

// ---- Scale rules and refusals -----------------------------------------------------------------------

TEST(HatchCellTest, BuildRefusesWhatCannotBeACell) {
    Canvas canvas(4, 4);
    // 62 is the first number past the last style; the negative values check the lower end of the
    // range.
    for (int style : {62, 63, 1000, -1, -62})
        EXPECT_EQ(PGBuildHatchPattern(canvas.cr(), static_cast<PGHatchStyle>(style), kLine, kBack, 1),
                  nullptr)
            << style;
    // A null context is refused with a null pattern.
    EXPECT_EQ(PGBuildHatchPattern(nullptr, PGHatchStyleCross, kLine, kBack, 1), nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Unlike PGCreateHatchPattern, the build function refuses scales below 1, zero, negative, NaN
    // and infinite scales, and scales so large the cell could not be allocated.
    for (double s : {0.5, 0.0, -3.0, nan, inf, 1e6, 1e300})
        EXPECT_EQ(PGBuildHatchPattern(canvas.cr(), PGHatchStyleCross, kLine, kBack, s), nullptr) << s;
    // None of the refusals may leave the context in an error state.
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    int width = 0, height = 0;
    // The noise cell is 200 wide at scale 1, so scale 200 asks for 40000 pixels and is refused,
    // while 163 gives 32600 and is accepted; the limit lies between the two.
    EXPECT_FALSE(PGHatchCellSize(PGHatchStyleNoise, 200, &width, &height)); // 40000 pixels wide
    EXPECT_TRUE(PGHatchCellSize(PGHatchStyleNoise, 163, &width, &height));
    EXPECT_EQ(width, 32600);
}

TEST(HatchPatternTest, NoiseTextureReflectsAtItsEdges) {
    // The canvas is twice the 200-pixel noise cell, so with reflect the second half mirrors the
    // first and pixel x matches pixel 399 - x.
    Canvas canvas(400, 4);
    cairo_pattern_t* pattern = PGBuildHatchPattern(canvas.cr(), PGHatchStyleNoise, kLine, kBack, 1);
    ASSERT_NE(pattern, nullptr);
    cairo_set_source(canvas.cr(), pattern);
    // Nearest filtering keeps the mirrored pixels exactly equal instead of blending neighbours; it
    // is set on the same pattern object the context already uses.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_paint(canvas.cr());
    cairo_pattern_destroy(pattern);
    // For example x = 17 pairs with 382, and reflecting 382 about the 200-pixel edge lands back on
    // 17.
    for (int x : {0, 17, 150, 199}) {
        const Canvas::Pixel a = canvas.At(x, 1), b = canvas.At(399 - x, 1);
        EXPECT_EQ(a.r, b.r) << x;
        EXPECT_EQ(a.g, b.g) << x;
        EXPECT_EQ(a.b, b.b) << x;
    }
}

// ---- Noise -------------------------------------------------------------------------------------------

TEST(NoiseTest, PermutationHoldsEveryByteOnceTwice) {
    // The 256 leading entries must hold 256 distinct values, and the memcmp requires the next 256
    // entries to repeat them exactly.
    std::set<int> seen(PGNoisePermutation, PGNoisePermutation + 256);
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(std::memcmp(PGNoisePermutation, PGNoisePermutation + 256, 256), 0);
    // Pinning the first and last entries catches a table whose order has changed even though it
    // still holds every value once.
    EXPECT_EQ(PGNoisePermutation[0], 151);
    EXPECT_EQ(PGNoisePermutation[255], 180);
}

TEST(NoiseTest, GradientsRotate) {
    double gx = 0, gy = 0;
    // sin(pi / 2) = 1 and cos(pi / 2) = 0, so the gradient of hash 1 is turned a quarter turn,
    // from (1, 0) to (0, 1).
    PGNoiseGradient(1, std::sin(M_PI / 2), std::cos(M_PI / 2), &gx, &gy); // (1, 0) turned a quarter
    EXPECT_NEAR(gx, 0.0, 1e-12);
    EXPECT_NEAR(gy, 1.0, 1e-12);
    // Hash 11 is reduced with & 7 to 3, and a sine of 0 with a cosine of 1 leaves that gradient,
    // (1, 1), unturned.
    PGNoiseGradient(8 + 3, 0.0, 1.0, &gx, &gy); // hash & 7
    EXPECT_EQ(gx, 1.0);
    EXPECT_EQ(gy, 1.0);
    // The dot product is 2 x 4 + 3 x 5 = 23.
    EXPECT_EQ(PGNoiseDot(2, 3, 4, 5), 23.0);
}

TEST(NoiseTest, ZeroAtTheOriginAndBoundedEverywhere) {
    EXPECT_NEAR(PGSimplexNoise2D(0, 0, 4.0, nullptr, nullptr), 0.0, 1e-12);
    EXPECT_NEAR(PGSimplexNoise2D(0, 0, 0.0, nullptr, nullptr), 0.0, 1e-12);
    double low = 0, high = 0;
    // A 400 x 400 grid scaled by 0.37 and 0.29 covers negative and positive coordinates at two
    // angles; every value must stay in [-1, 1].
    for (int y = -150; y < 250; ++y)
        for (int x = -150; x < 250; ++x) {
            for (double angle : {0.0, 4.0}) {
                const double v = PGSimplexNoise2D(x * 0.37, y * 0.29, angle, nullptr, nullptr);
                ASSERT_GE(v, -1.0) << x << "," << y;
                ASSERT_LE(v, 1.0) << x << "," << y;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    // low and high start at 0, so these checks show that the samples reach beyond -0.5 and 0.5
    // rather than staying near zero.
    EXPECT_LT(low, -0.5);
    EXPECT_GT(high, 0.5);
}

TEST(NoiseTest, DerivativesMatchTheSlope) {
    const double points[][2] = {{0.3, 0.7}, {12.25, -3.5}, {-40.1, 17.9}, {100.6, 100.2}};
    const double e = 1e-6;
    for (const auto& p : points) {
        double dx = 0, dy = 0;
        // Compares the analytic derivatives with central differences taken with a step of 1e-6,
        // allowing an error of 1e-4.
        const double v = PGSimplexNoise2D(p[0], p[1], 1.3, &dx, &dy);
        // Asking for derivatives must not change the noise value, so exact equality is required.
        EXPECT_EQ(v, PGSimplexNoise2D(p[0], p[1], 1.3, nullptr, nullptr));
        const double sx = (PGSimplexNoise2D(p[0] + e, p[1], 1.3, nullptr, nullptr) -
                           PGSimplexNoise2D(p[0] - e, p[1], 1.3, nullptr, nullptr)) /
                          (2 * e);
        const double sy = (PGSimplexNoise2D(p[0], p[1] + e, 1.3, nullptr, nullptr) -
                           PGSimplexNoise2D(p[0], p[1] - e, 1.3, nullptr, nullptr)) /
                          (2 * e);
        EXPECT_NEAR(dx, sx, 1e-4) << p[0] << "," << p[1];
        EXPECT_NEAR(dy, sy, 1e-4) << p[0] << "," << p[1];
    }
    // Only one output given: nothing is written.
    double dx = 42;
    // With dx given but dy null, dx must keep its 42.
    PGSimplexNoise2D(0.3, 0.7, 0, &dx, nullptr);
    EXPECT_EQ(dx, 42);
}

TEST(NoiseTest, OutOfRangeInputGivesZero) {
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    // Infinite, NaN and very large coordinates (1e12, -3e9), and a NaN angle, must give 0.
    const double bad[][3] = {{inf, 0, 0}, {0, -inf, 0}, {nan, 1, 0}, {1e12, 5, 0}, {5, -3e9, 0}, {1, 2, nan}};
    for (const auto& b : bad) {
        // The outputs start at 7 so the test can see that the function sets both derivatives to 0
        // as well.
        double dx = 7, dy = 7;
        EXPECT_EQ(PGSimplexNoise2D(b[0], b[1], b[2], &dx, &dy), 0.0);
        EXPECT_EQ(dx, 0.0);
        EXPECT_EQ(dy, 0.0);
    }
}

// ---- Noise tint ----------------------------------------------------------------------------------------

namespace {

// The expected premultiplied word of a straight colour mixed towards the tint at (x, y).
uint32_t Tinted(PGColor straight, PGColor tint, int x, int y) {
    // Maps the noise at angle 4.0 from [-1, 1] to a mix factor t in [0, 1] at whole-pixel
    // coordinates.
    const double t = (PGSimplexNoise2D(x, y, 4.0, nullptr, nullptr) + 1.0) * 0.5;
    const PGColor p = PGColorLerp(t, straight, tint);
    auto pre = [&](unsigned c) {
        // Premultiplies with rounding: c x a + 128, then (v + (v >> 8)) >> 8 divides by 255; for c
        // = 255 and a = 128, v = 32768 and the result is (32768 + 128) >> 8 = 128.
        const unsigned v = c * p.a + 128;
        return (v + (v >> 8)) >> 8;
    };
    // Packs the word with alpha in the top byte, then red, green and blue.
    return (static_cast<uint32_t>(p.a) << 24) | (pre(p.r) << 16) | (pre(p.g) << 8) | pre(p.b);
}

} // namespace

TEST(NoiseTintTest, MixesEveryPixelTowardsTheTint) {
    const PGColor tint(0, 0, 255, 255);
    // One opaque background and one half-transparent background, so both the opaque case and the
    // premultiplied case are checked.
    for (const PGColor& back : {PGColor(255, 128, 0, 255), PGColor(100, 50, 200, 128)}) {
        PGImage image(40, 30, PGPixelFormatBGRAPremultiplied);
        cairo_surface_t* surface = image.CreateCairoSurface();
        cairo_t* cr = cairo_create(surface);
        // The source operator makes the paint replace the surface contents with the colour, alpha
        // included, instead of blending it over them.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        back.SetSource(cr);
        cairo_paint(cr);
        cairo_destroy(cr);
        // The surface is flushed before its raw bytes are read, as cairo requires for direct
        // access.
        cairo_surface_flush(surface);
        // What the surface holds, read back as straight colour (premultiplying loses a little).
        uint32_t stored;
        // Reads the first pixel as one native-endian word, the layout cairo's ARGB32 image data
        // uses, so alpha is the top byte.
        std::memcpy(&stored, cairo_image_surface_get_data(surface), 4);
        const unsigned a = stored >> 24;
        // Undoes premultiplying with rounding: (a / 2 + c x 255) / a; for a = 128 and c = 64 that
        // is (64 + 16320) / 128 = 128. a is at least 128 for both backgrounds, so it is never
        // zero.
        auto un = [&](unsigned c) { return static_cast<unsigned char>((a / 2 + c * 255) / a); };
        const PGColor straight(un((stored >> 16) & 255), un((stored >> 8) & 255), un(stored & 255),
                               static_cast<unsigned char>(a));
        cairo_surface_destroy(surface);

        // The tint works in place and must leave the image tagged as premultiplied BGRA.
        PGApplyNoiseTint(image, tint);
        EXPECT_EQ(image.GetFormat(), PGPixelFormatBGRAPremultiplied);
        std::set<uint32_t> distinct;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                uint32_t v;
                std::memcpy(&v, image.GetPixels() + (y * 40 + x) * 4, 4);
                ASSERT_EQ(v, Tinted(straight, tint, x, y)) << x << "," << y << " alpha " << int(back.a);
                distinct.insert(v);
            }
        // More than 50 distinct words among the 1200 pixels shows that the tint varies across the
        // image.
        EXPECT_GT(distinct.size(), 50u); // a texture, not a flat colour
    }
}

TEST(NoiseTintTest, LeavesOtherSurfaceFormatsAlone) {
    // An A8 surface has one byte per pixel; filled with 77, it must come back unchanged because
    // the tint skips this format.
    cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8);
    // Flush before writing to the data directly and mark dirty afterwards, the order cairo
    // requires for direct pixel access.
    cairo_surface_flush(a8);
    std::memset(cairo_image_surface_get_data(a8), 77, cairo_image_surface_get_stride(a8) * 8);
    cairo_surface_mark_dirty(a8);
    PGApplyNoiseTintToSurface(a8, PGColor(0, 0, 255));
    const unsigned char* data = cairo_image_surface_get_data(a8);
    for (int i = 0; i < cairo_image_surface_get_stride(a8) * 8; ++i)
        ASSERT_EQ(data[i], 77);
    cairo_surface_destroy(a8);

    // A recording surface has no pixel buffer, so the tint must only check its type and return
    // without putting the surface in an error state.
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    PGApplyNoiseTintToSurface(recording, PGColor(0, 0, 255)); // not an image: untouched, no crash
    EXPECT_EQ(cairo_surface_status(recording), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(recording);
    // A null surface must simply return.
    PGApplyNoiseTintToSurface(nullptr, PGColor());
}

TEST(NoiseTintTest, OpaqueSurfacesIgnoreTheirUnusedByte) {
    // RGB24 leaves the top byte undefined; a zero there must not read as transparent.
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 2);
    cairo_surface_flush(rgb);
    unsigned char* data = cairo_image_surface_get_data(rgb);
    const int stride = cairo_image_surface_get_stride(rgb);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
            // Red 255, green 128 and blue 0 with the unused top byte 0; if that byte were read as
            // alpha, the pixel would count as transparent.
            const uint32_t v = 0x00ff8000u; // (255, 128, 0) with a zero top byte
            std::memcpy(data + y * stride + x * 4, &v, 4);
        }
    cairo_surface_mark_dirty(rgb);
    const PGColor tint(0, 0, 255);
    PGApplyNoiseTintToSurface(rgb, tint);
    for (int x = 0; x < 8; ++x) {
        uint32_t v;
        std::memcpy(&v, data + stride + x * 4, 4);
        // The expected value is the opaque colour tinted, which shows the zero top byte was
        // treated as alpha 255.
        EXPECT_EQ(v, Tinted(PGColor(255, 128, 0), tint, x, 1)) << x;
    }
    cairo_surface_destroy(rgb);
}

TEST(NoiseTintTest, NoiseCellIsTheTintedBackground) {
    // The line colour is passed as the tint of Tinted and the back colour as the colour being
    // mixed: the noise cell is the background pushed towards the line colour.
    const Cell cell = BuildCell(PGHatchStyleNoise, PGColor(0, 0, 160), PGColor(255, 240, 200), 1);
    // The noise cell is 200 pixels wide at scale 1, so the sampled coordinates 0 to 199 reach both
    // edges.
    ASSERT_EQ(cell.width, 200);
    for (int y : {0, 1, 99, 199})
        for (int x : {0, 3, 120, 199})
            EXPECT_EQ(cell.At(x, y), Tinted(PGColor(255, 240, 200), PGColor(0, 0, 160), x, y))
                << x << "," << y;
}
