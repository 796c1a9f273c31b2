/*
 * Converts blocks of 4-byte pixels between formats and draws images with cairo. The free
 * conversion functions rewrite width × height pixels in place. PGConvertPixels chooses
 * premultiply, unpremultiply or a byte swap from the source and target tags. PGImage owns a
 * calloc'd buffer together with its size and format tag, and Create, Free, copies and moves keep
 * those in step. Draw first converts the buffer in place to BGRA premultiplied, then lends it to a
 * cairo surface, so drawing changes the image's format tag.
 */
#include "graphics/pgimage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "graphics/pgdraw.h"
#include "runtime/pstring.h"

namespace {

// ARGB order keeps alpha in byte 0, while BGRA order keeps it in byte 3, as ReadPixel and
// WritePixel show.
bool IsArgbOrder(PGPixelFormat f) {
    return f == PGPixelFormatARGB || f == PGPixelFormatARGBPremultiplied;
}
bool IsBgraOrder(PGPixelFormat f) {
    return f == PGPixelFormatBGRA || f == PGPixelFormatBGRAPremultiplied;
}
bool IsTagged(PGPixelFormat f) {
    return IsArgbOrder(f) || IsBgraOrder(f);
}
bool IsStraight(PGPixelFormat f) {
    return f == PGPixelFormatARGB || f == PGPixelFormatBGRA;
}
bool IsPremultiplied(PGPixelFormat f) {
    return f == PGPixelFormatARGBPremultiplied || f == PGPixelFormatBGRAPremultiplied;
}

// Any non-positive side gives 0, so the loops run no times; the product is taken in size_t so that
// large sides do not overflow int.
size_t PixelCount(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

struct Pixel {
    unsigned a, r, g, b;
};

// With argb the bytes are a, r, g, b; otherwise they are read as b, g, r, a.
inline Pixel ReadPixel(const unsigned char* p, bool argb) {
    if (argb) return Pixel{p[0], p[1], p[2], p[3]};
    return Pixel{p[3], p[2], p[1], p[0]};
}

inline void WritePixel(unsigned char* p, bool argb, const Pixel& px) {
    if (argb) {
        p[0] = static_cast<unsigned char>(px.a);
        p[1] = static_cast<unsigned char>(px.r);
        p[2] = static_cast<unsigned char>(px.g);
        p[3] = static_cast<unsigned char>(px.b);
    } else {
        p[0] = static_cast<unsigned char>(px.b);
        p[1] = static_cast<unsigned char>(px.g);
        p[2] = static_cast<unsigned char>(px.r);
        p[3] = static_cast<unsigned char>(px.a);
    }
}

// Rounded c·a/255: adding 128 and then v>>8 before the final shift stands in for division by 255.
// Example c=255, a=128: v=32768, v>>8=128, (32768+128)>>8=128.
inline unsigned Premultiply(unsigned c, unsigned a) {
    const unsigned v = c * a + 128;
    return (v + (v >> 8)) >> 8;
}

// Clamped: a colour channel above its alpha (not a valid premultiplied pixel) must not wrap around.
inline unsigned Unpremultiply(unsigned c, unsigned a) {
    // a is never 0 here because ScalePixelColours zeroes clear pixels before calling this. Example
    // c=200, a=100: (51000+50)/100=510, which is clamped to 255.
    const unsigned v = (c * 255 + a / 2) / a;
    return v > 255 ? 255 : v;
}

// An unknown filter clears known and returns GOOD, and Draw then leaves the pattern's own filter
// untouched.
cairo_filter_t FilterFor(PGImageFilter filter, bool* known) {
    *known = true;
    switch (filter) {
        case PGImageFilterFast:
            return CAIRO_FILTER_FAST;
        case PGImageFilterGood:
            return CAIRO_FILTER_GOOD;
        case PGImageFilterBest:
            return CAIRO_FILTER_BEST;
        case PGImageFilterNearest:
            return CAIRO_FILTER_NEAREST;
        case PGImageFilterBilinear:
            return CAIRO_FILTER_BILINEAR;
        case PGImageFilterGaussian:
            return CAIRO_FILTER_GAUSSIAN;
        default:
            *known = false;
            return CAIRO_FILTER_GOOD;
    }
}

// Shown in place of an invalid image: the box is filled with a default brush, then outlined with a
// red pen of width 2, dashed 10 on and 4 off.
void DrawPlaceholder(cairo_t* cr, double x, double y, double w, double h) {
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_close_path(cr);
    PGBrush brush;
    brush.Fill(cr, true);
    PGPen pen;
    pen.SetWidth(2.0);
    pen.SetColor(PGColor(255, 0, 0, 255));
    PArray<double> on, off;
    on.Append(10.0);
    off.Append(4.0);
    pen.SetDashes(on, off);
    pen.Stroke(cr, false);
}

} // namespace

// ---- Pixel conversion ----------------------------------------------------------------------------

namespace {

// Rewrites every pixel from one tagged order into the other: a clear pixel loses its colour, any
// other has its colour channels scaled.
template <class ScaleColour>
bool ScalePixelColours(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to,
                       ScaleColour scaleColour) {
    // Untagged or unknown formats are refused; a null buffer succeeds only when there are no
    // pixels to touch.
    if (!IsTagged(from) || !IsTagged(to)) return false;
    const size_t count = PixelCount(width, height);
    if (!bytes) return count == 0;
    const bool inArgb = IsArgbOrder(from), outArgb = IsArgbOrder(to);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* p = bytes + i * 4;
        Pixel px = ReadPixel(p, inArgb);
        if (px.a == 0)
            px.r = px.g = px.b = 0;
        else
            scaleColour(px);
        WritePixel(p, outArgb, px);
    }
    return true;
}

} // namespace

