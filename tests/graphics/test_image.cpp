/*
 * Tests pixel-format conversion, PGImage allocation, resizing, copying and export to wxImage,
 * colour mixing, pens, brushes and image drawing, all by raw bytes or pixels read back from a
 * Canvas. Pixels are converted in place between straight and premultiplied layouts in ARGB and
 * BGRA byte order, and the untagged format takes any tag without touching a byte. Drawing an image
 * or creating its cairo surface leaves it as premultiplied BGRA, and exporting it to wxImage
 * leaves it as straight ARGB, so the tests check the format after each step. Pen and brush tests
 * also check what each one leaves behind on the context: the path, the dash state and the
 * transform.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <wx/image.h>

#include "graphics/pgdraw.h"
#include "graphics/pgimage.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

// One conversion case: a single pixel's bytes before and after, and the return value expected from
// PGConvertPixels.
struct ConversionCase {
    const char* name;
    PGPixelFormat from, to;
    unsigned char in[4];
    unsigned char out[4];
    bool result;
};

TEST(PixelConversionTest, Table) {
    // Worked case: ARGB (128, 255, 64, 0) premultiplied gives red 255 x 128 / 255 = 128 and green
    // 64 x 128 / 255 = 32, written in BGRA order as {0, 32, 128, 128}. In the clamping case,
    // premultiplied blue 200 and green 100 over alpha 100 both clamp to 255, and red 50 becomes
    // 128.
    const ConversionCase cases[] = {
        {"premultiply ARGB to BGRA",
         PGPixelFormatARGB,
         PGPixelFormatBGRAPremultiplied,
         {128, 255, 64, 0},
         {0, 32, 128, 128},
         true},
        {"premultiply in place order",
         PGPixelFormatARGB,
         PGPixelFormatARGBPremultiplied,
         {128, 255, 64, 0},
         {128, 128, 32, 0},
         true},
        {"premultiply BGRA to ARGB",
         PGPixelFormatBGRA,
         PGPixelFormatARGBPremultiplied,
         {0, 64, 255, 128},
         {128, 128, 32, 0},
         true},
        {"alpha 0 clears colour",
         PGPixelFormatARGB,
         PGPixelFormatARGBPremultiplied,
         {0, 9, 9, 9},
         {0, 0, 0, 0},
         true},
        {"alpha 255 keeps colour",
         PGPixelFormatARGB,
         PGPixelFormatARGBPremultiplied,
         {255, 1, 2, 3},
         {255, 1, 2, 3},
         true},
        {"unpremultiply BGRA to ARGB",
         PGPixelFormatBGRAPremultiplied,
         PGPixelFormatARGB,
         {64, 64, 64, 128},
         {128, 128, 128, 128},
         true},
        {"unpremultiply clamps at 255",
         PGPixelFormatBGRAPremultiplied,
         PGPixelFormatBGRA,
         {200, 100, 50, 100},
         {255, 255, 128, 100},
         true},
        {"unpremultiply alpha 0",
         PGPixelFormatARGBPremultiplied,
         PGPixelFormatARGB,
         {0, 7, 7, 7},
         {0, 0, 0, 0},
         true},
        {"swap 3 to 1", PGPixelFormatBGRA, PGPixelFormatARGB, {1, 2, 3, 4}, {4, 3, 2, 1}, true},
        {"swap 1 to 3", PGPixelFormatARGB, PGPixelFormatBGRA, {4, 3, 2, 1}, {1, 2, 3, 4}, true},
        {"swap premultiplied 2 to 4",
         PGPixelFormatARGBPremultiplied,
         PGPixelFormatBGRAPremultiplied,
         {9, 8, 7, 6},
         {6, 7, 8, 9},
         true},
        {"untagged takes the tag",
         PGPixelFormatUntagged,
         PGPixelFormatBGRAPremultiplied,
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         true},
        {"same format", PGPixelFormatBGRA, PGPixelFormatBGRA, {1, 2, 3, 4}, {1, 2, 3, 4}, true},
        {"to untagged",
         PGPixelFormatBGRAPremultiplied,
         PGPixelFormatUntagged,
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         false},
        {"unknown target",
         PGPixelFormatARGB,
         static_cast<PGPixelFormat>(7),
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         false},
        {"unknown source",
         static_cast<PGPixelFormat>(9),
         PGPixelFormatARGB,
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         false},
    };
    // Two identical pixels in one 2 x 1 row; comparing all 8 bytes with out[i % 4] shows that the
    // second pixel is converted too, not only the first.
    for (const ConversionCase& c : cases) {
        unsigned char px[8];
        std::memcpy(px, c.in, 4);
        std::memcpy(px + 4, c.in, 4);
        EXPECT_EQ(PGConvertPixels(px, 2, 1, c.from, c.to), c.result) << c.name;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(px[i], c.out[i % 4]) << c.name << " byte " << i;
    }
}

TEST(PixelConversionTest, RoundTripOfOpaqueAndClearPixelsIsExact) {
    PGImage image(16, 16, PGPixelFormatARGB);
    // Fills every byte with i x 37, a varied pattern that wraps at 256.
    for (size_t i = 0; i < image.GetByteCount(); ++i)
        image.GetPixels()[i] = static_cast<unsigned char>(i * 37);
    // Byte 0 of an ARGB pixel is alpha; even pixels get 0 and odd pixels 255, so every pixel is
    // either fully clear or opaque.
    for (size_t i = 0; i < image.GetByteCount(); i += 4)
        image.GetPixels()[i] = (i / 4) % 2 ? 255 : 0;
    // Steps 8 bytes at a time, which hits only the even, clear pixels, and zeroes their colour,
    // since premultiplying at alpha 0 discards colour and the round trip could not restore it.
    for (size_t i = 0; i < image.GetByteCount(); i += 8)
        std::memset(image.GetPixels() + i + 1, 0, 3);
    const PGImage before(image);
    ASSERT_TRUE(image.ConvertTo(PGPixelFormatBGRAPremultiplied));
    ASSERT_TRUE(image.ConvertTo(PGPixelFormatARGB));
    EXPECT_EQ(std::memcmp(before.GetPixels(), image.GetPixels(), image.GetByteCount()), 0);
}

TEST(PGImageTest, SizesThatCannotBeAllocatedGiveAnEmptyImage) {
    struct Case {
        int w, h;
        bool valid;
    };
    // 32767 is accepted in either dimension and 32768 refused; zero, negative and overflowing
    // sizes such as INT_MAX x 2 and 65536 x 65536 are refused.
    const Case cases[] = {{1, 1, true},      {32767, 1, true},    {1, 32767, true},     {0, 5, false},
                          {5, 0, false},     {-1, 5, false},      {5, -3, false},       {32768, 1, false},
                          {1, 32768, false}, {INT_MAX, 2, false}, {65536, 65536, false}};
    for (const Case& c : cases) {
        PGImage image(c.w, c.h, PGPixelFormatBGRA);
        EXPECT_EQ(image.IsValid(), c.valid) << c.w << "x" << c.h;
        if (c.valid) {
            EXPECT_EQ(image.GetWidth(), c.w);
            EXPECT_EQ(image.GetByteCount(), static_cast<size_t>(c.w) * c.h * 4);
        } else {
            // A refused size leaves no partial state: width, height and pixels are all empty.
            EXPECT_EQ(image.GetWidth(), 0);
            EXPECT_EQ(image.GetHeight(), 0);
            EXPECT_EQ(image.GetPixels(), nullptr);
        }
        // Resize must apply the same size rules as the constructor, starting from a valid 4 x 4
        // image.
        PGImage resized(4, 4, PGPixelFormatBGRA);
        resized.Resize(c.w, c.h);
        EXPECT_EQ(resized.IsValid(), c.valid) << "resize " << c.w << "x" << c.h;
    }
}

TEST(PGImageTest, ResizeKeepsPixelsOnlyAtTheSameSize) {
    PGImage image(3, 2, PGPixelFormatBGRA);
    std::memset(image.GetPixels(), 0x5A, image.GetByteCount());
    // Resizing to the same size keeps both the buffer pointer and the bytes in it.
    unsigned char* before = image.GetPixels();
    image.Resize(3, 2);
    EXPECT_EQ(image.GetPixels(), before);
    EXPECT_EQ(image.GetPixels()[5], 0x5A);
    // A different size keeps the format tag; the pixel contents are not checked.
    image.Resize(2, 3);
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image.GetFormat(), PGPixelFormatBGRA);
}

TEST(PGImageTest, ConvertToUntaggedReportsFailureButTags) {
    PGImage image(1, 1, PGPixelFormatBGRAPremultiplied);
    const unsigned char px[4] = {10, 20, 30, 40};
    std::memcpy(image.GetPixels(), px, 4);
    // Converting to untagged returns false, yet the tag is still changed and no byte is touched.
    EXPECT_FALSE(image.ConvertTo(PGPixelFormatUntagged));
    EXPECT_EQ(image.GetFormat(), PGPixelFormatUntagged);
    EXPECT_EQ(std::memcmp(image.GetPixels(), px, 4), 0);
    // From untagged any tag is taken without touching a byte.
    EXPECT_TRUE(image.ConvertTo(PGPixelFormatBGRAPremultiplied));
    EXPECT_EQ(std::memcmp(image.GetPixels(), px, 4), 0);
    // A value that is no format at all is refused.
    EXPECT_FALSE(image.ConvertTo(static_cast<PGPixelFormat>(12)));
    EXPECT_EQ(image.GetFormat(), PGPixelFormatBGRAPremultiplied);
}

TEST(PGImageTest, CopiesAreDeepAndMovesTransfer) {
    PGImage a(2, 2, PGPixelFormatARGB);
    std::memset(a.GetPixels(), 1, a.GetByteCount());
    // Copy construction must allocate its own buffer, so writing to b leaves a unchanged.
    PGImage b(a);
    b.GetPixels()[0] = 99;
    EXPECT_NE(a.GetPixels(), b.GetPixels());
    EXPECT_EQ(a.GetPixels()[0], 1);
    EXPECT_EQ(b.GetFormat(), PGPixelFormatARGB);
    PGImage c;
    c = b;
    EXPECT_EQ(c.GetPixels()[0], 99);
    // Assigning an empty image discards the pixels.
    c = PGImage();
    EXPECT_FALSE(c.IsValid());
    // Moving leaves the source invalid and hands its pixels to d.
    PGImage d(std::move(b));
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(d.GetPixels()[0], 99);
}

TEST(PGImageTest, ToWxImageGivesStraightColourAndAlpha) {
    PGImage empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.ToWxImage().IsOk());

    PGImage image(2, 1, PGPixelFormatBGRAPremultiplied);
    // The first pixel is premultiplied BGRA (0, 32, 128, 128), which gives straight red 128 x 255
    // / 128 = 255, green 32 x 255 / 128, rounded to 64, and blue 0; the second is opaque with blue
    // 10, green 20 and red 30.
    const unsigned char px[8] = {0, 32, 128, 128, /**/ 10, 20, 30, 255};
    std::memcpy(image.GetPixels(), px, 8);
    wxImage wx = image.ToWxImage();
    ASSERT_TRUE(wx.IsOk());
    ASSERT_TRUE(wx.HasAlpha());
    EXPECT_EQ(wx.GetWidth(), 2);
    EXPECT_EQ(wx.GetRed(0, 0), 255);
    EXPECT_EQ(wx.GetGreen(0, 0), 64);
    EXPECT_EQ(wx.GetBlue(0, 0), 0);
    EXPECT_EQ(wx.GetAlpha(0, 0), 128);
    EXPECT_EQ(wx.GetRed(1, 0), 30);
    EXPECT_EQ(wx.GetBlue(1, 0), 10);
    EXPECT_EQ(wx.GetAlpha(1, 0), 255);
    // The image is left straight; the next surface premultiplies it again.
    EXPECT_EQ(image.GetFormat(), PGPixelFormatARGB);
    cairo_surface_t* surface = image.CreateCairoSurface();
    EXPECT_EQ(image.GetFormat(), PGPixelFormatBGRAPremultiplied);
    EXPECT_EQ(std::memcmp(image.GetPixels(), px, 8), 0);
    cairo_surface_destroy(surface);
}

