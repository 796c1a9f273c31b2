// Button images: geometry and layer tables, what each flag changes, pixel validity, the label's
// placement, colour probes and golden renders (tests/graphics/golden/button_*.png; rewrite them only
// on purpose with ORVANE_UPDATE_GOLDEN=1 test_buttons --gtest_filter='ButtonGoldenTest.*').
#include <gtest/gtest.h>

#include <cairo.h>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/pgbutton.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

// Premultiplied B,G,R,A of one pixel.
struct Px {
    int b, g, r, a;
};

Px At(const PGImage& image, int x, int y) {
    const unsigned char* p = image.GetPixels() + (static_cast<size_t>(y) * image.GetWidth() + x) * 4;
    return Px{p[0], p[1], p[2], p[3]};
}

std::vector<unsigned char> Bytes(const PGImage& image) {
    return std::vector<unsigned char>(image.GetPixels(), image.GetPixels() + image.GetByteCount());
}

PGImage Render(int width, int height, const PWideString& label, unsigned flags, int style) {
    PGImage image;
    PGRenderButtonImage(width, height, label, image, flags, style);
    return image;
}

// The box of pixels whose alpha is above zero; empty (x1 < x0) when there are none.
struct Box {
    int x0, y0, x1, y1;
};

Box InkBox(const PGImage& image) {
    Box box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (At(image, x, y).a > 0) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
    return box;
}

const unsigned kAllFlags[] = {0,
                              PGButtonPressed,
                              PGButtonTextOutline,
                              PGButtonFlat,
                              PGButtonPressed | PGButtonFlat | PGButtonTextOutline,
                              PGButtonNoBackground};

} // namespace

// ---- Geometry and layers ------------------------------------------------------------------------------

TEST(ButtonGeometryTest, InnerBoxUnitAndLabelBox) {
    struct Case {
        int width, height, style;
        unsigned innerWidth, innerHeight, unit, half;
        double labelSize, labelWidth;
    };
    const Case cases[] = {
        // 38 x 0.1 = 3.8 truncates to 3, raised to the minimum 4.
        {100, 50, 1, 88, 38, 4, 2, 19, 74.8},
        {300, 62, 6, 288, 50, 3, 1, 25, 244.8},
        {300, 70, 6, 288, 58, 3, 1, 29, 244.8}, // 3.48
        {300, 50, 6, 288, 38, 2, 1, 19, 244.8}, // 2.28
        {100, 50, 2, 88, 38, 2, 1, 19, 74.8},   // 1.33 -> minimum 2
        {100, 50, 3, 88, 38, 6, 3, 19, 74.8},   // 3.42 -> minimum 6
        {100, 50, 4, 88, 38, 2, 1, 19, 74.8},
        {100, 50, 5, 88, 38, 1, 0, 19, 74.8}, // 0.76 -> minimum 1
        {212, 212, 2, 200, 200, 7, 3, 100, 170},
        {212, 412, 3, 200, 400, 36, 18, 200, 170},
        {12, 12, 1, 0, 0, 4, 2, 0, 0},
        {5, -3, 6, 0, 0, 2, 1, 0, 0},         // below the margins: an empty inner box, never a wrapped size
        {100, 50, 0, 88, 38, 4, 2, 19, 74.8}, // other styles measure as style 1
        {100, 50, 7, 88, 38, 4, 2, 19, 74.8},
        {100, 50, -1, 88, 38, 4, 2, 19, 74.8},
    };
    for (const Case& c : cases) {
        const PGButtonGeometry g = PGButtonGetGeometry(c.width, c.height, c.style);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " style " << c.style);
        EXPECT_EQ(g.innerWidth, c.innerWidth);
        EXPECT_EQ(g.innerHeight, c.innerHeight);
        EXPECT_EQ(g.unit, c.unit);
        EXPECT_EQ(g.half, c.half);
        EXPECT_DOUBLE_EQ(g.labelSize, c.labelSize);
        EXPECT_DOUBLE_EQ(g.labelWidth, c.labelWidth);
        EXPECT_DOUBLE_EQ(g.labelX, c.innerWidth * 0.5 + 6);
        EXPECT_DOUBLE_EQ(g.labelY, c.innerHeight * 0.5 + 6);
    }
}

