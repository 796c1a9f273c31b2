// The public hatch pattern: which scale a cell is built at and how the pattern shows it, what is
// refused, and the hatch brush filling with it.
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
#include "tests/graphics/graphics_test_util.h"
#include "tests/graphics/hatch_test_util.h"

using namespace hatchtest;

TEST(HatchPatternTest, ScaleBelowOneBuildsAtOneAndScalesThePattern) {
    struct Case {
        int style;
        double scale;
        int width;
        double matrixXX; // pattern matrix (user to pattern space)
    };
    const Case cases[] = {
        {PGHatchStyleHorizontal, 0.5, 7, 2.0}, // cells appear half as large
        {PGHatchStyleHorizontal, 2.0, 14, 1.0},
        {PGHatchStyleHorizontal, 1.0, 7, 1.0},
        {PGHatchStyleNoise, 3.0, 200, 1.0 / 3.0}, // always built at 200 x 200, shown three times as large
        {PGHatchStyleNoise, 2.0, 200, 0.5},
        {PGHatchStyleNoise, 0.25, 200, 4.0},
        // Zero, negative and non-numbers count as 1 and set no matrix.
        {PGHatchStyleCross, 0.0, 9, 1.0},
        {PGHatchStyleCross, -2.0, 9, 1.0},
        {PGHatchStyleCross, std::numeric_limits<double>::quiet_NaN(), 9, 1.0},
        {PGHatchStyleCross, std::numeric_limits<double>::infinity(), 9, 1.0},
        {PGHatchStyleNoise, 0.0, 200, 1.0},
    };
    for (const Case& c : cases) {
        Canvas canvas(4, 4);
        cairo_pattern_t* pattern =
            PGCreateHatchPattern(canvas.cr(), static_cast<PGHatchStyle>(c.style), kLine, kBack, c.scale);
        ASSERT_NE(pattern, nullptr) << c.style << " " << c.scale;
        EXPECT_EQ(cairo_pattern_status(pattern), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(ReadCell(pattern).width, c.width) << c.style << " " << c.scale;
        cairo_matrix_t m;
        cairo_pattern_get_matrix(pattern, &m);
        EXPECT_DOUBLE_EQ(m.xx, c.matrixXX) << c.style << " " << c.scale;
        EXPECT_DOUBLE_EQ(m.yy, c.matrixXX) << c.style << " " << c.scale;
        EXPECT_EQ(m.xy, 0.0);
        EXPECT_EQ(m.x0, 0.0);
        cairo_pattern_destroy(pattern);
    }
}

TEST(HatchPatternTest, RefusesUnknownStylesMissingTargetsAndHugeCells) {
    Canvas canvas(4, 4);
    for (int style : {62, 63, 1000, -1, -62})
        EXPECT_EQ(PGCreateHatchPattern(canvas.cr(), static_cast<PGHatchStyle>(style), kLine, kBack, 1),
                  nullptr)
            << style;
    EXPECT_EQ(PGCreateHatchPattern(nullptr, PGHatchStyleCross, kLine, kBack, 1), nullptr);
    // A cell wider than any cairo surface is refused before anything is allocated.
    EXPECT_EQ(PGCreateHatchPattern(canvas.cr(), PGHatchStyleCross, kLine, kBack, 1e6), nullptr);
    EXPECT_EQ(PGCreateHatchPattern(canvas.cr(), PGHatchStyleCross, kLine, kBack, 1e300), nullptr);
    EXPECT_EQ(PGBuildHatchPattern(canvas.cr(), PGHatchStyleCross, kLine, kBack, 0.5), nullptr);
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);

    // A target already in an error state gives no pattern either.
    cairo_surface_t* broken = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, -1);
    cairo_t* cr = cairo_create(broken);
    EXPECT_EQ(PGCreateHatchPattern(cr, PGHatchStyleCross, kLine, kBack, 1), nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(broken);
}

TEST(HatchPatternTest, EveryStyleFillsAnImageThroughTheBrush) {
    for (int style = 0; style < 62; ++style) {
        Canvas canvas(64, 64);
        PGBrush brush;
        brush.SetStyle(PGBrushStyleHatch);
        brush.SetHatchStyle(static_cast<PGHatchStyle>(style));
        brush.SetHatchColor(PGColor(0, 0, 160));
        brush.SetColor(PGColor(255, 240, 200));
        brush.SetHatchScale(5.0); // the brush's factor 0.2 makes this scale 1 on an identity transform
        cairo_rectangle(canvas.cr(), 0, 0, 64, 64);
        brush.Fill(canvas.cr(), false);
        ASSERT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS) << style;
        // Mixed colours may come out at alpha 254 (the mix truncates); style 59 leaves a diagonal
        // gap in every cell by design.
        const int covered = canvas.CountOpaque(250);
        if (style == 59) {
            EXPECT_EQ(covered, 64 * 64 * 2 / 3 + 1) << style; // 24 of 36 pixels per 6 x 6 cell
        } else {
            EXPECT_EQ(covered, 64 * 64) << style;
        }
        std::set<uint32_t> colours;
        const std::vector<unsigned char> bytes = canvas.Bytes();
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t v;
            std::memcpy(&v, &bytes[i], 4);
            colours.insert(v);
        }
        EXPECT_GE(colours.size(), 2u) << style;
    }
}