TEST(PGColorTest, LerpClampsAndTruncates) {
    const PGColor black(0, 0, 0, 0), white(255, 255, 255, 255);
    struct Case {
        double t;
        int expected;
    };
    // 0.5 x 255 = 127.5 truncates to 127, and 0.999 x 255 = 254.7 to 254; t is clamped to [0, 1],
    // and NaN gives the first colour.
    const Case cases[] = {{0.0, 0}, {1.0, 255}, {0.5, 127}, {0.999, 254}, {2.0, 255}, {-1.0, 0}, {NAN, 0}};
    for (const Case& c : cases) {
        const PGColor v = PGColorLerp(c.t, black, white);
        EXPECT_EQ(v.r, c.expected) << c.t;
        EXPECT_EQ(v.a, c.expected) << c.t;
    }
    // At t = 0.25, each channel moves a quarter of the way: 100 to 125, 0 to 25 and 200 to 150,
    // with alpha staying 255.
    EXPECT_EQ(PGColorLerp(0.25, PGColor(100, 0, 200, 255), PGColor(200, 100, 0, 255)),
              PGColor(125, 25, 150, 255));
    // Mixing two equal channels keeps them whatever t is (0.7 x 255 + 0.3 x 255 came out as 254).
    for (double t : {0.1, 0.3, 0.7, 0.9})
        EXPECT_EQ(PGColorLerp(t, PGColor(10, 200, 33, 255), PGColor(90, 200, 77, 255)).a, 255) << t;
}

