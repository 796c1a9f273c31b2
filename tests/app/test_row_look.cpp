#include <algorithm>

#include <gtest/gtest.h>

#include "app/core/row_look.h"

namespace {

constexpr RowColour Black{0, 0, 0, 255}, White{255, 255, 255, 255};

// Channel by channel between two colours (inclusive).
bool Between(const RowColour& c, const RowColour& a, const RowColour& b) {
    const auto in = [](int v, int x, int y) { return v >= std::min(x, y) && v <= std::max(x, y); };
    return in(c.red, a.red, b.red) && in(c.green, a.green, b.green) && in(c.blue, a.blue, b.blue);
}

TEST(RowLook, LuminanceAndContrastFollowWcag) {
    EXPECT_DOUBLE_EQ(RelativeLuminance(Black), 0.0);
    EXPECT_DOUBLE_EQ(RelativeLuminance(White), 1.0);
    // The sRGB curve's linear part and its power part.
    EXPECT_NEAR(RelativeLuminance({10, 10, 10, 255}), 10 / 255.0 / 12.92, 1e-9);
    EXPECT_NEAR(RelativeLuminance({128, 128, 128, 255}), 0.2158605, 1e-6);
    // Green weighs most, blue least; alpha plays no part.
    EXPECT_NEAR(RelativeLuminance({0, 255, 0, 0}), 0.7152, 1e-9);
    EXPECT_NEAR(RelativeLuminance({0, 0, 255, 255}), 0.0722, 1e-9);
    EXPECT_DOUBLE_EQ(ContrastRatio(Black, White), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(White, Black), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio({53, 132, 228, 255}, {53, 132, 228, 255}), 1.0);
}

TEST(RowLook, OverBlendsByAlphaAndIsOpaque) {
    EXPECT_EQ(Over({200, 100, 50, 255}, White), (RowColour{200, 100, 50, 255}));
    EXPECT_EQ(Over({200, 100, 50, 0}, {1, 2, 3, 255}), (RowColour{1, 2, 3, 255}));
    EXPECT_EQ(Over({255, 0, 0, 128}, White), (RowColour{255, 127, 127, 255}));
}

// The themes' unfocused selection, text and list background colours (GTK 3.24's own themes), and
// what the frame becomes: the selection itself where it passes, else a mix toward the text colour.
struct ThemeCase {
    const char* theme;
    RowColour selection, text, background;
    double selectionContrast; // of the bare selection colour, as the frame was drawn before
    bool keepsSelection;
};

TEST(RowLook, TheFrameReachesThreeToOneInEveryTheme) {
    const ThemeCase cases[] = {
        {"Adwaita", {53, 132, 228, 255}, Black, White, 3.77, true},
        {"Adwaita:dark", {21, 83, 158, 255}, White, {45, 45, 45, 255}, 1.81, false},
        {"HighContrast", {27, 106, 203, 255}, Black, White, 5.29, true},
        {"HighContrastInverse", {15, 59, 113, 255}, White, {45, 45, 45, 255}, 1.24, false},
        // A theme whose selection is half transparent over a dark list.
        {"translucent", {53, 132, 228, 128}, White, {30, 30, 30, 255}, 2.06, false},
    };
    for (const ThemeCase& c : cases) {
        SCOPED_TRACE(c.theme);
        EXPECT_NEAR(ContrastRatio(Over(c.selection, c.background), c.background), c.selectionContrast, 0.01);
        const RowColour frame = UnfocusedRowFrameColour(c.selection, c.text, c.background);
        EXPECT_EQ(frame.alpha, 255);
        EXPECT_GE(ContrastRatio(frame, c.background), MinimumFrameContrast);
        if (c.keepsSelection) {
            EXPECT_EQ(frame, c.selection) << "a passing selection colour changed";
            continue;
        }
        // Toward the text colour, and no farther than 3:1 needs (a step of the mix is about 1/256).
        EXPECT_TRUE(Between(frame, Over(c.selection, c.background), c.text));
        EXPECT_LT(ContrastRatio(frame, c.background), MinimumFrameContrast + 0.05);
        EXPECT_NE(frame, c.text) << "the frame lost the selection's hue";
    }
}

// A theme whose text colour itself lacks 3:1 (or an invisible selection): the frame goes toward
// black on a light list and toward white on a dark one.
TEST(RowLook, WithoutAUsableTextColourTheFrameGoesTowardBlackOrWhite) {
    const struct {
        RowColour selection, text, background, toward;
    } cases[] = {
        {{230, 230, 240, 255}, {220, 220, 220, 255}, White, Black},
        {{40, 40, 60, 255}, {50, 50, 50, 255}, {30, 30, 30, 255}, White},
        {{0, 0, 0, 0}, {60, 60, 60, 255}, {40, 40, 40, 255}, White},
    };
    for (const auto& c : cases) {
        const RowColour frame = UnfocusedRowFrameColour(c.selection, c.text, c.background);
        EXPECT_GE(ContrastRatio(frame, c.background), MinimumFrameContrast);
        EXPECT_TRUE(Between(frame, Over(c.selection, c.background), c.toward));
    }
}

} // namespace
