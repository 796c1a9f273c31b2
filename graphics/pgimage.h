// The in-memory 32-bit image of the graphics library, its pixel-format tags and in-place conversions,
// its cairo surface and its drawing into a context.
#pragma once

#include <cairo.h>
#include <cstddef>

class wxImage;

// Every pixel is 4 bytes; the names give the byte order in memory.
enum PGPixelFormat : int {
    PGPixelFormatUntagged = 0,          // layout unknown
    PGPixelFormatARGB = 1,              // A,R,G,B straight
    PGPixelFormatARGBPremultiplied = 2, // A,R,G,B premultiplied
    PGPixelFormatBGRA = 3,              // B,G,R,A straight
    PGPixelFormatBGRAPremultiplied = 4, // B,G,R,A premultiplied: cairo's ARGB32 on little-endian
};

// Placement in PGImage::Draw; any value other than centre and tile stretches.
enum PGImageFit : int {
    PGImageFitStretch = 0,
    PGImageFitCenter = 2, // the image's own size, centred, clipped to the rectangle
    PGImageFitTile = 3,   // repeated from the rectangle's origin, clipped
};

// Sampling in PGImage::Draw; any other value keeps cairo's default.
enum PGImageFilter : int {
    PGImageFilterDefault = 0,
    PGImageFilterFast = 1,
    PGImageFilterGood = 2,
    PGImageFilterBest = 3,
    PGImageFilterNearest = 4,
    PGImageFilterBilinear = 5,
    PGImageFilterGaussian = 6,
};

// In-place conversions over width x height pixels. PGConvertPixels: same format or untagged source:
// nothing to do (true); straight to premultiplied and back; byte-order swaps between 1 and 3 and
// between 2 and 4; any other pair (every conversion to 0, values outside 0..4) false, bytes kept.
bool PGConvertPixels(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to);
// Each reads every pixel in the byte order of `from` and writes it in that of `to` (1, 2: A,R,G,B;
// 3, 4: B,G,R,A).
bool PGPremultiplyPixels(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to);
bool PGUnpremultiplyPixels(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to);
bool PGSwapPixelBytes(unsigned char* bytes, int width, int height, PGPixelFormat from, PGPixelFormat to);

// Rows top to bottom, stride width * 4, no padding. Copies are deep.
class PGImage {
public:
    // Sizes beyond this per side are refused (an empty image results).
    enum : int { MaxSide = 32767 };

    PGImage();
    PGImage(int width, int height, PGPixelFormat format);
    PGImage(const PGImage& other);
    PGImage& operator=(const PGImage& other);
    PGImage(PGImage&& other) noexcept;
    PGImage& operator=(PGImage&& other) noexcept;
    virtual ~PGImage();

    void Free();
    // Allocates width x height pixels (contents not defined by this call). A size that is not
    // positive or exceeds MaxSide gives an empty image and false.
    bool Create(int width, int height, PGPixelFormat format);
    // A different size reallocates (pixels not kept) in the current format; the same size keeps them.
    void Resize(int width, int height);
    // Converts the pixels and tags the image with the target (also when the conversion is
    // unsupported, and for 0). A target outside 0..4 is refused and changes nothing.
    bool ConvertTo(PGPixelFormat target);

    bool IsValid() const { return pixels_ != nullptr && width_ != 0 && height_ != 0; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    PGPixelFormat GetFormat() const { return format_; }
    unsigned char* GetPixels() { return pixels_; }
    const unsigned char* GetPixels() const { return pixels_; }
    size_t GetByteCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4; }

    // The toolkit image (straight RGB plus an alpha plane); the image is left in format 1. An empty
    // image gives an empty toolkit image. Needs <wx/image.h> at the call site.
    wxImage ToWxImage();

    // Converts to format 4 and wraps the pixels (no copy). The caller destroys the surface before the
    // image is freed or resized. An empty image gives a 0 x 0 surface.
    cairo_surface_t* CreateCairoSurface();

    // Draws the image into the rectangle with an overall alpha; an invalid image draws a white box
    // with a red dashed border. A stretch onto a rectangle without area draws nothing. The context's
    // state is saved and restored around the drawing.
    void Draw(cairo_t* cr, double x, double y, double w, double h, PGImageFit fit, PGImageFilter filter,
              unsigned char alpha);
    void Draw(cairo_t* cr, double x, double y, double w, double h, unsigned char alpha) {
        Draw(cr, x, y, w, h, PGImageFitStretch, PGImageFilterDefault, alpha);
    }

private:
    unsigned char* pixels_;
    PGPixelFormat format_;
    int width_;
    int height_;
};
