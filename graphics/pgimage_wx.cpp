// The one place where the graphics library meets the toolkit: an image as a wxImage.
#include <wx/image.h>

#include "graphics/pgimage.h"

wxImage PGImage::ToWxImage() {
    if (width_ == 0 || height_ == 0 || !pixels_) return wxImage();
    ConvertTo(PGPixelFormatARGB);
    wxImage image(width_, height_, true);
    if (!image.IsOk()) return wxImage();
    image.SetAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    if (!rgb || !alpha) return wxImage();
    const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    const unsigned char* p = pixels_;
    for (size_t i = 0; i < count; ++i, p += 4) {
        rgb[3 * i] = p[1];
        rgb[3 * i + 1] = p[2];
        rgb[3 * i + 2] = p[3];
        alpha[i] = p[0];
    }
    return image;
}
