// The firmware upgrade and the main window's close, as users meet them: the close box during an
// upgrade asks whether to cancel it; that question answers real keys while the progress keeps coming,
// and the upgrade's end never waits on it. The worker's side is played by posting its main-thread
// tasks as it does; the user's side by the window manager's delete request and XTest keys and
// clicks, from a GLib timeout that runs inside every modal loop as input does.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <wx/filedlg.h>
#include <wx/htmllbox.h>
#include <wx/menu.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/gui/orvane_app.h"
#include "app/gui/orvane_frame.h"
#include "app/gui/string_bridge.h"
#include "tests/app/cache_records.h"
#include "tests/app/fake_passthru.h"
#include "tests/gui/gui_harness.h"
#include "tests/gui/key_hold.h"

// Last: Xlib's macros (None, Status, Bool...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "tests/gui/x_session.h"

namespace {

using gui::MessageBoxShown;

const char kCancelQuestion[] = "Do you want to cancel the firmware upgrade?";
// How long a window may take to come or go, or a question to answer a key: far beyond what a loaded
// machine needs, far below the minutes of the faults these tests catch.
const int kPromptMs = 10000;

// ---- What the user sees and does ---------------------------------------------------------------

Display* XDisplay() {
    return gdk_x11_get_default_xdisplay();
}

bool Mapped(wxWindow* window) {
    return window && window->GetHandle() && gtk_widget_get_mapped(window->GetHandle());
}

// Which window has the keyboard focus, for a failure's message.
std::string DescribeFocus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(XDisplay(), &focus, &revert);
    std::string text = "X focus " + std::to_string(focus);
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWidget* widget = GTK_WIDGET(it->data);
        GdkWindow* gdkWindow = gtk_widget_get_window(widget);
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        if (!gtk_widget_get_mapped(widget)) continue;
        text += std::string(", mapped \"") + (title ? title : "") + "\" " +
                std::to_string(gdkWindow ? GDK_WINDOW_XID(gdkWindow) : 0);
        GtkWidget* inside = gtk_window_get_focus(GTK_WINDOW(widget));
        if (inside) text += std::string(" focus on ") + G_OBJECT_TYPE_NAME(inside);
        if (inside && GTK_IS_BUTTON(inside) && gtk_button_get_label(GTK_BUTTON(inside)))
            text += std::string(" ") + gtk_button_get_label(GTK_BUTTON(inside));
        if (gtk_window_is_active(GTK_WINDOW(widget))) text += " (active)";
    }
    g_list_free(windows);
    return text;
}

// A key as the keyboard sends it: to whichever window has the focus.
void PressKey(KeySym key) {
    Display* display = XDisplay();
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// A key pressed with Alt held.
void PressAltKey(KeySym key) {
    Display* display = XDisplay();
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
}

// The window the window manager calls active (the one its own keys act on), as the server has it now.
Window ManagerActiveWindow() {
    Display* display = XDisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &left, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        active = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return active;
}

// Whether the server sends keys to this window now: its own window or GTK's focus window inside has
// the focus, or the focus follows the pointer and the pointer is over it. The focus follows the
// pointer when no one set it (PointerRoot) and also when it is the root window itself: where a
// window that had it went away and the focus reverted to its parent, as after an earlier test.
bool KeysGoTo(GtkWidget* window) {
    GdkWindow* gdkWindow = window ? gtk_widget_get_window(window) : nullptr;
    if (!gdkWindow) return false;
    Display* display = XDisplay();
    const Window top = GDK_WINDOW_XID(gdkWindow);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot || focus == DefaultRootWindow(display)) {
        Window under = DefaultRootWindow(display);
        while (under != 0 && under != top) {
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned mask = 0;
            if (!XQueryPointer(display, under, &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
            under = child;
        }
        return under == top;
    }
    while (focus != 0 && focus != top) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        focus = parent;
    }
    return focus == top;
}

// A shown window takes the keys: GTK calls it active, the window manager has done all it was asked
// and the server sends keys there. Without a manager the test gives it the focus (a user cannot),
// also where GTK still calls it active but the server sends keys elsewhere (the focus reverted to
// the root window, and the pointer is not over it). Under a manager the manager decides.
bool HasTheKeys(GtkWidget* window) {
    if (gtk_window_is_active(GTK_WINDOW(window)) && gui::ManagerCaughtUp(XDisplay()) && KeysGoTo(window))
        return true;
    if (!gui::UnderWindowManager()) {
        XSetInputFocus(XDisplay(), GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent,
                       CurrentTime);
        XFlush(XDisplay());
    }
    return false;
}

// A part of a widget, in the widget's own coordinates; false while there is none.
using WidgetPart = std::function<bool(GdkRectangle*)>;

// Where a widget (or a part of it) is on the screen, as the X server has it now: false while its
// window is not viewable (GTK calls a window mapped as soon as it asked for the map; under a window
// manager the window is placed, framed and shown later, often elsewhere).
bool WidgetOnScreen(GtkWidget* widget, GdkRectangle* area, const WidgetPart& part = nullptr) {
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GdkWindow* topWindow = top ? gtk_widget_get_window(top) : nullptr;
    if (!topWindow || !gtk_widget_get_mapped(widget)) return false;
    Display* display = XDisplay();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, GDK_WINDOW_XID(topWindow), &attributes) ||
        attributes.map_state != IsViewable)
        return false;
    GdkRectangle inside{0, 0, gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget)};
    if (part && !part(&inside)) return false;
    // GTK's coordinates are the screen's pixels divided by the window's scale.
    const int scale = gdk_window_get_scale_factor(topWindow);
    int x = 0, y = 0;
    Window child = 0;
    gtk_widget_translate_coordinates(widget, top, inside.x, inside.y, &x, &y);
    if (!XTranslateCoordinates(display, GDK_WINDOW_XID(topWindow), DefaultRootWindow(display), x * scale,
                               y * scale, &area->x, &area->y, &child))
        return false;
    area->width = inside.width * scale;
    area->height = inside.height * scale;
    return area->width > 0 && area->height > 0;
}

// A message box's button, or null while the box is not shown.
GtkWidget* MessageBoxButton(const char* title, int response) {
    GtkWidget* box = MessageBoxShown(title);
    return box ? gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response) : nullptr;
}

// The pointer's place on the screen.
void PointerAt(int* x, int* y) {
    Display* display = XDisplay();
    Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &windowX, &windowY, &mask);
}

// A click (or a double click) on a widget (a button, a menu bar's title, a menu's item, a list's row)
// as a user makes it: the pointer goes to where the widget is seen and the click comes once it is
// shown, has stayed where it is since the pointer was moved and the pointer is over it. False until
// then (the pointer follows the widget meanwhile).
class Click {
public:
    explicit Click(std::function<GtkWidget*()> target, WidgetPart part = nullptr, int count = 1)
        : target_(std::move(target)), part_(std::move(part)), count_(count) {}

