/*
 * Tests the path helpers: matrix scale factors, user-to-device line width, SVG-style elliptical
 * arcs and rounded rectangles. Each fixture test draws on a 64 by 64 Canvas through its cairo
 * context and reads the result back with DevicePath. The expected values are worked out by hand
 * from geometry: singular values, circle centres, the cubic constant for a quarter circle, and
 * which corner each mask bit selects.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "graphics/pgpath.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

const double kPi = 3.14159265358979323846;

class PathTest : public ::testing::Test {
protected:
    PathTest() : canvas_(64, 64) {}
    cairo_t* cr() { return canvas_.cr(); }
    // The path in device coordinates.
    std::vector<PathElement> DevicePath() {
        // cairo_copy_path returns points in the current user space, so an identity matrix makes
        // them device points. The save and restore put the caller's transform back for later
        // drawing.
        cairo_save(cr());
        cairo_identity_matrix(cr());
        std::vector<PathElement> path = CopyPath(cr());
        cairo_restore(cr());
        return path;
    }
    Canvas canvas_;
};

// Checks every coordinate of every element, so a single NaN or infinity anywhere in the path fails
// the test.
void ExpectAllFinite(const std::vector<PathElement>& path) {
    for (const PathElement& e : path)
        for (double v : e.points)
            EXPECT_TRUE(std::isfinite(v));
}

// The expected values are the singular values of the 2x2 part, and the translation is ignored, as
// the identity case with (5, 7) shows. In "rotated scale 3,1" the columns (3c, 3s) and (-s, c) are
// orthogonal with lengths 3 and 1. The all-ones matrix has rank one, with values 2 and 0.
TEST(MatrixScaleFactorsTest, SingularValuesOfTheLinearPart) {
    struct Case {
        const char* name;
        cairo_matrix_t m;
        double major, minor;
    };
    const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
    const Case cases[] = {
        {"identity", {1, 0, 0, 1, 5, 7}, 1, 1},
        {"scale 2,4", {2, 0, 0, 4, 0, 0}, 4, 2},
        {"rotation", {c30, s30, -s30, c30, 0, 0}, 1, 1},
        {"rotated scale 3,1", {3 * c30, 3 * s30, -s30, c30, 0, 0}, 3, 1},
        {"rank one", {1, 1, 1, 1, 0, 0}, 2, 0},
        {"zero", {0, 0, 0, 0, 0, 0}, 0, 0},
        {"one axis", {1e-300, 0, 0, 5, 0, 0}, 5, 1e-300},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a call that leaves an output unwritten fail the EXPECT_NEAR.
        double major = -1, minor = -1;
        PGMatrixScaleFactors(c.m, &major, &minor);
        EXPECT_FALSE(std::isnan(major)) << c.name;
        EXPECT_FALSE(std::isnan(minor)) << c.name;
        EXPECT_NEAR(major, c.major, 1e-9) << c.name;
        EXPECT_NEAR(minor, c.minor, 1e-9) << c.name;
    }
    // Either output may be left out.
    double only = 0;
    // For scale 2,4 the major factor is 4 and the minor is 2, so each call with one null pointer
    // must still fill the other output.
    const cairo_matrix_t scale = {2, 0, 0, 4, 0, 0};
    PGMatrixScaleFactors(scale, &only, nullptr);
    EXPECT_DOUBLE_EQ(only, 4);
    PGMatrixScaleFactors(scale, nullptr, &only);
    EXPECT_DOUBLE_EQ(only, 2);
}

// A rotation keeps both scale factors at 1, so the width is unchanged. Under scale 2,4 the mean
// factor is (2+4)/2 = 3, which gives 1.5 × 3 = 4.5.
TEST_F(PathTest, UserToDeviceWidthIsTheMeanScale) {
    cairo_rotate(cr(), 0.7);
    EXPECT_NEAR(PGUserToDeviceWidth(cr(), 2.5), 2.5, 1e-12);
    cairo_identity_matrix(cr());
    cairo_scale(cr(), 2, 4);
    EXPECT_DOUBLE_EQ(PGUserToDeviceWidth(cr(), 1.5), 4.5);
}

// The arc runs from (30, 20) to (20, 30) with radius 10, small arc and positive sweep, about the
// centre (20, 20). That is exactly 90 degrees, so it is one cubic. The end point is compared
// exactly, so the arc must land on the requested point.
TEST_F(PathTest, QuarterArcIsOneCurveEndingExactlyOnTheEndPoint) {
    cairo_move_to(cr(), 30, 20);
    PGPathEllipticalArc(cr(), 10, 10, 0, false, true, 20, 30);
    const std::vector<PathElement> path = DevicePath();
    ASSERT_EQ(path.size(), 2u);
    ASSERT_EQ(path[1].type, CAIRO_PATH_CURVE_TO);
    const std::vector<double>& p = path[1].points;
    EXPECT_EQ(p[4], 20.0);
    EXPECT_EQ(p[5], 30.0);
    // The circle's cubic approximation: control points 0.5523 r along the tangents (cairo keeps
    // path points in 1/256 units).
    const double k = 10 * 4.0 / 3.0 * std::tan(kPi / 8);
    const double fixedStep = 1.0 / 256;
    EXPECT_NEAR(p[0], 30, fixedStep);
    EXPECT_NEAR(p[1], 20 + k, fixedStep);
    EXPECT_NEAR(p[2], 20 + k, fixedStep);
    EXPECT_NEAR(p[3], 30, fixedStep);
}

// The chord has two possible centres. The small arcs are quarter circles, which take one cubic
// each. The large arcs take three quarters and so three cubics. The middle point of each arc is
// the circle point at 45 degrees, d = 10/√2 ≈ 7.07 from its centre.
TEST_F(PathTest, ArcFlagsChooseAmongTheFourArcs) {
    struct Case {
        bool large, sweep;
        int curves;
        double midX, midY; // a point the arc passes near its middle
    };
    // From (30, 20) to (20, 30) with radius 10: the centres are (20, 20) and (30, 30).
    const double d = 10 / std::sqrt(2.0);
    const Case cases[] = {
        {false, true, 1, 20 + d, 20 + d},
        {false, false, 1, 30 - d, 30 - d},
        {true, false, 3, 20 - d, 20 - d},
        {true, true, 3, 30 + d, 30 + d},
    };
    for (const Case& c : cases) {
        // Clearing the path keeps the curve count and extents from adding up across cases.
        cairo_new_path(cr());
        cairo_move_to(cr(), 30, 20);
        PGPathEllipticalArc(cr(), 10, 10, 0, c.large, c.sweep, 20, 30);
        const std::vector<PathElement> path = DevicePath();
        EXPECT_EQ(CountElements(path, CAIRO_PATH_CURVE_TO), c.curves) << c.large << c.sweep;
        double x1, y1, x2, y2;
        cairo_path_extents(cr(), &x1, &y1, &x2, &y2);
        // The 0.5 slack lets a point on the curve sit exactly on the extents edge despite
        // fixed-point rounding.
        EXPECT_TRUE(c.midX >= x1 - 0.5 && c.midX <= x2 + 0.5 && c.midY >= y1 - 0.5 && c.midY <= y2 + 0.5)
            << c.large << c.sweep;
        EXPECT_EQ(path.back().points[4], 20.0);
        EXPECT_EQ(path.back().points[5], 30.0);
    }
}

TEST_F(PathTest, DegenerateArcsNeverProduceNaN) {
    // To the current point itself: nothing.
    cairo_move_to(cr(), 10, 10);
    PGPathEllipticalArc(cr(), 5, 5, 0, false, true, 10, 10);
    // Only the move_to remains.
    EXPECT_EQ(DevicePath().size(), 1u);
    // Zero radii: the chord, as SVG draws it.
    PGPathEllipticalArc(cr(), 0, 5, 0, false, true, 20, 10);
    PGPathEllipticalArc(cr(), 5, 0, 30, true, false, 20, 20);
    std::vector<PathElement> path = DevicePath();
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[1].type, CAIRO_PATH_LINE_TO);
    EXPECT_EQ(path[2].type, CAIRO_PATH_LINE_TO);
    // Radii far too small are scaled up to reach; tiny and huge values stay finite.
    PGPathEllipticalArc(cr(), 1e-200, 1e-200, 45, false, true, 40, 40);
    PGPathEllipticalArc(cr(), 1e200, 1e200, 0, true, true, 0, 0);
    PGPathEllipticalArc(cr(), NAN, 5, 0, false, true, 1, 1);
    PGPathArcSegment(cr(), 0, 0, 1.0, 1.0, 5, 5, 0);
    path = DevicePath();
    ExpectAllFinite(path);
    EXPECT_EQ(cairo_status(cr()), CAIRO_STATUS_SUCCESS);
}

TEST_F(PathTest, RoundedRectangleRoundsExactlyTheMaskedCorners) {
    const double x = 10, y = 12, w = 40, h = 30, r = 5;
    // In device space y grows downward, so the bits map to top-left (1), top-right (2),
    // bottom-left (4) and bottom-right (8).
    const double corners[4][2] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}}; // bits 1, 2, 4, 8
    // For every mask in both directions the test expects one curve per set bit and a single close.
    // A corner appears as a move_to or line_to point exactly when its bit is clear. For example,
    // mask 5 rounds the two left corners and leaves the two right corners sharp.
    for (unsigned mask = 0; mask < 16; ++mask) {
        for (bool reverse : {false, true}) {
            cairo_new_path(cr());
            PGPathRoundedRectangle(cr(), x, y, w, h, r, r, reverse, mask);
            const std::vector<PathElement> path = DevicePath();
            int rounded = 0;
            for (int bit = 0; bit < 4; ++bit)
                rounded += (mask >> bit) & 1;
            EXPECT_EQ(CountElements(path, CAIRO_PATH_CURVE_TO), rounded) << mask << reverse;
            EXPECT_EQ(CountElements(path, CAIRO_PATH_CLOSE_PATH), 1);
            for (int bit = 0; bit < 4; ++bit) {
                bool sharpCornerVisited = false;
                for (const PathElement& e : path)
                    if ((e.type == CAIRO_PATH_LINE_TO || e.type == CAIRO_PATH_MOVE_TO) &&
                        e.points[0] == corners[bit][0] && e.points[1] == corners[bit][1])
                        sharpCornerVisited = true;
                EXPECT_EQ(sharpCornerVisited, !((mask >> bit) & 1)) << "mask " << mask << " corner " << bit;
            }
        }
    }
}

TEST_F(PathTest, PlainRectangleCornerOrder) {
    // With radius 0 and all bits set, no corner is rounded. In reverse the path starts at the
    // top-left and runs down the left edge first.
    PGPathRoundedRectangle(cr(), 1, 2, 10, 20, 0, 0, true, 15);
    std::vector<PathElement> path = DevicePath();
    const double expected[4][2] = {{1, 2}, {1, 22}, {11, 22}, {11, 2}};
    ASSERT_EQ(path.size(), 6u); // move, three lines, close, and cairo's move back to the start
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(path[i].points[0], expected[i][0]) << i;
        EXPECT_EQ(path[i].points[1], expected[i][1]) << i;
    }
    cairo_new_path(cr());
    PGPathRoundedRectangle(cr(), 1, 2, 10, 20, 0, 0, false, 15);
    path = DevicePath();
    // Forward direction goes from the top-left along the top edge to the top-right.
    EXPECT_EQ(path[1].points[0], 11);
    EXPECT_EQ(path[1].points[1], 2);
}

TEST_F(PathTest, RoundedRectClampsTheRadiusAndWorksInDeviceSpace) {
    // Radius larger than half the height: rounds with half the height.
    PGPathRoundedRect(cr(), 0, 0, 100, 20, 50, false, 15);
    std::vector<PathElement> path = DevicePath();
    EXPECT_EQ(path[0].points[0], 10);
    EXPECT_EQ(path[0].points[1], 0);
    // Radius 0: a plain rectangle.
    cairo_new_path(cr());
    PGPathRoundedRect(cr(), 0, 0, 100, 20, 0, false, 15);
    path = DevicePath();
    EXPECT_EQ(CountElements(path, CAIRO_PATH_CURVE_TO), 0);
    EXPECT_EQ(CountElements(path, CAIRO_PATH_LINE_TO), 3);
    // x scaled by 2: the device radius is the mean of the two distances, r x 1.5.
    cairo_new_path(cr());
    // Under scale 2,1 the mean factor is 1.5, so radius 4 becomes 6 in device space. The user
    // rectangle x 5..25 becomes device x 10..50, and y stays 5..45.
    cairo_scale(cr(), 2, 1);
    PGPathRoundedRect(cr(), 5, 5, 20, 40, 4, false, 15);
    path = DevicePath();
    EXPECT_EQ(path[0].points[0], 10 + 6);
    EXPECT_EQ(path[0].points[1], 5);
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path[1].points[0], 50 - 6); // the top edge stops short by the device radius
    EXPECT_EQ(path[2].points[5], 5 + 6);  // the arc ends on the right edge 6 below the top
    cairo_matrix_t after;
    cairo_get_matrix(cr(), &after);
    EXPECT_EQ(after.xx, 2); // the transform is restored
}

} // namespace
