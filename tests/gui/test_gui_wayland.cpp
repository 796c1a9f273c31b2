// The program as a native Wayland client, as under GNOME and KDE: GTK on weston (kiosk shell) on the
// harness's Xvfb (wayland.cmake sets ORVANE_TEST_WAYLAND=weston), against the simulated device on
// loopback. Input is real seat input: XTest on the Xvfb, which weston's X11 back end turns into
// Wayland pointer and keyboard events. There is no GDK filter on Wayland: the gesture guard decides
// the clicks in GDK's event handler, and GTK repeats held keys itself.
//
// Where things lie: weston's output is a window on the Xvfb's root; under the kiosk shell the main
// window fills the output and a dialog's window geometry is centred on it. A Wayland client cannot
// ask where its windows are, so a click is aimed there and comes once the program itself has the
// pointer over the target (GDK's pointer focus and position).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/evtloop.h>
#include <wx/htmllbox.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/gui/gesture_guard.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "devicelink/orvane_device_constants.h"
#include "runtime/pstring.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/key_hold.h"
#include "tests/gui/sim_window.h"
#include "tests/sim/firmware_file.h"
#include "tests/sim/sim_adapters.h"

// Last: Xlib's macros (None, Status, Bool...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/gui/x_session.h"

namespace sim = orvane::sim;

namespace {

const int kPromptMs = 10000;
using gui::kHeldPresses;
using gui::LongDoubleClickTime;
using gui::MessageBoxShown;

// ---- The seat: XTest on the Xvfb, into weston's window ------------------------------------------

Display* Input() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// Weston's output on the Xvfb's root: its window (the root's one mapped child of the output's size;
// no window manager frames it), and where it lies.
struct Output {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

bool FindOutput(Output* output) {
    Display* display = Input();
    if (!display) return false;
    int width = 0, height = 0;
    if (std::sscanf(gui::WestonOutputSize().c_str(), "%dx%d", &width, &height) != 2) return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
    int found = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            attributes.width != width || attributes.height != height)
            continue;
        ++found;
        Window child = 0;
        output->window = children[i];
        output->width = width;
        output->height = height;
        XTranslateCoordinates(display, children[i], root, 0, 0, &output->x, &output->y, &child);
    }
    if (children) XFree(children);
    return found == 1;
}

void KeyDown(KeySym key) {
    XTestFakeKeyEvent(Input(), XKeysymToKeycode(Input(), key), True, CurrentTime);
    XFlush(Input());
}

void KeyUp(KeySym key) {
    XTestFakeKeyEvent(Input(), XKeysymToKeycode(Input(), key), False, CurrentTime);
    XFlush(Input());
}

void PressKeys(const std::vector<KeySym>& keys) {
    for (KeySym key : keys) {
        const KeyCode code = XKeysymToKeycode(Input(), key);
        XTestFakeKeyEvent(Input(), code, True, CurrentTime);
        XTestFakeKeyEvent(Input(), code, False, CurrentTime);
    }
    XFlush(Input());
}

// ---- What the program got ------------------------------------------------------------------------