bool PGPremultiplyPixels(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to) {
    return ScalePixelColours(bytes, width, height, from, to, [](Pixel& px) {
        // An opaque pixel already equals its premultiplied value.
        if (px.a == 255) return;
        px.r = Premultiply(px.r, px.a);
        px.g = Premultiply(px.g, px.a);
        px.b = Premultiply(px.b, px.a);
    });
}

bool PGUnpremultiplyPixels(unsigned char* bytes, int width, int height, PGPixelFormat from,
                           PGPixelFormat to) {
    return ScalePixelColours(bytes, width, height, from, to, [](Pixel& px) {
        px.r = Unpremultiply(px.r, px.a);
        px.g = Unpremultiply(px.g, px.a);
        px.b = Unpremultiply(px.b, px.a);
    });
}

bool PGSwapPixelBytes(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to) {
    if (!IsTagged(from) || !IsTagged(to)) return false;
    const size_t count = PixelCount(width, height);
    if (!bytes) return count == 0;
    const bool inArgb = IsArgbOrder(from), outArgb = IsArgbOrder(to);
    // Both tags share a byte order, so no bytes move.
    if (inArgb == outArgb) return true;
    for (size_t i = 0; i < count; ++i) {
        unsigned char* p = bytes + i * 4;
        WritePixel(p, outArgb, ReadPixel(p, inArgb));
    }
    return true;
}

bool PGConvertPixels(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to) {
    if (from == to) return true;
    // Untagged pixels are only retagged and their bytes stay as they are; ConvertTo records the
    // new tag.
    if (from == PGPixelFormatUntagged) return true; // raw pixels get their first tag
    if (!IsTagged(from) || !IsTagged(to)) return false;
    if (IsStraight(from) && IsPremultiplied(to)) return PGPremultiplyPixels(bytes, width, height, from, to);
    if (IsPremultiplied(from) && IsStraight(to)) return PGUnpremultiplyPixels(bytes, width, height, from, to);
    // 1 <-> 3 and 2 <-> 4: the same values in the other byte order.
    return PGSwapPixelBytes(bytes, width, height, from, to);
}

// ---- PGImage -------------------------------------------------------------------------------------

PGImage::PGImage() : pixels_(nullptr), format_(PGPixelFormatUntagged), width_(0), height_(0) {}

PGImage::PGImage(int width, int height, PGPixelFormat format)
    : pixels_(nullptr), format_(PGPixelFormatUntagged), width_(0), height_(0) {
    Create(width, height, format);
}

PGImage::PGImage(const PGImage& other)
    : pixels_(nullptr), format_(PGPixelFormatUntagged), width_(0), height_(0) {
    *this = other;
}

// An invalid source empties this image but copies its format tag.
PGImage& PGImage::operator=(const PGImage& other) {
    if (this == &other) return *this;
    if (!other.IsValid()) {
        Free();
        format_ = other.format_;
        return *this;
    }
    // The buffer is reused when the sizes match and one exists; otherwise Create allocates one of
    // the source's size, which the memcpy then fills.
    if (width_ != other.width_ || height_ != other.height_ || !pixels_)
        Create(other.width_, other.height_, other.format_);
    std::memcpy(pixels_, other.pixels_, other.GetByteCount());
    format_ = other.format_;
    return *this;
}

PGImage::PGImage(PGImage&& other) noexcept
    : pixels_(other.pixels_), format_(other.format_), width_(other.width_), height_(other.height_) {
    other.pixels_ = nullptr;
    other.format_ = PGPixelFormatUntagged;
    other.width_ = 0;
    other.height_ = 0;
}

// This image's own buffer is freed before it takes the other's, and the other is left empty and
// untagged so that its destructor frees nothing.
PGImage& PGImage::operator=(PGImage&& other) noexcept {
    if (this != &other) {
        std::free(pixels_);
        pixels_ = other.pixels_;
        format_ = other.format_;
        width_ = other.width_;
        height_ = other.height_;
        other.pixels_ = nullptr;
        other.format_ = PGPixelFormatUntagged;
        other.width_ = 0;
        other.height_ = 0;
    }
    return *this;
}