    bool operator()() {
        GdkRectangle area{};
        if (!WidgetOnScreen(target_(), &area, part_)) return false;
        Display* display = XDisplay();
        int x = 0, y = 0;
        PointerAt(&x, &y);
        const bool over = x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
        if (!aimed_ || !gdk_rectangle_equal(&area, &aimedAt_) || !over) {
            // Seen for the first time, moved since, or the pointer is elsewhere: aim again.
            aimed_ = true;
            aimedAt_ = area;
            XTestFakeMotionEvent(display, -1, area.x + area.width / 2, area.y + area.height / 2, CurrentTime);
            XSync(display, False);
            return false;
        }
        // Under a manager the window may still be moved, or the click taken first (the keyboard
        // moved with it): the click comes once all it was asked before is done, where the widget is
        // then.
        if (!gui::ManagerCaughtUp(XDisplay())) return false;
        GdkRectangle now{};
        PointerAt(&x, &y);
        if (!WidgetOnScreen(target_(), &now, part_) || !gdk_rectangle_equal(&now, &aimedAt_) ||
            !(x >= now.x && x < now.x + now.width && y >= now.y && y < now.y + now.height))
            return false;
        for (int i = 0; i < count_; ++i) {
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
        }
        XFlush(display);
        return true;
    }
    // Where the widget was last seen, for a failure's message.
    std::string Describe() const {
        if (!aimed_) return "the target was never seen on screen";
        int x = 0, y = 0;
        PointerAt(&x, &y);
        return "target at " + std::to_string(aimedAt_.x) + "," + std::to_string(aimedAt_.y) + " " +
               std::to_string(aimedAt_.width) + "x" + std::to_string(aimedAt_.height) + ", pointer at " +
               std::to_string(x) + "," + std::to_string(y);
    }

private:
    std::function<GtkWidget*()> target_;
    WidgetPart part_;
    int count_;
    bool aimed_ = false;
    GdkRectangle aimedAt_{};
};

// What a window manager sends for the window's close box (also Alt+F4 under one).
void PressCloseBox(wxWindow* window) {
    GdkWindow* gdkWindow =
        window && window->GetHandle() ? gtk_widget_get_window(window->GetHandle()) : nullptr;
    if (!gdkWindow) {
        ADD_FAILURE() << "no window to close";
        return;
    }
    Display* display = XDisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(gdkWindow);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
}

// ---- Steps run from a GLib timeout ---------------------------------------------------------------

// Steps, each polled every few milliseconds until it is done or its time is up. A step must never
// run a modal loop itself (the timeout would wait in it); closes and keys go through the X server,
// the worker's tasks through the main run loop, as they come in the program.
class Script {
public:
    using Step = std::function<bool()>;

    // A step that is done when it returns true; a failure once timeoutMs have passed.
    // describe adds what a failure's message should say beyond the focus.
    void Wait(const std::string& what, int timeoutMs, Step step,
              std::function<std::string()> describe = nullptr) {
        steps_.push_back({what, timeoutMs, step, describe});
    }
    void Do(const std::string& what, std::function<void()> action) {
        steps_.push_back({what, 0,
                          [action] {
                              action();
                              return true;
                          },
                          nullptr});
    }
    // Lets ms pass.
    void Pause(int ms) {
        auto until = std::make_shared<gint64>(0);
        steps_.push_back({"pause", ms + 10000,
                          [until, ms] {
                              const gint64 now = g_get_monotonic_time();
                              if (*until == 0) *until = now + ms * 1000;
                              return now >= *until;
                          },
                          nullptr});
    }
    // Runs on every tick before the step (the worker's reports).
    std::function<void()> everyTick;
    // Runs once when a step failed: ends what is left open so that the test goes on.
    std::function<void()> rescue;

    // True when every step was done in time.
    bool Run(int limitMs) {
        const guint source = g_timeout_add(5, &Script::Tick, this);
        const bool ended = gui::PumpUntil([&] { return finished_; }, limitMs);
        if (!finished_) {
            g_source_remove(source);
            ADD_FAILURE() << "the steps did not end within " << limitMs << " ms, at: " << Current();
            finished_ = true;
            failed_ = true;
            if (rescue) rescue();
        }
        return ended && !failed_;
    }

private:
    struct Entry {
        std::string what;
        int timeoutMs;
        Step step;
        std::function<std::string()> describe;
    };
    std::string Current() const { return next_ < steps_.size() ? steps_[next_].what : "(end)"; }

    static gboolean Tick(gpointer data) {
        Script* self = static_cast<Script*>(data);
        if (self->finished_) return G_SOURCE_REMOVE;
        if (self->everyTick) self->everyTick();
        while (self->next_ < self->steps_.size()) {
            Entry& entry = self->steps_[self->next_];
            const gint64 now = g_get_monotonic_time();
            if (self->startedUs_ == 0) self->startedUs_ = now;
            if (entry.step()) {
                self->next_++;
                self->startedUs_ = 0;
                continue;
            }
            if (now - self->startedUs_ > static_cast<gint64>(entry.timeoutMs) * 1000) {
                ADD_FAILURE() << "not within " << entry.timeoutMs << " ms: " << entry.what << " ("
                              << DescribeFocus() << (entry.describe ? "; " + entry.describe() : "") << ")";
                self->failed_ = true;
                self->finished_ = true;
                if (self->rescue) self->rescue();
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        }
        self->finished_ = true;
        return G_SOURCE_REMOVE;
    }

    std::vector<Entry> steps_;
    size_t next_ = 0;
    gint64 startedUs_ = 0;
    bool finished_ = false;
    bool failed_ = false;
};

// A screenshot once the windows have been drawn, when screenshots are asked for.
void ScreenshotStep(Script& script, const char* name) {
    if (!std::getenv("ORVANE_GUI_SCREENSHOTS")) return;
    script.Pause(500);
    script.Do("a screenshot", [name] { gui::Screenshot(XDisplay(), name); });
}

// ---- The worker's side ---------------------------------------------------------------------------

// Posts what the worker posts during an upgrade: the start, a report every tick while it runs (the
// reflash stops at a report once the answer was "stop"), 100% while the device re-enters its
// application, then the end and the result.
class WorkerReports {
public:
    void Start() {
        SetFirmwareUpgradeContinueFlagForTesting(1);
        PVariantArray start;
        start.Append(PVariant(u"/tmp/orvane-new-firmware.ehx"));
        start.Append(PVariant(GetFirmwareUpgradeContinueFlagAddress()));
        PostMainTask(OrvaneAppTaskOnFirmwareUpgradeStart, start);
        running_ = true;
    }
    void Tick() {
        if (!running_ || atTheEnd_) return;
        if (GetFirmwareUpgradeContinueFlag() == 0) {
            End(false, u"User cancelled.");
            return;
        }
        fraction_ = std::min(0.95, fraction_ + 0.002);
        Report(fraction_);
    }
    // The image is written: the device re-enters its application (the end comes seconds later).
    void ReachTheEnd() {
        atTheEnd_ = true;
        Report(1.0);
    }
    void End(bool succeeded, const PWideString& result) {
        if (!running_) return;
        running_ = false;
        PostMainTask(OrvaneAppTaskOnFirmwareUpgradeEnd);
        SetFirmwareUpgradeContinueFlagForTesting(0);
        if (succeeded)
            ShowUserAlert(u"Done", result, UserAlertKindInformation);
        else
            ShowUserAlert(u"Error", FirmwareUpgradeFailureMessage(result), UserAlertKindError);
    }
    bool IsRunning() const { return running_; }
    // After a failure: the end without a result.
    void Abandon() {
        if (!running_) return;
        running_ = false;
        PostMainTask(OrvaneAppTaskOnFirmwareUpgradeEnd);
        SetFirmwareUpgradeContinueFlagForTesting(0);
    }

private:
    void Report(double fraction) {
        PVariantArray arguments;
        arguments.Append(PVariant(fraction));
        PostMainTask(OrvaneAppTaskOnFirmwareUpgradeProgress, arguments);
    }
    bool running_ = false;
    bool atTheEnd_ = false;
    double fraction_ = 0;
};

// ---- Fixture -------------------------------------------------------------------------------------

class UpgradeCloseTest : public gui::GuiTest {
protected:
    void TearDown() override {
        EndWindow();
        if (rescueSource_) g_source_remove(rescueSource_);
        rescueSource_ = 0;
        gui::GuiTest::TearDown();
        ResetDeviceDataCache();
        SetFirmwareUpgradeContinueFlagForTesting(0);
    }

