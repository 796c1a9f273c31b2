// Shared helpers of the graphics tests: an image with a cairo context on it, path inspection, pixel
// probes, golden-image comparison and running font work on a thread of its own.
#pragma once

#include <cairo.h>
#include <functional>
#include <string>
#include <vector>

#include "graphics/pgimage.h"

// A cleared premultiplied image with a context drawing into it.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    PGImage& image() { return image_; }
    // Finishes drawing (flush) and returns the premultiplied B,G,R,A bytes of a pixel.
    struct Pixel {
        int b, g, r, a;
    };
    Pixel At(int x, int y);
    // Pixels whose alpha is above the threshold.
    int CountOpaque(int threshold = 128);
    std::vector<unsigned char> Bytes();

private:
    PGImage image_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

struct PathElement {
    cairo_path_data_type_t type;
    std::vector<double> points; // x, y pairs
};

// The context's current path in the current user space.
std::vector<PathElement> CopyPath(cairo_t* cr);
int CountElements(const std::vector<PathElement>& path, cairo_path_data_type_t type);

// Compares the image (format 4) with tests/graphics/golden/<name>.png within a small tolerance and
// writes the render to $TMPDIR (or /tmp)/orvane-golden-<name>.png for inspection. With the
// environment variable ORVANE_UPDATE_GOLDEN=1 the golden file is rewritten instead.
void ExpectMatchesGolden(const std::string& name, PGImage& image);

// Runs the work on a new thread and frees that thread's font cache before the thread ends, so every
// test starts with a fresh cache.
void RunOnFontThread(const std::function<void()>& work);

// Path of a file of the Debian font packages.
std::string SystemFontPath(const std::string& relative);
