// Keys whose repeats the window system does not mark, and keys pressed or released where the program
// could not see it, by real input (XTest) against the simulated device on loopback, with a second X
// client of the test's own as "another program": one that grabs the keyboard, one whose window has
// the keyboard while a key goes down, one that sends keys with XSendEvent. Whatever the program
// saw, a fresh press acts once and the repeats of a press it did not act on, or never saw, act on
// nothing. Run with the X input extension's events and with GDK_CORE_DEVICE_EVENTS=1, where GDK
// reads core events that carry no repeat mark; bare and under openbox and metacity (keys.cmake).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/htmllbox.h>

#include "app/core/page_type.h"
#include "app/gui/orvane_frame.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/key_hold.h"
#include "tests/gui/sim_window.h"

// Last: Xlib's macros (None, Status, Bool...) would clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "tests/gui/x_session.h"

namespace {

using gui::KeyCounter;
using gui::kHeldPresses;

// The program's own connection to the X server.
Display* ProgramDisplay() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

Window ProgramWindow(wxWindow* frame) {
    return GDK_WINDOW_XID(gtk_widget_get_window(static_cast<GtkWidget*>(frame->GetHandle())));
}

KeyCode ReturnKey() {
    return XKeysymToKeycode(ProgramDisplay(), XK_Return);
}

// Until every event the X server has sent the program so far has been handled: the server sends
// them before its answer to the sync, and GDK reads the next event only once the one before it was
// handled (or dropped by the guard).
void UntilHandled() {
    Display* display = ProgramDisplay();
    XSync(display, False);
    ASSERT_TRUE(gui::PumpUntil(
        [&] { return !XPending(display) && !gdk_display_has_pending(gdk_display_get_default()); }, 10000))
        << "the program never took its events";
}

// Return goes down or up for real (XTest: the server's keyboard, autorepeat included), sent on the
// program's connection so that UntilHandled covers it.
void FakeReturn(bool down) {
    XTestFakeKeyEvent(ProgramDisplay(), ReturnKey(), down ? True : False, CurrentTime);
    XSync(ProgramDisplay(), False);
}

// The key events of the window system the program got, as GDK read them: core events (no repeat
// mark) or the X input extension's (with one).
class KeyEventLog {
public:
    struct Entry {
        bool core = false;
        bool press = false;
        bool sent = false;   // core: send_event
        bool marked = false; // XI2: XIKeyRepeat
        unsigned long time = 0;
    };

    KeyEventLog() : xInput_(Opcode()) { gdk_window_add_filter(nullptr, &Filter, this); }
    ~KeyEventLog() { gdk_window_remove_filter(nullptr, &Filter, this); }
    KeyEventLog(const KeyEventLog&) = delete;
    KeyEventLog& operator=(const KeyEventLog&) = delete;

    std::vector<Entry> entries;

    int Count(bool core, bool press) const {
        int count = 0;
        for (const Entry& entry : entries)
            count += entry.core == core && entry.press == press;
        return count;
    }
    std::string Describe() const {
        std::string text;
        for (const Entry& entry : entries)
            text += std::string(entry.core ? " core" : " xi2") + (entry.press ? "Press" : "Release") +
                    (entry.sent ? "(sent)" : "") + (entry.marked ? "(repeat)" : "") + "@" +
                    std::to_string(entry.time);
        return text;
    }

private:
    static int Opcode() {
        int opcode = -1, event = 0, error = 0;
        return XQueryExtension(ProgramDisplay(), "XInputExtension", &opcode, &event, &error) ? opcode : -1;
    }
    static GdkFilterReturn Filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        KeyEventLog* self = static_cast<KeyEventLog*>(data);
        const XEvent* event = static_cast<const XEvent*>(native);
        if (event->type == KeyPress || event->type == KeyRelease) {
            if (event->xkey.keycode == ReturnKey())
                self->entries.push_back(Entry{true, event->type == KeyPress, event->xkey.send_event != 0,
                                              false, event->xkey.time});
        } else if (event->type == GenericEvent && event->xcookie.extension == self->xInput_ &&
                   event->xcookie.data) {
            const XIDeviceEvent* device = static_cast<const XIDeviceEvent*>(event->xcookie.data);
            if ((device->evtype == XI_KeyPress || device->evtype == XI_KeyRelease) &&
                device->detail == ReturnKey())
                self->entries.push_back(Entry{false, device->evtype == XI_KeyPress, device->send_event != 0,
                                              (device->flags & XIKeyRepeat) != 0, device->time});
        }
        return GDK_FILTER_CONTINUE;
    }
    int xInput_;
};

bool CoreEvents() {
    const char* core = std::getenv("GDK_CORE_DEVICE_EVENTS");
    return core && *core;
}

// Another program on a connection of its own: a window that can take the keyboard focus, a grab of
// the whole keyboard, keys sent with XSendEvent.
class OtherProgram : public gui::OtherProgramWindow {
public:
    ~OtherProgram() override {
        if (display_) XUngrabKeyboard(display_, CurrentTime);
    }