    // A main window with its main loop and worker, shown and mapped.
    void NewWindow() {
        EndWindow();
        frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                                wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
        frame->Show(true);
        PWideString error;
        ASSERT_TRUE(host.Start(frame, 10000, &error));
        gui::SetIdleHandler([this] { host.Pump(); });
        ASSERT_TRUE(gui::PumpUntil([&] { return Mapped(frame); }, 10000));
        gui::Pump(50);
    }
    void EndWindow() {
        gui::SetIdleHandler(nullptr);
        host.Stop(10000);
        if (frame) frame->Destroy();
        gui::PumpUntil([&] { return !frame; }, kPromptMs);
        frame = nullptr;
    }

    bool ProgressShown() const { return Mapped(frame ? frame->GetProgressDialog() : nullptr); }
    int ProgressValue() const {
        wxGenericProgressDialog* dialog = frame ? frame->GetProgressDialog() : nullptr;
        return dialog ? dialog->GetValue() : -1;
    }
    bool WindowGone() const { return !frame || !Mapped(frame); }

    // Ends every message box still on screen (the test goes on after a failure).
    static void EndMessageBoxes() {
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it; it = it->next)
            if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
                gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_NO);
        g_list_free(windows);
    }

    // The first steps of every road: the upgrade starts and its progress shows and moves.
    void StartUpgrade(Script& script, WorkerReports& worker) {
        script.everyTick = [&worker] { worker.Tick(); };
        script.rescue = [this, &worker] {
            // Whatever shows from now on is answered, so that the test ends.
            if (!rescueSource_)
                rescueSource_ = g_timeout_add(
                    20,
                    [](gpointer) -> gboolean {
                        EndMessageBoxes();
                        return G_SOURCE_CONTINUE;
                    },
                    nullptr);
            worker.Abandon();
        };
        script.Do("the upgrade starts", [&worker] { worker.Start(); });
        script.Wait("the progress shows", kPromptMs, [this] { return ProgressShown(); });
        script.Wait("the progress moves", kPromptMs, [this] { return ProgressValue() > 100; });
    }
    // A close box pressed; the cancel question shows, and the progress keeps moving under it.
    void CloseAndSeeTheQuestion(Script& script, std::function<wxWindow*()> which) {
        auto valueAtQuestion = std::make_shared<int>(-1);
        script.Do("the close box is pressed", [which] { PressCloseBox(which()); });
        script.Wait("the cancel question shows", kPromptMs, [valueAtQuestion, this] {
            if (!MessageBoxShown("Warning")) return false;
            *valueAtQuestion = ProgressValue();
            return true;
        });
        script.Wait("the progress moves while the question is open", kPromptMs, [valueAtQuestion, this] {
            return MessageBoxShown("Warning") && ProgressValue() > *valueAtQuestion + 20;
        });
    }
    void AnswerByKey(Script& script, const std::vector<KeySym>& keys, const char* what) {
        HasTheKeyboard(script, "Warning");
        script.Do(std::string("the user presses ") + what, [keys] {
            for (KeySym key : keys)
                PressKey(key);
        });
        script.Wait(std::string("the question answers ") + what, kPromptMs,
                    [] { return !MessageBoxShown("Warning"); });
    }
    // A click on the question's No or Yes where it is shown.
    void AnswerByClick(Script& script, int response) {
        auto click = std::make_shared<Click>([response] { return MessageBoxButton("Warning", response); });
        script.Wait(std::string("the user clicks ") + (response == GTK_RESPONSE_NO ? "No" : "Yes") +
                        " where it is shown",
                    kPromptMs, [click] { return (*click)(); });
        script.Wait(
            "the question answers the click", kPromptMs, [] { return !MessageBoxShown("Warning"); },
            [click] { return click->Describe(); });
    }
    // The main window's menu bar: the title of the menu at index, its menu, the item of an identifier.
    GtkWidget* MenuTitle(size_t index) const {
        wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
        return bar && index < bar->GetMenuCount() ? bar->GetMenu(index)->m_owner : nullptr;
    }
    GtkWidget* MenuPopup(size_t index) const {
        wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
        return bar && index < bar->GetMenuCount() ? bar->GetMenu(index)->m_menu : nullptr;
    }
    GtkWidget* MenuItemWidget(int id) const {
        wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
        wxMenuItem* item = bar ? bar->FindItem(id) : nullptr;
        return item ? item->GetMenuItem() : nullptr;
    }
    bool MenuShown(size_t index) const {
        GtkWidget* menu = MenuPopup(index);
        return menu && gtk_widget_get_mapped(menu);
    }
    // Real clicks on File and then on Exit where it shows; done once the menu has closed again (the
    // item's activation has run by then). A screenshot of the open menu when named.
    void ClickFileExit(Script& script, const char* screenshot = nullptr) {
        auto file = std::make_shared<Click>([this] { return MenuTitle(0); });
        script.Wait(
            "the user clicks File", kPromptMs, [file] { return (*file)(); },
            [file] { return file->Describe(); });
        if (screenshot) {
            script.Wait("the File menu shows", kPromptMs, [this] {
                GdkRectangle area{};
                return WidgetOnScreen(MenuItemWidget(ID_MENU_EXIT), &area);
            });
            ScreenshotStep(script, screenshot);
        }
        auto exit = std::make_shared<Click>([this] { return MenuItemWidget(ID_MENU_EXIT); });
        script.Wait(
            "the user clicks Exit where the File menu shows it", kPromptMs, [exit] { return (*exit)(); },
            [exit] { return exit->Describe(); });
        script.Wait("the File menu closes", kPromptMs, [this] { return !MenuShown(0); });
    }
    // The user looks at the box before pressing a key: it has the keyboard focus, which the window
    // manager gives it (without one the user cannot give it any, so the test does what one would).
    // GTK's word may be out of date by the time keys go out (the manager may still move the
    // keyboard): they go once the manager has done all it was asked and the server sends keys there.
    static void HasTheKeyboard(Script& script, const char* title) {
        script.Wait(std::string("\"") + title + "\" has the keyboard focus", kPromptMs, [title] {
            GtkWidget* box = MessageBoxShown(title);
            return box && HasTheKeys(box);
        });
    }
    // The user brings the main window to the front while the question is open, to type into it.
    // The test moves the keyboard itself (openbox gives it back to the question on a click on the
    // main window), once the manager has done all it was asked (a click's move of the keyboard
    // included), and goes on when the server sends keys there and the manager agrees: its own keys
    // (Alt+F4) act on the window it calls active.
    void MainWindowTakesTheKeyboard(Script& script) {
        script.Wait("the main window has the keyboard", kPromptMs, [this] {
            GtkWidget* widget = frame ? frame->GetHandle() : nullptr;
            if (!widget || !gui::ManagerCaughtUp(XDisplay())) return false;
            const Window window = GDK_WINDOW_XID(gtk_widget_get_window(widget));
            if (!KeysGoTo(widget)) {
                XSetInputFocus(XDisplay(), window, RevertToParent, CurrentTime);
                XFlush(XDisplay());
                return false;
            }
            return gtk_window_is_active(GTK_WINDOW(widget)) &&
                   (!gui::UnderWindowManager() || ManagerActiveWindow() == window);
        });
    }
    // The image is written and the upgrade ends well; its result is answered by Return.
    void SucceedAndAnswerTheResult(Script& script, WorkerReports& worker) {
        script.Do("the image is written", [&worker] { worker.ReachTheEnd(); });
        script.Wait("the progress goes at 100%", kPromptMs, [this] { return !ProgressShown(); });
        script.Do("the upgrade ends", [&worker] { worker.End(true, u"Success."); });
        script.Wait("the result shows", kPromptMs, [] { return MessageBoxShown("Done") != nullptr; });
        HasTheKeyboard(script, "Done");
        script.Do("the user presses Return", [] { PressKey(XK_Return); });
        script.Wait("the result answers Return", kPromptMs, [] { return !MessageBoxShown("Done"); });
    }
    void ExpectQuestion() {
        gui::ExpectDialog(
            {"Warning", kCancelQuestion, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NONE, nullptr});
    }

    // Runs one round's script, then: no question or result is left, and the window stayed (without
    // its progress) or closed. False when the script failed.
    bool RunRound(Script& script, bool windowStays) {
        const bool done = script.Run(60000);
        EXPECT_TRUE(gui::PumpUntil([&] { return !MessageBoxShown("Warning") && !MessageBoxShown("Done"); },
                                   kPromptMs));
        if (done) {
            if (windowStays) {
                EXPECT_TRUE(frame && !frame->IsClosing()) << "the window closed";
                EXPECT_EQ(frame ? frame->GetProgressDialog() : nullptr, nullptr);
            } else {
                EXPECT_TRUE(gui::PumpUntil([&] { return !frame; }, kPromptMs)) << "the window stayed";
            }
        }
        EXPECT_EQ(gui::PendingDialogCount(), 0u);
        return done;
    }

    FakePassThru device;
    OrvaneMainHost host;
    wxWeakRef<OrvaneFrame> frame;
    guint rescueSource_ = 0;
};

