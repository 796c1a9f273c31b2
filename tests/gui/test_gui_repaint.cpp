// A page change repaints the window: what the screen shows where the new page's header, first label
// and first field are is no longer the old page, read back from the window's pixels once the
// toolkit has drawn. Against the simulated device on loopback, bare and under metacity at a scale
// factor of 2 (repaint.cmake), where the editor's page scrolls and the manager may still be
// configuring the new window. Under a compositing manager the window's own pixels are not yet what
// the user sees: the first opening of an editor in a process is also read from the screen (the root
// window, which the manager paints), one opening per process. The list's current row is read too:
// its look follows the keyboard focus.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/htmllbox.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/core/navigation.h"
#include "app/core/row_look.h"
#include "app/gui/orvane_frame.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/sim_window.h"

// Last: Xlib's macros (None, Bool, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include "tests/gui/x_session.h"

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
        std::swap(origin, other.origin);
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
    // Where the shot starts in the window, in the window system's pixels (a read of the screen
    // leaves out what lies off the screen).
    wxPoint origin;
    Pixels pixels;
    GdkPixbuf* pixbuf = nullptr;
    // The pixels in a rectangle of the window's logical pixels; empty where it leaves the shot.
    Pixels Cut(const wxRect& rect) const {
        const wxRect r(rect.x * scale - origin.x, rect.y * scale - origin.y, rect.width * scale,
                       rect.height * scale);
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

// The colour of the first pixel.
Pixels First(const Pixels& pixels, int channels) {
    return pixels.size() < static_cast<size_t>(channels) ? Pixels()
                                                         : Pixels(pixels.begin(), pixels.begin() + channels);
}

// One colour throughout, and not the given one.
bool FlatOtherThan(const Pixels& pixels, int channels, const Pixels& colour) {
    return !pixels.empty() && Flat(pixels, channels) && First(pixels, channels) != colour;
}

// The user's theme as a test found it, set again when the test ends however it ends: a test that
// changes the theme at run time leaves the next one the theme it had.
struct ThemeRestore {
    ThemeRestore() : settings(gtk_settings_get_default()) {
        gchar* theme = nullptr;
        g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &dark, nullptr);
        name = theme ? theme : "";
        g_free(theme);
    }
    ~ThemeRestore() {
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, "gtk-theme-name", name.c_str(),
                     nullptr);
    }
    ThemeRestore(const ThemeRestore&) = delete;
    ThemeRestore& operator=(const ThemeRestore&) = delete;

    GtkSettings* settings;
    std::string name;
    gboolean dark = FALSE;
};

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

    // A rectangle of an X window in the window system's pixels, as RGB: the client window's own
    // pixels, or the root window's (what the screen shows: a compositing manager paints it from the
    // window's). Read by Xlib, not GDK: GDK's logical coordinates cannot name an odd pixel at a
    // scale factor of 2, and a window placed there would be compared one pixel off.
    static Shot ReadX(::Window drawable, const wxRect& rect, int scale, const wxPoint& origin) {
        Shot shot;
        Display* display = gdk_x11_get_default_xdisplay();
        if (!display || rect.IsEmpty()) return shot;
        XImage* image =
            XGetImage(display, drawable, rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
        if (!image) return shot;
        shot.width = rect.width;
        shot.height = rect.height;
        shot.scale = scale;
        shot.channels = 3;
        shot.origin = origin;
        shot.pixels.reserve(static_cast<size_t>(rect.width) * rect.height * 3);
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                shot.pixels.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
                shot.pixels.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
                shot.pixels.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
            }
        XDestroyImage(image);
        shot.pixbuf = gdk_pixbuf_new_from_data(shot.pixels.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width,
                                               shot.height, shot.width * 3, nullptr, nullptr);
        // The pixbuf shares the pixels: a copy owns its own, so the shot may move.
        if (shot.pixbuf) {
            GdkPixbuf* copy = gdk_pixbuf_copy(shot.pixbuf);
            g_object_unref(shot.pixbuf);
            shot.pixbuf = copy;
        }
        return shot;
    }

    // The window's own pixels and what the screen shows of it (the part on the screen), read one
    // right after the other.
    bool ReadWindowAndScreen(Shot* window, Shot* screen) const {
        GdkWindow* gdkWindow = Window();
        if (!gdkWindow) return false;
        Display* display = gdk_x11_get_default_xdisplay();
        const ::Window xid = gdk_x11_window_get_xid(gdkWindow);
        const ::Window root = DefaultRootWindow(display);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, xid, &attributes)) return false;
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(display, xid, root, 0, 0, &x, &y, &child);
        const int scale = gdk_window_get_scale_factor(gdkWindow);
        *window = ReadX(xid, wxRect(0, 0, attributes.width, attributes.height), scale, wxPoint());
        const wxRect onScreen = wxRect(x, y, attributes.width, attributes.height)
                                    .Intersect(wxRect(0, 0, DisplayWidth(display, DefaultScreen(display)),
                                                      DisplayHeight(display, DefaultScreen(display))));
        *screen = ReadX(root, onScreen, scale, onScreen.GetPosition() - wxPoint(x, y));
        return !window->pixels.empty() && !screen->pixels.empty();
    }

    // What the screen shows once the window has drawn what it had to: the window manager has
    // handled what the window asked of it (a size it may answer with another, as metacity
    // maximises a window as tall as the screen), nothing is left for the toolkit to do and the same
    // pixels come on two reads around another pass of it.
    Shot Settled() {
        EXPECT_TRUE(gui::ManagerCaughtUp(gdk_x11_get_default_xdisplay()))
            << "the window manager never answered";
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

    // Opens a row of the list page and checks that the screen comes to show what the window drew:
    // once the window's own pixels show the new page at each place, the screen must show the same
    // pixels there within a bound. Fails with what the screen still shows.
    void OpenAndExpectOnScreen(const std::string& step, int row, PageType newPage,
                               const std::function<std::vector<Place>()>& placesOf) {
        SCOPED_TRACE(step);
        Settled();
        Shot before, beforeOnScreen;
        ASSERT_TRUE(ReadWindowAndScreen(&before, &beforeOnScreen)) << "cannot read the window or the screen";
        Open(row);
        if (HasFatalFailure()) return;
        ASSERT_EQ(frame->GetPageType(), newPage);
        const std::vector<Place> places = placesOf();
        for (const Place& place : places)
            ASSERT_TRUE(place.control) << place.name;

        // The window drew the new page: at each place not what was there, and not one colour.
        Shot window, screen;
        std::vector<wxRect> rects(places.size());
        const bool drawn = gui::PumpUntil(
            [&] {
                if (!ReadWindowAndScreen(&window, &screen)) return false;
                for (size_t i = 0; i < places.size(); ++i) {
                    rects[i] = InWindow(places[i].control);
                    const Pixels is = window.Cut(rects[i]);
                    if (is.empty() || is == before.Cut(rects[i]) || Flat(is, window.channels)) return false;
                }
                return true;
            },
            10000);
        ASSERT_TRUE(drawn) << "the window itself never showed the new page";

        // The screen shows what the window drew, at every place (none holds a blinking caret).
        std::vector<bool> same(places.size(), false);
        gui::PumpUntil(
            [&] {
                if (!ReadWindowAndScreen(&window, &screen)) return false;
                bool all = true;
                for (size_t i = 0; i < places.size(); ++i) {
                    rects[i] = InWindow(places[i].control);
                    const Pixels is = screen.Cut(rects[i]);
                    same[i] = !is.empty() && is == window.Cut(rects[i]);
                    all = all && same[i];
                }
                return all;
            },
            5000);
        screen.Save(step + " screen");
        window.Save(step + " window");
        for (size_t i = 0; i < places.size(); ++i) {
            if (same[i]) continue;
            const Pixels is = screen.Cut(rects[i]);
            const char* what = is.empty()                           ? "nothing of it (off the screen)"
                               : is == beforeOnScreen.Cut(rects[i]) ? "the old page"
                               : Flat(is, screen.channels)          ? "one flat colour"
                                                                    : "neither the old page nor the new";
            ADD_FAILURE() << "5 s after the window drew the new page, the screen still shows " << what
                          << " where " << places[i].name << " is (" << rects[i].x << "," << rects[i].y << " "
                          << rects[i].width << "x" << rects[i].height << ")";
        }
    }
};