    // The whole keyboard, as a window switcher or a screenshot tool takes it.
    bool Grab(Window on = 0) {
        const int status = XGrabKeyboard(display_, on ? on : DefaultRootWindow(display_), False,
                                         GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(display_, False);
        return status == GrabSuccess;
    }
    void Ungrab() {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
    }
    // Return's presses and releases that reached this program so far.
    int Presses() { return Read(), presses_; }
    int Releases() { return Read(), releases_; }

    // The server's time now (a property change reports it), 0 if it did not answer within 10 s.
    Time ServerTime() {
        const Atom atom = XInternAtom(display_, "ORVANE_TEST_TIME", False);
        XChangeProperty(display_, window_, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XSync(display_, False);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (const Time time = Read(atom)) return time;
            gui::Pump(5);
        }
        return 0;
    }
    // Return pressed and released in the program's window by XSendEvent (as xdotool and remote
    // control tools send keys), to the client that made the window.
    void SendReturn(Window to, Time time) {
        for (const int type : {KeyPress, KeyRelease}) {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = display_;
            event.xkey.window = to;
            event.xkey.root = DefaultRootWindow(display_);
            event.xkey.subwindow = 0;
            event.xkey.time = time;
            event.xkey.x = event.xkey.y = 10;
            event.xkey.x_root = event.xkey.y_root = 10;
            event.xkey.state = 0;
            event.xkey.keycode = XKeysymToKeycode(display_, XK_Return);
            event.xkey.same_screen = True;
            XSendEvent(display_, to, False, 0, &event);
        }
        XSync(display_, False);
    }

private:
    // Takes what has come; returns the time of a change of `property`, if one came.
    Time Read(Atom property = 0) {
        Time changed = 0;
        const KeyCode key = XKeysymToKeycode(display_, XK_Return);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress && event.xkey.keycode == key) ++presses_;
            if (event.type == KeyRelease && event.xkey.keycode == key) ++releases_;
            if (event.type == PropertyNotify && property && event.xproperty.atom == property)
                changed = event.xproperty.time;
        }
        return changed;
    }

    int presses_ = 0;
    int releases_ = 0;
};

// Where another program grabs the keyboard, and where the program's keyboard is meanwhile.
enum class GrabOn {
    Root,          // a window switcher's or screenshot tool's grab, while the keyboard follows the pointer
    FocusedWindow, // a grab on the very window that has the keyboard
};

class KeysTest : public gui::SimWindowTest {
protected:
    void SetUp() override {
        gui::SimWindowTest::SetUp();
        if (HasFatalFailure()) return;
        Connect();
        if (HasFatalFailure()) return;
        frame->Raise();
        ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 20000)) << "the window never got the focus";
        frame->m_list->SetFocus();
        Settle();
        ASSERT_EQ(frame->GetPageType(), PageType::Profiles);
    }

    bool Active() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(frame->GetHandle())); }
    // Runs what the last input started: the list's activation, the worker's tasks, the idle passes.
    void Settle() {
        UntilHandled();
        ASSERT_TRUE(gui::PumpUntil([&] { return Quiet(); }, 60000));
        gui::Pump(30);
    }
    // Rows opened since the profiles: each Return that acts on the list opens the first row of
    // the page it is on.
    int Opened() const {
        switch (frame->GetPageType()) {
            case PageType::Profiles:
                return 0;
            case PageType::Features:
                return 1;
            case PageType::Pages:
                return 2;
            case PageType::EditMode:
                return 3;
            default:
                return 100;
        }
    }
    // Return opens a row, its release goes to another program under a grab, and Return again.
    void ReleaseUnderGrab(GrabOn grabOn);
    // Return pressed and released once, as a user taps it.
    void TapReturn() {
        FakeReturn(true);
        FakeReturn(false);
        Settle();
    }
};

// Where the program's keyboard is now, as the server has it.
Window FocusedWindow() {
    Window focused = 0;
    int revertTo = 0;
    XGetInputFocus(ProgramDisplay(), &focused, &revertTo);
    return focused;
}

