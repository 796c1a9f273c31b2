/*
 * Colour, brush and pen helpers for cairo. PGColor sets itself as the source, PGColorLerp blends
 * two colours channel by channel, PGBrush fills the current path solid or hatched, and PGPen
 * strokes it with width, cap and dashes. Fill and Stroke take keepPath: true leaves the path for a
 * further fill or stroke, false clears it even when nothing is drawn. Every drawing method returns
 * at once on a null context.
 */
#include "graphics/pgdraw.h"

#include <cmath>

#include "graphics/pgpath.h"

namespace {
const double kChannelScale = 0.00392156862745098; // 1 / 255

// Example: t = 0.5 from 10 to 20 gives 15. Results are clamped to 0..255 and truncated.
unsigned char LerpChannel(double t, unsigned char first, unsigned char second) {
    // first + t x (second - first): equal end points give exactly that value (the (1 - t) form can
    // come out just below it and truncate one step lower).
    const double v = first + t * (double(second) - double(first));
    if (v > 255.0) return 255;
    if (!(v > 0.0)) return 0; // also NaN
    return static_cast<unsigned char>(v);
}
} // namespace

void PGColor::SetSource(cairo_t* cr) const {
    if (!cr) return;
    // An opaque colour uses the rgb call; any other alpha is scaled by 1/255 like the channels.
    if (a == 255)
        cairo_set_source_rgb(cr, r * kChannelScale, g * kChannelScale, b * kChannelScale);
    else
        cairo_set_source_rgba(cr, r * kChannelScale, g * kChannelScale, b * kChannelScale, a * kChannelScale);
}

PGColor PGColorLerp(double t, PGColor first, PGColor second) {
    return PGColor(LerpChannel(t, first.r, second.r), LerpChannel(t, first.g, second.g),
                   LerpChannel(t, first.b, second.b), LerpChannel(t, first.a, second.a));
}

// ---- PGBrush -------------------------------------------------------------------------------------

PGBrush::PGBrush()
    : color_(255, 255, 255, 255), style_(PGBrushStyleSolid), hatchColor_(255, 0, 0, 255), hatchScale_(1.0),
      hatchStyle_(PGHatchStyleDiagonalCross) {}

PGBrush::~PGBrush() {}

void PGBrush::Fill(cairo_t* cr, bool keepPath) {
    if (!cr) return;
    // Style none draws nothing; any style value other than none or hatch fills solid.
    switch (style_) {
        case PGBrushStyleNone:
            if (!keepPath) cairo_new_path(cr);
            break;
        case PGBrushStyleHatch:
            FillHatch(cr, keepPath);
            break;
        default:
            FillSolid(cr, keepPath);
            break;
    }
}

void PGBrush::FillSolid(cairo_t* cr, bool keepPath) {
    if (!cr) return;
    color_.SetSource(cr);
    if (keepPath)
        cairo_fill_preserve(cr);
    else
        cairo_fill(cr);
}

void PGBrush::FillHatch(cairo_t* cr, bool keepPath) {
    if (!cr) return;
    cairo_save(cr);
    // The hatch scale follows the device size of one user unit. Under an identity transform dx =
    // dy = 1, so scale = hatchScale_ × 0.2. The identity matrix puts the pattern in device pixels.
    double dx = 1.0, dy = 1.0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    const double scale = (dx + dy) * 0.5 * hatchScale_ * 0.2;
    cairo_pattern_t* pattern = PGCreateHatchPattern(cr, hatchStyle_, hatchColor_, color_, scale);
    // A null source would put the caller's context into an error state for good.
    if (pattern) {
        cairo_identity_matrix(cr);
        cairo_set_source(cr, pattern);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(pattern);
    }
    cairo_restore(cr);
    // cairo_save does not store the path, so the path has to be cleared after the restore.
    if (!keepPath) cairo_new_path(cr);
}

// ---- PGPen ---------------------------------------------------------------------------------------

PGPen::PGPen()
    : width_(0.25), uniform_(true), color_(0, 0, 0, 255), cap_(CAIRO_LINE_CAP_BUTT), style_(PGPenStyleSolid) {
    // One zero-length pair, which Stroke drops, so a new pen strokes solid.
    dashOn_.Append(0.0);
    dashOff_.Append(0.0);
}

PGPen::~PGPen() {}

void PGPen::SetDashes(const PArray<double>& on, const PArray<double>& off) {
    dashOn_ = on;
    dashOff_ = off;
}

void PGPen::Stroke(cairo_t* cr, bool keepPath) {
    if (!cr) return;
    if (style_ == PGPenStyleNone) {
        if (!keepPath) cairo_new_path(cr);
        return;
    }
    // on[i] is paired with off[i], and the shorter array reads as 0. Example: on {4, 2} and off
    // {3} keep only (4, 3), since (2, 0) is dropped.
    const uint32_t onCount = dashOn_.GetCount(), offCount = dashOff_.GetCount();
    const uint32_t n = onCount > offCount ? onCount : offCount;
    PArray<double> dashes;
    for (uint32_t i = 0; i < n; ++i) {
        double on = i < onCount ? *dashOn_.ElementAt(i) : 0.0;
        double off = i < offCount ? *dashOff_.ElementAt(i) : 0.0;
        if (uniform_) {
            on = PGUserToDeviceWidth(cr, on);
            off = PGUserToDeviceWidth(cr, off);
        }
        // cairo refuses negative or non-finite dash lengths by putting the whole context into an
        // error state, so such pairs are left out like zero ones.
        if (on > 0.0 && off > 0.0 && std::isfinite(on) && std::isfinite(off)) {
            dashes.Append(on);
            dashes.Append(off);
        }
    }
    cairo_set_line_width(cr, width_);
    cairo_set_line_cap(cr, cap_);
    // A count of 0 turns dashing off.
    cairo_set_dash(cr, dashes.GetCount() ? dashes.ElementAt(0) : nullptr, static_cast<int>(dashes.GetCount()),
                   0.0);
    color_.SetSource(cr);
    // A uniform pen converts its width to device pixels and strokes under the identity matrix, so
    // a scaled or skewed transform cannot distort the line. The dash lengths above were converted
    // the same way.
    if (uniform_) {
        const double deviceWidth = PGUserToDeviceWidth(cr, width_);
        cairo_save(cr);
        cairo_identity_matrix(cr);
        cairo_set_line_width(cr, deviceWidth);
    }
    if (keepPath)
        cairo_stroke_preserve(cr);
    else
        cairo_stroke(cr);
    if (uniform_) cairo_restore(cr);
    // Dashing is reset so later strokes on the same context are solid.
    cairo_set_dash(cr, nullptr, 0, 0.0);
}