TEST(ButtonGeometryTest, BlueGlassLayersAt300x62) {
    // u = 3, h = 1, t = 3 + 6 / 3 = 5.
    const PGButtonGeometry g = PGButtonGetGeometry(300, 62, PGButtonStyleBlueGlass);
    const std::vector<PGButtonLayer> layers = PGButtonGetLayers(PGButtonStyleBlueGlass, g, 0);
    ASSERT_EQ(layers.size(), 5u);
    struct Expected {
        double x, y, w, h, radius, x0, y0, x1, y1;
        size_t stops;
    };
    const Expected expected[5] = {
        {6, 6, 288, 50, 3, 6, 6, 6, 56, 3},     {9, 9, 282, 44, 1, 6, 6, 6, 56, 3},
        {11, 11, 278, 40, 1, 6, 12, 6, 46, 3},  // its gradient ends at ih - 4
        {12, 12, 276, 38, 1, 15, 6, 276, 6, 4}, // horizontal, x 15 to iw - 12
        {11, 11, 278, 40, 1, 6, 11, 6, 46, 4},
    };
    for (int i = 0; i < 5; ++i) {
        const PGButtonLayer& l = layers[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(testing::Message() << "layer " << i + 1);
        EXPECT_EQ(l.x, e.x);
        EXPECT_EQ(l.y, e.y);
        EXPECT_EQ(l.w, e.w);
        EXPECT_EQ(l.h, e.h);
        EXPECT_EQ(l.radius, e.radius);
        EXPECT_FALSE(l.border);
        ASSERT_TRUE(l.fill.gradient);
        EXPECT_EQ(l.fill.x0, e.x0);
        EXPECT_EQ(l.fill.y0, e.y0);
        EXPECT_EQ(l.fill.x1, e.x1);
        EXPECT_EQ(l.fill.y1, e.y1);
        EXPECT_EQ(l.fill.stops.size(), e.stops);
    }
    // The glass: every stop at alpha 92/255, and two stops at 0.5 in the order given (a hard edge).
    const std::vector<PGButtonStop>& glass = layers[4].fill.stops;
    for (const PGButtonStop& s : glass)
        EXPECT_DOUBLE_EQ(s.alpha, 92.0 / 255.0);
    EXPECT_EQ(glass[1].offset, 0.5);
    EXPECT_EQ(glass[1].b, 160);
    EXPECT_EQ(glass[2].offset, 0.5);
    EXPECT_EQ(glass[2].b, 74);
    EXPECT_EQ(layers[3].fill.stops[1].offset, 0.4);
    EXPECT_EQ(layers[3].fill.stops[2].g, 124);

    // Flat: one plain blue in layer 3, layers 4 and 5 left out.
    const std::vector<PGButtonLayer> flat = PGButtonGetLayers(PGButtonStyleBlueGlass, g, PGButtonFlat);
    ASSERT_EQ(flat.size(), 3u);
    ASSERT_EQ(flat[2].fill.stops.size(), 2u);
    for (const PGButtonStop& s : flat[2].fill.stops) {
        EXPECT_EQ(s.r, 2);
        EXPECT_EQ(s.g, 110);
        EXPECT_EQ(s.b, 180);
    }
}

TEST(ButtonGeometryTest, OtherStylesLayerTables) {
    const PGButtonGeometry g = PGButtonGetGeometry(100, 50, PGButtonStyleGrey);
    const std::vector<PGButtonLayer> grey = PGButtonGetLayers(PGButtonStyleGrey, g, 0);
    ASSERT_EQ(grey.size(), 1u);
    EXPECT_EQ(grey[0].radius, 4);
    EXPECT_TRUE(grey[0].border);
    EXPECT_EQ(grey[0].lineWidth, 3.0);
    EXPECT_DOUBLE_EQ(grey[0].stroke.x0, 6 + 88.0 / 3);
    EXPECT_DOUBLE_EQ(grey[0].stroke.x1, 6 + 0.4 * 88);
    EXPECT_EQ(grey[0].stroke.stops[0].r, 245);
    EXPECT_EQ(PGButtonGetLayers(PGButtonStyleGrey, g, PGButtonPressed)[0].stroke.stops[0].r, 226);
    const std::vector<PGButtonLayer> greyFlat =
        PGButtonGetLayers(PGButtonStyleGrey, g, PGButtonFlat | PGButtonPressed);
    EXPECT_FALSE(greyFlat[0].fill.gradient);
    EXPECT_EQ(greyFlat[0].fill.stops[0].r, 55);
    EXPECT_EQ(greyFlat[0].stroke.stops[0].r, 55);

    // Dark glass at 100 x 50: u = 2, h = 1; the gradient end points as the table gives them.
    const PGButtonGeometry d = PGButtonGetGeometry(100, 50, PGButtonStyleDarkGlass);
    const std::vector<PGButtonLayer> dark = PGButtonGetLayers(PGButtonStyleDarkGlass, d, 0);
    ASSERT_EQ(dark.size(), 4u);
    const double radii[4] = {6, 4, 3, 2};
    const double insets[4] = {0, 1, 3, 4};
    const double y1s[4] = {44, 42, 38, 36};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dark[i].radius, radii[i]) << i;
        EXPECT_EQ(dark[i].x, 6 + insets[i]) << i;
        EXPECT_EQ(dark[i].w, 88 - 2 * insets[i]) << i;
        EXPECT_EQ(dark[i].fill.y0, 6 + insets[i]) << i;
        EXPECT_EQ(dark[i].fill.y1, y1s[i]) << i;
    }

    // Panel: square corners; the translucent overlay flips when pressed.
    const PGButtonGeometry p = PGButtonGetGeometry(100, 50, PGButtonStylePanel);
    const std::vector<PGButtonLayer> panel = PGButtonGetLayers(PGButtonStylePanel, p, 0);
    ASSERT_EQ(panel.size(), 4u);
    for (const PGButtonLayer& l : panel)
        EXPECT_EQ(l.radius, 0);
    EXPECT_EQ(panel[3].fill.stops[3].alpha, 0.4);
    EXPECT_EQ(PGButtonGetLayers(PGButtonStylePanel, p, PGButtonPressed)[3].fill.stops[3].alpha, 0);

    // Silver: the inner face turns amber when pressed.
    const PGButtonGeometry s = PGButtonGetGeometry(100, 50, PGButtonStyleSilver);
    const std::vector<PGButtonLayer> silver = PGButtonGetLayers(PGButtonStyleSilver, s, PGButtonPressed);
    ASSERT_EQ(silver.size(), 2u);
    EXPECT_EQ(silver[1].x, 8);
    EXPECT_EQ(silver[1].w, 84);
    EXPECT_EQ(silver[1].radius, 4);
    EXPECT_EQ(silver[1].fill.stops.size(), 4u);
    EXPECT_EQ(silver[1].fill.stops[1].r, 232);
}

