// The application object: starts the program (image handlers, in-memory file system, main window,
// main run loop with its tasks, device worker), serves the main run loop from idle events and
// stops the worker at exit.
#pragma once

#include <wx/app.h>
#include <wx/weakref.h>

#include "app/core/main_tasks.h"
#include "app/gui/orvane_frame.h"

// How long start-up waits for the worker's run loop and shut-down for the worker to end.
const uint32_t OrvaneWorkerStartTimeoutMs = 10000;
const uint32_t OrvaneWorkerStopTimeoutMs = 10000;

class OrvaneApp : public wxApp, private MainTaskView {
    wxDECLARE_CLASS(OrvaneApp);
    wxDECLARE_EVENT_TABLE();

public:
    OrvaneApp();
    bool OnInit() override;
    int OnExit() override;
    void OnIdle(wxIdleEvent& event);

    OrvaneFrame* GetMainFrame() const { return m_frame.get(); }
    PRunLoop* GetMainLoop() const { return m_mainLoop; }

private:
    // The tasks reach the window only while it is there and not closing.
    OrvaneFrame* LiveFrame() const;
    void ShowPage(PageType page) override;
    void PushStatus(const PWideString& text) override;
    void PopStatus() override;
    void SetStatusField(int field, const PWideString& text) override;
    void ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) override;
    void StartProgress(const PWideString& message, int maximum) override;
    bool UpdateProgress(int value) override;
    void EndProgress() override;

    PRunLoop* m_mainLoop;
    wxWeakRef<OrvaneFrame> m_frame;
    MainTasks m_tasks;
    bool m_started;
};

wxDECLARE_APP(OrvaneApp);

// Common start of every windowed entry: the image handlers and the in-memory file system the
// windows use, the settings file and the translation hook.
void InitOrvaneToolkitSupport();