// Twenty closes during an upgrade, each on one of four roads: the question answers Escape, Return
// (No, the default), Tab and Return (Yes) and a click on No while the progress keeps coming, and the
// upgrade's end, or its 100%, falls while the question is open. The question must answer every key
// and click, the progress window must go as soon as the upgrade ends, and a close the user asked for
// closes the window once the upgrade has stopped.
TEST_F(UpgradeCloseTest, TheCancelQuestionAlwaysAnswersAndTheEndNeverWaitsOnIt) {
    for (int round = 0; round < 20; ++round) {
        const int road = round % 4;
        SCOPED_TRACE("round " + std::to_string(round) + ", road " + std::to_string(road));
        NewWindow();
        ASSERT_TRUE(frame);
        Script script;
        WorkerReports worker;
        const auto mainWindow = [this]() -> wxWindow* { return frame; };
        const auto progressWindow = [this]() -> wxWindow* {
            return frame ? frame->GetProgressDialog() : nullptr;
        };
        StartUpgrade(script, worker);
        bool windowStays = false;
        switch (road) {
            case 0: // No by Escape; the next question is open when the image is written (100%).
                ExpectQuestion();
                ExpectQuestion();
                CloseAndSeeTheQuestion(script, mainWindow);
                if (round == 0) ScreenshotStep(script, "upgrade-cancel-question");
                AnswerByKey(script, {XK_Escape}, "Escape");
                script.Wait("the upgrade goes on after No", kPromptMs,
                            [&] { return GetFirmwareUpgradeContinueFlag() == 1 && ProgressShown(); });
                CloseAndSeeTheQuestion(script, mainWindow);
                script.Do("the image is written", [&] { worker.ReachTheEnd(); });
                script.Wait("the question goes at 100%", kPromptMs,
                            [] { return !MessageBoxShown("Warning"); });
                script.Wait("the progress goes at 100%", kPromptMs, [&] { return !ProgressShown(); });
                script.Pause(300); // the device re-enters its application
                script.Do("the upgrade ends", [&] { worker.End(true, u"Success."); });
                script.Wait("the window closes when the upgrade has ended", kPromptMs,
                            [&] { return WindowGone(); });
                break;
            case 1: // No by Return; the upgrade fails while the next question is open.
                ExpectQuestion();
                ExpectQuestion();
                CloseAndSeeTheQuestion(script, mainWindow);
                AnswerByKey(script, {XK_Return}, "Return");
                script.Wait("the upgrade goes on after No", kPromptMs,
                            [&] { return GetFirmwareUpgradeContinueFlag() == 1 && ProgressShown(); });
                CloseAndSeeTheQuestion(script, mainWindow);
                script.Do("the upgrade fails", [&] { worker.End(false, u"Failed to flash firmware data."); });
                script.Wait("the question goes with the upgrade", kPromptMs,
                            [] { return !MessageBoxShown("Warning"); });
                script.Wait("the progress goes with the upgrade", kPromptMs,
                            [&] { return !ProgressShown(); });
                script.Wait("the window closes when the upgrade has ended", kPromptMs,
                            [&] { return WindowGone(); });
                break;
            case 2: // Yes by Tab and Return: cancelled, and the window closes once the upgrade stopped.
                ExpectQuestion();
                CloseAndSeeTheQuestion(script, mainWindow);
                AnswerByKey(script, {XK_Tab, XK_Return}, "Tab and Return");
                script.Wait("the upgrade stops after Yes", kPromptMs, [&] { return !worker.IsRunning(); });
                script.Wait("the progress goes", kPromptMs, [&] { return !ProgressShown(); });
                script.Wait("the window closes when the upgrade has stopped", kPromptMs,
                            [&] { return WindowGone(); });
                break;
            case 3: // The progress window's own close box; the upgrade ends while its question is open,
                    // and its result shows.
                windowStays = true;
                ExpectQuestion();
                ExpectQuestion();
                gui::ExpectDialog({"Done", "Success.", wxOK | wxICON_INFORMATION, wxID_NONE, nullptr});
                CloseAndSeeTheQuestion(script, progressWindow);
                AnswerByClick(script, GTK_RESPONSE_NO);
                script.Wait("the upgrade goes on after No", kPromptMs,
                            [&] { return GetFirmwareUpgradeContinueFlag() == 1 && ProgressShown(); });
                CloseAndSeeTheQuestion(script, progressWindow);
                script.Do("the upgrade ends", [&] { worker.End(true, u"Success."); });
                script.Wait("the question goes with the upgrade", kPromptMs,
                            [] { return !MessageBoxShown("Warning"); });
                script.Wait("the progress goes with the upgrade", kPromptMs,
                            [&] { return !ProgressShown(); });
                script.Wait("the result shows", kPromptMs, [] { return MessageBoxShown("Done") != nullptr; });
                if (round == 3) ScreenshotStep(script, "upgrade-result-after-question");
                HasTheKeyboard(script, "Done");
                script.Do("the user presses Return", [] { PressKey(XK_Return); });
                script.Wait("the result answers Return", kPromptMs, [] { return !MessageBoxShown("Done"); });
                break;
        }
        // The rounds after a failure would only repeat it.
        if (!RunRound(script, windowStays)) break;
    }
}