TEST(PGColorTest, SetSourceUsesChannelOver255) {
    Canvas canvas(2, 2);
    PGColor(255, 0, 0, 255).SetSource(canvas.cr());
    cairo_paint(canvas.cr());
    const Canvas::Pixel p = canvas.At(0, 0);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.a, 255);
    cairo_set_operator(canvas.cr(), CAIRO_OPERATOR_SOURCE);
    // Alpha 51 is 51 / 255 = 0.2; with the source operator the pixel is replaced, and its
    // premultiplied blue is 255 x 0.2 = 51.
    PGColor(0, 0, 255, 51).SetSource(canvas.cr());
    cairo_paint(canvas.cr());
    const Canvas::Pixel q = canvas.At(1, 1);
    EXPECT_EQ(q.a, 51);
    EXPECT_EQ(q.b, 51);
}

// ---- Pens ----------------------------------------------------------------------------------------

PArray<double> Doubles(std::initializer_list<double> values) {
    PArray<double> a;
    for (double v : values)
        a.Append(v);
    return a;
}

TEST(PGPenTest, DashPairsWithAZeroLengthAreDropped) {
    Canvas canvas(40, 10);
    PGPen pen;
    pen.SetWidth(2);
    // The pairs are (5, 3) and (0, 2); the second is dropped, so the pattern is 5 on, 3 off with a
    // period of 8, on over [0, 5), [8, 13) and [16, 21).
    pen.SetDashes(Doubles({5, 0}), Doubles({3, 2}));
    cairo_move_to(canvas.cr(), 0, 5);
    cairo_line_to(canvas.cr(), 40, 5);
    pen.Stroke(canvas.cr(), false);
    // (5, 3) repeats; the pair (0, 2) is not part of the pattern.
    const int on[] = {1, 3, 9, 11, 17, 19};
    const int off[] = {6, 7, 14, 15, 22};
    for (int x : on)
        EXPECT_EQ(canvas.At(x, 5).a, 255) << x;
    for (int x : off)
        EXPECT_EQ(canvas.At(x, 5).a, 0) << x;
    // After the stroke the context has no dashes left and no path.
    EXPECT_EQ(cairo_get_dash_count(canvas.cr()), 0);
    EXPECT_FALSE(cairo_has_current_point(canvas.cr()));
}

