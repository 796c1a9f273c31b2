/*
 * Turns a font's settings into a cairo scaled font, measures multi-line text with it and builds
 * aligned text paths, and places such text at a rotated anchor point. A PGFont collects face,
 * style, size and fit mode through setters that only mark it dirty. MeasureText and TextPath call
 * EnsureRealized, which rebuilds the face, font matrix and scaled font only when the settings, the
 * computed scales or the linear part of the transform changed. PGText sets the anchor and rotation
 * on the context first, so its font is realised for the full transform. It then has the font build
 * the path, which the brush fills and the pen outlines.
 */
#include "graphics/pgtext.h"

#include <cmath>
#include <cstring>

#include "graphics/pgfontcache.h"
#include "runtime/psystem.h"

namespace {

// Multiplied in after the scale, this moves each glyph point right by 0.266666 times its height
// above the baseline, giving a faked slant when the cache reports that italic must be synthesised.
const double kItalicShear = -0.266666;
const double kDegreesToRadians = 0.017453292519943295;

// Copies the bit pattern through memcpy, which is well defined where a pointer cast would not be,
// so that nearby doubles can be compared as integers.
int64_t DoubleBits(double value) {
    int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Equal within 2 units in the last place.
bool NearlyEqual(double a, double b) {
    return PInt64WithinTolerance(DoubleBits(a), DoubleBits(b), 2);
}

// Lines of a text as described for measurement: the part before each LF is a line, the rest goes on;
// an empty rest ends the text (so a trailing LF adds no line).
template <typename Visit>
void ForEachLine(const PWideString& text, Visit visit) {
    // Example: "a\n\nb" visits "a", an empty line and "b"; "a\n" visits only "a"; a lone "\n"
    // visits one empty line; an empty text visits nothing.
    const PWChar* p = text.GetBuffer();
    size_t rest = text.GetLength();
    while (rest > 0) {
        size_t n = 0;
        while (n < rest && p[n] != u'\n')
            ++n;
        visit(p, n);
        // The last line had no LF after it, so nothing is left to visit.
        if (n == rest) break;
        p += n + 1;
        rest -= n + 1;
    }
}

// UTF-8 of one line. A lone surrogate becomes U+FFFD: cairo rejects the UTF-8 of a surrogate and
// would put the whole context into an error state.
PNarrowString LineToUtf8(const PWChar* line, size_t count) {
    PWideString clean;
    for (size_t i = 0; i < count; ++i) {
        PWChar c = line[i];
        // A high surrogate followed by a low one is copied as the pair, and both units are
        // consumed.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && line[i + 1] >= 0xDC00 && line[i + 1] <= 0xDFFF) {
            clean.Append(c);
            clean.Append(line[++i]);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        clean.Append(c);
    }
    PNarrowString utf8;
    PWideToUtf8(clean.GetBuffer(), utf8);
    return utf8;
}

} // namespace

// ---- PGFont --------------------------------------------------------------------------------------

PGFont::PGFont()
    : face_(nullptr), options_(nullptr), scaledFont_(nullptr), realizedY_(0.0), realizedX_(0.0), dirty_(true),
      faceName_(u"Arial"), bold_(false), italic_(false), size_(2.0), width_(2.0), ratio_(0.0),
      fitMode_(PGFontFitNone) {
    // Zeroed matrices mark the font as unrealised until Realize fills them.
    std::memset(&fontMatrix_, 0, sizeof fontMatrix_);
    std::memset(&transform_, 0, sizeof transform_);
}

// Delegating to the default constructor starts the copy with no cairo objects, so the two fonts
// never release the same face or scaled font.
PGFont::PGFont(const PGFont& other) : PGFont() {
    CopySettings(other);
}

PGFont& PGFont::operator=(const PGFont& other) {
    if (this != &other) {
        // Releases this font's own cairo objects before taking the other's settings, which also
        // leaves the font dirty.
        Unrealize();
        CopySettings(other);
    }
    return *this;
}

PGFont::~PGFont() {
    Unrealize();
}

void PGFont::CopySettings(const PGFont& other) {
    faceName_ = other.faceName_;
    bold_ = other.bold_;
    italic_ = other.italic_;
    size_ = other.size_;
    width_ = other.width_;
    ratio_ = other.ratio_;
    fitMode_ = other.fitMode_;
}

void PGFont::SetSize(double size, double width, double ratio) {
    // Changes within 2 units in the last place are ignored, so recomputed but equal sizes do not
    // force a new scaled font.
    if (NearlyEqual(size, size_) && NearlyEqual(width, width_) && NearlyEqual(ratio, ratio_)) return;
    size_ = size;
    width_ = width;
    ratio_ = ratio;
    dirty_ = true;
}

void PGFont::SetBold(bool bold) {
    if (bold == bold_) return;
    bold_ = bold;
    dirty_ = true;
}

void PGFont::SetFaceName(const PWideString& faceName) {
    if (faceName == faceName_) return;
    faceName_ = faceName;
    dirty_ = true;
}

void PGFont::SetItalic(bool italic) {
    if (italic == italic_) return;
    italic_ = italic;
    dirty_ = true;
}

void PGFont::SetFitMode(PGFontFitMode mode) {
    if (mode == fitMode_) return;
    fitMode_ = mode;
    dirty_ = true;
}

void PGFont::ComputeScales(double* y, double* x) const {
    *y = size_;
    *x = fitMode_ == PGFontFitToBox ? 0.0 : width_;
    // A zero size would give a singular font matrix; 0.5 is used instead.
    if (*y == 0.0) *y = 0.5;
    // Example: size 12, width 0, ratio 0 gives x = 0.9 x 12 = 10.8. In fit mode the width is the
    // box width, not a scale, so x always comes from the ratio.
    if (*x == 0.0) *x = (NearlyEqual(ratio_, 0.0) ? 0.9 : ratio_) * *y;
}

void PGFont::Unrealize() {
    if (face_) {
        // The face belongs to the font cache, so it is released there rather than destroyed.
        PGFontCacheRelease(face_);
        face_ = nullptr;
    }
    std::memset(&fontMatrix_, 0, sizeof fontMatrix_);
    std::memset(&transform_, 0, sizeof transform_);
    if (options_) {
        cairo_font_options_destroy(options_);
        options_ = nullptr;
    }
    if (scaledFont_) {
        cairo_scaled_font_destroy(scaledFont_);
        scaledFont_ = nullptr;
    }
    // Whatever was released, the next EnsureRealized rebuilds everything.
    dirty_ = true;
}

// The context is not used; only the transform matters to the scaled font.
void PGFont::Realize(cairo_t*, const cairo_matrix_t& transform) {
    Unrealize();
    PGFontSynthesisFlags flags = 0;
    face_ = static_cast<cairo_font_face_t*>(
        PGFontCacheAcquire(PGFontFaceTypeCairo, faceName_.GetBuffer(), bold_, italic_, true, &flags));
    // No face from the cache: the font stays unrealised and dirty, and MeasureText and TextPath
    // then produce nothing.
    if (!face_) return;
    double y = 0.0, x = 0.0;
    ComputeScales(&y, &x);
    cairo_matrix_init_scale(&fontMatrix_, x, y);
    // The cache reports through the flags which styles the face lacks; a missing bold is imitated
    // by enlarging the glyphs by 1.2 in both directions.
    if (flags & PGFontSynthesizeBold) {
        cairo_matrix_t larger;
        cairo_matrix_init_scale(&larger, 1.2, 1.2);
        cairo_matrix_multiply(&fontMatrix_, &fontMatrix_, &larger);
    }
    if (flags & PGFontSynthesizeItalic) {
        cairo_matrix_t shear;
        cairo_matrix_init(&shear, 1.0, 0.0, kItalicShear, 1.0, 0.0, 0.0);
        cairo_matrix_multiply(&fontMatrix_, &fontMatrix_, &shear);
    }
    transform_ = transform;
    options_ = cairo_font_options_create();
    // Hinting off for both outlines and metrics keeps glyph shapes and advances independent of the
    // device grid.
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
    scaledFont_ = cairo_scaled_font_create(face_, &fontMatrix_, &transform_, options_);
    // A singular or non-finite matrix gives cairo's error font; handing that to a context would put
    // the context into an error state, so the font stays unrealised instead.
    if (cairo_scaled_font_status(scaledFont_) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(scaledFont_);
        scaledFont_ = nullptr;
        return;
    }
    // Recorded only on success; after a failure dirty_ stays true, so the next call tries again.
    realizedY_ = y;
    realizedX_ = x;
    dirty_ = false;
}

void PGFont::EnsureRealized(cairo_t* cr, const cairo_matrix_t& transform) {
    double y = 0.0, x = 0.0;
    ComputeScales(&y, &x);
    // Only the linear part of the transform is compared, so moving the text alone never
    // re-realises the font.
    if (!dirty_ && face_ && options_ && scaledFont_ && NearlyEqual(y, realizedY_) &&
        NearlyEqual(x, realizedX_) && NearlyEqual(transform.xx, transform_.xx) &&
        NearlyEqual(transform.yx, transform_.yx) && NearlyEqual(transform.xy, transform_.xy) &&
        NearlyEqual(transform.yy, transform_.yy))
        return;
    Realize(cr, transform);
}

PGTextExtent PGFont::MeasureText(cairo_t* cr, const cairo_matrix_t& transform, const PWideString& text) {
    PGTextExtent extent = {0.0, 0.0};
    EnsureRealized(cr, transform);
    if (!scaledFont_) return extent;
    // The context is optional here; with one, it is left with this scaled font selected.
    if (cr) cairo_set_scaled_font(cr, scaledFont_);
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(scaledFont_, &fe);
    ForEachLine(text, [&](const PWChar* line, size_t count) {
        const PNarrowString utf8 = LineToUtf8(line, count);
        cairo_text_extents_t te;
        cairo_scaled_font_text_extents(scaledFont_, utf8.GetBuffer(), &te);
        // Every visited line, including an empty one, adds one full font height. Example: "a\nb"
        // with a font height of 14 gives 28.
        extent.height += fe.height;
        // The wider of ink width and advance counts, so trailing spaces and glyphs that overhang
        // their advance both widen the block.
        if (te.width > extent.width) extent.width = te.width;
        if (te.x_advance > extent.width) extent.width = te.x_advance;
    });
    return extent;
}

void PGFont::TextPath(cairo_t* cr, const cairo_matrix_t& transform, const PWideString& text,
                      PGAlign horizontal, PGAlign vertical) {
    if (!cr || text.IsEmpty()) return;
    EnsureRealized(cr, transform);
    if (!scaledFont_) return;
    const PGTextExtent block = MeasureText(cr, transform, text);
    cairo_save(cr);
    if (fitMode_ == PGFontFitToBox) {
        // Example: box 100 x 20 and block 200 x 28 give kx 0.5 and ky about 0.714, so the block is
        // scaled by 0.5 in both directions.
        const double kx = width_ / block.width, ky = size_ / block.height;
        const double k = ky < kx ? ky : kx;
        // A block without extent, or a box without size, has no scale to fit with; cairo would
        // refuse the singular matrix by putting the context into an error state.
        if (!(k != 0.0) || !std::isfinite(k)) {
            cairo_restore(cr);
            return;
        }
        cairo_scale(cr, k, k);
    }
    cairo_set_scaled_font(cr, scaledFont_);
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(scaledFont_, &fe);
    double dy = 0.0;
    // Anything other than bottom or centre leaves dy at 0, which is top alignment.
    if (vertical == PGAlignBottom)
        dy = -block.height;
    else if (vertical == PGAlignCenter)
        dy = -block.height * 0.5;
    // Moves down by the ascent so the first baseline sits that far below the block's top edge.
    // Example: height 28, centre, ascent 11 gives dy = -14 and a first baseline at y = -3.
    cairo_translate(cr, 0.0, fe.ascent + dy);
    // Starts a fresh path so only this text's glyphs are in it.
    cairo_new_path(cr);
    const double w = block.width;
    ForEachLine(text, [&](const PWChar* line, size_t count) {
        const PNarrowString utf8 = LineToUtf8(line, count);
        cairo_text_extents_t te;
        cairo_scaled_font_text_extents(scaledFont_, utf8.GetBuffer(), &te);
        double dx = 0.0;
        // The w terms cancel, so each line is aligned on its own width: a 40-wide line gets dx =
        // -40 for right alignment and -20 for centre alignment.
        if (horizontal == PGAlignRight)
            dx = (w - te.width) - w;
        else if (horizontal == PGAlignCenter)
            dx = (w - te.width) * 0.5 - w * 0.5;
        cairo_translate(cr, dx, 0.0);
        cairo_move_to(cr, 0.0, 0.0);
        cairo_text_path(cr, utf8.GetBuffer());
        // Undoes the horizontal shift and steps down one font height to the next baseline.
        cairo_translate(cr, -dx, fe.height);
    });
    // Undoes the fit scale and the translations; cairo keeps the current path across a restore, so
    // the glyph outlines stay in the context.
    cairo_restore(cr);
}

// ---- PGText --------------------------------------------------------------------------------------

PGText::PGText()
    : x_(30.0), y_(30.0), hAlign_(PGAlignCenter), vAlign_(PGAlignCenter), text_(u"Text String"),
      rotation_(0.0) {
    // With the pen style set to none, a default text is shown by its black fill alone.
    pen_.SetWidth(0.1);
    pen_.SetStyle(PGPenStyleNone);
    brush_.SetColor(PGColor(0, 0, 0, 255));
}

PGText::~PGText() {}

void PGText::TextPath(cairo_t* cr) {
    if (!cr) return;
    // Without a face no path is made: an earlier path must not be drawn in the text's place.
    cairo_new_path(cr);
    // The rotation is applied about the anchor, because the translation comes first.
    cairo_save(cr);
    cairo_translate(cr, x_, y_);
    cairo_rotate(cr, rotation_ * kDegreesToRadians);
    cairo_matrix_t transform;
    // The transform is read after the translation and rotation, so the scaled font is realised for
    // the rotated space the glyphs are drawn in.
    cairo_get_matrix(cr, &transform);
    font_.TextPath(cr, transform, text_, hAlign_, vAlign_);
    // The path built inside the save survives the restore, while the anchor and rotation do not.
    cairo_restore(cr);
}

void PGText::Draw(cairo_t* cr) {
    if (!cr) return;
    TextPath(cr);
    brush_.Fill(cr, true);
    pen_.Stroke(cr, false);
}
