#include "tests/gui/gui_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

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

#include "app/gui/orvane_app.h"

namespace gui {
namespace {

// ---- The display ---------------------------------------------------------------------------------

pid_t xvfbPid = -1;

// Starts Xvfb on a display number of its own choosing and points DISPLAY at it.
bool StartXvfb(std::string* why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = "pipe2 failed";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Xvfb ends with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], 3); // dup2 leaves the copy open across exec
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    xvfbPid = pid;
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        *why = "Xvfb did not report a display (is the xvfb package installed?)";
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void StopXvfb() {
    if (xvfbPid <= 0) return;
    kill(xvfbPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(xvfbPid, &status, WNOHANG) == xvfbPid) {
            xvfbPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(xvfbPid, SIGKILL);
    waitpid(xvfbPid, &status, 0);
    xvfbPid = -1;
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

std::deque<DialogExpectation> expectations;

class DialogHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        // A file dialog's caption is its message (GTK keeps no title on the wx side).
        wxFileDialogBase* fileDialog = dynamic_cast<wxFileDialogBase*>(dialog);
        const wxString title = fileDialog ? fileDialog->GetMessage() : dialog->GetTitle();
        const wxString message = DialogMessage(dialog);
        if (expectations.empty()) {
            ADD_FAILURE() << "Unexpected dialog \"" << title.utf8_str().data()
                          << "\": " << message.utf8_str().data();
            return wxID_CANCEL;
        }
        DialogExpectation expected = expectations.front();
        expectations.pop_front();
        EXPECT_EQ(title, expected.caption);
        if (!expected.messageContains.empty()) {
            EXPECT_TRUE(message.Contains(expected.messageContains))
                << "message \"" << message.utf8_str().data() << "\" lacks \""
                << expected.messageContains.utf8_str().data() << "\"";
        }
        if (expected.styleBits) {
            wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
            EXPECT_TRUE(box) << "not a message box: " << title.utf8_str().data();
            if (box) {
                EXPECT_EQ(box->GetMessageDialogStyle() & expected.styleBits, expected.styleBits);
            }
        }
        if (expected.whileOpen) expected.whileOpen(dialog);
        return expected.answer;
    }
    void Exit(wxDialog*) override {}
};

DialogHook* dialogHook = nullptr;
wxGUIEventLoop* eventLoop = nullptr;
bool toolkitUp = false;

void EnsureToolkit() {
    if (toolkitUp) return;
    std::string why;
    if (!StartXvfb(&why)) {
        std::fprintf(stderr, "GUI tests need a display: %s\n", why.c_str());
        std::abort();
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);

    wxApp::SetInstance(new HarnessApp);
    static int argc = 1;
    static char name[] = "orvane-gui-test";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "wxWidgets could not start on %s\n", getenv("DISPLAY"));
        std::abort();
    }
    wxSetAssertHandler(&FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    InitOrvaneToolkitSupport();
    eventLoop = new wxGUIEventLoop;
    wxEventLoopBase::SetActive(eventLoop);
    dialogHook = new DialogHook;
    dialogHook->Register();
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
        StopXvfb();
    }
};

} // namespace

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
