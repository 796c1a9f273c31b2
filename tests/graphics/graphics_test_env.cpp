// Test-binary set-up: an empty fontconfig configuration (no installed font can change a result) and
// cairo's static-data reset allowed at exit, so the font cache's teardown runs to its end.
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <thread>

#include "graphics/pgfontcache.h"
#include "graphics/pgfontfiles.h"
#include "tests/graphics/graphics_test_util.h"

namespace {

// Added as a global environment, so SetUp runs once before the binary's first test. Making the
// empty configuration current means fontconfig finds no installed font, and only fonts the tests
// load by path can affect a render.
class GraphicsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FcConfig* empty = FcConfigCreate();
        ASSERT_NE(empty, nullptr);
        ASSERT_TRUE(FcConfigSetCurrent(empty));
        FcConfigDestroy(empty); // the current configuration keeps its own reference
        PGSetFontConfig(nullptr);
        PGSetStaticDataResetEnabled(true);
    }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new GraphicsEnvironment);

} // namespace

// The pixels are zeroed before the surface is made, so every pixel starts fully transparent. At,
// CountOpaque and Bytes read image_'s own bytes after flushing the surface, so they depend on the
// surface drawing into that memory.
Canvas::Canvas(int width, int height) {
    image_.Create(width, height, PGPixelFormatBGRAPremultiplied);
    std::memset(image_.GetPixels(), 0, image_.GetByteCount());
    surface_ = image_.CreateCairoSurface();
    cr_ = cairo_create(surface_);
}

Canvas::~Canvas() {
    // The context goes first; it holds its own reference to the surface, which the next call then
    // drops.
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

Canvas::Pixel Canvas::At(int x, int y) {
    cairo_surface_flush(surface_);
    // Rows are taken as exactly width*4 bytes, with no padding. For example, (3, 2) in a 10-wide
    // image is byte (2*10+3)*4 = 92. The size_t cast keeps y*width from overflowing int on large
    // images.
    const unsigned char* p = image_.GetPixels() + (static_cast<size_t>(y) * image_.GetWidth() + x) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

int Canvas::CountOpaque(int threshold) {
    cairo_surface_flush(surface_);
    int count = 0;
    const unsigned char* p = image_.GetPixels();
    // One step per 4-byte B,G,R,A pixel, where byte 3 is alpha. The test is strictly above, so the
    // default 128 counts alpha 129 to 255.
    for (size_t i = 0; i < image_.GetByteCount(); i += 4)
        if (p[i + 3] > threshold) ++count;
    return count;
}

std::vector<unsigned char> Canvas::Bytes() {
    cairo_surface_flush(surface_);
    return std::vector<unsigned char>(image_.GetPixels(), image_.GetPixels() + image_.GetByteCount());
}

std::vector<PathElement> CopyPath(cairo_t* cr) {
    std::vector<PathElement> out;
    cairo_path_t* path = cairo_copy_path(cr);
    // In cairo path data each element is a header followed by length-1 points, and the header's
    // length counts itself. A line_to (length 2) pushes one x,y pair. A curve_to (length 4) pushes
    // three pairs, six doubles. A close_path (length 1) pushes none.
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* data = &path->data[i];
        PathElement element;
        element.type = data->header.type;
        for (int k = 1; k < data->header.length; ++k) {
            element.points.push_back(data[k].point.x);
            element.points.push_back(data[k].point.y);
        }
        out.push_back(element);
    }
    cairo_path_destroy(path);
    return out;
}

int CountElements(const std::vector<PathElement>& path, cairo_path_data_type_t type) {
    int n = 0;
    for (const PathElement& e : path)
        if (e.type == type) ++n;
    return n;
}

void ExpectMatchesGolden(const std::string& name, PGImage& image) {
    ASSERT_TRUE(image.IsValid());
    cairo_surface_t* actual = image.CreateCairoSurface();
    const char* tmp = std::getenv("TMPDIR");
    // The render is written before any comparison, so it can be inspected even when the golden is
    // missing or differs.
    const std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-golden-" + name + ".png";
    cairo_surface_write_to_png(actual, scratch.c_str());
    const std::string golden = std::string(ORVANE_GRAPHICS_GOLDEN_DIR) + "/" + name + ".png";
    const char* update = std::getenv("ORVANE_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites; any other value compares as usual.
    if (update && std::strcmp(update, "1") == 0) {
        EXPECT_EQ(cairo_surface_write_to_png(actual, golden.c_str()), CAIRO_STATUS_SUCCESS) << golden;
        std::printf("Golden image %s rewritten\n", golden.c_str());
        cairo_surface_destroy(actual);
        return;
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
        ADD_FAILURE() << "No golden image " << golden << " (render is in " << scratch
                      << "; ORVANE_UPDATE_GOLDEN=1 writes it)";
    } else if (cairo_image_surface_get_width(expected) != image.GetWidth() ||
               cairo_image_surface_get_height(expected) != image.GetHeight()) {
        ADD_FAILURE() << "Golden image " << golden << " has another size";
    } else {
        cairo_surface_flush(expected);
        const unsigned char* e = cairo_image_surface_get_data(expected);
        const int stride = cairo_image_surface_get_stride(expected);
        const unsigned char* a = image.GetPixels();
        // An RGB24 golden's fourth byte carries no alpha, so alpha is taken as 255 for it.
        const bool opaqueGolden = cairo_image_surface_get_format(expected) == CAIRO_FORMAT_RGB24;
        long differing = 0;
        double sum = 0.0;
        const int w = image.GetWidth(), h = image.GetHeight();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The golden's rows use cairo's stride, which may be padded, while the image's
                // rows are packed w*4 bytes.
                const unsigned char* pe = e + y * stride + x * 4;
                const unsigned char* pa = a + (static_cast<size_t>(y) * w + x) * 4;
                int worst = 0;
                for (int c = 0; c < 4; ++c) {
                    const int ev = (c == 3 && opaqueGolden) ? 255 : pe[c];
                    const int d = std::abs(ev - pa[c]);
                    sum += d;
                    if (d > worst) worst = d;
                }
                // A pixel counts as differing when any one channel is off by more than 24.
                if (worst > 24) ++differing;
            }
        }
        // The mean runs over all 4*w*h channels. At 100x50 the test allows 5000/200 = 25 differing
        // pixels and a mean channel difference of at most 1.5.
        const double mean = sum / (4.0 * w * h);
        // Small differences come from other FreeType or pixman versions; a changed drawing moves
        // many pixels by much more.
        EXPECT_LE(differing, static_cast<long>(w) * h / 200)
            << name << ": differs from " << golden << " (render: " << scratch << ")";
        EXPECT_LE(mean, 1.5) << name << ": differs from " << golden << " (render: " << scratch << ")";
    }
    // Reached on every branch. That includes the error surface cairo returns when the PNG can't be
    // read, which also needs destroying.
    cairo_surface_destroy(expected);
    cairo_surface_destroy(actual);
}

void RunOnFontThread(const std::function<void()>& work) {
    // work is captured by reference; the join below keeps it alive for the thread's whole run. The
    // cache release runs on the same thread, after work.
    std::thread thread([&work] {
        work();
        PGFontCacheReleaseThread();
    });
    thread.join();
}

std::string SystemFontPath(const std::string& relative) {
    // The macro is joined to the path as given; nothing checks that the file exists.
    return std::string(ORVANE_FONT_ROOT) + "/" + relative;
}