// Key events GTK handled in this process (a snooper installed after the guard's is asked first, so
// it counts also what the guard then refuses).
class KeyLog {
public:
    KeyLog() {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        id_ = gtk_key_snooper_install(&Snoop, this);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    ~KeyLog() {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_remove(id_);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    KeyLog(const KeyLog&) = delete;
    KeyLog& operator=(const KeyLog&) = delete;

    int Presses(guint keyval) const { return Count(GDK_KEY_PRESS, keyval); }
    int Releases(guint keyval) const { return Count(GDK_KEY_RELEASE, keyval); }
    // The event times of the presses of a key, in order.
    std::vector<guint32> PressTimes(guint keyval) const {
        std::vector<guint32> times;
        for (const Entry& entry : entries_)
            if (entry.type == GDK_KEY_PRESS && entry.keyval == keyval) times.push_back(entry.time);
        return times;
    }

private:
    struct Entry {
        GdkEventType type;
        guint keyval;
        guint32 time;
    };
    int Count(GdkEventType type, guint keyval) const {
        int count = 0;
        for (const Entry& entry : entries_)
            count += entry.type == type && entry.keyval == keyval;
        return count;
    }
    static gint Snoop(GtkWidget*, GdkEventKey* event, gpointer data) {
        static_cast<KeyLog*>(data)->entries_.push_back({event->type, event->keyval, event->time});
        return FALSE;
    }
    guint id_ = 0;
    std::vector<Entry> entries_;
};

// The button presses that reached a widget of the process (the guard drops those it refuses before
// any widget sees them), one entry per event however far it propagated.
class PressLog {
public:
    PressLog() {
        signal_ = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
        hook_ = g_signal_add_emission_hook(signal_, 0, &Hook, this, nullptr);
    }
    ~PressLog() { g_signal_remove_emission_hook(signal_, hook_); }
    PressLog(const PressLog&) = delete;
    PressLog& operator=(const PressLog&) = delete;

    size_t Count() const { return presses_.size(); }
    void Clear() { presses_.clear(); }

private:
    static gboolean Hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        if (count < 2) return TRUE;
        const GdkEvent* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
        if (event) static_cast<PressLog*>(data)->presses_.insert({event->type, gdk_event_get_time(event)});
        return TRUE;
    }
    guint signal_ = 0;
    gulong hook_ = 0;
    std::set<std::pair<int, guint32>> presses_;
};

bool Mapped(GtkWidget* widget) {
    return widget && gtk_widget_get_mapped(widget);
}

bool Mapped(wxWindow* window) {
    return window && Mapped(static_cast<GtkWidget*>(window->GetHandle()));
}

bool HasKeyboard(GtkWidget* widget) {
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    return top && GTK_IS_WINDOW(top) && gtk_widget_get_mapped(top) && gtk_window_is_active(GTK_WINDOW(top));
}

// Where the program has the pointer: the top-level window it is over and the place in it.
GdkWindow* PointerInProgram(int* x, int* y) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkWindow* window = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    if (!window) return nullptr;
    GdkWindow* top = gdk_window_get_effective_toplevel(window);
    gdk_window_get_device_position(top, pointer, x, y, nullptr);
    return top;
}

// A click (or a double or triple click) on a part of a widget, polled until done: the pointer goes
// where the widget should lie on the output (the main window fills it; another window is centred),
// and is moved on by what the program reports until the program has it over the part; then the
// click comes. The first click of several may come alone (later() sends the rest, at the same
// place).
class Click {
public:
    using Part = std::function<bool(GtkWidget*, GdkRectangle*)>;
    Click(const Output& output, std::function<GtkWidget*()> target, Part part = nullptr, int count = 1)
        : output_(output), target_(std::move(target)), part_(std::move(part)), count_(count) {}

    bool operator()() {
        GtkWidget* widget = target_();
        if (!Mapped(widget)) return false;
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        GdkWindow* topWindow = gtk_widget_get_window(top);
        if (!topWindow || !gtk_widget_get_mapped(top)) return false;
        GdkRectangle area{0, 0, gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget)};
        if (part_ && !part_(widget, &area)) return false;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget, top, area.x, area.y, &x, &y);
        area.x = x;
        area.y = y;
        const int aimX = area.x + area.width / 2, aimY = area.y + area.height / 2;
        int atX = 0, atY = 0;
        GdkWindow* over = PointerInProgram(&atX, &atY);
        if (sent_ && over == topWindow && atX == aimX && atY == aimY) {
            for (int i = 0; i < count_; ++i) {
                XTestFakeButtonEvent(Input(), 1, True, CurrentTime);
                XTestFakeButtonEvent(Input(), 1, False, CurrentTime);
            }
            XFlush(Input());
            return true;
        }
        if (!sent_ || top != aimedTop_) {
            // The main window's surface at the output's corner; another top-level window centred.
            aimedTop_ = top;
            const bool main = gtk_window_get_transient_for(GTK_WINDOW(top)) == nullptr;
            originX_ = main ? 0 : (output_.width - gdk_window_get_width(topWindow)) / 2;
            originY_ = main ? 0 : (output_.height - gdk_window_get_height(topWindow)) / 2;
        } else if (over == topWindow && (over != seenOver_ || atX != seenX_ || atY != seenY_)) {
            // The program saw the pointer somewhere else on the window than aimed at: the surface lies
            // elsewhere by that much.
            originX_ += aimX - atX;
            originY_ += aimY - atY;
        } else if (++polls_ % 50 != 0) {
            return false; // the motion is on its way
        }
        if (!sent_) {
            // In from outside the output: weston's X11 back end moves its pointer only once the
            // pointer has entered its window (the server's EnterNotify).
            XTestFakeMotionEvent(Input(), -1, output_.x + output_.width + 8, output_.y + output_.height + 8,
                                 CurrentTime);
        }
        // What the program says now is old once the motion is out.
        seenOver_ = over;
        seenX_ = atX;
        seenY_ = atY;
        sent_ = true;
        lastX_ = output_.x + originX_ + aimX;
        lastY_ = output_.y + originY_ + aimY;
        XTestFakeMotionEvent(Input(), -1, lastX_, lastY_, CurrentTime);
        XFlush(Input());
        return false;
    }
    // The clicks after the first of a double or triple click, where the pointer still is.
    static void More(int count) {
        for (int i = 0; i < count; ++i) {
            XTestFakeButtonEvent(Input(), 1, True, CurrentTime);
            XTestFakeButtonEvent(Input(), 1, False, CurrentTime);
        }
        XFlush(Input());
    }
    std::string Describe() const {
        int x = 0, y = 0;
        GdkWindow* over = PointerInProgram(&x, &y);
        return std::string("the program has the pointer ") + (over ? "" : "nowhere, ") + "at " +
               std::to_string(x) + "," + std::to_string(y) + "; last sent to " + std::to_string(lastX_) +
               "," + std::to_string(lastY_) + " on the Xvfb";
    }

