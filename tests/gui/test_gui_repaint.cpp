// A page change repaints the window: what the screen shows where the new page's header, first label
// and first field are is no longer the old page, read back from the window's pixels once the
// toolkit has drawn. Against the simulated device on loopback, bare and under metacity at a scale
// factor of 2 (repaint.cmake), where the editor's page scrolls and the manager may still be
// configuring the new window.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/htmllbox.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/gui/orvane_frame.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/sim_window.h"

namespace {

using Pixels = std::vector<unsigned char>;

// The window's pixels as the screen shows them, in the window system's pixels (scale of them to
// one of the toolkit's).
struct Shot {
    Shot() = default;
    Shot(Shot&& other) noexcept { *this = std::move(other); }
    Shot& operator=(Shot&& other) noexcept {
        std::swap(width, other.width);
        std::swap(height, other.height);
        std::swap(scale, other.scale);
        std::swap(channels, other.channels);
        std::swap(pixels, other.pixels);
        std::swap(pixbuf, other.pixbuf);
        return *this;
    }
    ~Shot() {
        if (pixbuf) g_object_unref(pixbuf);
    }
    // With ORVANE_SCREENSHOT_DIR set, the shot goes there as a picture to look at.
    void Save(const std::string& name) const {
        const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
        if (!dir || !*dir || !pixbuf) return;
        std::string file = std::string(dir) + "/repaint-" + name + ".png";
        for (char& c : file)
            if (c == ' ') c = '-';
        EXPECT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr)) << file;
    }

    int width = 0, height = 0, scale = 1, channels = 0;
    Pixels pixels;
    GdkPixbuf* pixbuf = nullptr;
    // The pixels in a rectangle of the window's logical pixels; empty where it leaves the shot.
    Pixels Cut(const wxRect& rect) const {
        const wxRect r(rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale);
        if (pixels.empty() || r.IsEmpty() || r.x < 0 || r.y < 0 || r.GetRight() >= width ||
            r.GetBottom() >= height)
            return Pixels();
        Pixels cut;
        for (int y = r.y; y <= r.GetBottom(); ++y) {
            const auto row = pixels.begin() + (static_cast<size_t>(y) * width + r.x) * channels;
            cut.insert(cut.end(), row, row + static_cast<size_t>(r.width) * channels);
        }
        return cut;
    }
};

// A place of the window, by the control that shows it.
struct Place {
    std::string name;
    wxWindow* control;
};

// True when every pixel has the colour of the first.
bool Flat(const Pixels& pixels, int channels) {
    for (size_t i = static_cast<size_t>(channels); i + channels <= pixels.size(); i += channels)
        if (!std::equal(pixels.begin() + i, pixels.begin() + i + channels, pixels.begin())) return false;
    return true;
}

class RepaintTest : public gui::SimWindowTest {
protected:
    void SetUp() override {
        gui::SimWindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(gui::PumpUntil([&] { return gui::IsOnScreen(frame) && Window(); }, 20000))
            << "the window never showed";
        Connect();
    }

    GdkWindow* Window() const {
        GtkWidget* widget = static_cast<GtkWidget*>(frame->GetHandle());
        return widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
    }

    // A row opened as the list reports a click on it, and the opening that follows.
    void Open(int row) {
        ASSERT_LT(static_cast<size_t>(row), frame->m_list->GetItemCount());
        frame->m_list->SetSelection(row);
        wxCommandEvent event(wxEVT_LISTBOX_DCLICK, ID_PAGE_LIST);
        event.SetEventObject(frame->m_list);
        event.SetInt(row);
        frame->m_list->GetEventHandler()->ProcessEvent(event);
        ASSERT_TRUE(gui::PumpUntil([&] { return Quiet(); }, 60000));
    }

    // The control's rectangle in the window's coordinates (the toolkit's logical pixels).
    wxRect InWindow(wxWindow* control) const {
        GdkWindow* window = Window();
        if (!window) return wxRect();
        int originX = 0, originY = 0;
        gdk_window_get_origin(window, &originX, &originY);
        return wxRect(control->GetScreenPosition() - wxPoint(originX, originY), control->GetSize());
    }