// Tab and Return answer the cancel question Yes fifty times in a row, each time in a new main window,
// progress window and question: no key is lost or lands elsewhere however many windows came and went
// before.
TEST_F(UpgradeCloseTest, TabAndReturnAnswerYesInEveryNewQuestion) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        NewWindow();
        ASSERT_TRUE(frame);
        Script script;
        WorkerReports worker;
        StartUpgrade(script, worker);
        ExpectQuestion();
        CloseAndSeeTheQuestion(script, [this]() -> wxWindow* { return frame; });
        AnswerByKey(script, {XK_Tab, XK_Return}, "Tab and Return");
        script.Wait("the upgrade stops after Yes", kPromptMs, [&] { return !worker.IsRunning(); });
        script.Wait("the window closes when the upgrade has stopped", kPromptMs,
                    [&] { return WindowGone(); });
        if (!RunRound(script, false)) break;
    }
}

// The main window's close box, File > Exit clicked in its menu, or Alt+F4 pressed in it (the window
// manager's close, or the menu's accelerator without one) while the progress window's own Cancel
// question is open is remembered as the other closes during an upgrade are: the question's Yes stops
// the upgrade and the window closes once it has stopped; its No keeps the upgrade and the window (the
// result shows at the end); an upgrade that ends under the question, well or not, takes the question
// away and the window closes without its report. After the close box the question is answered by
// keys; after the menu and Alt+F4, which had the keyboard on the main window, by clicks.
TEST_F(UpgradeCloseTest, ACloseWhileTheProgressAsksWaitsForTheAnswer) {
    enum class Way { CloseBox, FileExit, AltF4 };
    enum class Then { No, Yes, TheUpgradeEnds, TheUpgradeFails };
    const struct {
        const char* name;
        Way way;
        Then then;
    } cases[] = {{"close box, No by Return", Way::CloseBox, Then::No},
                 {"close box, Yes by Tab and Return", Way::CloseBox, Then::Yes},
                 {"close box, the upgrade ends under the question", Way::CloseBox, Then::TheUpgradeEnds},
                 {"close box, the upgrade fails under the question", Way::CloseBox, Then::TheUpgradeFails},
                 {"File > Exit, a click on No", Way::FileExit, Then::No},
                 {"File > Exit, a click on Yes", Way::FileExit, Then::Yes},
                 {"File > Exit, the upgrade ends under the question", Way::FileExit, Then::TheUpgradeEnds},
                 {"File > Exit, the upgrade fails under the question", Way::FileExit, Then::TheUpgradeFails},
                 {"Alt+F4, a click on No", Way::AltF4, Then::No},
                 {"Alt+F4, a click on Yes", Way::AltF4, Then::Yes},
                 {"Alt+F4, the upgrade ends under the question", Way::AltF4, Then::TheUpgradeEnds}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewWindow();
        ASSERT_TRUE(frame);
        Script script;
        WorkerReports worker;
        StartUpgrade(script, worker);
        ExpectQuestion();
        const bool windowStays = c.then == Then::No;
        if (windowStays)
            gui::ExpectDialog({"Done", "Success.", wxOK | wxICON_INFORMATION, wxID_NONE, nullptr});
        CloseAndSeeTheQuestion(
            script, [this]() -> wxWindow* { return frame ? frame->GetProgressDialog() : nullptr; });
        if (c.way == Way::CloseBox) {
            // The request has reached the program before anything the test does next (one round trip
            // through the server, whose events the program reads in order).
            script.Do("the main window's close box is pressed", [this] {
                PressCloseBox(frame);
                XSync(XDisplay(), False);
            });
        } else if (c.way == Way::FileExit) {
            ClickFileExit(script, c.then == Then::No ? "upgrade-question-file-menu" : nullptr);
            script.Wait("the question stays open", kPromptMs,
                        [] { return MessageBoxShown("Warning") != nullptr; });
        } else {
            auto closes = std::make_shared<int>(0);
            frame->Bind(wxEVT_CLOSE_WINDOW, [closes](wxCloseEvent& event) {
                ++*closes;
                event.Skip();
            });
            MainWindowTakesTheKeyboard(script);
            script.Do("the user presses Alt+F4", [] { PressAltKey(XK_F4); });
            script.Wait("the main window is asked to close", kPromptMs, [closes] { return *closes > 0; });
            script.Wait("the question stays open", kPromptMs,
                        [] { return MessageBoxShown("Warning") != nullptr; });
        }
        switch (c.then) {
            case Then::No:
                if (c.way == Way::CloseBox)
                    AnswerByKey(script, {XK_Return}, "Return");
                else
                    AnswerByClick(script, GTK_RESPONSE_NO);
                script.Wait("the upgrade goes on after No", kPromptMs, [&] {
                    return GetFirmwareUpgradeContinueFlag() == 1 && ProgressShown() && frame &&
                           !frame->IsClosing();
                });
                SucceedAndAnswerTheResult(script, worker);
                break;
            case Then::Yes:
                if (c.way == Way::CloseBox)
                    AnswerByKey(script, {XK_Tab, XK_Return}, "Tab and Return");
                else
                    AnswerByClick(script, GTK_RESPONSE_YES);
                script.Wait("the upgrade stops after Yes", kPromptMs, [&] { return !worker.IsRunning(); });
                script.Wait("the window closes once the upgrade has stopped", kPromptMs,
                            [&] { return WindowGone(); });
                break;
            case Then::TheUpgradeEnds:
            case Then::TheUpgradeFails:
                script.Do("the upgrade ends", [&] {
                    if (c.then == Then::TheUpgradeEnds)
                        worker.End(true, u"Success.");
                    else
                        worker.End(false, u"Failed to flash firmware data.");
                });
                script.Wait("the question goes with the upgrade", kPromptMs,
                            [] { return !MessageBoxShown("Warning"); });
                script.Wait("the window closes once the question has gone", kPromptMs,
                            [&] { return WindowGone(); });
                break;
        }
        if (!RunRound(script, windowStays)) break;
    }
}