TEST(PGPenTest, NegativeDashLengthsDoNotBreakTheContext) {
    Canvas canvas(20, 10);
    PGPen pen;
    // The pairs (-4, 2) and (2, NaN) are both invalid, so the stroke must fall back to a solid
    // line.
    pen.SetDashes(Doubles({-4, 2}), Doubles({2, NAN}));
    pen.SetWidth(2);
    cairo_move_to(canvas.cr(), 0, 5);
    cairo_line_to(canvas.cr(), 20, 5);
    pen.Stroke(canvas.cr(), false);
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(canvas.At(10, 5).a, 255); // no valid pair: solid
}

// The mean of the scales 1 and 4 is 2.5, so a uniform pen of width 2 is 5 pixels wide; a plain pen
// is scaled by 4 vertically and by 1 horizontally.
TEST(PGPenTest, UniformWidthFollowsTheMeanScale) {
    // Width 2 under scale (1, 4): a uniform pen is 2 x 2.5 = 5 pixels wide in both directions; a
    // plain one is 8 pixels high on a horizontal line and 2 wide on a vertical one.
    struct Case {
        bool uniform;
        int horizontalThickness, verticalThickness;
    };
    for (const Case& c : {Case{true, 5, 5}, Case{false, 8, 2}}) {
        Canvas canvas(60, 60);
        cairo_scale(canvas.cr(), 1, 4);
        PGPen pen;
        pen.SetWidth(2);
        pen.SetUniform(c.uniform);
        cairo_move_to(canvas.cr(), 5, 5);
        // User y 5 under the scale of 4 is device row 20; column 20 is scanned over rows 0 to 29
        // to measure the horizontal line's thickness.
        cairo_line_to(canvas.cr(), 55, 5); // device y = 20
        pen.Stroke(canvas.cr(), false);
        cairo_move_to(canvas.cr(), 40, 8);
        // This vertical line covers device rows 32 to 56 at x = 40; row 45 is scanned over x = 30
        // to 49.
        cairo_line_to(canvas.cr(), 40, 14); // device x = 40, y 32..56
        pen.Stroke(canvas.cr(), false);
        int column = 0, row = 0;
        for (int y = 0; y < 30; ++y)
            if (canvas.At(20, y).a > 128) ++column;
        for (int x = 30; x < 50; ++x)
            if (canvas.At(x, 45).a > 128) ++row;
        EXPECT_NEAR(column, c.horizontalThickness, 1) << c.uniform;
        EXPECT_NEAR(row, c.verticalThickness, 1) << c.uniform;
        cairo_matrix_t m;
        cairo_get_matrix(canvas.cr(), &m);
        EXPECT_EQ(m.yy, 4); // the transform survives the identity stroke
    }
}