TEST(ButtonGeometryTest, LabelColours) {
    const PGColor white(255, 255, 255), grey110(110, 110, 110), black(0, 0, 0), grey32(32, 32, 32);
    struct Case {
        int style;
        unsigned flags;
        PGColor outline, fill;
    };
    const Case cases[] = {
        {1, 0, grey110, white},
        {1, PGButtonPressed, white, grey110},
        {2, PGButtonPressed, white, grey110},
        {4, 0, grey110, white},
        {6, PGButtonPressed, white, grey110},
        {3, 0, grey110, black},
        {3, PGButtonPressed, grey110, black},
        {5, 0, grey110, grey32},
        {5, PGButtonPressed, white, grey110},
        {9, 0, grey110, white},
    };
    for (const Case& c : cases) {
        const PGButtonLabelColors colors = PGButtonGetLabelColors(c.style, c.flags);
        EXPECT_TRUE(colors.outline == c.outline) << c.style << " " << c.flags;
        EXPECT_TRUE(colors.fill == c.fill) << c.style << " " << c.flags;
    }
}

// ---- What the flags and styles change ---------------------------------------------------------------

TEST(ButtonRenderTest, UnknownStylesDrawTheGreyButton) {
    for (unsigned flags : {0u, unsigned(PGButtonPressed)}) {
        const std::vector<unsigned char> grey = Bytes(Render(100, 50, u"Back", flags, 1));
        for (int style : {0, 7, -1, 1000})
            EXPECT_EQ(Bytes(Render(100, 50, u"Back", flags, style)), grey) << style;
    }
}