// While the progress window's Cancel question is open the main window takes no input but its close:
// a double click on its list's row, clicks on its other menus and keys to it (the list's Down, Return
// and Space, the other menus' mnemonics) open nothing, start nothing and close nothing. The question
// stays, and its No leaves the upgrade and the window as they were.
TEST_F(UpgradeCloseTest, UnderTheQuestionTheMainWindowTakesNoOtherInput) {
    NewWindow();
    ASSERT_TRUE(frame);
    wxSimpleHtmlListBox* list = frame->m_list;
    ASSERT_GT(list->GetItemCount(), 0u);
    const PageType page = frame->GetPageType();
    const int selection = list->GetSelection();
    // Every time GTK shows one of the other menus.
    int otherMenusShown = 0;
    std::vector<std::pair<GtkWidget*, gulong>> menuWatches;
    for (size_t i = 1; i < frame->GetMenuBar()->GetMenuCount(); ++i) {
        GtkWidget* menu = MenuPopup(i);
        menuWatches.emplace_back(menu,
                                 g_signal_connect(menu, "map", G_CALLBACK(+[](GtkWidget*, gpointer count) {
                                                      ++*static_cast<int*>(count);
                                                  }),
                                                  &otherMenusShown));
    }
    const auto nothingHappened = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(otherMenusShown, 0) << "another menu opened";
        EXPECT_FALSE(IsWorkerTaskPending(WorkerTaskConnectToDevice, PRunLoopPendingAll))
            << "a connect started";
        ASSERT_TRUE(frame) << "the window went";
        EXPECT_FALSE(frame->IsClosing());
        EXPECT_EQ(frame->GetPageType(), page);
        EXPECT_EQ(list->GetSelection(), selection);
    };

    Script script;
    WorkerReports worker;
    StartUpgrade(script, worker);
    ExpectQuestion();
    gui::ExpectDialog({"Done", "Success.", wxOK | wxICON_INFORMATION, wxID_NONE, nullptr});
    CloseAndSeeTheQuestion(script,
                           [this]() -> wxWindow* { return frame ? frame->GetProgressDialog() : nullptr; });
    auto row =
        std::make_shared<Click>([this] { return frame ? frame->m_list->GetHandle() : nullptr; },
                                [this](GdkRectangle* area) {
                                    if (!frame || frame->m_list->GetItemCount() == 0) return false;
                                    wxSimpleHtmlListBox* rows = frame->m_list;
                                    const wxRect rect = rows->GetItemRect(0);
                                    const wxPoint client =
                                        rows->ClientToScreen(wxPoint(0, 0)) - rows->GetScreenPosition();
                                    *area = {client.x + rect.x, client.y + rect.y, rect.width, rect.height};
                                    return true;
                                },
                                2);
    script.Wait(
        "the user double-clicks the list's first row", kPromptMs, [row] { return (*row)(); },
        [row] { return row->Describe(); });
    for (size_t i = 1; i <= 3; ++i) {
        auto title = std::make_shared<Click>([this, i] { return MenuTitle(i); });
        script.Wait(
            "the user clicks the menu bar's title " + std::to_string(i), kPromptMs,
            [title] { return (*title)(); }, [title] { return title->Describe(); });
    }
    MainWindowTakesTheKeyboard(script);
    script.Do("the user presses Down, Return, Space, Alt+T, Alt+D and Alt+H", [] {
        for (KeySym key : {XK_Down, XK_Return, XK_space})
            PressKey(key);
        for (KeySym key : {XK_t, XK_d, XK_h})
            PressAltKey(key);
    });
    // File's menu is the first thing after that input which shows: the input has been handled.
    auto file = std::make_shared<Click>([this] { return MenuTitle(0); });
    script.Wait(
        "the user clicks File", kPromptMs, [file] { return (*file)(); }, [file] { return file->Describe(); });
    script.Wait("the File menu shows", kPromptMs, [this] {
        GdkRectangle area{};
        return WidgetOnScreen(MenuItemWidget(ID_MENU_EXIT), &area);
    });
    script.Do("the user presses Escape", [] { PressKey(XK_Escape); });
    script.Wait("the File menu closes", kPromptMs, [this] { return !MenuShown(0); });
    script.Wait("the question is still open", kPromptMs,
                [] { return MessageBoxShown("Warning") != nullptr; });
    script.Do("nothing else happened", [&] { nothingHappened("under the question"); });
    AnswerByClick(script, GTK_RESPONSE_NO);
    script.Wait("the upgrade goes on after No", kPromptMs,
                [&] { return GetFirmwareUpgradeContinueFlag() == 1 && ProgressShown(); });
    SucceedAndAnswerTheResult(script, worker);
    const bool done = RunRound(script, true);
    // Whatever the input would have started later (a row opens after its click's handling) has come.
    if (done) nothingHappened("after the upgrade");
    if (frame)
        for (const auto& watch : menuWatches)
            g_signal_handler_disconnect(watch.first, watch.second);
}