TEST(PGPenTest, StyleNoneClearsThePathWithoutDrawing) {
    Canvas canvas(10, 10);
    PGPen pen;
    // With style none, keepPath alone decides whether the path survives, and nothing is drawn
    // either way.
    pen.SetStyle(PGPenStyleNone);
    cairo_rectangle(canvas.cr(), 1, 1, 8, 8);
    pen.Stroke(canvas.cr(), true);
    EXPECT_TRUE(cairo_has_current_point(canvas.cr()));
    pen.Stroke(canvas.cr(), false);
    EXPECT_FALSE(cairo_has_current_point(canvas.cr()));
    EXPECT_EQ(canvas.CountOpaque(0), 0);
}

TEST(PGPenTest, CopiesOwnTheirDashes) {
    PGPen a;
    a.SetDashes(Doubles({1, 2}), Doubles({3, 4}));
    // The copy keeps its own dash lists, so the SetDashes on a below leaves b with on lengths {1,
    // 2} and off lengths {3, 4}.
    PGPen b(a);
    a.SetDashes(Doubles({9}), Doubles({9}));
    ASSERT_EQ(b.GetDashOn().GetCount(), 2u);
    EXPECT_EQ(*b.GetDashOn().ElementAt(1), 2);
    EXPECT_EQ(*b.GetDashOff().ElementAt(0), 3);
}