// The list's current row, read from the window's pixels: its looks with and without the keyboard
// focus, by real keys.
class RowLookTest : public RepaintTest {
protected:
    struct RowPixels {
        Pixels background, beside, edge, image;
    };

    void SetUp() override {
        RepaintTest::SetUp();
        if (HasFatalFailure()) return;
        list = frame->m_list;
        ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
        ASSERT_GE(list->GetItemCount(), 2u);
        ASSERT_EQ(list->GetSelection(), 0);
        window = GTK_WINDOW(frame->GetHandle());
        keys = std::make_unique<wxUIActionSimulator>();
        // Keys go where the window system's focus is.
        frame->Raise();
        ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 20000)) << "the window never got the focus";
        ASSERT_TRUE(gui::PumpUntil([&] { return wxWindow::FindFocus() == list; }))
            << "the list never got the focus";
        Settled(); // the window manager's last resize drawn
    }

    bool Active() const { return gtk_window_has_toplevel_focus(window) != 0; }

    // Places of the row in the window, where they are now (the window manager may still resize
    // the window): beside its image (centred, as wide as the list gives rows), its left edge, and
    // the middle of its image; beside the image of the next row, not selected, is the list's
    // background.
    RowPixels ReadRow(Shot* shot) {
        *shot = Read();
        channels = shot->channels;
        const wxRect row = list->GetItemRect(0);
        const int imageWidth =
            RowImageWidth(list->GetClientSize().x, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list));
        const int side = (row.width - imageWidth) / 2;
        if (side < 8) return RowPixels{}; // no room beside the image to tell the looks apart
        const wxPoint at = InWindow(list).GetPosition() + row.GetPosition();
        const wxRect beside(at.x + 4, at.y + row.height / 4, side - 6, row.height / 2);
        const wxRect edge(at.x, beside.y, 1, beside.height);
        const wxRect image(at.x + side + imageWidth / 4, beside.y, imageWidth / 2, beside.height);
        const wxRect besideNext(beside.GetPosition() + wxPoint(0, list->GetItemRect(1).y - row.y),
                                beside.GetSize());
        return RowPixels{shot->Cut(besideNext), shot->Cut(beside), shot->Cut(edge), shot->Cut(image)};
    }

    RowColour Colour(const Pixels& pixels) const {
        const Pixels first = First(pixels, channels);
        return first.size() < 3 ? RowColour{} : RowColour{first[0], first[1], first[2], 255};
    }

    // The frame at the row's edge against the list's background.
    double FrameContrast(const RowPixels& r) const {
        return ContrastRatio(Colour(r.edge), Colour(r.background));
    }

    bool Shows(const RowPixels& r, bool focused) const {
        if (r.background.empty() || !Flat(r.background, channels)) return false;
        const Pixels background = First(r.background, channels);
        const bool framed = FlatOtherThan(r.edge, channels, background);
        return framed && (focused ? FlatOtherThan(r.beside, channels, background) : r.beside == r.background);
    }

    const char* What(const Pixels& pixels, const Pixels& background) const {
        return pixels.empty()                                           ? "nothing (outside the window)"
               : !Flat(pixels, channels)                                ? "more than one colour"
               : First(pixels, channels) == First(background, channels) ? "the list's background"
                                                                        : "one colour, not the background";
    }

    // Waits until the window shows the look (bounded) and the extra condition holds; fails with
    // what it shows instead. Without the focus, the frame must stand out 3:1 from the background.
    RowPixels ExpectLook(bool focused, const std::string& step,
                         const std::function<bool(const RowPixels&)>& also = nullptr) {
        Shot shot;
        RowPixels r;
        const bool shown = gui::PumpUntil(
            [&] {
                r = ReadRow(&shot);
                return Shows(r, focused) && (!also || also(r));
            },
            10000);
        shot.Save("row " + step);
        EXPECT_TRUE(shown) << step << ": the current row never showed the "
                           << (focused ? "focused" : "unfocused")
                           << " look; beside its image: " << What(r.beside, r.background)
                           << ", at its edge: " << What(r.edge, r.background)
                           << (Shows(r, focused) ? " (the look, but not the expected frame colour " +
                                                       Describe(Colour(r.edge)) + ")"
                                                 : std::string());
        if (!focused && !r.edge.empty()) {
            EXPECT_GE(FrameContrast(r), MinimumFrameContrast)
                << step << ": the unfocused frame " << Describe(Colour(r.edge)) << " on the background "
                << Describe(Colour(r.background));
        }
        return r;
    }

    static std::string Describe(const RowColour& c) {
        return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) +
               ")";
    }

    // Tab from the list to Disconnect, by a real key.
    void TabAway() {
        ASSERT_TRUE(keys->Char(WXK_TAB));
        ASSERT_TRUE(gui::PumpUntil([&] { return wxWindow::FindFocus() == frame->m_disconnectButton; }))
            << "Tab did not move the focus to Disconnect";
    }

    wxSimpleHtmlListBox* list = nullptr;
    GtkWindow* window = nullptr;
    int channels = 0;
    // Made once the toolkit is up (the first test's fixture is made before it).
    std::unique_ptr<wxUIActionSimulator> keys;
};