TEST(ButtonRenderTest, FlatChangesOnlyStylesWithGloss) {
    for (int style = 1; style <= 6; ++style) {
        for (unsigned pressed : {0u, unsigned(PGButtonPressed)}) {
            const bool same = Bytes(Render(160, 60, u"Flat", pressed, style)) ==
                              Bytes(Render(160, 60, u"Flat", pressed | PGButtonFlat, style));
            EXPECT_EQ(same, style == 3 || style == 5) << style << " " << pressed;
        }
    }
}

// For the glass styles the pressed look changes the label and nothing else.
TEST(ButtonRenderTest, PressedChangesOnlyTheLabelOfGlassStyles) {
    const PWideString label = u"Heads-Up Display\nsecond line";
    for (int style = 1; style <= 6; ++style) {
        const PGImage normal = Render(300, 70, label, 0, style);
        const PGImage pressed = Render(300, 70, label, PGButtonPressed, style);
        const PGImage ink = Render(300, 70, label, PGButtonNoBackground, style);
        int inside = 0, outside = 0;
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 300; ++x) {
                if (std::memcmp(normal.GetPixels() + (y * 300 + x) * 4,
                                pressed.GetPixels() + (y * 300 + x) * 4, 4) == 0)
                    continue;
                (At(ink, x, y).a > 0 ? inside : outside) += 1;
            }
        SCOPED_TRACE(testing::Message() << "style " << style);
        EXPECT_GT(inside, 100);
        if (style == 2 || style == 4 || style == 6) {
            EXPECT_EQ(outside, 0);
        } else {
            EXPECT_GT(outside, 1000); // grey, silver and panel change their face too
        }
    }
}

TEST(ButtonRenderTest, PixelsArePremultipliedAndMarginsTransparent) {
    // Small sizes too: there the insets of the inner layers pass each other.
    const int sizes[][2] = {{140, 56}, {40, 14}, {14, 40}, {12, 12}, {20, 20}, {300, 70}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        for (int style = 1; style <= 6; ++style) {
            for (unsigned flags : kAllFlags) {
                // A label outlined at a size of a pixel or two has miter spikes longer than itself.
                if ((flags & PGButtonTextOutline) && (w < 40 || h < 40)) continue;
                const PGImage image = Render(w, h, u"Margins\nand pixels", flags, style);
                SCOPED_TRACE(testing::Message() << w << "x" << h << " style " << style << " flags " << flags);
                ASSERT_EQ(image.GetFormat(), PGPixelFormatBGRAPremultiplied);
                ASSERT_EQ(image.GetWidth(), w);
                ASSERT_EQ(image.GetHeight(), h);
                // Only the grey border (width 3 on the outline) reaches 1.5 pixels into the margin.
                const int clear = (style == 1 && !(flags & PGButtonNoBackground)) ? 4 : 6;
                int opaque = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const Px p = At(image, x, y);
                        ASSERT_LE(p.r, p.a) << x << "," << y;
                        ASSERT_LE(p.g, p.a) << x << "," << y;
                        ASSERT_LE(p.b, p.a) << x << "," << y;
                        if (x < clear || y < clear || x >= w - clear || y >= h - clear) {
                            ASSERT_EQ(p.a, 0) << x << "," << y;
                        }
                        opaque += p.a == 255;
                    }
                if (!(flags & PGButtonNoBackground) && w > 100) {
                    EXPECT_GT(opaque, (w - 40) * (h - 16)) << "the face is opaque";
                }
            }
        }
    }
    // The grey border does reach into the margin.
    const PGImage grey = Render(140, 56, u"", 0, 1);
    EXPECT_GT(At(grey, 5, 28).a, 0);
    EXPECT_EQ(At(grey, 3, 28).a, 0);
}