private:
    Output output_;
    std::function<GtkWidget*()> target_;
    Part part_;
    int count_;
    bool sent_ = false;
    GtkWidget* aimedTop_ = nullptr;
    int originX_ = 0, originY_ = 0; // where the target's surface is taken to lie on the output
    GdkWindow* seenOver_ = nullptr;
    int seenX_ = 0, seenY_ = 0;
    int lastX_ = -1, lastY_ = -1, polls_ = 0;
};

// Steps, each polled from a GLib timeout (which also runs inside a dialog's own loop) until it is
// done or its time is up; a step's start runs once before its first poll.
class Script {
public:
    void Add(const std::string& what, std::function<void()> start, std::function<bool()> done) {
        steps_.push_back({what, std::move(start), std::move(done)});
    }
    // Runs once when a step failed: ends what is left open so that the test goes on.
    std::function<void()> rescue;

    // "" when every step was done, else the one that was not.
    std::string Run(int limitMs) {
        const guint source = g_timeout_add(5, &Script::Tick, this);
        gui::PumpUntil([&] { return finished_; }, limitMs);
        if (!finished_) {
            g_source_remove(source);
            failed_ = next_ < steps_.size() ? steps_[next_].what : "(end)";
            if (rescue) rescue();
        }
        return failed_;
    }

private:
    struct Step {
        std::string what;
        std::function<void()> start;
        std::function<bool()> done;
    };
    static gboolean Tick(gpointer data) {
        Script* self = static_cast<Script*>(data);
        while (self->next_ < self->steps_.size()) {
            Step& step = self->steps_[self->next_];
            const gint64 now = g_get_monotonic_time();
            if (self->startedUs_ == 0) {
                self->startedUs_ = now;
                if (step.start) step.start();
            }
            if (!step.done()) {
                if (now - self->startedUs_ <= static_cast<gint64>(kPromptMs) * 1000) return G_SOURCE_CONTINUE;
                self->failed_ = step.what;
                self->finished_ = true;
                if (self->rescue) self->rescue();
                return G_SOURCE_REMOVE;
            }
            self->next_++;
            self->startedUs_ = 0;
        }
        self->finished_ = true;
        return G_SOURCE_REMOVE;
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    gint64 startedUs_ = 0;
    bool finished_ = false;
    std::string failed_;
};

// ---- Fixture -------------------------------------------------------------------------------------

class WaylandTest : public gui::SimWindowTest {
protected:
    void SetUp() override {
        gui::SimWindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(gui::OnWaylandDisplay()) << "GTK does not run on Wayland";
        ASSERT_TRUE(Input()) << "no connection to the Xvfb for input";
        ASSERT_TRUE(FindOutput(&output)) << "weston's output window is not on the Xvfb";
        // The keyboard goes to weston's window whatever the pointer does.
        XSetInputFocus(Input(), output.window, RevertToParent, CurrentTime);
        XSync(Input(), False);
        // The kiosk shell shows the main window over the whole output, with the keyboard.
        ASSERT_TRUE(gui::PumpUntil(
            [&] {
                GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(frame->GetHandle()));
                return Mapped(frame) && window && gdk_window_get_width(window) == output.width &&
                       gdk_window_get_height(window) == output.height && HasKeyboard(frame->GetHandle());
            },
            kPromptMs))
            << "the main window does not fill the output with the keyboard";
        Settle();
    }

