#include "tests/gui/gui_harness.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/gui/orvane_app.h"
#include "tests/common/xvfb_process.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// Last: Xlib's macros (None, Status, Bool...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace gui {
namespace {

// ---- The display ---------------------------------------------------------------------------------

pid_t xvfbPid = -1;
pid_t windowManagerPid = -1;

// The screen's window manager is up once it owns the manager selection and has published what it
// supports (the toolkit reads that when a window is first shown).
bool WindowManagerReady(Display* display) {
    if (XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display),
                                          XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                                          False, XA_WINDOW, &type, &format, &count, &left, &data);
    if (data) XFree(data);
    return status == Success && type == XA_WINDOW && count == 1;
}

// Starts the window manager `command` on DISPLAY and waits (at most 20 s) until it is ready.
// Returns its pid; -1 with *why set when it did not come up.
pid_t StartWindowManager(const char* command, std::string* why) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        *why = "cannot open the display";
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp(command, command, static_cast<char*>(nullptr));
        _exit(127);
    }
    bool ready = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid > 0 && !ready && std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            *why = std::string(command) + " ended at once (is it installed?)";
            XCloseDisplay(display);
            return -1;
        }
        ready = WindowManagerReady(display);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    if (!ready) {
        *why = pid < 0 ? std::string("fork failed")
                       : std::string(command) + " did not take the screen within 20 s";
        if (pid > 0) orvane::test::StopProcess(pid);
        return -1;
    }
    return pid;
}

// ---- A Wayland compositor on the display ---------------------------------------------------------

pid_t westonPid = -1;
std::string westonRuntimeDir;

bool SocketAccepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

// Starts weston on DISPLAY (its X11 back end turns the X server's input, XTest's included, into
// its seat's) with the kiosk shell, in a runtime folder of its own, and waits (at most 20 s) until
// its socket takes a connection. Sets XDG_RUNTIME_DIR and WAYLAND_DISPLAY for the toolkit. Returns
// its pid; -1 with *why set when it did not come up.
pid_t StartWeston(const std::string& output, std::string* why) {
    char folder[] = "/tmp/orvane-wayland-XXXXXX"; // mkdtemp makes it 0700, as Wayland asks
    if (!mkdtemp(folder)) {
        *why = std::string("mkdtemp: ") + std::strerror(errno);
        return -1;
    }
    westonRuntimeDir = folder;
    const std::string socketName = "wayland-orvane";
    const std::string log = westonRuntimeDir + "/weston.log";
    const size_t x = output.find('x');
    const std::string width = "--width=" + output.substr(0, x);
    const std::string height = "--height=" + output.substr(x + 1);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = open("/dev/null", O_RDONLY);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null >= 0) dup2(null, 0);
        if (logFd >= 0) {
            dup2(logFd, 1);
            dup2(logFd, 2);
        }
        setenv("XDG_RUNTIME_DIR", westonRuntimeDir.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // No weston.ini of the machine's (its keyboard repeat, its shell's options): the defaults.
        // Pixman: no GL renderer on a bare Xvfb's CPU next to the other tests.
        execlp("weston", "weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so", "--no-config",
               "--use-pixman", ("--socket=" + socketName).c_str(), width.c_str(), height.c_str(),
               "--idle-time=0", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        *why = "fork failed";
        return -1;
    }
    const std::string socketPath = westonRuntimeDir + "/" + socketName;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            *why = "weston ended at once (see " + log + ")";
            return -1;
        }
        up = SocketAccepts(socketPath);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!up) {
        *why = "weston's socket took no connection within 20 s (see " + log + ")";
        orvane::test::StopProcess(pid);
        return -1;
    }
    setenv("XDG_RUNTIME_DIR", westonRuntimeDir.c_str(), 1);
    setenv("WAYLAND_DISPLAY", socketName.c_str(), 1);
    return pid;
}

void StopWeston() {
    orvane::test::StopProcess(westonPid);
    westonPid = -1;
    if (westonRuntimeDir.empty()) return;
    for (const char* name : {"/weston.log", "/wayland-orvane", "/wayland-orvane.lock"})
        unlink((westonRuntimeDir + name).c_str());
    rmdir(westonRuntimeDir.c_str());
    westonRuntimeDir.clear();
}