TEST(ButtonRenderTest, LabelFitsItsBoxAndIsCentred) {
    struct Case {
        int width, height;
        PWideString label;
    };
    const Case cases[] = {
        {100, 50, u"Back"},
        {100, 50, u"Disconnect"},
        {300, 50, u"Connect to Orvane"},
        {300, 70, u"Page 1\nA rather long description of the page"},
        {300, 70, u"Alarm 3\nOil"},
        {120, 200, u"W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const PGButtonGeometry g = PGButtonGetGeometry(c.width, c.height, PGButtonStyleBlueGlass);
        const PGImage image =
            Render(c.width, c.height, c.label, PGButtonNoBackground, PGButtonStyleBlueGlass);
        const Box box = InkBox(image);
        ASSERT_LE(box.x0, box.x1) << "no label drawn";
        const double inkWidth = box.x1 + 1 - box.x0, inkHeight = box.y1 + 1 - box.y0;
        // Scaled to fit 85 % of the inner width and half the inner height, one of them fully.
        EXPECT_LE(inkWidth, g.labelWidth + 2);
        EXPECT_LE(inkHeight, g.labelSize + 2);
        EXPECT_TRUE(inkWidth > 0.8 * g.labelWidth || inkHeight > 0.6 * g.labelSize)
            << inkWidth << " x " << inkHeight;
        // Centred on the inner box: lines by their ink width, the block by its line height.
        // (The glyphs' side bearings are not part of the centring, hence a little slack.)
        EXPECT_NEAR((box.x0 + box.x1 + 1) / 2.0, g.labelX, 1.5 + 0.05 * inkWidth);
        EXPECT_NEAR((box.y0 + box.y1 + 1) / 2.0, g.labelY, 0.2 * g.labelSize + 1);
    }
}

TEST(ButtonRenderTest, OutlineStrokesTheLabel) {
    const PGImage plain = Render(160, 60, u"Outline", PGButtonNoBackground, 1);
    const PGImage outlined = Render(160, 60, u"Outline", PGButtonNoBackground | PGButtonTextOutline, 1);
    const Box a = InkBox(plain), b = InkBox(outlined);
    // The pen (width 1, centred on the outline) widens the ink by about half a pixel on each side.
    EXPECT_LE(b.x0, a.x0);
    EXPECT_GE(b.x1, a.x1);
    // White premultiplied has r == a; the grey 110 pen makes pixels darker than that.
    auto greyish = [](const PGImage& image) {
        int n = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 160; ++x) {
                const Px p = At(image, x, y);
                n += p.r < p.a - 10;
            }
        return n;
    };
    EXPECT_EQ(greyish(plain), 0);
    EXPECT_GT(greyish(outlined), 100);
}

TEST(ButtonRenderTest, NoClearAndNoBackgroundKeepWhatTheImageHeld) {
    PGImage image(120, 50, PGPixelFormatBGRAPremultiplied);
    auto paintRed = [&image] {
        for (size_t i = 0; i < image.GetByteCount(); i += 4) {
            image.GetPixels()[i] = 0;
            image.GetPixels()[i + 1] = 0;
            image.GetPixels()[i + 2] = 200;
            image.GetPixels()[i + 3] = 255;
        }
    };
    paintRed();
    PGRenderButtonImage(120, 50, u"Label", image, PGButtonNoClear | PGButtonNoBackground, 1);
    const PGImage ink = Render(120, 50, u"Label", PGButtonNoBackground, 1);
    int outsideLabel = 0, kept = 0, changed = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 120; ++x) {
            const Px p = At(image, x, y);
            const bool red = p.r == 200 && p.g == 0 && p.b == 0 && p.a == 255;
            if (At(ink, x, y).a == 0) {
                ++outsideLabel;
                kept += red;
            } else {
                changed += !red;
            }
        }
    EXPECT_EQ(kept, outsideLabel); // every pixel outside the label keeps its red
    EXPECT_GT(changed, 50);

    // Without NoClear the old pixels go; with it (same size) the margin keeps them.
    paintRed();
    PGRenderButtonImage(120, 50, u"", image, PGButtonNoClear, 6);
    EXPECT_EQ(At(image, 1, 1).r, 200);
    PGRenderButtonImage(120, 50, u"", image, 0, 6);
    EXPECT_EQ(At(image, 1, 1).a, 0);
}

