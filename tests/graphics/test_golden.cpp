// A few renders compared with golden images (see golden/README.md).
#include <gtest/gtest.h>

#include "graphics/pgdraw.h"
#include "graphics/pgpath.h"
#include "graphics/pgtext.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

// Builds a PArray from a braced list so dash lengths can be written inline; values are appended in
// the order given.
PArray<double> Doubles(std::initializer_list<double> values) {
    PArray<double> a;
    for (double v : values)
        a.Append(v);
    return a;
}

// Uses a fresh PGText for each label so no font, alignment or colour carries over between calls;
// only the first size argument is set, and the other two are passed as 0.
void DrawLabel(cairo_t* cr, const PWChar* face, bool bold, bool italic, const PWChar* label, double x,
               double y, double size, PGColor fill) {
    PGText text;
    text.GetFont().SetFaceName(face);
    text.GetFont().SetBold(bold);
    text.GetFont().SetItalic(italic);
    text.GetFont().SetSize(size, 0, 0);
    text.SetHAlign(PGAlignLeft);
    text.SetVAlign(PGAlignTop);
    text.SetPosition(x, y);
    text.SetText(label);
    text.GetBrush().SetColor(fill);
    text.Draw(cr);
}

TEST(GoldenTest, Text) {
    // The text render runs inside RunOnFontThread, unlike the shapes test below, which draws on
    // the calling thread.
    RunOnFontThread([] {
        Canvas canvas(320, 200);
        cairo_t* cr = canvas.cr();
        // Paints the whole canvas white so every label in the golden image sits on an opaque
        // background.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Each face appears twice, once plain and once with bold and/or italic set, so a change in
        // style selection shows up next to the plain form.
        DrawLabel(cr, u"Default Internal", false, false, u"Default Internal", 8, 6, 22, PGColor(0, 0, 0));
        DrawLabel(cr, u"Default Internal", true, true, u"Bold, slanted", 8, 34, 22, PGColor(0, 0, 160));
        DrawLabel(cr, u"Bitstream Vera Sans", false, false, u"Bitstream Vera", 170, 6, 18,
                  PGColor(0, 100, 0));
        DrawLabel(cr, u"Bitstream Vera Sans", true, false, u"Vera Bold", 170, 34, 18, PGColor(0, 100, 0));
        DrawLabel(cr, u"LCD", false, false, u"12:34", 8, 66, 26, PGColor(160, 0, 0));
        DrawLabel(cr, u"LCD", true, true, u"12:34", 96, 66, 26, PGColor(160, 0, 0));
        DrawLabel(cr, u"LCD (Alternate)", true, false, u"OK 88", 214, 66, 22, PGColor(160, 0, 0));
        // A centred, outlined two-line label fitted into a box, as the buttons draw theirs.
        cairo_rectangle(cr, 20.5, 110.5, 280, 80);
        // The half-pixel origin of the rectangle above puts the one-pixel grey line on pixel
        // centres, so it stays one pixel wide instead of smearing over two.
        cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        PGText label;
        // (160, 150) is the middle of the box: 20.5 + 280 / 2 = 160.5 and 110.5 + 80 / 2 = 150.5.
        label.SetPosition(160, 150);
        label.SetText(u"Connect to\nthe device");
        label.GetFont().SetFitMode(PGFontFitToBox);
        // The second size argument is 238, which is 85 % of the box's 280-pixel width, given
        // together with PGFontFitToBox.
        label.GetFont().SetSize(40, 280 * 0.85, 0);
        label.GetBrush().SetColor(PGColor(255, 255, 255));
        // A solid one-pixel grey pen outlines the white glyphs so they stay visible on the white
        // canvas.
        label.GetPen().SetStyle(PGPenStyleSolid);
        label.GetPen().SetWidth(1.0);
        label.GetPen().SetColor(PGColor(110, 110, 110));
        label.Draw(cr);
        // Rotated text about its anchor.
        PGText rotated;
        rotated.SetPosition(300, 100);
        // Turns the label a quarter turn about its anchor at (300, 100), near the right edge, so
        // the text runs vertically.
        rotated.SetRotation(-90);
        rotated.SetText(u"rotated");
        rotated.GetFont().SetSize(12, 0, 0);
        rotated.Draw(cr);
        // Checks the cairo status before the image comparison, so a failed draw is reported as
        // such and not only as a pixel mismatch.
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        ExpectMatchesGolden("text", canvas.image());
    });
}