// The current row shows whether keys go to the list: the theme's selection fill while the list has
// the focus; once Tab gave it to Disconnect, no fill (the list's background beside the row's image)
// but a frame at the row's edge that stands out 3:1 from the background; the first look again after
// Shift+Tab. Likewise while another window takes the keys, though the list stays the window's
// focused control. The row's image (its text) is the same in both looks. Also run in the dark and
// high contrast themes and under metacity (repaint.cmake).
TEST_F(RowLookTest, TheCurrentRowShowsWhetherTheListHasTheFocus) {
    const RowPixels focused = ExpectLook(true, "focused");
    TabAway();
    if (HasFatalFailure()) return;
    const RowPixels unfocused = ExpectLook(false, "unfocused");
    EXPECT_TRUE(unfocused.image == focused.image) << "the row's image changed with its look";
    ASSERT_TRUE(keys->Char(WXK_TAB, wxMOD_SHIFT));
    ASSERT_TRUE(gui::PumpUntil([&] { return wxWindow::FindFocus() == list; }))
        << "Shift+Tab did not move the focus back to the list";
    const RowPixels back = ExpectLook(true, "focused again");
    EXPECT_TRUE(back.beside == focused.beside && back.edge == focused.edge)
        << "the focused look came back changed";

    // Another window takes the keys (placed away from the row): the list keeps the window's focus.
    wxFrame* other =
        new wxFrame(nullptr, wxID_ANY, wxS("Other"), wxPoint(0, wxGetDisplaySize().y - 120), wxSize(120, 60));
    other->Show();
    other->Raise();
    ASSERT_TRUE(gui::PumpUntil([&] { return !Active(); }, 20000)) << "another window never took the focus";
    GtkWidget* const focus = gtk_window_get_focus(window);
    GtkWidget* const listWidget = static_cast<GtkWidget*>(list->GetHandle());
    EXPECT_TRUE(focus && (focus == listWidget || gtk_widget_is_ancestor(focus, listWidget)))
        << "the list is no more the window's focused control";
    ExpectLook(false, "another window active");
    other->Destroy();
    frame->Raise();
    ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 20000)) << "the window never got the focus back";
    ExpectLook(true, "window active again");
}