TEST(ButtonRenderTest, StraightImagesArePremultipliedBeforeDrawingOver) {
    // An image in straight A,R,G,B of the same size is converted, then drawn over.
    PGImage image(40, 30, PGPixelFormatARGB);
    for (size_t i = 0; i < image.GetByteCount(); i += 4) {
        image.GetPixels()[i] = 128; // A
        image.GetPixels()[i + 1] = 255;
        image.GetPixels()[i + 2] = 0;
        image.GetPixels()[i + 3] = 0;
    }
    PGRenderButtonImage(40, 30, u"", image, PGButtonNoClear | PGButtonNoBackground, 1);
    EXPECT_EQ(image.GetFormat(), PGPixelFormatBGRAPremultiplied);
    const Px p = At(image, 0, 0);
    EXPECT_EQ(p.a, 128);
    EXPECT_EQ(p.r, 128);
}

TEST(ButtonRenderTest, SizesBelowTwelveGiveATransparentImage) {
    struct Case {
        int width, height, expectWidth, expectHeight;
    };
    const Case cases[] = {{11, 50, 11, 50},    {300, 5, 300, 5}, {0, 0, 1, 1},    {-40, 70, 1, 70},
                          {INT_MIN, -1, 1, 1}, {1, 1, 1, 1},     {11, 11, 11, 11}};
    for (const Case& c : cases) {
        for (int style : {1, 6}) {
            for (unsigned flags : {0u, unsigned(PGButtonNoClear)}) {
                PGImage image(30, 30, PGPixelFormatARGB);
                std::memset(image.GetPixels(), 0x5a, image.GetByteCount());
                PGRenderButtonImage(c.width, c.height, u"Label", image, flags, style);
                SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
                ASSERT_TRUE(image.IsValid());
                EXPECT_EQ(image.GetWidth(), c.expectWidth);
                EXPECT_EQ(image.GetHeight(), c.expectHeight);
                EXPECT_EQ(image.GetFormat(), PGPixelFormatBGRAPremultiplied);
                const std::vector<unsigned char> bytes = Bytes(image);
                EXPECT_EQ(std::vector<unsigned char>(bytes.size(), 0), bytes);
            }
        }
    }
    // Twelve holds an empty inner box: nothing but a transparent margin and no label.
    const PGImage twelve = Render(12, 12, u"Label", 0, 6);
    EXPECT_EQ(InkBox(twelve).x1, INT_MIN);
}

// ---- Colour probes -------------------------------------------------------------------------------------

namespace {

void ExpectColour(const PGImage& image, int x, int y, int r, int g, int b, int tolerance = 4) {
    const Px p = At(image, x, y);
    EXPECT_EQ(p.a, 255) << x << "," << y;
    EXPECT_NEAR(p.r, r, tolerance) << x << "," << y;
    EXPECT_NEAR(p.g, g, tolerance) << x << "," << y;
    EXPECT_NEAR(p.b, b, tolerance) << x << "," << y;
}

} // namespace

TEST(ButtonColourTest, GreyFaceFollowsItsGradient) {
    // Fill from grey 210 at y 6 to grey 106 at y 44; (20, 10) is clear of the border and the label.
    const double t = (10.5 - 6) / 38;
    const int normal = static_cast<int>(210 - 104 * t + 0.5), pressed = static_cast<int>(106 + 104 * t + 0.5);
    ExpectColour(Render(100, 50, u"Back", 0, 1), 20, 10, normal, normal, normal);
    ExpectColour(Render(100, 50, u"Back", PGButtonPressed, 1), 20, 10, pressed, pressed, pressed);
    ExpectColour(Render(100, 50, u"Back", PGButtonFlat, 1), 20, 10, 210, 210, 210, 0);
    ExpectColour(Render(100, 50, u"Back", PGButtonFlat | PGButtonPressed, 1), 20, 10, 55, 55, 55, 0);
    // The border at the top edge: gradient from grey 245 towards grey 55 along a steep line.
    const Px border = At(Render(100, 50, u"Back", PGButtonFlat, 1), 40, 6);
    EXPECT_EQ(border.r, 245);
}

