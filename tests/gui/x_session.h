// What the window tests see of the X session and GTK around the program: the window manager,
// screenshots, the toolkit's double-click time and message boxes, another program's window. Include it last:
// Xlib's macros (None, Status, Bool...) would clash with names in the toolkit's headers.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

namespace gui {

// The ctest entry runs a window manager (the bare and core entries set none, or an empty one).
inline bool UnderWindowManager() {
    const char* manager = std::getenv("ORVANE_TEST_WINDOW_MANAGER");
    return manager && *manager;
}

// Whether the window manager has handled every request and event that came before this call:
// windows placed, moved and given the keyboard as it decided, clicks it takes first passed on. A
// manager handles its input in turn, and answers a request for the frame sizes of a window it does
// not manage (one of the test's own, never shown). Waits a bounded time for the answer; true at once
// without a manager. Keys and clicks sent after it meet the windows as the server has them then.
inline bool ManagerCaughtUp(Display* display) {
    if (!UnderWindowManager()) return true;
    static Display* probeDisplay = nullptr;
    static Window probe = 0;
    if (probeDisplay != display) {
        XSetWindowAttributes attributes{};
        probe = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly,
                              CopyFromParent, 0, &attributes);
        probeDisplay = display;
    }
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XDeleteProperty(display, probe, extents);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display);
    const gint64 end = g_get_monotonic_time() + 2000 * 1000;
    do {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, probe, extents, 0, 4, False, AnyPropertyType, &type, &format, &count,
                           &left, &data);
        if (data) XFree(data);
        if (type != 0) return true;
        g_usleep(1000);
    } while (g_get_monotonic_time() < end);
    return false;
}

// The whole screen into ORVANE_GUI_SCREENSHOTS/name.png when that names a folder (looked at, not
// compared), once the server has taken what was sent on `display`.
inline void Screenshot(Display* display, const char* name) {
    const char* folder = std::getenv("ORVANE_GUI_SCREENSHOTS");
    if (!folder) return;
    XSync(display, False);
    const std::string command = std::string("import -window root '") + folder + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// A double click's later presses within the platform's time, however slowly the machine runs.
class LongDoubleClickTime {
public:
    LongDoubleClickTime() : settings_(gtk_settings_get_default()) {
        g_object_get(settings_, "gtk-double-click-time", &ms_, nullptr);
        g_object_set(settings_, "gtk-double-click-time", 20000, nullptr);
    }
    ~LongDoubleClickTime() { g_object_set(settings_, "gtk-double-click-time", ms_, nullptr); }
    LongDoubleClickTime(const LongDoubleClickTime&) = delete;
    LongDoubleClickTime& operator=(const LongDoubleClickTime&) = delete;

private:
    GtkSettings* settings_;
    gint ms_ = 0;
};

// The native message box on screen with this title, or null (GTK's own windows, not the toolkit's).
inline GtkWidget* MessageBoxShown(const char* title) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it && !found; it = it->next) {
        GtkWidget* widget = GTK_WIDGET(it->data);
        if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
        const char* shown = gtk_window_get_title(GTK_WINDOW(widget));
        if (shown && std::string(shown) == title) found = widget;
    }
    g_list_free(windows);
    return found;
}

// Another program's window on a connection of its own, mapped at the screen's corner, that can take
// the keyboard focus. Override-redirect: no window manager stands between it and the focus.
class OtherProgramWindow {
public:
    OtherProgramWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 120, 60, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | PropertyChangeMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    virtual ~OtherProgramWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

    bool Open() const { return display_ != nullptr; }
    bool Viewable() const {
        XWindowAttributes attributes{};
        return display_ && XGetWindowAttributes(display_, window_, &attributes) &&
               attributes.map_state == IsViewable;
    }
    void TakeFocus() { FocusOn(window_); }
    // As the user's click on a window does.
    void FocusOn(Window window) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

protected:
    Display* display_;
    Window window_ = 0;
};

} // namespace gui