void KeysTest::ReleaseUnderGrab(GrabOn grabOn) {
    KeyEventLog log;
    OtherProgram other;
    ASSERT_TRUE(other.Open()) << "no second connection to the X server";
    if (grabOn == GrabOn::Root) {
        // The keyboard goes where the pointer is (the server's own default, or a manager's focus
        // follows mouse): the program is told of no focus of its own.
        const wxRect list = frame->m_list->GetScreenRect();
        const wxPoint at(list.x + list.width / 2, list.y + list.height / 2);
        XTestFakeMotionEvent(ProgramDisplay(), -1, at.x, at.y, CurrentTime);
        XSync(ProgramDisplay(), False);
        ASSERT_TRUE(gui::PumpUntil([&] { return wxGetMousePosition() == at; }, 10000))
            << "the pointer never got to the list";
        other.FocusOn(PointerRoot);
        ASSERT_TRUE(gui::ManagerCaughtUp(ProgramDisplay())) << "the window manager never answered";
    }
    UntilHandled();

    FakeReturn(true);
    Settle();
    ASSERT_EQ(Opened(), 1) << "the press opened no row";
    ASSERT_TRUE(other.Grab(grabOn == GrabOn::FocusedWindow ? FocusedWindow() : 0))
        << "the other program could not grab the keyboard";
    FakeReturn(false);
    ASSERT_TRUE(gui::PumpUntil([&] { return other.Releases() > 0; }, 10000))
        << "the release never reached the grabbing program";
    other.Ungrab();
    Settle();

    TapReturn();
    EXPECT_EQ(Opened(), 2) << "the fresh press after the release under the grab was refused as a repeat"
                           << " (key events:" << log.Describe() << ")";
    if (CoreEvents()) {
        EXPECT_EQ(log.Count(false, true), 0) << "the X input extension's key events came: no mark-free path";
    }
}

// A key whose release another program's keyboard grab took is up, and its next press is a fresh
// one, also where the window system marks no repeats (and so a press of a key still recorded down
// could be one).
TEST_F(KeysTest, AKeyReleasedUnderAGrabOfTheRootActsAgain) {
    ReleaseUnderGrab(GrabOn::Root);
}

TEST_F(KeysTest, AKeyReleasedUnderAGrabOfTheFocusedWindowActsAgain) {
    ReleaseUnderGrab(GrabOn::FocusedWindow);
}

// Without marks, too, a key really held acts once: its repeats are presses of a key down.
TEST_F(KeysTest, AKeyReallyHeldActsOnce) {
    KeyEventLog log;
    KeyCounter counter;
    FakeReturn(true);
    ASSERT_TRUE(gui::PumpUntil([&] { return counter.presses >= kHeldPresses; }, 10000))
        << "Return did not repeat: the hold tested nothing (" << counter.presses << " presses)";
    FakeReturn(false);
    ASSERT_TRUE(gui::PumpUntil([&] { return counter.releases > 0; }, 10000)) << "the release never came";
    Settle();
    EXPECT_EQ(Opened(), 1) << "a held Return opened " << Opened() << " rows (key events:" << log.Describe()
                           << ")";
    if (CoreEvents()) {
        EXPECT_EQ(log.Count(false, true), 0) << "the X input extension's key events came: no mark-free path";
    }
}

// A key held down in another program when the program's window takes the keyboard acts on nothing
// here: its repeats are of a press made for that program. Released and pressed anew, it acts once.
TEST_F(KeysTest, AKeyHeldInFromAnotherProgramActsOnNothing) {
    KeyEventLog log;
    OtherProgram other;
    ASSERT_TRUE(other.Open()) << "no second connection to the X server";
    ASSERT_TRUE(gui::PumpUntil([&] { return other.Viewable(); }, 10000)) << "the other window never showed";
    other.TakeFocus();
    ASSERT_TRUE(gui::PumpUntil([&] { return !Active(); }, 10000))
        << "the other window never took the keyboard";

    KeyCounter counter;
    FakeReturn(true);
    ASSERT_TRUE(gui::PumpUntil([&] { return other.Presses() >= 2; }, 10000))
        << "Return did not go down and repeat in the other program";
    other.FocusOn(ProgramWindow(frame));
    ASSERT_TRUE(gui::PumpUntil([&] { return Active(); }, 10000)) << "the window never got the keyboard";
    ASSERT_TRUE(gui::PumpUntil([&] { return counter.presses >= kHeldPresses; }, 10000))
        << "the held Return's repeats never reached the program (" << counter.presses << ")";
    Settle();
    EXPECT_EQ(Opened(), 0) << "the Return held in from another program opened a row (key events:"
                           << log.Describe() << ")";
    const int held = Opened();
    FakeReturn(false);
    Settle();
    EXPECT_EQ(Opened(), held) << "the release of the Return held in from another program opened a row";

    const int before = Opened();
    TapReturn();
    EXPECT_EQ(Opened(), before + 1) << "the fresh press after the held one did not open one row";
}

// Keys sent with XSendEvent are fresh presses each: two sent Returns open two rows.
TEST_F(KeysTest, KeysSentByAnotherProgramActEachTime) {
    KeyEventLog log;
    KeyCounter counter;
    OtherProgram other;
    ASSERT_TRUE(other.Open()) << "no second connection to the X server";
    for (int sent = 1; sent <= 2; ++sent) {
        const Time time = other.ServerTime();
        ASSERT_NE(time, 0u) << "the server never told its time";
        other.SendReturn(ProgramWindow(frame), time);
        ASSERT_TRUE(gui::PumpUntil([&] { return counter.releases >= sent; }, 10000))
            << "the sent Return never reached the program (key events:" << log.Describe() << ")";
        Settle();
        EXPECT_EQ(Opened(), sent) << "sent Return " << sent << " did not open one row";
    }
}

} // namespace