TEST(ButtonColourTest, BlueGlassLayersCompose) {
    // 300 x 50: u = 2, t = 3. At (20, 14) the horizontal layer 4 is near its start (2, 44, 124) and the
    // glass (alpha 92/255) is at (0, 0, 107) above the hard edge.
    const PGImage row = Render(300, 50, u"Connect to Orvane", 0, PGButtonStyleBlueGlass);
    const double a = 92.0 / 255.0;
    auto mix = [a](double under, double glass) {
        return static_cast<int>(under * (1 - a) + glass * a + 0.5);
    };
    const double x4 = (20.5 - 15) / 261 / 0.4; // position between the first two stops of layer 4
    const double g4 = 40 + 80 * x4, b4 = 120 + 72 * x4;
    auto glass = [](double y) {
        const double o = (y - 9) / 29;
        return o < 0.5 ? 74 + (160 - 74) * o / 0.5 : 74 - 74 * (o - 0.5) / 0.5;
    };
    ExpectColour(row, 20, 14, mix(2, 0), mix(g4, 0), mix(b4, glass(14.5)));
    // The glass edge at its middle: blue drops sharply from one row to the next but one.
    ExpectColour(row, 20, 22, mix(2, 0), mix(g4, 0), mix(b4, glass(22.5)));
    ExpectColour(row, 20, 24, mix(2, 0), mix(g4, 0), mix(b4, glass(24.5)));
    EXPECT_GT(At(row, 20, 22).b - At(row, 20, 24).b, 20);
    // The bezel: layer 1 at the top left, inside its rounded corner (warm light colour).
    const Px bezel = At(row, 30, 6);
    EXPECT_GT(bezel.r, 200);
    EXPECT_GT(bezel.r, bezel.b);
    // Flat: one plain blue face.
    ExpectColour(Render(300, 50, u"", PGButtonFlat, PGButtonStyleBlueGlass), 150, 25, 2, 110, 180, 1);
}

TEST(ButtonColourTest, SilverPanelAndRedFaces) {
    // Silver pressed turns amber: (232, 96, 0) between offsets 0.6 and 0.82.
    ExpectColour(Render(100, 50, u"", PGButtonPressed, PGButtonStyleSilver), 50, 34, 232, 96, 0);
    // Panel at 100 x 50 (u = 1): the overlay is clear above the middle, grey 206..238 shows.
    const PGImage panel = Render(100, 50, u"", 0, PGButtonStylePanel);
    const int face = static_cast<int>(206 + 32 * (12.5 - 6) / 38 + 0.5);
    ExpectColour(panel, 20, 12, face, face, face);
    // Red glass (u = 2, h = 1): inner layer at its hard edge turns from red to dark.
    const PGImage red = Render(100, 50, u"", 0, PGButtonStyleRedGlass);
    EXPECT_GT(At(red, 20, 23).r, 140);
    EXPECT_LT(At(red, 20, 26).r, 80);
    EXPECT_EQ(At(red, 20, 26).g, 0);
}

// ---- Goldens -------------------------------------------------------------------------------------------

TEST(ButtonGoldenTest, BackButton) {
    PGImage normal = Render(100, 50, u"Back", 0, PGButtonStyleGrey);
    ExpectMatchesGolden("button_back", normal);
    PGImage pressed = Render(100, 50, u"Back", PGButtonPressed, PGButtonStyleGrey);
    ExpectMatchesGolden("button_back_pressed", pressed);
}

TEST(ButtonGoldenTest, ListRows) {
    PGImage row = Render(300, 50, u"Connect to Orvane", 0, PGButtonStyleBlueGlass);
    ExpectMatchesGolden("button_row", row);
    PGImage twoLines = Render(300, 70, u"Page 1\nSpeed {12} km/h", 0, PGButtonStyleBlueGlass);
    ExpectMatchesGolden("button_row_two_lines", twoLines);
}

TEST(ButtonGoldenTest, OtherStyles) {
    PGImage sheet(4 * 160, 2 * 60, PGPixelFormatBGRAPremultiplied);
    std::memset(sheet.GetPixels(), 0, sheet.GetByteCount());
    cairo_surface_t* surface = sheet.CreateCairoSurface();
    cairo_t* cr = cairo_create(surface);
    const int styles[4] = {PGButtonStyleDarkGlass, PGButtonStyleSilver, PGButtonStyleRedGlass,
                           PGButtonStylePanel};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 2; ++k) {
            PGImage button =
                Render(160, 60, u"Button", k ? PGButtonPressed | PGButtonTextOutline : 0, styles[i]);
            cairo_surface_t* s = button.CreateCairoSurface();
            cairo_set_source_surface(cr, s, i * 160, k * 60);
            cairo_paint(cr);
            cairo_surface_destroy(s);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    ExpectMatchesGolden("button_styles", sheet);
}