// ---- The toolkit ---------------------------------------------------------------------------------

std::function<void()> idleHandler;

class HarnessApp : public wxApp {
public:
    bool OnInit() override {
        Bind(wxEVT_IDLE, [](wxIdleEvent& event) {
            event.Skip();
            if (idleHandler) idleHandler();
        });
        return true;
    }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line) << "wx assert in " << func.utf8_str().data() << ": "
                                                 << cond.utf8_str().data() << " " << msg.utf8_str().data();
}

// ---- Toolkit diagnostics -------------------------------------------------------------------------

// Where a toolkit complaint came from: it often comes from a toolkit timer or idle, long after the
// test's last step, so the failure alone does not tell which code path raised it.
void PrintStack() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
#endif
}

// Every GLib, GTK, GDK or Pango critical or warning fails the running test: each one is a widget
// misused by our code, even when nothing visible goes wrong.
GLogWriterOutput FailOnToolkitComplaint(GLogLevelFlags level, const GLogField* fields, gsize count,
                                        gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        const char* domain = "";
        const char* message = "";
        for (gsize i = 0; i < count; ++i) {
            if (fields[i].length >= 0) continue; // binary fields are not ours to print
            if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
                domain = static_cast<const char*>(fields[i].value);
            if (std::strcmp(fields[i].key, "MESSAGE") == 0)
                message = static_cast<const char*>(fields[i].value);
        }
        ADD_FAILURE() << domain << (level & G_LOG_LEVEL_WARNING ? "-WARNING: " : "-CRITICAL: ") << message;
        PrintStack();
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

std::deque<DialogExpectation> expectations;

// Registered before the program's hooks, so it is asked last, as if it were the user: the program's
// hooks have seen the dialog open and may have answered it already (then it never comes here, as
// it never reaches the screen). It never registers again, which would put it in front of them.
class DialogHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        // A file dialog let through reports its start twice (its own and its base's).
        for (const wxWeakRef<wxDialog>& shown : letThrough_)
            if (shown == dialog) return wxID_NONE;
        // A file dialog's caption is its message (GTK keeps no title on the wx side).
        wxFileDialogBase* fileDialog = dynamic_cast<wxFileDialogBase*>(dialog);
        const wxString title = fileDialog ? fileDialog->GetMessage() : dialog->GetTitle();
        const wxString message = DialogMessage(dialog);
        if (expectations.empty()) {
            ADD_FAILURE() << "Unexpected dialog \"" << title.utf8_str().data()
                          << "\": " << message.utf8_str().data();
            return Answered(dialog, wxID_CANCEL);
        }
        DialogExpectation expected = expectations.front();
        expectations.pop_front();
        EXPECT_EQ(title, expected.caption);
        if (!expected.messageContains.empty()) {
            EXPECT_TRUE(message.Contains(expected.messageContains))
                << "message \"" << message.utf8_str().data() << "\" lacks \""
                << expected.messageContains.utf8_str().data() << "\"";
        }
        // Every question of the program is about something Yes discards, overwrites or cancels:
        // Return must not answer Yes.
        if (wxMessageDialog* question = dynamic_cast<wxMessageDialog*>(dialog)) {
            const long style = question->GetMessageDialogStyle();
            if (style & wxYES_NO) {
                EXPECT_TRUE(style & wxNO_DEFAULT)
                    << "question \"" << title.utf8_str().data()
                    << "\" does not default to No: " << message.utf8_str().data();
            }
        }
        if (expected.styleBits) {
            wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
            EXPECT_TRUE(box) << "not a message box: " << title.utf8_str().data();
            if (box) {
                EXPECT_EQ(box->GetMessageDialogStyle() & expected.styleBits, expected.styleBits);
            }
        }
        if (expected.whileOpen) expected.whileOpen(dialog);
        // A dialog shown for real (answer wxID_NONE): the toolkit tells the hooks of its end itself.
        if (expected.answer == wxID_NONE && dialog->GetReturnCode() == 0) {
            letThrough_.push_back(dialog);
            return wxID_NONE;
        }
        // A dialog the program ended while it was open answers what it was ended with.
        return Answered(dialog, dialog->GetReturnCode() != 0 ? dialog->GetReturnCode() : expected.answer);
    }
    void Exit(wxDialog* dialog) override {
        letThrough_.erase(
            std::remove_if(letThrough_.begin(), letThrough_.end(),
                           [dialog](const wxWeakRef<wxDialog>& shown) { return !shown || shown == dialog; }),
            letThrough_.end());
    }

