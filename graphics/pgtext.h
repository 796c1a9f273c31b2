// Fonts realised as cairo scaled fonts for the transform in force, multi-line measurement and text
// paths, and the positioned, rotated, aligned text item.
#pragma once

#include <cairo.h>

#include "graphics/pgdraw.h"
#include "runtime/pstring.h"

// Horizontal: 2 right, 5 centre, anything else left. Vertical: 4 bottom, 5 middle, anything else top.
enum PGAlign : int {
    PGAlignLeft = 0,
    PGAlignTop = 0,
    PGAlignRight = 2,
    PGAlignBottom = 4,
    PGAlignCenter = 5,
};

enum PGFontFitMode : int {
    PGFontFitNone = 0,
    PGFontFitToBox = 1, // the whole block scaled uniformly to fit width x size
};

struct PGTextExtent {
    double width;
    double height;
};

// Realised lazily (font face from the per-thread cache, scaled font for the transform) and again only
// when size, horizontal scale or the transform's linear part changed by more than 2 units in the
// last place. A font is realised, used and destroyed on one thread. A copy takes the settings only
// and realises on its own.
class PGFont {
public:
    PGFont();
    PGFont(const PGFont& other);
    PGFont& operator=(const PGFont& other);
    virtual ~PGFont();

    // size: line height; width: the box width in fit mode, else the horizontal scale (0: ratio x size);
    // ratio: the horizontal scale as a fraction of the size when width gives none (0 means 0.9).
    void SetSize(double size, double width, double ratio);
    void SetBold(bool bold);
    // Both make the font dirty when the value differs. The default face "Arial" falls back to the
    // built-in "Default Internal" where no such font is installed.
    void SetFaceName(const PWideString& faceName);
    void SetItalic(bool italic);
    void SetFitMode(PGFontFitMode mode);
    double GetSize() const { return size_; }
    double GetWidth() const { return width_; }
    double GetWidthRatio() const { return ratio_; }
    bool IsBold() const { return bold_; }
    bool IsItalic() const { return italic_; }
    PGFontFitMode GetFitMode() const { return fitMode_; }
    const PWideString& GetFaceName() const { return faceName_; }

    void Realize(cairo_t* cr, const cairo_matrix_t& transform);
    void EnsureRealized(cairo_t* cr, const cairo_matrix_t& transform);
    void Unrealize();

    // The block's width (widest line) and height (lines x font height); (0, 0) without a face.
    PGTextExtent MeasureText(cairo_t* cr, const cairo_matrix_t& transform, const PWideString& text);
    // Makes the text the context's current path (any earlier path is discarded), anchored at the
    // origin of the current user space and aligned around it. Without a face nothing changes.
    void TextPath(cairo_t* cr, const cairo_matrix_t& transform, const PWideString& text, PGAlign horizontal,
                  PGAlign vertical);

    // State for tests and diagnostics.
    bool IsDirty() const { return dirty_; }
    cairo_scaled_font_t* GetScaledFont() const { return scaledFont_; }
    cairo_font_face_t* GetFontFace() const { return face_; }
    const cairo_matrix_t& GetFontMatrix() const { return fontMatrix_; }

private:
    void ComputeScales(double* y, double* x) const;
    void CopySettings(const PGFont& other);

    cairo_font_face_t* face_;
    cairo_matrix_t fontMatrix_;
    cairo_matrix_t transform_;
    cairo_font_options_t* options_;
    cairo_scaled_font_t* scaledFont_;
    double realizedY_;
    double realizedX_;
    bool dirty_;
    PWideString faceName_;
    bool bold_;
    bool italic_;
    double size_;
    double width_;
    double ratio_;
    PGFontFitMode fitMode_;
};

// A text at an anchor point, rotated about it and aligned around it, filled with a brush and
// outlined with a pen. Lines are separated by LF.
class PGText {
public:
    PGText();
    virtual ~PGText();

    PGFont& GetFont() { return font_; }
    PGPen& GetPen() { return pen_; }
    PGBrush& GetBrush() { return brush_; }

    void SetPosition(double x, double y) {
        x_ = x;
        y_ = y;
    }
    void SetHAlign(PGAlign align) { hAlign_ = align; }
    void SetVAlign(PGAlign align) { vAlign_ = align; }
    void SetText(const PWideString& text) { text_ = text; }
    void SetRotation(double degrees) { rotation_ = degrees; }
    double GetX() const { return x_; }
    double GetY() const { return y_; }
    const PWideString& GetText() const { return text_; }
    double GetRotation() const { return rotation_; }

    void TextPath(cairo_t* cr);
    // Path, fill (keeping the path), outline.
    void Draw(cairo_t* cr);

private:
    double x_;
    double y_;
    PGAlign hAlign_;
    PGAlign vAlign_;
    PWideString text_;
    double rotation_;
    PGFont font_;
    PGPen pen_;
    PGBrush brush_;
};
