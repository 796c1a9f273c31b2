// The application object: starts the program (image handlers, in-memory file system, main window,
// main run loop with its tasks, device worker), serves the main run loop from idle events and
// stops the worker at exit.
#pragma once

#include <memory>

#include <wx/app.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/core/main_tasks.h"
#include "app/gui/orvane_frame.h"

// How long start-up waits for the worker's run loop and shut-down for the worker to end.
const uint32_t OrvaneWorkerStartTimeoutMs = 10000;
const uint32_t OrvaneWorkerStopTimeoutMs = 10000;

// The main thread's side of the worker for one main window: the thread's run loop with the ten
// tasks, which reach the window only while it exists and is not closing, the wake-up of the
// toolkit on every post, and the worker's start and stop. The application object holds one; GUI
// tests hold their own.
class OrvaneMainHost : private MainTaskView {
public:
    OrvaneMainHost();
    ~OrvaneMainHost() override;
    OrvaneMainHost(const OrvaneMainHost&) = delete;
    OrvaneMainHost& operator=(const OrvaneMainHost&) = delete;

    // Takes the calling thread's run loop and starts the worker; false (with the reason) when the
    // worker did not start within timeoutMs, after undoing everything.
    bool Start(OrvaneFrame* frame, uint32_t timeoutMs, PWideString* error);
    // One pump from an idle event (see PumpMainLoop).
    bool Pump();
    // Stops the worker (queued writes are carried out), waits up to timeoutMs, and releases the
    // thread's run loop. Harmless when not started.
    void Stop(uint32_t timeoutMs);

    bool IsStarted() const { return m_started; }
    PRunLoop* GetLoop() const { return m_loop; }
    OrvaneFrame* GetFrame() const { return m_frame.get(); }

private:
    OrvaneFrame* LiveFrame() const;
    void ShowPage(PageType page) override;
    void PushStatus(const PWideString& text) override;
    void PopStatus() override;
    void SetStatusField(int field, const PWideString& text) override;
    void ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) override;
    void StartProgress(const PWideString& message, int maximum) override;
    bool UpdateProgress(int value) override;
    void EndProgress() override;
    bool HasUnsavedChanges() const override;
    void EndPageDialogs() override;

    PRunLoop* m_loop;
    wxWeakRef<OrvaneFrame> m_frame;
    MainTasks m_tasks;
    bool m_started;
};

// Update-UI events (menu marks, Save buttons) run at most this often.
const int OrvaneUpdateUiIntervalMs = 80;

class OrvaneApp : public wxApp {
    wxDECLARE_CLASS(OrvaneApp);
    wxDECLARE_EVENT_TABLE();

public:
    bool OnInit() override;
    int OnExit() override;
    void OnIdle(wxIdleEvent& event);

    OrvaneFrame* GetMainFrame() const { return m_host.GetFrame(); }

private:
    void OnUpdateUiTimer(wxTimerEvent& event);

    OrvaneMainHost m_host;
    // Brings one more idle event when an idle event came too early for the update-UI pass. Made in
    // OnInit: a timer needs the toolkit running.
    std::unique_ptr<wxTimer> m_updateUiTimer;
};

// Defined by the program's main only. Window code reaches the main run loop through
// GetMainRunLoop() (app_log.h) and the debug log through the core, never through wxGetApp(): GUI
// tests run the windows under an application object of their own.
wxDECLARE_APP(OrvaneApp);

// Common start of every windowed entry: the image handlers and the in-memory file system the
// windows use, the settings file and the translation hook. Once per process.
void InitOrvaneToolkitSupport();
