/*
 * Picks the frame colour of the unfocused current row by contrast. Each colour is first laid onto
 * the opaque background with Over and then measured with ContrastRatio. When the selection alone
 * is too faint, LeastMixThatContrasts searches for the smallest blend toward the text colour, then
 * toward black or white.
 */
#include "app/core/row_look.h"

#include <cmath>

namespace {

double Linear(uint8_t channel) {
    const double c = channel / 255.0;
    // The sRGB transfer curve undone: channel 128 gives about 0.216, and channel 10 falls on the
    // linear part, 10/255/12.92.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

uint8_t Blend(uint8_t from, uint8_t to, double share) {
    // Rounded to the nearest whole value: 0 toward 255 at share 0.5 is 127.5 and gives 128.
    return static_cast<uint8_t>(std::lround(from + (to - from) * share));
}

RowColour Mix(const RowColour& from, const RowColour& to, double share) {
    return RowColour{Blend(from.red, to.red, share), Blend(from.green, to.green, share),
                     Blend(from.blue, to.blue, share), 255};
}

// The selection mixed toward `toward` by the least share (in steps of 1/256) whose colour, as
// rounded to 8 bits, reaches the contrast; false when not even `toward` itself does.
bool LeastMixThatContrasts(const RowColour& selection, const RowColour& toward, const RowColour& background,
                           RowColour* result) {
    enum { Steps = 256 };
    // Step 256 is a share of 1, where the mix equals `toward` exactly, so `toward` itself is
    // tested last.
    for (int step = 1; step <= Steps; ++step) {
        const RowColour mixed = Mix(selection, toward, static_cast<double>(step) / Steps);
        if (ContrastRatio(mixed, background) >= MinimumFrameContrast) {
            *result = mixed;
            return true;
        }
    }
    return false;
}

} // namespace

double RelativeLuminance(const RowColour& colour) {
    return 0.2126 * Linear(colour.red) + 0.7152 * Linear(colour.green) + 0.0722 * Linear(colour.blue);
}

double ContrastRatio(const RowColour& a, const RowColour& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

RowColour Over(const RowColour& top, const RowColour& background) {
    // The alpha is the share: alpha 255 shows the top colour as it is, alpha 0 shows the
    // background.
    return Mix(background, RowColour{top.red, top.green, top.blue, 255}, top.alpha / 255.0);
}

RowColour UnfocusedRowFrameColour(const RowColour& selection, const RowColour& text,
                                  const RowColour& background) {
    // The background's own alpha is ignored, so contrast is measured against it as opaque.
    const RowColour base{background.red, background.green, background.blue, 255};
    const RowColour shown = Over(selection, base);
    if (ContrastRatio(shown, base) >= MinimumFrameContrast) return shown;
    RowColour mixed;
    if (LeastMixThatContrasts(shown, Over(text, base), base, &mixed)) return mixed;
    // One of black and white always reaches 4.58:1.
    const RowColour black{0, 0, 0, 255}, white{255, 255, 255, 255};
    const RowColour extreme = ContrastRatio(black, base) > ContrastRatio(white, base) ? black : white;
    // Its result is not checked: the last step gives the extreme itself, chosen on the line above
    // for its higher contrast.
    LeastMixThatContrasts(shown, extreme, base, &mixed);
    return mixed;
}