    void Settle() {
        gui::Pump(20);
        ASSERT_TRUE(gui::PumpUntil([&] { return Quiet(); }, 60000));
        gui::Pump(20);
    }
    // Shift pressed and released after everything sent before: once GTK has its release, GTK has
    // handled (or the guard has dropped) all that came before it, clicks included (one connection,
    // one queue).
    bool UntilInputHandled(const KeyLog& keys) {
        const int before = keys.Releases(GDK_KEY_Shift_L);
        PressKeys({XK_Shift_L});
        return gui::PumpUntil([&] { return keys.Releases(GDK_KEY_Shift_L) > before; }, kPromptMs);
    }
    // Polls a click until it has gone out.
    void DoClick(Click& click, const char* what) {
        ASSERT_TRUE(gui::PumpUntil([&] { return click(); }, kPromptMs))
            << what << ": the pointer never got there; " << click.Describe();
    }
    Click RowClick(int row, int count = 1) {
        return Click(
            output, [this] { return static_cast<GtkWidget*>(frame->m_list->GetHandle()); },
            [this, row](GtkWidget*, GdkRectangle* area) {
                wxSimpleHtmlListBox* rows = frame->m_list;
                if (static_cast<size_t>(row) >= rows->GetItemCount()) return false;
                const wxRect rect = rows->GetItemRect(row);
                const wxPoint client = rows->ClientToScreen(wxPoint(0, 0)) - rows->GetScreenPosition();
                *area = {client.x + rect.x, client.y + rect.y, rect.width, rect.height};
                return !rect.IsEmpty();
            },
            count);
    }

    Output output;
};

// a. The program starts on Wayland and a click on the connect row connects: the profiles show.
TEST_F(WaylandTest, AClickOnTheConnectRowConnects) {
    ASSERT_EQ(frame->GetPageType(), PageType::NotConnected);
    Click connect = RowClick(0);
    DoClick(connect, "the connect row");
    ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == PageType::Profiles && Quiet(); }, 30000))
        << "the click did not connect";
    Settle();
    EXPECT_GT(frame->m_list->GetItemCount(), 0u);
    gui::Screenshot(Input(), "wayland-connected");
}

// b. A double and a triple click on a row: the first click opens one level, and no later press of
// the gesture reaches the page that came (the list's row under the pointer there would open, or be
// selected).
TEST_F(WaylandTest, ADoubleOrTripleClickOnARowOpensOneLevel) {
    const LongDoubleClickTime longDoubleClick;
    Connect();
    Settle();
    KeyLog keys;
    PressLog presses;
    const struct {
        const char* what;
        int row; // away from the last gesture's place (the connect row): its double click time is long
        int count;
        PageType from, to;
    } cases[] = {
        {"a double click on the second profile", 1, 2, PageType::Profiles, PageType::Features},
        {"a triple click on the radio display", 2, 3, PageType::Features, PageType::Pages},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        ASSERT_EQ(frame->GetPageType(), one.from);
        presses.Clear();
        Click first = RowClick(one.row);
        DoClick(first, one.what);
        ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() == one.to; }, kPromptMs))
            << "the first click opened nothing";
        Click::More(one.count - 1);
        ASSERT_TRUE(UntilInputHandled(keys)) << "the program never took the clicks";
        Settle();
        EXPECT_EQ(frame->GetPageType(), one.to) << "a later click opened another level";
        EXPECT_EQ(frame->m_list->GetSelection(), 0) << "a later click selected a row";
        EXPECT_EQ(presses.Count(), 1u) << "a later press of the gesture reached the page that came";
        if (HasFatalFailure()) return;
    }
}