PGImage::~PGImage() {
    Free();
}

void PGImage::Free() {
    std::free(pixels_);
    pixels_ = nullptr;
    format_ = PGPixelFormatUntagged;
    width_ = 0;
    height_ = 0;
}

bool PGImage::Create(int width, int height, PGPixelFormat format) {
    Free();
    // Free runs first, so a rejected size leaves the image empty and untagged; MaxSide caps each
    // side.
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) return false;
    const size_t bytes = PixelCount(width, height) * 4;
    // Zeroed: a fresh image never shows what the heap held before.
    pixels_ = static_cast<unsigned char*>(std::calloc(bytes, 1));
    // Running out of memory goes to PFatalOutOfMemory rather than returning false.
    if (!pixels_) PFatalOutOfMemory();
    width_ = width;
    height_ = height;
    format_ = format;
    return true;
}

void PGImage::Resize(int width, int height) {
    // The same size keeps the pixels; any other size gives a fresh zeroed buffer and the old
    // pixels are lost.
    if (width == width_ && height == height_) return;
    Create(width, height, format_);
}

bool PGImage::ConvertTo(PGPixelFormat target) {
    // The check relies on the enum order from Untagged to BGRAPremultiplied. The tag is set even
    // when the conversion fails.
    if (target < PGPixelFormatUntagged || target > PGPixelFormatBGRAPremultiplied) return false;
    const bool ok = PGConvertPixels(pixels_, width_, height_, format_, target);
    format_ = target;
    return ok;
}

cairo_surface_t* PGImage::CreateCairoSurface() {
    // An invalid image still yields a zero-size surface that the caller can destroy.
    if (!IsValid()) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    // The surface borrows pixels_ without copying it, so it must be destroyed before the image is
    // freed, resized or reassigned. CAIRO_FORMAT_ARGB32 expects premultiplied pixels with a stride
    // of width × 4.
    ConvertTo(PGPixelFormatBGRAPremultiplied);
    return cairo_image_surface_create_for_data(pixels_, CAIRO_FORMAT_ARGB32, width_, height_, width_ * 4);
}

void PGImage::Draw(cairo_t* cr, double x, double y, double w, double h, PGImageFit fit, PGImageFilter filter,
                   unsigned char alpha) {
    if (!cr) return;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
    cairo_save(cr);
    if (!IsValid()) {
        DrawPlaceholder(cr, x, y, w, h);
        cairo_restore(cr);
        return;
    }
    // Every fit except Center and Tile stretches the image onto the box.
    const bool stretch = fit != PGImageFitCenter && fit != PGImageFitTile;
    // A stretch onto no area would need a singular pattern matrix, which cairo answers by putting
    // the caller's context into an error state.
    if (stretch && (w == 0.0 || h == 0.0)) {
        cairo_restore(cr);
        return;
    }
    cairo_surface_t* surface = CreateCairoSurface();
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    bool known = false;
    const cairo_filter_t cairoFilter = FilterFor(filter, &known);
    if (known) cairo_pattern_set_filter(pattern, cairoFilter);
    cairo_matrix_t m;
    if (fit == PGImageFitCenter) {
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        double iw = width_, ih = height_;
        // Turns the image's device-pixel size into user units, so the image is centred at one
        // pixel per device pixel. Example: a 100×50 image in a box at x=0 with w=200 under
        // identity moves right by 50.
        cairo_device_to_user_distance(cr, &iw, &ih);
        cairo_translate(cr, x + w * 0.5 - iw * 0.5, y + h * 0.5 - ih * 0.5);
        cairo_matrix_init_identity(&m);
        cairo_pattern_set_matrix(pattern, &m);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    } else if (fit == PGImageFitTile) {
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_matrix_init_identity(&m);
        cairo_pattern_set_matrix(pattern, &m);
        // Copies of the image repeat from the box's corner (x, y), clipped to the box.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    } else {
        cairo_translate(cr, x, y);
        // The pattern matrix maps user space to image space, so this stretches the whole image
        // over w × h. Example: a 100-pixel width drawn at w=50 gives a factor of 2.
        cairo_matrix_init_scale(&m, width_ / w, height_ / h);
        cairo_pattern_set_matrix(pattern, &m);
    }
    // A pattern in an error state is not painted, so its error does not reach the caller's
    // context.
    if (cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS) {
        cairo_set_source(cr, pattern);
        // Converts alpha from 0–255 to cairo's 0–1.
        cairo_paint_with_alpha(cr, alpha / 255.0);
    }
    // The pattern is released before the surface it holds, and cairo_restore then undoes the clip
    // and translation.
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(surface);
    cairo_restore(cr);
}
