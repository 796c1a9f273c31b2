// One list row as the main window draws it: a 300 x 70 two-line blue-glass button with its label,
// rendered from scratch into a PGImage. Baseline in the same run: plain cairo filling the same rounded
// rectangle with one gradient and drawing the same two lines with the toy text API. The ratio of the
// two rates is printed at the end.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <cmath>

#include "bench/bench_util.h"
#include "graphics/pgbutton.h"

namespace {

const int kWidth = 300;
const int kHeight = 70;

void BM_RenderBlueGlassRow(benchmark::State& state) {
    const PWideString label = u"Page 1\nSpeed {12} km/h";
    PGImage image;
    int64_t rows = 0;
    for (auto _ : state) {
        PGImage fresh; // the list renders each row into a new image
        PGRenderButtonImage(kWidth, kHeight, label, fresh, 0, PGButtonStyleBlueGlass);
        benchmark::DoNotOptimize(fresh.GetPixels());
        ++rows;
    }
    state.SetItemsProcessed(rows);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void BM_CairoBaseline(benchmark::State& state) {
    const char* lines[2] = {"Page 1", "Speed {12} km/h"};
    int64_t rows = 0;
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        RoundedRect(cr, 6, 6, kWidth - 12, kHeight - 12, 3);
        cairo_pattern_t* gradient = cairo_pattern_create_linear(6, 6, 6, kHeight - 6);
        cairo_pattern_add_color_stop_rgb(gradient, 0, 1 / 255.0, 90 / 255.0, 148 / 255.0);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0, 80 / 255.0, 130 / 255.0);
        cairo_set_source(cr, gradient);
        cairo_pattern_destroy(gradient);
        cairo_fill(cr);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        cairo_set_source_rgb(cr, 1, 1, 1);
        for (int i = 0; i < 2; ++i) {
            cairo_text_extents_t extents;
            cairo_text_extents(cr, lines[i], &extents);
            cairo_move_to(cr, (kWidth - extents.width) / 2 - extents.x_bearing, kHeight / 2.0 - 2 + 16 * i);
            cairo_show_text(cr, lines[i]);
        }
        cairo_destroy(cr);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
        ++rows;
    }
    state.SetItemsProcessed(rows);
}

BENCHMARK(BM_RenderBlueGlassRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoBaseline)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchutil::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchutil::PrintRateRatio("blue-glass row / plain cairo row", reporter.Rate("BM_RenderBlueGlassRow"),
                              reporter.Rate("BM_CairoBaseline"), "rows/s");
    benchmark::Shutdown();
    return 0;
}