private:
    // The toolkit tells no hook of the end of a dialog that a hook answered: the program's hooks,
    // which saw it open, are told here, as for a dialog that was shown. (This hook's own Exit has
    // nothing to do for it.)
    static int Answered(wxDialog* dialog, int answer) {
        wxModalDialogHook::CallExit(dialog);
        return answer;
    }

    std::vector<wxWeakRef<wxDialog>> letThrough_;
};

DialogHook* dialogHook = nullptr;
wxGUIEventLoop* eventLoop = nullptr;
bool toolkitUp = false;

void EnsureToolkit() {
    if (toolkitUp) return;
    std::string display, why;
    // A ctest entry may ask for another screen size and a window manager (see tests/gui/frame.cmake).
    const char* screen = std::getenv("ORVANE_TEST_SCREEN");
    xvfbPid = orvane::test::StartXvfb(&display, &why, screen && *screen ? screen : "1280x1024x24");
    if (xvfbPid < 0) {
        std::fprintf(stderr, "GUI tests need a display: %s\n", why.c_str());
        std::abort();
    }
    const char* windowManager = std::getenv("ORVANE_TEST_WINDOW_MANAGER");
    if (windowManager && *windowManager) {
        windowManagerPid = StartWindowManager(windowManager, &why);
        if (windowManagerPid < 0) {
            std::fprintf(stderr, "No window manager: %s\n", why.c_str());
            orvane::test::StopXvfb(xvfbPid);
            std::abort();
        }
    }
    // A ctest entry may ask for the program as a Wayland client of weston on that display (see
    // tests/gui/wayland.cmake).
    const bool wayland = OnWayland();
    if (wayland) {
        if (windowManagerPid > 0) {
            std::fprintf(stderr, "A window manager and weston on one display: choose one\n");
            std::abort();
        }
        westonPid = StartWeston(WestonOutputSize(), &why);
        if (westonPid < 0) {
            std::fprintf(stderr, "No Wayland compositor: %s\n", why.c_str());
            orvane::test::StopXvfb(xvfbPid);
            std::abort();
        }
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("GDK_BACKEND", wayland ? "wayland" : "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);

    // Before the toolkit starts, so that nothing it says on the way up escapes.
    g_log_set_writer_func(&FailOnToolkitComplaint, nullptr, nullptr);
    wxApp::SetInstance(new HarnessApp);
    static int argc = 1;
    static char name[] = "orvane-gui-test";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "wxWidgets could not start on %s\n", getenv("DISPLAY"));
        std::abort();
    }
    if (wayland && !OnWaylandDisplay()) {
        // GTK fell back to another back end: every result would be about X11.
        std::fprintf(stderr, "GTK does not run on Wayland (WAYLAND_DISPLAY=%s)\n", getenv("WAYLAND_DISPLAY"));
        std::abort();
    }
    wxSetAssertHandler(&FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Before the program's hooks (InitOrvaneToolkitSupport installs one; every main window has its
    // own): each hook registered later is asked before this one.
    dialogHook = new DialogHook;
    dialogHook->Register();
    InitOrvaneToolkitSupport();
    eventLoop = new wxGUIEventLoop;
    wxEventLoopBase::SetActive(eventLoop);
    toolkitUp = true;
}

void DestroyTopLevelWindows() {
    for (int round = 0; round < 5 && !wxTopLevelWindows.empty(); ++round) {
        for (wxWindow* window : wxTopLevelWindows)
            if (!window->IsBeingDeleted()) window->Destroy();
        Pump(20);
    }
}

class GuiEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (!toolkitUp) return;
        DestroyTopLevelWindows();
        dialogHook->Unregister();
        delete dialogHook;
        dialogHook = nullptr;
        wxEventLoopBase::SetActive(nullptr);
        delete eventLoop;
        eventLoop = nullptr;
        wxEntryCleanup();
        toolkitUp = false;
        orvane::test::StopProcess(windowManagerPid);
        windowManagerPid = -1;
        StopWeston();
        orvane::test::StopXvfb(xvfbPid);
        xvfbPid = -1;
    }
};

} // namespace

