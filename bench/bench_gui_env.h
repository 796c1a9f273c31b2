// What a benchmark of the windows needs: its own Xvfb (on a display number Xvfb chooses, ended
// with the process however it ends), wx started once without running its main loop, and a modal
// dialog hook that refuses every dialog (printing it), so a stray dialog never hangs a run.
#pragma once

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
#include "tests/common/xvfb_process.h"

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

// Starts the display and wx with the program's image handlers and memory file system; false when
// that is not possible here.
inline bool StartToolkit() {
    std::string display, why;
    if (orvane::test::StartXvfb(&display, &why) < 0) return false;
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