// ---- Brushes -------------------------------------------------------------------------------------

TEST(PGBrushTest, StylesFillOrSkip) {
    struct Case {
        PGBrushStyle style;
        bool keepPath;
        int alpha;
        bool pathLeft;
    };
    // An unknown style falls back to solid; style none draws nothing; each case also checks that
    // keepPath decides whether a path is left.
    const Case cases[] = {
        {PGBrushStyleSolid, false, 255, false},
        {PGBrushStyleSolid, true, 255, true},
        {static_cast<PGBrushStyle>(42), false, 255, false}, // unknown: solid
        {PGBrushStyleNone, true, 0, true},
        {PGBrushStyleNone, false, 0, false},
        // The default hatch (diagonal cross, red on the fill colour) covers the pixel.
        {PGBrushStyleHatch, true, 255, true},
        {PGBrushStyleHatch, false, 255, false},
    };
    for (const Case& c : cases) {
        Canvas canvas(10, 10);
        PGBrush brush;
        brush.SetStyle(c.style);
        brush.SetColor(PGColor(0, 255, 0, 255));
        cairo_rectangle(canvas.cr(), 0, 0, 10, 10);
        brush.Fill(canvas.cr(), c.keepPath);
        EXPECT_EQ(canvas.At(5, 5).a, c.alpha) << c.style;
        EXPECT_EQ(cairo_has_current_point(canvas.cr()) != 0, c.pathLeft) << c.style;
        EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS) << c.style;
    }
}

TEST(PGBrushTest, HatchStyleOutOfRangeLeavesTheContextUsable) {
    Canvas canvas(10, 10);
    PGBrush brush;
    brush.SetStyle(PGBrushStyleHatch);
    // 62 is past the last hatch style; the fill may draw nothing, but the context must stay usable
    // for the solid fill that follows.
    brush.SetHatchStyle(static_cast<PGHatchStyle>(62));
    cairo_rectangle(canvas.cr(), 0, 0, 10, 10);
    brush.Fill(canvas.cr(), false);
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    PGBrush solid;
    cairo_rectangle(canvas.cr(), 0, 0, 10, 10);
    solid.Fill(canvas.cr(), false);
    EXPECT_EQ(canvas.At(3, 3).a, 255);
}

// ---- Drawing images ------------------------------------------------------------------------------

// 2 x 2 straight image: red, green / blue, white.
PGImage Quad() {
    PGImage image(2, 2, PGPixelFormatARGB);
    // ARGB bytes with alpha first: red (255, 255, 0, 0), green (255, 0, 255, 0), blue (255, 0, 0,
    // 255) and white.
    const unsigned char px[16] = {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255};
    std::memcpy(image.GetPixels(), px, 16);
    return image;
}

TEST(PGImageDrawTest, StretchCoversTheRectangle) {
    Canvas canvas(40, 40);
    PGImage quad = Quad();
    // Stretched over 20 x 20 at (10, 10) with nearest filtering, each source pixel becomes a 10 x
    // 10 block, so (12, 12) is red and (27, 27) is white.
    quad.Draw(canvas.cr(), 10, 10, 20, 20, PGImageFitStretch, PGImageFilterNearest, 255);
    EXPECT_EQ(canvas.At(12, 12).r, 255); // red quarter
    EXPECT_EQ(canvas.At(27, 12).g, 255); // green
    EXPECT_EQ(canvas.At(12, 27).b, 255); // blue
    const Canvas::Pixel white = canvas.At(27, 27);
    EXPECT_EQ(white.r + white.g + white.b, 765);
    // Columns 9 and 30 lie just outside the rectangle and stay transparent.
    EXPECT_EQ(canvas.At(9, 20).a, 0);
    EXPECT_EQ(canvas.At(30, 20).a, 0);
    // Drawing converts the image in place, leaving it premultiplied BGRA.
    EXPECT_EQ(quad.GetFormat(), PGPixelFormatBGRAPremultiplied);
}