// The unfocused frame's colour follows a theme changed while the program runs (the user's setting,
// by name and by its dark variant), keeping 3:1 against the list, and comes back with the first
// theme. Not where GTK_THEME pins the theme.
TEST_F(RowLookTest, TheUnfocusedFrameFollowsAThemeChangeAtRunTime) {
    const ThemeRestore restore;
    GtkSettings* settings = restore.settings;
    const std::string firstName = restore.name;
    ASSERT_EQ(firstName, "Adwaita") << "run without GTK_THEME";
    ASSERT_FALSE(restore.dark);

    TabAway();
    if (HasFatalFailure()) return;
    const RowPixels first = ExpectLook(false, "unfocused in " + firstName);
    const auto differs = [](const RowPixels& was) {
        return [was](const RowPixels& now) { return !now.edge.empty() && now.edge != was.edge; };
    };

    g_object_set(settings, "gtk-theme-name", "HighContrastInverse", nullptr);
    const RowPixels inverse = ExpectLook(false, "unfocused in HighContrastInverse", differs(first));
    // The dark variant by itself: the theme's name stays.
    g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
    ExpectLook(false, "unfocused in Adwaita again",
               [&](const RowPixels& now) { return now.edge == first.edge; });
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    const RowPixels dark2 = ExpectLook(false, "unfocused in Adwaita:dark", differs(first));
    EXPECT_NE(Describe(Colour(dark2.edge)), Describe(Colour(inverse.edge)));
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    ExpectLook(false, "unfocused in the first theme again",
               [&](const RowPixels& now) { return now.edge == first.edge; });
}

