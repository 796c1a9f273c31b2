/*
 * Tests PGFont and PGText. It covers how the font matrix follows from size, width, ratio, fit mode
 * and synthesised styles, and when a realised scaled font is kept or the font turns dirty. It
 * checks how MeasureText and TextPath size and place multi-line blocks. For drawing, it checks
 * that PGText reuses cached scaled fonts, renders reproducible bytes and leaves the cairo context
 * usable on bad input. Results are read from the font matrix, scaled-font pointer identity, device
 * path extents, canvas pixels and font-cache reference counts.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "graphics/pgfontcache.h"
#include "graphics/pgtext.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

cairo_matrix_t Identity() {
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    return m;
}

// This reads the extents of the realised scaled font, so it is called only after MeasureText has
// realised the font. The measuring test uses this value as the height of one line.
double FontHeight(PGFont& font) {
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(font.GetScaledFont(), &fe);
    return fe.height;
}

// The ink box of the context's current path, in device space.
struct Box {
    double x1, y1, x2, y2;
};
Box PathBox(cairo_t* cr) {
    Box b;
    cairo_save(cr);
    // cairo_path_extents reports in user space, so the identity matrix makes the box device
    // coordinates. The restore brings back the caller's transform.
    cairo_identity_matrix(cr);
    cairo_path_extents(cr, &b.x1, &b.y1, &b.x2, &b.y2);
    cairo_restore(cr);
    return b;
}

TEST(PGFontTest, ScalesFromSizeWidthAndRatio) {
    struct Case {
        double size, width, ratio;
        PGFontFitMode fit;
        double xx, yy;
    };
    // Taking the rows in order: width 7 gives xx 7. Width 0 gives 0.9 × 10 = 9, or the ratio 0.5 ×
    // 10 = 5. Size 0 becomes 0.5 with xx 0.45. In fit mode xx is 0.9 × size, or ratio × size when
    // a ratio is given, whatever the width.
    const Case cases[] = {
        {10, 7, 0, PGFontFitNone, 7, 10},     {10, 0, 0, PGFontFitNone, 9, 10}, // width 0: 0.9 x size
        {10, 0, 0.5, PGFontFitNone, 5, 10},                                     // width 0: ratio x size
        {0, 0, 0, PGFontFitNone, 0.45, 0.5},                                    // size 0 realises as 0.5
        {10, 100, 0, PGFontFitToBox, 9, 10}, // fit mode: the width only sets the box
        {10, 100, 2, PGFontFitToBox, 20, 10},
    };
    Canvas canvas(4, 4);
    for (const Case& c : cases) {
        PGFont font;
        font.SetSize(c.size, c.width, c.ratio);
        font.SetFitMode(c.fit);
        font.Realize(canvas.cr(), Identity());
        ASSERT_NE(font.GetScaledFont(), nullptr);
        EXPECT_FALSE(font.IsDirty());
        EXPECT_DOUBLE_EQ(font.GetFontMatrix().xx, c.xx) << c.size << " " << c.width;
        EXPECT_DOUBLE_EQ(font.GetFontMatrix().yy, c.yy) << c.size << " " << c.width;
        // No style is requested here, so no shear is expected.
        EXPECT_EQ(font.GetFontMatrix().xy, 0);
    }
}

TEST(PGFontTest, MissingStylesAreSynthesisedInTheFontMatrix) {
    RunOnFontThread([] {
        Canvas canvas(4, 4);
        PGFont lcd;
        lcd.SetFaceName(u"LCD");
        lcd.SetSize(10, 10, 0);
        lcd.SetBold(true);
        lcd.SetItalic(true);
        lcd.Realize(canvas.cr(), Identity());
        const cairo_matrix_t& m = lcd.GetFontMatrix();
        // The LCD face has neither bold nor italic. By the expected numbers, bold scales size 10
        // to 12 on both axes and italic adds a shear of -0.266666 times that size in xy.
        EXPECT_DOUBLE_EQ(m.xx, 12);
        EXPECT_DOUBLE_EQ(m.yy, 12);
        EXPECT_DOUBLE_EQ(m.xy, 12 * -0.266666);
        EXPECT_EQ(m.yx, 0);
        // A family with a bold face synthesises nothing for bold.
        PGFont vera;
        vera.SetFaceName(u"Bitstream Vera Sans");
        vera.SetSize(10, 10, 0);
        vera.SetBold(true);
        vera.Realize(canvas.cr(), Identity());
        EXPECT_DOUBLE_EQ(vera.GetFontMatrix().xx, 10);
        EXPECT_EQ(vera.GetFontMatrix().xy, 0);
    });
}

// Size and width changes of at most two units in the last place count as no change. The stored
// size stays 12.5, and the same scaled-font pointer comes back.
TEST(PGFontTest, SetSizeWithinTwoUnitsInTheLastPlaceKeepsTheFontRealised) {
    Canvas canvas(4, 4);
    PGFont font;
    font.SetSize(12.5, 3.0, 0.0);
    font.EnsureRealized(canvas.cr(), Identity());
    cairo_scaled_font_t* realised = font.GetScaledFont();
    ASSERT_NE(realised, nullptr);
    const double twoUp = std::nextafter(std::nextafter(12.5, 20.0), 20.0);
    font.SetSize(twoUp, std::nextafter(3.0, 0.0), 0.0);
    EXPECT_FALSE(font.IsDirty());
    EXPECT_EQ(font.GetSize(), 12.5);
    font.EnsureRealized(canvas.cr(), Identity());
    EXPECT_EQ(font.GetScaledFont(), realised);
    // A transform within the tolerance, and any translation, keep it too.
    cairo_matrix_t moved = Identity();
    // A transform one ulp off, together with a translation of 40, still reuses the scaled font.
    moved.xx = std::nextafter(1.0, 2.0);
    moved.x0 = 40;
    font.EnsureRealized(canvas.cr(), moved);
    EXPECT_EQ(font.GetScaledFont(), realised);
    // Three units are a change.
    font.SetSize(std::nextafter(twoUp, 20.0), 3.0, 0.0);
    EXPECT_TRUE(font.IsDirty());
    font.EnsureRealized(canvas.cr(), Identity());
    EXPECT_FALSE(font.IsDirty());
    // Unchanged bold and fit mode do not dirty the font; changed ones do.
    font.SetBold(false);
    font.SetFitMode(PGFontFitNone);
    EXPECT_FALSE(font.IsDirty());
    font.SetFitMode(PGFontFitToBox);
    EXPECT_TRUE(font.IsDirty());
}

TEST(PGFontTest, MeasuresLinesLikeTheBlockIsDrawn) {
    Canvas canvas(4, 4);
    PGFont font;
    font.SetSize(20, 0, 0);
    const PGTextExtent one = font.MeasureText(canvas.cr(), Identity(), u"a");
    const double h = FontHeight(font);
    EXPECT_GT(h, 0);
    // One line is exactly the font's extents height. "a\n\nb" counts its empty middle line, giving
    // 3h.
    EXPECT_DOUBLE_EQ(one.height, h);
    const PGTextExtent three = font.MeasureText(canvas.cr(), Identity(), u"a\n\nb");
    EXPECT_DOUBLE_EQ(three.height, 3 * h);
    const PGTextExtent trailing = font.MeasureText(canvas.cr(), Identity(), u"Wide line\n");
    const PGTextExtent plain = font.MeasureText(canvas.cr(), Identity(), u"Wide line");
    // A trailing newline adds no line and no width.
    EXPECT_DOUBLE_EQ(trailing.height, plain.height);
    EXPECT_DOUBLE_EQ(trailing.width, plain.width);
    const PGTextExtent mixed = font.MeasureText(canvas.cr(), Identity(), u"ab\nWide line\nc");
    // The block width is the width of its widest line.
    EXPECT_DOUBLE_EQ(mixed.width, plain.width);
    const PGTextExtent empty = font.MeasureText(canvas.cr(), Identity(), u"");
    EXPECT_EQ(empty.height, 0);
    // Under a transform the block is measured in user units all the same.
    cairo_matrix_t scaled;
    cairo_matrix_init_scale(&scaled, 3, 3);
    // The 3x transform changes device pixels but not the measured user-space width, within 1e-6.
    EXPECT_NEAR(font.MeasureText(canvas.cr(), scaled, u"Wide line").width, plain.width, 1e-6);
}

TEST(PGFontTest, FitToBoxScalesTheWholeBlockUniformly) {
    Canvas canvas(400, 100);
    PGFont font;
    font.SetSize(20, 0, 0);
    font.SetFitMode(PGFontFitToBox);
    const PWideString text(u"Fit this text");
    // In fit mode, size 20 with width 0 measures the block's natural extent. It must be over 40
    // wide so that halving the box is a real change.
    const PGTextExtent block = font.MeasureText(canvas.cr(), Identity(), text);
    ASSERT_GT(block.width, 40);
    // Natural size.
    font.SetFitMode(PGFontFitNone);
    font.SetSize(20, 0, 0);
    font.TextPath(canvas.cr(), Identity(), text, PGAlignLeft, PGAlignTop);
    const Box natural = PathBox(canvas.cr());
    // Box half as wide as the block, height ample: the block is scaled by 0.5.
    font.SetFitMode(PGFontFitToBox);
    // In fit mode the width sets the box width. With half the block width the fit factor is 0.5 on
    // both axes, so the block keeps its proportions.
    font.SetSize(20, block.width / 2, 0);
    font.TextPath(canvas.cr(), Identity(), text, PGAlignLeft, PGAlignTop);
    const Box fitted = PathBox(canvas.cr());
    EXPECT_NEAR((fitted.x2 - fitted.x1) / (natural.x2 - natural.x1), 0.5, 1e-3);
    EXPECT_NEAR((fitted.y2 - fitted.y1) / (natural.y2 - natural.y1), 0.5, 1e-3);
    // Box wide but low: the height decides.
    font.SetSize(10, block.width * 4, 0);
    font.TextPath(canvas.cr(), Identity(), text, PGAlignLeft, PGAlignTop);
    const Box low = PathBox(canvas.cr());
    EXPECT_NEAR((low.y2 - low.y1) / (natural.y2 - natural.y1), 10 / block.height, 1e-3);
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
}

TEST(PGFontTest, AlignmentPlacesTheBlockAroundTheAnchor) {
    Canvas canvas(400, 200);
    PGFont font;
    font.SetSize(30, 0, 0);
    const PWideString text(u"Hxy\nHH");
    const PGTextExtent block = font.MeasureText(canvas.cr(), Identity(), text);
    // The anchor is device (200, 100). The Box edges are then compared against that point offset
    // by the block size for each alignment.
    cairo_translate(canvas.cr(), 200, 100);
    struct Case {
        PGAlign h, v;
    };
    const Case cases[] = {{PGAlignLeft, PGAlignTop},
                          {PGAlignRight, PGAlignBottom},
                          {PGAlignCenter, PGAlignCenter},
                          {PGAlignCenter, PGAlignTop},
                          {PGAlignLeft, PGAlignBottom}};
    for (const Case& c : cases) {
        font.TextPath(canvas.cr(), Identity(), text, c.h, c.v);
        const Box b = PathBox(canvas.cr());
        // Ink stays inside the block, which sits left of, right of or around the anchor.
        const double left = c.h == PGAlignLeft    ? 200
                            : c.h == PGAlignRight ? 200 - block.width
                                                  : 200 - block.width / 2;
        const double top = c.v == PGAlignTop      ? 100
                           : c.v == PGAlignBottom ? 100 - block.height
                                                  : 100 - block.height / 2;
        // The slack of 2 horizontally and 1 vertically allows for glyph side bearings, because ink
        // need not fill the block to its edges.
        EXPECT_GE(b.x1, left - 2) << c.h << c.v;
        EXPECT_LE(b.x2, left + block.width + 2) << c.h << c.v;
        EXPECT_GE(b.y1, top - 1) << c.h << c.v;
        EXPECT_LE(b.y2, top + block.height + 1) << c.h << c.v;
        if (c.h == PGAlignCenter) {
            EXPECT_NEAR((b.x1 + b.x2) / 2, 200, 2) << c.v;
        } else if (c.h == PGAlignRight) {
            EXPECT_NEAR(b.x2, 200, 2);
        } else {
            // A left-aligned block starts its ink up to 3 from the anchor.
            EXPECT_NEAR(b.x1, 200, 3);
        }
    }
}

TEST(PGTextTest, MovingReusesTheScaledFontAndRotatingRebuildsIt) {
    Canvas canvas(200, 100);
    PGText text;
    text.SetText(u"Row");
    text.GetFont().SetSize(20, 0, 0);
    text.SetPosition(50, 50);
    text.Draw(canvas.cr());
    cairo_scaled_font_t* first = text.GetFont().GetScaledFont();
    ASSERT_NE(first, nullptr);
    text.SetPosition(120, 60);
    text.Draw(canvas.cr());
    // A move changes only the translation, which is within the font's reuse rule, so the same
    // scaled font is kept.
    EXPECT_EQ(text.GetFont().GetScaledFont(), first);
    text.SetRotation(30);
    text.Draw(canvas.cr());
    cairo_scaled_font_t* rotated = text.GetFont().GetScaledFont();
    ASSERT_NE(rotated, nullptr);
    // Rotating changes the linear part, so a new scaled font is built. Its ctm carries sin 30° =
    // 0.5 in yx.
    EXPECT_NE(rotated, first);
    cairo_matrix_t ctm;
    cairo_scaled_font_get_ctm(rotated, &ctm);
    EXPECT_NEAR(ctm.yx, std::sin(30 * 3.14159265358979323846 / 180), 1e-12);
}

TEST(PGTextTest, DrawingTwiceGivesTheSameBytes) {
    auto render = [] {
        Canvas canvas(160, 60);
        PGText text;
        text.SetText(u"Same\nbytes");
        text.SetPosition(80, 30);
        text.GetFont().SetSize(18, 0, 0);
        text.GetPen().SetStyle(PGPenStyleSolid);
        text.GetPen().SetWidth(1.0);
        text.GetPen().SetColor(PGColor(200, 0, 0, 255));
        text.Draw(canvas.cr());
        std::vector<unsigned char> once = canvas.Bytes();
        // The pixels are cleared outside cairo, so the surface is marked dirty before redrawing.
        // Otherwise cairo may keep stale cached data.
        std::memset(canvas.image().GetPixels(), 0, canvas.image().GetByteCount());
        cairo_surface_mark_dirty(cairo_get_target(canvas.cr()));
        text.Draw(canvas.cr()); // from the cached scaled font
        EXPECT_EQ(once, canvas.Bytes());
        return once;
    };
    std::vector<unsigned char> here = render();
    std::vector<unsigned char> there;
    // The same render on the font thread must give byte-identical output.
    RunOnFontThread([&] { there = render(); }); // another FreeType library, same pixels
    EXPECT_EQ(here, there);
}

TEST(PGTextTest, UnusableFontDrawsNothingAndKeepsTheContext) {
    Canvas canvas(60, 40);
    // If Draw filled the context's current path, the whole 60 by 40 canvas would turn opaque.
    cairo_rectangle(canvas.cr(), 0, 0, 60, 40); // an earlier path must not be filled in its place
    PGText text;
    // A NaN size leaves no scaled font, draws nothing and leaves the context status at success.
    text.GetFont().SetSize(NAN, 0, 0);
    text.Draw(canvas.cr());
    EXPECT_EQ(text.GetFont().GetScaledFont(), nullptr);
    EXPECT_EQ(canvas.CountOpaque(0), 0);
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    PGFont font;
    EXPECT_GT(font.MeasureText(canvas.cr(), Identity(), u"x").width, 0); // realises fine
    font.SetSize(NAN, 1, 0);
    // An unrealisable font measures as zero by zero rather than failing.
    const PGTextExtent none = font.MeasureText(canvas.cr(), Identity(), u"x");
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    // A fit box of no size cannot scale the block.
    PGText fit;
    fit.GetFont().SetFitMode(PGFontFitToBox);
    // Size 0 with width 0 gives a zero-sized box.
    fit.GetFont().SetSize(0, 0, 0);
    fit.Draw(canvas.cr());
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(canvas.CountOpaque(0), 0);
}

TEST(PGTextTest, LoneSurrogatesDoNotBreakTheContext) {
    Canvas canvas(80, 40);
    PGText text;
    // The array holds a lone high surrogate, a lone low surrogate and then a well-formed high-low
    // pair. The A and B must still draw, so some pixels turn opaque.
    const PWChar broken[] = {u'A', 0xD800, u'B', 0xDC00, 0xD83D, 0xDE00, 0};
    text.SetText(broken);
    text.GetFont().SetSize(16, 0, 0);
    text.SetPosition(40, 20);
    text.Draw(canvas.cr());
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    EXPECT_GT(canvas.CountOpaque(), 0);
}

TEST(PGFontTest, CopiesTakeSettingsAndRealiseOnTheirOwn) {
    Canvas canvas(4, 4);
    PGFont a;
    a.SetSize(15, 0, 0);
    a.SetBold(true);
    a.EnsureRealized(canvas.cr(), Identity());
    // This is the cache entry behind a's realised bold face. Its current reference count is the
    // baseline.
    PGFontCacheEntry* entry = PGFontCacheFindEntry(u"FreeTypeCairo: Arial Bold");
    ASSERT_NE(entry, nullptr);
    const int32_t count = entry->refCount;
    {
        PGFont b(a);
        // A copy takes the settings but not the realised state. It has to realise again, which
        // adds its own cache reference.
        EXPECT_TRUE(b.IsDirty());
        EXPECT_EQ(b.GetScaledFont(), nullptr);
        EXPECT_EQ(b.GetSize(), 15);
        EXPECT_TRUE(b.IsBold());
        b.EnsureRealized(canvas.cr(), Identity());
        EXPECT_EQ(entry->refCount, count + 1);
        PGFont c;
        c = b;
        // Assignment does not carry the face across either.
        EXPECT_EQ(c.GetFontFace(), nullptr);
    }
    // Leaving the scope destroys b and c, which returns the count to its baseline.
    EXPECT_EQ(entry->refCount, count);
}

} // namespace