bool OnWayland() {
    const char* compositor = std::getenv("ORVANE_TEST_WAYLAND");
    if (!compositor || !*compositor) return false;
    if (std::strcmp(compositor, "weston") != 0) {
        std::fprintf(stderr, "ORVANE_TEST_WAYLAND=%s: only weston is known\n", compositor);
        std::abort();
    }
    return true;
}

std::string WestonOutputSize() {
    return "1024x768";
}

bool OnWaylandDisplay() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

void ExpectDialog(const DialogExpectation& expectation) {
    expectations.push_back(expectation);
}

size_t PendingDialogCount() {
    return expectations.size();
}

wxString DialogMessage(wxDialog* dialog) {
    wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
    return box ? box->GetMessage() : wxString();
}

bool IsOnScreen(wxWindow* window) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    return widget && (gtk_widget_get_visible(widget) || gtk_widget_get_mapped(widget));
}

namespace {

// Polls until its dialog is mapped, then runs its action once.
class OnScreenWatch : public wxTimer {
public:
    OnScreenWatch(wxDialog* dialog, const std::function<void()>& action, int ms)
        : dialog_(dialog), action_(action),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {
        Start(10);
    }
    void Notify() override {
        if (done_) return;
        GtkWidget* widget = dialog_ ? dialog_->GetHandle() : nullptr;
        if (widget && gtk_widget_get_mapped(widget)) {
            done_ = true;
            Stop();
            action_(); // may run a loop of its own (a dialog it opens)
            return;
        }
        if (dialog_ && std::chrono::steady_clock::now() < end_) return;
        done_ = true;
        Stop();
        ADD_FAILURE() << "a dialog did not show on screen";
        if (dialog_ && dialog_->IsModal()) dialog_->EndModal(wxID_CANCEL);
    }

private:
    wxWeakRef<wxDialog> dialog_;
    std::function<void()> action_;
    std::chrono::steady_clock::time_point end_;
    bool done_ = false;
};

// Live until the test ends (a watch's action may still run on the stack of its own timer).
std::vector<std::unique_ptr<OnScreenWatch>> onScreenWatches;

} // namespace

void WhenOnScreen(wxDialog* dialog, const std::function<void()>& action, int ms) {
    onScreenWatches.push_back(std::make_unique<OnScreenWatch>(dialog, action, ms));
}

class ModalRescue::Timer : public wxTimer {
public:
    void Notify() override {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (!loop || loop == eventLoop) return Stop(); // back in the test's own loop
        loop->ScheduleExit(wxID_ABORT);
        if (failed_) return;
        ADD_FAILURE() << "a modal loop did not end";
        failed_ = true;
        Start(100); // the next one out
    }

private:
    bool failed_ = false;
};

ModalRescue::ModalRescue(int ms) : timer_(new Timer) {
    timer_->StartOnce(ms);
}

ModalRescue::~ModalRescue() = default;

void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        for (int i = 0; loop && i < 1000 && loop->Pending(); ++i)
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

bool PumpUntil(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(5);
    }
    return true;
}

void SendMenu(wxWindow* frame, int id) {
    wxFrame* asFrame = dynamic_cast<wxFrame*>(frame);
    ASSERT_TRUE(asFrame);
    // As a menu selection: a check item changes its mark first.
    asFrame->ProcessCommand(id);
}

void SendButton(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void SetIdleHandler(const std::function<void()>& handler) {
    idleHandler = handler;
}

void GuiTest::SetUp() {
    EnsureToolkit();
}

void GuiTest::TearDown() {
    EXPECT_EQ(PendingDialogCount(), 0u) << "announced dialogs were not shown";
    expectations.clear();
    idleHandler = nullptr;
    onScreenWatches.clear();
    DestroyTopLevelWindows();
    EXPECT_FALSE(wxIsBusy()) << "the busy cursor was left on";
    while (wxIsBusy())
        wxEndBusyCursor();
}

} // namespace gui

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new gui::GuiEnvironment);
    return RUN_ALL_TESTS();
}