// The window follows a theme changed while the program runs (by name, and by its dark variant):
// the page's background (beside the header image, under the prompt, below the list) becomes the new
// theme's, one colour throughout, and the prompt's text stands out 4.5:1 from it. Before, the window
// kept the first theme's background while the text took the new theme's colour. Not where GTK_THEME
// pins the theme.
TEST_F(RepaintTest, TheWindowFollowsAThemeChangeAtRunTime) {
    const ThemeRestore restore;
    GtkSettings* settings = restore.settings;
    ASSERT_EQ(restore.name, "Adwaita") << "run without GTK_THEME";
    ASSERT_FALSE(restore.dark);
    ASSERT_EQ(frame->GetPageType(), PageType::Profiles);

    struct Look {
        Pixels background;   // beside the header image, the same under the prompt and below the list
        double contrast = 0; // the prompt's text against it
        std::string problem; // empty when the page is one background with readable text
    };
    const auto read = [&](Shot* shot) {
        *shot = Read();
        Look look;
        const int channels = shot->channels;
        const wxRect header = InWindow(frame->m_headerBitmap), prompt = InWindow(frame->m_description),
                     panel = InWindow(frame->m_contentPanel);
        const Pixels besideHeader = shot->Cut(wxRect(header.x + 1, header.y + 1, 2, 2));
        const Pixels underPrompt = shot->Cut(wxRect(prompt.x + 1, prompt.y + 1, 2, 2));
        const Pixels belowList = shot->Cut(wxRect(panel.x + 2, panel.GetBottom() - 4, 2, 2));
        const Pixels text = shot->Cut(prompt);
        if (besideHeader.empty() || underPrompt.empty() || belowList.empty() || text.empty()) {
            look.problem = "a place lies outside the window";
            return look;
        }
        look.background = First(besideHeader, channels);
        if (!Flat(besideHeader, channels) || First(underPrompt, channels) != look.background ||
            First(belowList, channels) != look.background) {
            look.problem = "the page is not one background";
            return look;
        }
        const auto colour = [&](const Pixels& p, size_t i) {
            return RowColour{p[i], p[i + 1], p[i + 2], 255};
        };
        const RowColour background = colour(look.background, 0);
        for (size_t i = 0; i + channels <= text.size(); i += channels)
            look.contrast = std::max(look.contrast, ContrastRatio(colour(text, i), background));
        if (look.contrast < 4.5) look.problem = "the prompt's text does not stand out 4.5:1";
        return look;
    };
    const auto expect = [&](const std::string& step, const std::function<bool(const Look&)>& also) {
        Shot shot;
        Look look;
        const bool shown = gui::PumpUntil(
            [&] {
                look = read(&shot);
                return look.problem.empty() && also(look);
            },
            10000);
        shot.Save("theme " + step);
        EXPECT_TRUE(shown) << step << ": "
                           << (look.problem.empty() ? "the background did not change" : look.problem)
                           << " (text contrast " << look.contrast << ":1)";
        return look;
    };

    Settled();
    const Look first = expect("Adwaita", [](const Look&) { return true; });
    const auto changed = [&](const Look& now) { return now.background != first.background; };
    g_object_set(settings, "gtk-theme-name", "HighContrastInverse", nullptr);
    const Look inverse = expect("HighContrastInverse", changed);
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", TRUE, nullptr);
    expect("Adwaita:dark",
           [&](const Look& now) { return changed(now) && now.background != inverse.background; });
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    expect("Adwaita again", [&](const Look& now) { return now.background == first.background; });
}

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

// The first opening of an editor in a process (one process per test: repaint.cmake), read from the
// screen: under metacity at a scale factor of 2 the screen kept the old list and header, with only
// the editor's fields drawn over them. A later opening in the same process was clean. The pointer
// stays where the server put it (over the window), as in a keyboard-only session: once it had been
// moved, the old paint reached the screen too, and these tests could not see the fault.
TEST_F(RepaintTest, TheScreenShowsTheFirstCalcPidEditor) {
    Open(1); // a profile
    ASSERT_EQ(frame->GetPageType(), PageType::Features);
    Open(4); // its calculation PIDs
    ASSERT_EQ(frame->GetPageType(), PageType::CalcPids);
    OpenAndExpectOnScreen("opening of calculation PID 0", 0, PageType::CalcPidEditor, [&] {
        return std::vector<Place>{
            {"the title", frame->m_navigationTitle},
            {"the header", frame->m_description},
            {"the first label", wxWindow::FindWindowByLabel(_("PID Name:"), frame->m_contentPanel)},
            {"the Clear button", frame->FindWindow(ID_CALCPID_CLEAR)}};
    });
}

TEST_F(RepaintTest, TheScreenShowsTheFirstTextEditor) {
    Open(0); // a profile
    Open(0); // its first display
    ASSERT_EQ(frame->GetPageType(), PageType::Pages);
    Open(0); // page 1
    ASSERT_EQ(frame->GetPageType(), PageType::EditMode);
    OpenAndExpectOnScreen("opening of the text editor", 1, PageType::TextEditor, [&] {
        // The title stays as it was on the page before.
        return std::vector<Place>{{"the header", frame->m_description},
                                  {"the second header", frame->m_secondaryDescription},
                                  {"the Lookup PID button", frame->FindWindow(ID_TEXT_LOOKUP_PID)}};
    });
}

} // namespace
