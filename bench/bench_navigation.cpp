// The main window's pages page with eight two-line rows, shown cold (every row image drawn and
// stored) and warm (every image found in the cache), each beside drawing the same eight row images
// alone in the same run. Runs the window under a private Xvfb.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <wx/htmllbox.h>
#include <wx/settings.h>

#include "app/core/device_cache.h"
#include "app/core/navigation.h"
#include "app/gui/frame_navigation.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "bench/bench_gui_env.h"
#include "bench/bench_util.h"
#include "graphics/pgbutton.h"
#include "graphics/pgimage.h"

namespace {

OrvaneFrame* frame = nullptr;

// Profile 1's HUD pages, each a two-line text: eight rows of three lines.
void FillPages() {
    SetWorkerTaskPoster(nullptr, nullptr);
    ResetDeviceDataCache();
    for (uint32_t k = 1; k <= 8; ++k) {
        PWideString text;
        text.Format(u"RPM $%u  Boost $%u\nSpeed $%u  Fuel $%u", k, k + 1, k + 2, k + 3);
        SetPageDefinition(1, 1, k, text);
    }
}

void ShowPages() {
    frame->m_profile = 1;
    frame->m_display = 1;
    frame->ShowPage(PageType::Pages);
}

// What the page draws: the same eight images at the list's row width.
void BM_RenderRowsAlone(benchmark::State& state) {
    const int width = RowImageWidth(frame->m_list->GetClientSize().x,
                                    wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, frame->m_list));
    std::vector<PWideString> texts;
    for (uint32_t k = 1; k <= 8; ++k) {
        PWideString title;
        title.Format(u"Page %u", k);
        texts.push_back(ListRowText(title, GetPageDefinition(1, 1, k)));
    }
    for (auto _ : state) {
        for (const PWideString& text : texts) {
            PGImage image;
            PGRenderButtonImage(width, RowImageHeight(text), text, image, 0, PGButtonStyleBlueGlass);
            benchmark::DoNotOptimize(image.GetWidth());
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ShowPagesCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ClearRowImages();
        state.ResumeTiming();
        ShowPages();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ShowPagesWarm(benchmark::State& state) {
    ShowPages();
    for (auto _ : state)
        ShowPages();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RenderRowsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowPagesCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowPagesWarm)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!benchgui::StartToolkit()) {
        std::printf("bench_navigation skipped: no X server (Xvfb) could be started\n");
        return 0;
    }
    FillPages();
    frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, wxS("Navigation benchmark"), wxDefaultPosition,
                            wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
    frame->Show();
    benchgui::PumpUntil([] { return frame->m_list->GetClientSize().x > 200; }, 5000);
    benchgui::PumpUntil(nullptr, 100);

    benchutil::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Pages shown per second against eight-image sets drawn per second.
    const double alone = reporter.Rate("BM_RenderRowsAlone");
    benchutil::PrintRateRatio("cold pages page / eight rows drawn alone", reporter.Rate("BM_ShowPagesCold"),
                              alone, "per s");
    benchutil::PrintRateRatio("warm pages page / eight rows drawn alone", reporter.Rate("BM_ShowPagesWarm"),
                              alone, "per s");
    benchmark::Shutdown();
    frame->Destroy();
    benchgui::PumpUntil(nullptr, 50);
    ResetDeviceDataCache();
    return 0;
}