    // What the screen shows of the window: its pixels read back from the window system (what a
    // user sees, not what the window last meant to draw).
    Shot Read() const {
        Shot shot;
        GdkWindow* window = Window();
        if (!window) return shot;
        const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
        if (!pixbuf) return shot;
        shot.width = gdk_pixbuf_get_width(pixbuf);
        shot.height = gdk_pixbuf_get_height(pixbuf);
        shot.scale = width > 0 ? shot.width / width : 1;
        shot.channels = gdk_pixbuf_get_n_channels(pixbuf);
        shot.pixbuf = pixbuf;
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
        for (int y = 0; y < shot.height; ++y)
            shot.pixels.insert(shot.pixels.end(), data + y * stride,
                               data + y * stride + shot.width * shot.channels);
        return shot;
    }

    // What the screen shows once the window has drawn what it had to: nothing left for the
    // toolkit to do and the same pixels on two reads around another pass of it.
    Shot Settled() {
        Shot last;
        const bool settled = gui::PumpUntil(
            [&] {
                if (!Quiet() || gtk_events_pending()) return false;
                Shot now = Read();
                const bool same = !now.pixels.empty() && now.pixels == last.pixels;
                last = std::move(now);
                return same;
            },
            20000);
        EXPECT_TRUE(settled) << "the window never stopped drawing";
        return last;
    }

    // Changes the page and checks that each of the new page's places shows no more what the old
    // page showed there. Bounded: what the user still sees after the toolkit has run for ten
    // seconds stays so.
    void ChangeAndExpectRepaint(const std::string& step, const std::function<void()>& change,
                                PageType newPage, const std::vector<Place>& places) {
        SCOPED_TRACE(step);
        const Shot before = Settled();
        ASSERT_FALSE(before.pixels.empty()) << "cannot read the window's pixels";
        change();
        if (HasFatalFailure()) return;
        ASSERT_EQ(frame->GetPageType(), newPage);

        before.Save(step + " before");
        std::vector<bool> repainted(places.size(), false);
        std::vector<wxRect> rects(places.size());
        Shot now;
        gui::PumpUntil(
            [&] {
                now = Read();
                bool all = true;
                for (size_t i = 0; i < places.size(); ++i) {
                    // Where the place is now: a late size event may still move it.
                    rects[i] = InWindow(places[i].control);
                    if (!repainted[i] && !rects[i].IsEmpty()) {
                        // Drawn: not what was there, and not one flat colour (each place has
                        // text or a frame; an unpainted window reads as one colour).
                        const Pixels was = before.Cut(rects[i]), is = now.Cut(rects[i]);
                        repainted[i] = (was.empty() || is != was) && !Flat(is, now.channels);
                    }
                    all = all && repainted[i];
                }
                return all;
            },
            10000);
        now.Save(step + " after");
        for (size_t i = 0; i < places.size(); ++i)
            EXPECT_TRUE(repainted[i])
                << "the window still shows the old page where " << places[i].name << " is (" << rects[i].x
                << "," << rects[i].y << " " << rects[i].width << "x" << rects[i].height << ")";
    }
};

// The calculation PID editor over the list of calculation PIDs, its Cancel back to the list, and
// the editor again: each page change shows the new page at once, the first opening of the editor
// (its controls shown for the first time) as much as the next.
TEST_F(RepaintTest, APageChangeRepaintsTheNewPage) {
    Open(1); // a profile
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    Open(4); // its calculation PIDs
    ASSERT_EQ(frame->GetPageType(), PageType::CalcPids);

    wxWindow* firstLabel = wxWindow::FindWindowByLabel(_("PID Name:"), frame->m_contentPanel);
    ASSERT_TRUE(firstLabel);
    const std::vector<Place> editor = {{"the header", frame->m_navigationTitle},
                                       {"the first label", firstLabel},
                                       {"the first field", frame->m_calcPidName}};
    const std::vector<Place> list = {{"the header", frame->m_navigationTitle}, {"the list", frame->m_list}};
    for (int opening = 1; opening <= 2; ++opening) {
        ChangeAndExpectRepaint(
            "opening " + std::to_string(opening) + " of calculation PID 0", [&] { Open(0); },
            PageType::CalcPidEditor, editor);
        if (HasFatalFailure()) return;
        ChangeAndExpectRepaint(
            "Cancel " + std::to_string(opening),
            [&] {
                gui::SendButton(frame->FindWindow(ID_CALCPID_CANCEL));
                ASSERT_TRUE(gui::PumpUntil([&] { return Quiet(); }, 60000));
            },
            PageType::CalcPids, list);
        if (HasFatalFailure()) return;
    }
}

} // namespace