// ---- Closes and commands around an upgrade, answered by the harness ---------------------------------

// The user's close after the upgrade can no longer be cancelled (Cancel confirmed already, or the
// image written at 100% while the device re-enters its application, which takes seconds) asks
// nothing and is not dropped: the window closes once the upgrade has stopped, without its report.
TEST_F(UpgradeCloseTest, ACloseAfterCancelOrAtTheFullBarClosesWhenTheUpgradeStops) {
    const char* const phases[] = {"after Cancel was confirmed", "at 100%"};
    const char* const ways[] = {"close box", "File > Exit"};
    for (const char* phase : phases)
        for (const char* way : ways) {
            SCOPED_TRACE(std::string(phase) + ", " + way);
            NewWindow();
            ASSERT_TRUE(frame);
            MainTasks tasks(frame);
            SetFirmwareUpgradeContinueFlagForTesting(1);
            PVariantArray start;
            start.Append(PVariant(u"/tmp/orvane-new-firmware.ehx"));
            start.Append(PVariant(GetFirmwareUpgradeContinueFlagAddress()));
            tasks.OnFirmwareUpgradeStart(start);
            const auto progress = [&](double fraction) {
                PVariantArray arguments;
                arguments.Append(PVariant(fraction));
                tasks.OnFirmwareUpgradeProgress(arguments);
            };
            progress(0.2);
            wxWeakRef<wxGenericProgressDialog> dialog(frame->GetProgressDialog());
            ASSERT_TRUE(dialog);
            if (std::string(phase) == "at 100%") {
                progress(1.0);
                EXPECT_FALSE(dialog->IsShown()) << "the bar hides at 100%";
            } else {
                gui::ExpectDialog({"Warning", kCancelQuestion, wxYES_NO, wxID_YES, nullptr});
                gui::SendButton(dialog->FindWindow(wxID_CANCEL));
                progress(0.3);
                ASSERT_EQ(GetFirmwareUpgradeContinueFlag(), 0);
            }
            // No question: there is nothing left to cancel.
            if (std::string(way) == "close box")
                EXPECT_FALSE(frame->Close(false));
            else
                gui::SendMenu(frame, ID_MENU_EXIT);
            gui::Pump(50);
            ASSERT_TRUE(frame) << "the window went before the upgrade stopped";
            EXPECT_FALSE(frame->IsClosing());
            tasks.OnFirmwareUpgradeEnd();
            EXPECT_TRUE(frame->IsClosing()) << "the close was dropped";
            // The worker's report after the end shows nothing: the window is going.
            PVariantArray report;
            report.Append(PVariant(u"Error"));
            report.Append(PVariant(u"User cancelled."));
            tasks.ShowAlert(UserAlertKindError, report);
            EXPECT_TRUE(gui::PumpUntil([&] { return !frame; }, kPromptMs)) << "the window stayed";
        }
}

// A report moves the bar without running the toolkit's events: a close that is waiting then is
// handled after the report's task, from the program's own loop, never inside the task (its question
// would hold up every later report and the end, and take no input where the toolkit's nested loop
// holds input back).
TEST_F(UpgradeCloseTest, AReportHandlesNoWaitingInput) {
    NewWindow();
    ASSERT_TRUE(frame);
    MainTasks tasks(frame);
    SetFirmwareUpgradeContinueFlagForTesting(1);
    PVariantArray start;
    start.Append(PVariant(u"/tmp/orvane-new-firmware.ehx"));
    start.Append(PVariant(GetFirmwareUpgradeContinueFlagAddress()));
    tasks.OnFirmwareUpgradeStart(start);
    ASSERT_TRUE(gui::PumpUntil([&] { return ProgressShown(); }, kPromptMs));
    bool inReport = false;
    bool closedInReport = false;
    frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        closedInReport = closedInReport || inReport;
        event.Skip();
    });
    PressCloseBox(frame);
    XSync(XDisplay(), False); // the request is in the program's input now
    PVariantArray report;
    report.Append(PVariant(0.5));
    inReport = true;
    tasks.OnFirmwareUpgradeProgress(report);
    inReport = false;
    EXPECT_FALSE(closedInReport) << "the close was handled inside the report's task";
    EXPECT_EQ(ProgressValue(), 5000);
    // It comes from the program's loop, and asks.
    gui::ExpectDialog({"Warning", kCancelQuestion, wxYES_NO, wxID_NO, nullptr});
    EXPECT_TRUE(gui::PumpUntil([&] { return gui::PendingDialogCount() == 0; }, kPromptMs))
        << "the close never came";
    tasks.OnFirmwareUpgradeEnd();
}