// A button that acts and then yields, as wx's own progress dialog does on each update: wx swaps
// GDK's event handler while it yields, and the guard's must hold there too. The double click's
// second press, taken during the yield, reaches nothing.
TEST_F(WaylandTest, ADoubleClickTakenWhileTheProgramYieldsActsOnce) {
    const LongDoubleClickTime longDoubleClick;
    Connect();
    Settle();
    KeyLog keys;
    PressLog presses;
    wxBitmapButton* button = frame->m_disconnectButton;
    ASSERT_TRUE(button && button->IsShownOnScreen());
    bool yielded = false, inputTaken = false;
    // Instead of disconnecting: it acts, then yields until the double click's second click and a key
    // after it were taken.
    const auto actAndYield = [&](wxCommandEvent&) {
        SpendGestures();
        const int before = keys.Releases(GDK_KEY_Shift_L);
        Click::More(1);
        PressKeys({XK_Shift_L});
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        for (int i = 0; loop && i < 200000 && keys.Releases(GDK_KEY_Shift_L) <= before; ++i) {
            loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
            yielded = true;
            g_usleep(50);
        }
        inputTaken = keys.Releases(GDK_KEY_Shift_L) > before;
    };
    button->Bind(wxEVT_BUTTON, actAndYield);
    Click first(output, [button] { return static_cast<GtkWidget*>(button->GetHandle()); });
    presses.Clear();
    DoClick(first, "Disconnect");
    ASSERT_TRUE(gui::PumpUntil([&] { return inputTaken; }, kPromptMs)) << "the yield never took the click";
    button->Unbind(wxEVT_BUTTON, actAndYield);
    ASSERT_TRUE(UntilInputHandled(keys));
    EXPECT_TRUE(yielded);
    EXPECT_EQ(presses.Count(), 1u) << "the double click's second press reached the button during the yield";
    EXPECT_EQ(frame->GetPageType(), PageType::Profiles);
}

// d. Return held on About's OK (GTK repeats the key itself on Wayland, from the compositor's repeat
// rate, and stops when the keyboard leaves the window): About closes once, and neither a repeat nor
// the release reaches the list beneath (its first profile would open).
TEST_F(WaylandTest, ReturnHeldOnAboutsOkClosesItOnce) {
    Connect();
    Settle();
    frame->m_list->SetFocus();
    frame->m_list->SetSelection(0);
    Settle();
    KeyLog keys;
    const gui::ModalRescue rescue(60000);
    bool held = false;
    int pressesAtClose = -1;
    wxWeakRef<wxDialog> about;
    gui::ExpectDialog({"About", "", 0, wxID_NONE, [&](wxDialog* shown) { about = shown; }});
    // From a GLib timeout, which also runs in About's own loop: Return goes down once About has the
    // keyboard, and stays down.
    const gui::Ticker user(10, [&] {
        if (held || !about || !Mapped(about) || !HasKeyboard(static_cast<GtkWidget*>(about->GetHandle())))
            return;
        held = true;
        KeyDown(XK_Return);
    });
    gui::SendMenu(frame, ID_MENU_ABOUT);
    const bool closed = gui::PumpUntil([&] { return held && !about; }, 30000);
    pressesAtClose = keys.Presses(GDK_KEY_Return);
    if (!closed) KeyUp(XK_Return);
    ASSERT_TRUE(closed) << (held ? "About never closed" : "About never had the keyboard");
    // The kiosk shell gives the keyboard back to no window: a click on the page's title gives it to
    // the main window, with Return still held. The compositor tells GTK the key is down; GTK repeats
    // no key pressed before its window had the keyboard.
    Click title(output, [this] { return static_cast<GtkWidget*>(frame->m_navigationTitle->GetHandle()); });
    DoClick(title, "the page's title");
    ASSERT_TRUE(gui::PumpUntil(
        [&] {
            return HasKeyboard(frame->m_list->GetHandle()) || frame->HasFocus() ||
                   gtk_window_is_active(GTK_WINDOW(frame->GetHandle()));
        },
        10000))
        << "the main window never got the keyboard";
    const int shiftReleases = keys.Releases(GDK_KEY_Shift_L);
    PressKeys({XK_Shift_L});
    ASSERT_TRUE(gui::PumpUntil([&] { return keys.Releases(GDK_KEY_Shift_L) > shiftReleases; }, 10000))
        << "a key after About never reached the main window";
    KeyUp(XK_Return);
    ASSERT_TRUE(UntilInputHandled(keys)) << "the program never took Return's release";
    // GTK's key events' times (ms): the repeats' and the press's.
    std::string times;
    for (guint32 time : keys.PressTimes(GDK_KEY_Return))
        times += " " + std::to_string(time);
    Settle();
    EXPECT_EQ(keys.Presses(GDK_KEY_Return), pressesAtClose)
        << "Return repeated in the main window: presses at" << times;
    EXPECT_FALSE(about) << "About stayed open";
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_EQ(frame->GetPageType(), PageType::Profiles) << "a repeat opened the profile beneath";
}

