// What a benchmark of the windows needs: its own Xvfb (on a display number Xvfb chooses, ended
// with the process however it ends), wx started once without running its main loop, and a modal
// dialog hook that refuses every dialog (printing it), so a stray dialog never hangs a run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/modalhook.h>

#include "app/gui/orvane_app.h"

namespace benchgui {

class RefuseDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        std::fprintf(stderr, "unexpected dialog: %s\n",
                     static_cast<const char*>(dialog->GetTitle().utf8_str()));
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

inline bool StartXvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) <= 0 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Starts the display and wx with the program's image handlers and memory file system; false when
// that is not possible here.
inline bool StartToolkit() {
    if (!StartXvfb()) return false;
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    wxApp::SetInstance(new BenchApp);
    static int argc = 1;
    static char name[] = "orvane-bench";
    static char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return false;
    InitOrvaneToolkitSupport();
    // Windows dispatch the toolkit's events: that needs an active loop.
    wxEventLoopBase::SetActive(new wxGUIEventLoop);
    (new RefuseDialogs)->Register();
    return true;
}

// Serves the toolkit for about ms milliseconds, or until the condition holds.
inline bool PumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        for (int i = 0; loop && i < 1000 && loop->Pending(); ++i)
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        if (done && done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace benchgui
