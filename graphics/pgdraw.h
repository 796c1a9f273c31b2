// Colours, fills and strokes of the graphics library. Plain values: none of them holds a cairo
// context; every drawing call takes the caller's context.
#pragma once

#include <cairo.h>

#include "graphics/pghatch.h"
#include "runtime/pcontainers.h"

// Straight-alpha colour; alpha 255 is opaque.
class PGColor {
public:
    PGColor() : r(0), g(0), b(0), a(255) {}
    PGColor(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha = 255)
        : r(red), g(green), b(blue), a(alpha) {}

    PGColor& Set(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha = 255) {
        r = red;
        g = green;
        b = blue;
        a = alpha;
        return *this;
    }
    // Makes the colour the context's source (channels / 255).
    void SetSource(cairo_t* cr) const;

    bool operator==(const PGColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const PGColor& o) const { return !(*this == o); }

    unsigned char r, g, b, a;
};

// Per channel (1 - t) * first + t * second, clamped to 0..255 and truncated.
PGColor PGColorLerp(double t, PGColor first, PGColor second);

enum PGBrushStyle : int {
    PGBrushStyleNone = 1,
    PGBrushStyleSolid = 2,
    PGBrushStyleHatch = 3, // any other value fills solid
};

class PGBrush {
public:
    PGBrush();
    virtual ~PGBrush();

    void SetColor(PGColor color) { color_ = color; }
    PGColor GetColor() const { return color_; }
    void SetStyle(PGBrushStyle style) { style_ = style; }
    PGBrushStyle GetStyle() const { return style_; }
    void SetHatchColor(PGColor color) { hatchColor_ = color; }
    PGColor GetHatchColor() const { return hatchColor_; }
    void SetHatchScale(double scale) { hatchScale_ = scale; }
    double GetHatchScale() const { return hatchScale_; }
    void SetHatchStyle(PGHatchStyle style) { hatchStyle_ = style; }
    PGHatchStyle GetHatchStyle() const { return hatchStyle_; }

    // Fills the current path by the style; keepPath leaves the path in the context.
    void Fill(cairo_t* cr, bool keepPath);
    void FillSolid(cairo_t* cr, bool keepPath);
    // The hatch line colour draws the lines, the fill colour is the background. The cells keep their
    // pixel size under any transform. Without a pattern nothing is filled and the context is left as
    // it was (apart from the path when keepPath is false).
    void FillHatch(cairo_t* cr, bool keepPath);

private:
    PGColor color_;
    PGBrushStyle style_;
    PGColor hatchColor_;
    double hatchScale_;
    PGHatchStyle hatchStyle_;
};

enum PGPenStyle : int {
    PGPenStyleSolid = 1,
    PGPenStyleNone = 2,
};

// Copies are deep (the dash arrays are copied).
class PGPen {
public:
    PGPen();
    virtual ~PGPen();

    void SetWidth(double width) { width_ = width; }
    double GetWidth() const { return width_; }
    // Uniform: width and dash lengths follow the transform's mean scale and the stroke is made under
    // the identity transform, so the pen stays round whatever the transform.
    void SetUniform(bool uniform) { uniform_ = uniform; }
    bool IsUniform() const { return uniform_; }
    void SetColor(PGColor color) { color_ = color; }
    PGColor GetColor() const { return color_; }
    // Pairs (on[i], off[i]); a missing element counts as 0 and a pair with a zero (or negative) length
    // is left out, so the default single zero pair strokes solid.
    void SetDashes(const PArray<double>& on, const PArray<double>& off);
    const PArray<double>& GetDashOn() const { return dashOn_; }
    const PArray<double>& GetDashOff() const { return dashOff_; }
    void SetLineCap(cairo_line_cap_t cap) { cap_ = cap; }
    cairo_line_cap_t GetLineCap() const { return cap_; }
    void SetStyle(PGPenStyle style) { style_ = style; }
    PGPenStyle GetStyle() const { return style_; }

    // Strokes the current path; the context is left without dashes.
    void Stroke(cairo_t* cr, bool keepPath);

private:
    double width_;
    bool uniform_;
    PArray<double> dashOn_;
    PArray<double> dashOff_;
    PGColor color_;
    cairo_line_cap_t cap_;
    PGPenStyle style_;
};