// e. Typing in the page text: every character arrives, in order; BackSpace held erases one character
// a press, repeats included.
TEST_F(WaylandTest, TypingAndBackSpaceHeldInThePageText) {
    Connect();
    Settle();
    KeyLog keys;
    // The first profile, the HUD, its first page, the text editor, by keys.
    for (int row : {0, 0, 0, 1}) {
        const PageType before = frame->GetPageType();
        PressKeys({XK_Home});
        for (int i = 0; i < row; ++i)
            PressKeys({XK_Down});
        PressKeys({XK_Return});
        ASSERT_TRUE(gui::PumpUntil([&] { return frame->GetPageType() != before && Quiet(); }, 30000))
            << "row " << row << " did not open from " << static_cast<int>(before);
        Settle();
    }
    ASSERT_EQ(frame->GetPageType(), PageType::TextEditor);
    ASSERT_TRUE(gui::PumpUntil([&] { return HasKeyboard(frame->m_pageText->GetHandle()); }, kPromptMs));
    frame->m_pageText->SetInsertionPointEnd();
    const wxString before = frame->m_pageText->GetValue();
    const std::string typed = "wayland7q";
    std::vector<KeySym> typing;
    for (char c : typed)
        typing.push_back(static_cast<KeySym>(c));
    PressKeys(typing);
    EXPECT_TRUE(gui::PumpUntil([&] { return frame->m_pageText->GetValue() == before + typed; }, kPromptMs))
        << "typed \"" << typed << "\", the text is \"" << frame->m_pageText->GetValue().utf8_str().data()
        << "\"";

    const size_t length = frame->m_pageText->GetValue().length();
    KeyDown(XK_BackSpace);
    const bool repeated =
        gui::PumpUntil([&] { return keys.Presses(GDK_KEY_BackSpace) >= kHeldPresses; }, kPromptMs);
    KeyUp(XK_BackSpace);
    ASSERT_TRUE(gui::PumpUntil([&] { return keys.Releases(GDK_KEY_BackSpace) > 0; }, kPromptMs));
    Settle();
    EXPECT_TRUE(repeated) << "BackSpace did not repeat: " << keys.Presses(GDK_KEY_BackSpace) << " presses";
    if (std::getenv("ORVANE_WAYLAND_KEY_TIMES")) {
        std::string times;
        for (guint32 time : keys.PressTimes(GDK_KEY_BackSpace))
            times += " " + std::to_string(time);
        std::printf("BackSpace's presses at%s\n", times.c_str());
    }
    const size_t erased = length - frame->m_pageText->GetValue().length();
    EXPECT_GT(erased, 1u) << "BackSpace held erased " << erased;
    EXPECT_EQ(erased, static_cast<size_t>(keys.Presses(GDK_KEY_BackSpace)))
        << "a BackSpace press erased nothing, or one erased more";
}