TEST(GoldenTest, ShapesPensAndImages) {
    // No background is painted here, so every pixel that is not drawn keeps the canvas's initial
    // contents.
    Canvas canvas(320, 200);
    cairo_t* cr = canvas.cr();
    // Rounded rectangles with different corner masks, filled and outlined.
    PGBrush fill;
    fill.SetColor(PGColor(40, 120, 200));
    PGPen outline;
    outline.SetWidth(2);
    // Bit patterns for the corners: 15 sets all four low bits, 1 | 8 is 9, 2 | 4 is 6, and 0 sets
    // none.
    const unsigned masks[] = {15, 1 | 8, 2 | 4, 0};
    for (int i = 0; i < 4; ++i) {
        // The rectangles start at x = 10, 85, 160 and 235, each 65 wide with radius 12, which
        // leaves 10-pixel gaps between them.
        PGPathRoundedRect(cr, 10 + i * 75, 10, 65, 40, 12, false, masks[i]);
        // Filling with the path kept lets the outline stroke the same path; stroking with false
        // then consumes it, so the next rectangle starts on an empty path.
        fill.Fill(cr, true);
        outline.Stroke(cr, false);
    }
    // Elliptical arcs: a rotated ellipse made of two large arcs, dashed.
    cairo_move_to(cr, 40, 110);
    PGPathEllipticalArc(cr, 30, 15, 30, true, true, 100, 110);
    // The second arc ends at the first arc's start (40, 110), so the two arcs together close the
    // shape.
    PGPathEllipticalArc(cr, 30, 15, 30, true, true, 40, 110);
    PGPen dashed;
    dashed.SetWidth(3);
    dashed.SetColor(PGColor(200, 40, 40));
    dashed.SetLineCap(CAIRO_LINE_CAP_ROUND);
    // The on list {8, 0} and the off list {4, 3} form the pairs (8, 4) and (0, 3); the pen tests
    // show that a pair with a zero length is dropped, so this strokes 8 on and 4 off.
    dashed.SetDashes(Doubles({8, 0}), Doubles({4, 3}));
    dashed.Stroke(cr, false);
    // A uniform pen under a squashing transform keeps its round width.
    cairo_save(cr);
    // The save and restore around this block keep the 4 x 1 scale away from the image draws that
    // follow.
    cairo_translate(cr, 130, 70);
    cairo_scale(cr, 4, 1);
    // Under the scale the 20 x 60 rectangle covers 80 x 60 device pixels, starting at (130, 70).
    cairo_rectangle(cr, 0, 0, 20, 60);
    PGPen uniform;
    uniform.SetWidth(1.5);
    uniform.SetColor(PGColor(0, 140, 0));
    uniform.Stroke(cr, false);
    cairo_restore(cr);
    // Images: stretched, centred, tiled, and the placeholder of an invalid one.
    PGImage checker(4, 4, PGPixelFormatARGB);
    // Walks the 4 x 4 image in row order: i % 4 is the column and i / 4 the row, and a pixel is
    // dark when their sum is odd, which gives a checkerboard.
    for (int i = 0; i < 16; ++i) {
        unsigned char* p = checker.GetPixels() + i * 4;
        const bool dark = ((i % 4) + (i / 4)) % 2 != 0;
        // In ARGB byte 0 is alpha (see the conversion table in the image tests), so every pixel is
        // opaque; dark pixels are (30, 30, 90) and light ones (250, 200, 40).
        p[0] = 255;
        p[1] = dark ? 30 : 250;
        p[2] = dark ? 30 : 200;
        p[3] = dark ? 90 : 40;
    }
    checker.Draw(cr, 230, 70, 40, 40, PGImageFitStretch, PGImageFilterNearest, 255);
    // The tiled copy is drawn at alpha 160, so it is the only translucent one of the three.
    checker.Draw(cr, 275, 70, 40, 40, PGImageFitTile, PGImageFilterDefault, 160);
    checker.Draw(cr, 230, 115, 40, 20, PGImageFitCenter, PGImageFilterDefault, 255);
    PGImage invalid;
    // A default-constructed image has no pixels, so this draws the placeholder; it uses the
    // shorter overload that takes only the alpha.
    invalid.Draw(cr, 20, 150, 280, 40, 255);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    ExpectMatchesGolden("shapes", canvas.image());
}

} // namespace