// Return held on what ends something during the upgrade acts once: on the progress window's Cancel
// it opens the question, whose No the repeats must not answer; on the question's No it closes the
// question, and the repeats must not press Cancel beneath again; on the "Done" box's OK it closes the
// box, and the repeats must not reach the main window's connect row. Real held keys (the X server's
// autorepeat), bare and under the window managers.
TEST_F(UpgradeCloseTest, AHeldKeyActsOnceOnTheProgressItsQuestionAndItsResult) {
    // Bare, the keyboard starts as an earlier test may leave it: the focus reverted to the root
    // window and the pointer away from where the windows show, so that keys go to no window until
    // one is given the focus.
    if (!gui::UnderWindowManager()) {
        Display* display = XDisplay();
        XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 0, 0);
        XSetInputFocus(display, DefaultRootWindow(display), RevertToParent, CurrentTime);
        XSync(display, False);
    }
    NewWindow();
    ASSERT_TRUE(frame);
    Script script;
    WorkerReports worker;
    gui::KeyCounter keys;
    const KeyCode code = XKeysymToKeycode(XDisplay(), XK_Return);
    // The counts when the hold began: each hold waits for its own repeats and its own release.
    auto atHold = std::make_shared<std::pair<int, int>>(0, 0);
    // Return held from now until it has repeated well past the repeat delay, then released. Where
    // the key closed a window, the repeats go on to the window that takes the keyboard then (the
    // manager gives it; bare, the test does: the focus went back to the root window).
    const auto holdReturn = [&](const std::string& where, std::function<bool()> acted, const char* what,
                                std::function<GtkWidget*()> keysGoOnTo = nullptr) {
        script.Do("Return held on " + where, [&, atHold] {
            *atHold = {keys.presses, keys.releases};
            XTestFakeKeyEvent(XDisplay(), code, True, CurrentTime);
            XFlush(XDisplay());
        });
        script.Wait(what, kPromptMs, acted);
        if (keysGoOnTo)
            script.Wait("the window beneath has the keyboard", kPromptMs, [keysGoOnTo] {
                GtkWidget* window = keysGoOnTo();
                return window && gtk_widget_get_mapped(window) && HasTheKeys(window);
            });
        script.Wait("Return repeats", kPromptMs,
                    [&, atHold] { return keys.presses >= atHold->first + gui::kHeldPresses; });
        script.Do("Return released", [&] {
            XTestFakeKeyEvent(XDisplay(), code, False, CurrentTime);
            XFlush(XDisplay());
        });
        script.Wait("the release reaches the program", kPromptMs,
                    [&, atHold] { return keys.releases > atHold->second; });
    };
    StartUpgrade(script, worker);
    ExpectQuestion(); // once: a repeat that pressed Cancel again would bring a second
    script.Wait("the progress window's Cancel has the keyboard", kPromptMs, [this] {
        wxWindow* progress = frame ? frame->GetProgressDialog() : nullptr;
        GtkWidget* window = progress ? static_cast<GtkWidget*>(progress->GetHandle()) : nullptr;
        if (!window || !gtk_widget_get_mapped(window)) return false;
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        return focus && GTK_IS_BUTTON(focus) && HasTheKeys(window);
    });
    holdReturn(
        "the progress window's Cancel", [] { return MessageBoxShown("Warning") != nullptr; },
        "the question shows");
    script.Wait("the question is still open after the hold", kPromptMs,
                [] { return MessageBoxShown("Warning") != nullptr; });
    HasTheKeyboard(script, "Warning");
    const auto progressWindow = [this]() -> GtkWidget* {
        wxWindow* progress = frame ? frame->GetProgressDialog() : nullptr;
        return progress ? static_cast<GtkWidget*>(progress->GetHandle()) : nullptr;
    };
    holdReturn(
        "the question's No, the default", [] { return !MessageBoxShown("Warning"); },
        "the question answers No", progressWindow);
    script.Wait("the upgrade goes on, with no question", kPromptMs, [&] {
        return GetFirmwareUpgradeContinueFlag() == 1 && ProgressShown() && !MessageBoxShown("Warning");
    });
    script.Do("the image is written", [&] { worker.ReachTheEnd(); });
    script.Wait("the progress goes at 100%", kPromptMs, [&] { return !ProgressShown(); });
    script.Do("the upgrade ends", [&] {
        gui::ExpectDialog({"Done", "Success.", wxOK, wxID_NONE, nullptr});
        worker.End(true, u"Success.");
    });
    HasTheKeyboard(script, "Done");
    holdReturn(
        "the result's OK", [] { return !MessageBoxShown("Done"); }, "the result closes",
        [this]() -> GtkWidget* { return frame ? static_cast<GtkWidget*>(frame->GetHandle()) : nullptr; });
    script.Wait("nothing beneath took the repeats", kPromptMs, [&] {
        return frame && !frame->IsWaiting() && frame->GetPageType() == PageType::NotConnected &&
               !MessageBoxShown("Warning") && !MessageBoxShown("Done");
    });
    RunRound(script, true);
    EXPECT_FALSE(frame && frame->IsWaiting()) << "a repeat started a connect";
}

// Tools > Firmware Upgrade disconnects the device, which takes the editor and its changes away: with
// changes it asks first, as the close does. No ends the command with nothing posted and the changes
// kept; Yes goes on to the file and the upgrade. Without changes nothing is asked.
TEST_F(UpgradeCloseTest, FirmwareUpgradeFromAnEditorWithChangesAsksFirst) {
    const char question[] =
        "Are you sure that you want to upgrade the firmware?\n\nThe upgrade disconnects the "
        "device.\n\nWarning: you will lose any modifications you have made on this page.";
    char file[] = "/tmp/orvane-firmware-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    cachetest::SetSupportedDisplays(VehicleDisplayHud);
    AppendDisplayInfo(cachetest::DisplayRecord(VehicleDisplayHud, 3, 16));
    NewWindow();
    ASSERT_TRUE(frame);
    const auto upgradePosted = [] {
        return IsWorkerTaskPending(WorkerTaskFirmwareUpgrade, PRunLoopPendingAll);
    };
    frame->m_profile = 1;
    frame->m_display = VehicleDisplayHud;
    frame->ShowPage(PageType::Pages);
    frame->m_page = 1;
    frame->ShowPage(PageType::TextEditor);
    gui::Pump(20);
    frame->m_pageText->SetValue("edited");
    ASSERT_TRUE(frame->HasUnsavedChanges());

    gui::ExpectDialog({"Confirm", question, wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, wxID_NO, nullptr});
    gui::SendMenu(frame, ID_MENU_FIRMWARE_UPGRADE);
    EXPECT_EQ(gui::PendingDialogCount(), 0u) << "No went on to the file";
    EXPECT_FALSE(upgradePosted());
    EXPECT_EQ(frame->GetPageType(), PageType::TextEditor);
    EXPECT_EQ(frame->m_pageText->GetValue(), "edited");

    // Without changes (another page): straight to the file; cancelled there, nothing is posted.
    frame->ShowPage(PageType::Pages);
    ASSERT_FALSE(frame->HasUnsavedChanges());
    gui::ExpectDialog({"Open Firmware File", "", 0, wxID_CANCEL, nullptr});
    gui::SendMenu(frame, ID_MENU_FIRMWARE_UPGRADE);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    EXPECT_FALSE(upgradePosted());

    frame->ShowPage(PageType::TextEditor);
    gui::Pump(20);
    frame->m_pageText->SetValue("edited");
    gui::ExpectDialog({"Confirm", question, wxYES_NO, wxID_YES, nullptr});
    gui::ExpectDialog({"Open Firmware File", "", 0, wxID_OK, [&](wxDialog* dialog) {
                           wxFileDialog* files = dynamic_cast<wxFileDialog*>(dialog);
                           ASSERT_TRUE(files);
                           files->SetPath(file);
                           // GTK selects the file once it has read the folder.
                           EXPECT_TRUE(gui::PumpUntil([&] { return !files->GetPath().empty(); }, 3000));
                       }});
    gui::SendMenu(frame, ID_MENU_FIRMWARE_UPGRADE);
    EXPECT_EQ(gui::PendingDialogCount(), 0u);
    // The worker holds it for its start pause; the window goes before it shows anything.
    EXPECT_TRUE(upgradePosted()) << "Yes did not go on";
    EndWindow();
    unlink(file);
}

} // namespace