// c, f. During a firmware upgrade against the simulated device, whose chunks come slowly so that
// the progress keeps being updated: a double click on the progress window's Cancel asks once, and
// its second press reaches nothing (the question's window, or Cancel again); the question answers
// Escape (No) and the upgrade goes on. A click on Cancel asks again, and Tab and Return answer Yes:
// the upgrade stops and the progress window goes.
TEST_F(WaylandTest, TheUpgradesCancelDoubleClickedAsksOnceAndTabReturnAnswersYes) {
    const LongDoubleClickTime longDoubleClick;
    // 400 chunks at 250 ms: the upgrade outlasts the script's own bound below, so that however
    // slowly the steps run on a loaded machine, it never ends under them.
    sim::FirmwareFile firmware(400 * 512);
    ASSERT_TRUE(firmware.Ok());
    sim::Fault slowChunks;
    slowChunks.command = orvane::device::CommandCode::DOWNLOAD_FIRMWARE_FLASH_HEX;
    slowChunks.delay_ms = 250;
    model->AddFault(slowChunks);
    KeyLog keys;
    PressLog presses;
    const gui::ModalRescue rescue(90000);
    const auto progress = [this]() -> wxGenericProgressDialog* {
        return frame ? frame->GetProgressDialog() : nullptr;
    };
    const auto cancelButton = [progress]() -> GtkWidget* {
        wxWindow* button = progress() ? progress()->FindWindow(wxID_CANCEL) : nullptr;
        return button ? static_cast<GtkWidget*>(button->GetHandle()) : nullptr;
    };
    const auto value = [progress] { return progress() ? progress()->GetValue() : -1; };
    PVariantArray path;
    path.Append(PVariant(PUtf8ToWideString(firmware.Path().c_str())));
    ASSERT_TRUE(PostWorkerTask(WorkerTaskFirmwareUpgrade, path));
    ASSERT_TRUE(gui::PumpUntil([&] { return Mapped(progress()) && value() > 0; }, 30000))
        << "the progress never showed and moved";
    gui::Screenshot(Input(), "wayland-progress");

    // The question is shown for real: the steps run from a GLib timeout, inside its loop too.
    int questions = 0;
    const auto question = [&] {
        gui::ExpectDialog({"Warning", "cancel the firmware upgrade", wxYES_NO | wxNO_DEFAULT, wxID_NONE,
                           [&](wxDialog*) { ++questions; }});
    };
    const auto questionHasTheKeyboard = [] {
        GtkWidget* box = MessageBoxShown("Warning");
        return box && HasKeyboard(box);
    };
    Click cancel(output, cancelButton);
    Click cancelAgain(output, cancelButton);
    size_t pressesBeforeSecond = 0;
    int shiftReleases = 0;
    int valueAtNo = 0;
    Script script;
    script.Add("a click on Cancel", question, [&] { return cancel(); });
    script.Add("the question shows", nullptr, [] { return MessageBoxShown("Warning") != nullptr; });
    script.Add(
        "the double click's second click, taken by the program",
        [&] {
            pressesBeforeSecond = presses.Count();
            Click::More(1);
            shiftReleases = keys.Releases(GDK_KEY_Shift_L);
            PressKeys({XK_Shift_L});
        },
        [&] { return keys.Releases(GDK_KEY_Shift_L) > shiftReleases; });
    script.Add("the question has the keyboard", nullptr, questionHasTheKeyboard);
    script.Add(
        "the question answers Escape",
        [&] {
            gui::Screenshot(Input(), "wayland-cancel-question");
            EXPECT_EQ(presses.Count(), pressesBeforeSecond)
                << "the double click's second press reached a window";
            PressKeys({XK_Escape});
        },
        [] { return !MessageBoxShown("Warning"); });
    script.Add(
        "the upgrade goes on",
        [&] {
            valueAtNo = value();
            // The next click on Cancel is a click of its own, not the double click's third.
            g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1, nullptr);
        },
        [&] { return GetFirmwareUpgradeContinueFlag() == 1 && Mapped(progress()) && value() > valueAtNo; });
    script.Add("a click on Cancel again", question, [&] { return cancelAgain(); });
    script.Add("the question has the keyboard again", nullptr, questionHasTheKeyboard);
    script.Add(
        "the question answers Tab and Return",
        [] {
            // Yes: the upgrade stops and says so.
            gui::ExpectDialog({"Error", "User cancelled", wxOK, wxID_OK, nullptr});
            PressKeys({XK_Tab, XK_Return});
        },
        [] { return !MessageBoxShown("Warning"); });
    script.rescue = [] {
        if (GtkWidget* box = MessageBoxShown("Warning"))
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    };
    const std::string failed = script.Run(80000);
    EXPECT_EQ(failed, "") << "not done in time; " << cancel.Describe();
    EXPECT_TRUE(gui::PumpUntil([&] { return !progress(); }, 30000)) << "the progress window stayed after Yes";
    EXPECT_EQ(questions, 2) << "the cancel question did not come once a click";
    model->ClearFaults();
    Settle();
}

} // namespace
