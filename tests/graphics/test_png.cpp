// The PNG encoder: what it writes decodes (with the toolkit's own PNG reader) to exactly the straight
// colours and alpha of the library's toolkit-image conversion, for every pixel format, for data that
// does not compress, and over several bands of rows; images it cannot encode leave the output alone.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

#include "graphics/pgimage.h"
#include "graphics/pgpng.h"

namespace {

wxImage DecodePng(const std::vector<unsigned char>& png) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(png.data(), png.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return image;
}

// The encoded image against the library's own conversion of a copy, pixel by pixel.
void ExpectEncodesAsToWxImage(const PGImage& image, int level) {
    std::vector<unsigned char> png;
    ASSERT_TRUE(PGEncodePng(image, level, &png));
    const wxImage decoded = DecodePng(png);
    ASSERT_TRUE(decoded.IsOk());
    ASSERT_TRUE(decoded.HasAlpha());
    PGImage copy(image);
    const wxImage expected = copy.ToWxImage();
    ASSERT_EQ(decoded.GetWidth(), expected.GetWidth());
    ASSERT_EQ(decoded.GetHeight(), expected.GetHeight());
    const size_t count = static_cast<size_t>(expected.GetWidth()) * static_cast<size_t>(expected.GetHeight());
    EXPECT_EQ(std::memcmp(decoded.GetData(), expected.GetData(), count * 3), 0) << "colours, level " << level;
    EXPECT_EQ(std::memcmp(decoded.GetAlpha(), expected.GetAlpha(), count), 0) << "alpha, level " << level;
}

TEST(PGEncodePngTest, EveryFormatDecodesToTheToolkitConversion) {
    // Clear with stray colour, opaque, half and nearly transparent pixels (premultiplied values are
    // valid only in the premultiplied formats, but every format must come out as the conversion does).
    const unsigned char argb[16] = {0, 200, 100, 50, 255, 10, 20, 30, 128, 128, 64, 0, 1, 1, 0, 1};
    const unsigned char bgra[16] = {50, 100, 200, 0, 30, 20, 10, 255, 0, 64, 128, 128, 1, 0, 1, 1};
    const struct {
        PGPixelFormat format;
        const unsigned char* bytes;
    } cases[] = {
        {PGPixelFormatARGB, argb},
        {PGPixelFormatARGBPremultiplied, argb},
        {PGPixelFormatBGRA, bgra},
        {PGPixelFormatBGRAPremultiplied, bgra},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        PGImage image(2, 2, c.format);
        ASSERT_TRUE(image.IsValid());
        std::memcpy(image.GetPixels(), c.bytes, 16);
        ExpectEncodesAsToWxImage(image, 1);
    }
}

TEST(PGEncodePngTest, IncompressibleDataOverSeveralBands) {
    // Random pixels do not fit the encoder's first guess of the output size, and 131 rows of this
    // width take three bands.
    PGImage image(257, 131, PGPixelFormatARGB);
    ASSERT_TRUE(image.IsValid());
    uint32_t seed = 12345;
    for (size_t i = 0; i < image.GetByteCount(); ++i) {
        seed = seed * 1103515245u + 12345u;
        image.GetPixels()[i] = static_cast<unsigned char>(seed >> 16);
    }
    for (int level : {0, 1, 9})
        ExpectEncodesAsToWxImage(image, level);
}

TEST(PGEncodePngTest, ImagesItCannotEncodeLeaveTheOutputAlone) {
    std::vector<unsigned char> out = {7};
    EXPECT_FALSE(PGEncodePng(PGImage(), 1, &out));
    PGImage untagged(4, 4, PGPixelFormatUntagged);
    EXPECT_FALSE(PGEncodePng(untagged, 1, &out));
    PGImage fine(4, 4, PGPixelFormatARGB);
    EXPECT_FALSE(PGEncodePng(fine, 42, &out)) << "zlib refuses the level";
    EXPECT_EQ(out, std::vector<unsigned char>{7});
    EXPECT_FALSE(PGEncodePng(fine, 1, nullptr));
}

} // namespace