TEST(PGImageDrawTest, CentreAndTileClipToTheRectangle) {
    {
        Canvas canvas(20, 20);
        PGImage quad = Quad();
        // Centred in 20 x 20, the 2 x 2 image covers pixels 9 and 10 in each direction: 4 opaque
        // pixels, with red at (9, 9) and white, whose blue is 255, at (10, 10).
        quad.Draw(canvas.cr(), 0, 0, 20, 20, PGImageFitCenter, PGImageFilterDefault, 255);
        EXPECT_EQ(canvas.CountOpaque(0), 4);
        EXPECT_EQ(canvas.At(9, 9).r, 255);
        EXPECT_EQ(canvas.At(10, 10).b, 255);
    }
    {
        Canvas canvas(20, 20);
        PGImage quad = Quad();
        // The 7 x 5 rectangle at (2, 2) is filled by tiles and clipped to exactly 35 pixels;
        // columns 2 and 4 both start a tile, and row 3 is the tile's blue row.
        quad.Draw(canvas.cr(), 2, 2, 7, 5, PGImageFitTile, PGImageFilterDefault, 255);
        EXPECT_EQ(canvas.CountOpaque(0), 35);
        EXPECT_EQ(canvas.At(2, 2).r, 255);
        EXPECT_EQ(canvas.At(4, 2).r, 255); // repeated every 2 pixels from the origin
        EXPECT_EQ(canvas.At(4, 3).b, 255);
    }
}

TEST(PGImageDrawTest, AlphaAndZeroSizes) {
    Canvas canvas(20, 20);
    PGImage quad = Quad();
    // This shorter overload takes only the alpha; 128 gives about half coverage away from the
    // edges.
    quad.Draw(canvas.cr(), 0, 0, 20, 20, 128);
    EXPECT_NEAR(canvas.At(7, 7).a, 128, 1); // away from the edge, which the filter fades out
    // A stretch onto nothing draws nothing and leaves the context usable.
    Canvas empty(20, 20);
    // A zero width or height draws nothing and must not put the context in an error state.
    quad.Draw(empty.cr(), 5, 5, 0, 10, 255);
    quad.Draw(empty.cr(), 5, 5, 10, 0, PGImageFitStretch, PGImageFilterBest, 255);
    EXPECT_EQ(cairo_status(empty.cr()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(empty.CountOpaque(0), 0);
    // The same context still draws afterwards: 2 x 2 stretched to 4 x 4 with nearest filtering
    // gives 16 opaque pixels.
    quad.Draw(empty.cr(), 0, 0, 4, 4, PGImageFitStretch, PGImageFilterNearest, 255);
    EXPECT_EQ(empty.CountOpaque(0), 16);
}

TEST(PGImageDrawTest, InvalidImageDrawsThePlaceholder) {
    Canvas canvas(60, 40);
    PGImage invalid;
    invalid.Draw(canvas.cr(), 10, 10, 40, 20, 255);
    // Inside, the placeholder is opaque white, so the four channels sum to 4 x 255.
    const Canvas::Pixel inside = canvas.At(30, 20);
    EXPECT_EQ(inside.r + inside.g + inside.b + inside.a, 4 * 255);
    // The top border is dashed red: 10 on, 4 off from the corner.
    const Canvas::Pixel dash = canvas.At(15, 10);
    EXPECT_EQ(dash.r, 255);
    EXPECT_EQ(dash.g, 0);
    // x = 22 lies 12 pixels from the corner, inside the first 4-pixel gap after the 10-pixel dash,
    // so the border's half above y = 10 is clear there.
    const Canvas::Pixel gap = canvas.At(22, 9);
    EXPECT_EQ(gap.a, 0);
    EXPECT_EQ(canvas.At(5, 5).a, 0);
    // Drawing the placeholder must leave no dash state on the context.
    EXPECT_EQ(cairo_get_dash_count(canvas.cr()), 0);
}

} // namespace
