#include "app/gui/orvane_app.h"

#include <cstdlib>

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "app/core/translate.h"
#include "app/core/worker.h"
#include "app/gui/gesture_guard.h"
#include "app/gui/string_bridge.h"
#include "runtime/pcodec.h"
#include "runtime/psettings.h"

wxIMPLEMENT_CLASS(OrvaneApp, wxApp);
wxBEGIN_EVENT_TABLE(OrvaneApp, wxApp) EVT_IDLE(OrvaneApp::OnIdle) wxEND_EVENT_TABLE()

    namespace {

    PWideString TranslateThroughToolkit(const PWChar* text) {
        return FromWx(wxGetTranslation(ToWx(text)));
    }

    // Called by the run loop on every post, from any thread: the GUI thread sleeps in the toolkit's
    // loop, so the toolkit is asked for an idle event, which serves the run loop.
    void WakeToolkit(void*) {
        wxWakeUpIdle();
    }

} // namespace

void InitOrvaneToolkitSupport() {
    static bool done = false;
    if (done) return;
    done = true;
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    wxImage::AddHandler(new wxICOHandler);
    wxFileSystem::AddHandler(new wxMemoryFSHandler);

    PSettings settings;
    settings.Load();
    PCodecApplySettings(settings);
    SetTranslateTextHook(&TranslateThroughToolkit);
    InstallFocusAfterModalHook();
    InstallGestureGuard();
}

// ---- OrvaneMainHost ------------------------------------------------------------------------------

OrvaneMainHost::OrvaneMainHost() : m_loop(nullptr), m_tasks(this), m_started(false) {}

OrvaneMainHost::~OrvaneMainHost() {
    Stop(OrvaneWorkerStopTimeoutMs);
}

bool OrvaneMainHost::Start(OrvaneFrame* frame, uint32_t timeoutMs, PWideString* error) {
    m_frame = frame;
    m_loop = PRunLoopGetCurrent(false);
    m_loop->SetWakeHook(&WakeToolkit, nullptr);
    m_tasks.SetView(this);
    if (!StartApplication(m_loop, m_tasks, timeoutMs, error)) {
        Stop(0);
        return false;
    }
    m_started = true;
    return true;
}

bool OrvaneMainHost::Pump() {
    if (!m_started) return false;
    OrvaneFrame* frame = m_frame.get();
    return PumpMainLoop(m_loop, !frame || frame->IsClosing());
}

void OrvaneMainHost::Stop(uint32_t timeoutMs) {
    m_tasks.SetView(nullptr);
    if (m_started) {
        StopApplication(timeoutMs);
        m_started = false;
    }
    if (m_loop) {
        // Tasks still queued are dropped with the loop: no window is left to show them.
        m_loop->SetWakeHook(nullptr, nullptr);
        m_loop = nullptr;
        PRunLoopReleaseCurrent();
    }
}

OrvaneFrame* OrvaneMainHost::LiveFrame() const {
    OrvaneFrame* frame = m_frame.get();
    return frame && !frame->IsClosing() ? frame : nullptr;
}

// What the worker's answers show (a page, an alert, the progress window) is the act of the key or
// click that asked for the device work, however late it comes.
void OrvaneMainHost::ShowPage(PageType page) {
    if (OrvaneFrame* frame = LiveFrame()) {
        const ActingFor acting(frame->DeviceWorkCause());
        frame->ShowPage(page);
    }
}
void OrvaneMainHost::PushStatus(const PWideString& text) {
    if (OrvaneFrame* frame = LiveFrame()) frame->PushStatus(text);
}
void OrvaneMainHost::PopStatus() {
    if (OrvaneFrame* frame = LiveFrame()) frame->PopStatus();
}
void OrvaneMainHost::SetStatusField(int field, const PWideString& text) {
    if (OrvaneFrame* frame = LiveFrame()) frame->SetStatusField(field, text);
}
void OrvaneMainHost::ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) {
    if (OrvaneFrame* frame = LiveFrame()) {
        const ActingFor acting(frame->DeviceWorkCause());
        frame->ShowAlert(kind, caption, message);
    }
}
void OrvaneMainHost::StartProgress(const PWideString& message, int maximum) {
    if (OrvaneFrame* frame = LiveFrame()) {
        const ActingFor acting(frame->DeviceWorkCause());
        frame->StartProgress(message, maximum);
    }
}
bool OrvaneMainHost::UpdateProgress(int value) {
    OrvaneFrame* frame = LiveFrame();
    if (!frame) return true;
    const ActingFor acting(frame->DeviceWorkCause());
    return frame->UpdateProgress(value);
}
void OrvaneMainHost::EndProgress() {
    if (OrvaneFrame* frame = m_frame.get()) {
        const ActingFor acting(frame->DeviceWorkCause());
        frame->EndProgress();
    }
}
bool OrvaneMainHost::HasUnsavedChanges() const {
    OrvaneFrame* frame = LiveFrame();
    return frame && frame->HasUnsavedChanges();
}
void OrvaneMainHost::EndPageDialogs() {
    if (OrvaneFrame* frame = LiveFrame()) {
        const ActingFor acting(frame->DeviceWorkCause());
        frame->EndPageDialogs();
    }
}

// ---- OrvaneApp -----------------------------------------------------------------------------------

bool OrvaneApp::OnInit() {
    InitOrvaneToolkitSupport();
    wxUpdateUIEvent::SetUpdateInterval(OrvaneUpdateUiIntervalMs);
    m_updateUiTimer.reset(new wxTimer(this));
    Bind(wxEVT_TIMER, &OrvaneApp::OnUpdateUiTimer, this, m_updateUiTimer->GetId());

    OrvaneFrame* frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                                         wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
    SetTopWindow(frame);
    frame->Show(true);

    PWideString error;
    if (!m_host.Start(frame, OrvaneWorkerStartTimeoutMs, &error)) {
        wxMessageBox(ToWx(error), _("Error"), wxOK | wxCENTRE | wxICON_ERROR);
        frame->Destroy();
        return false;
    }
    return true;
}

int OrvaneApp::OnExit() {
    m_updateUiTimer.reset();
    // A worker still held by a device call after the limit must not see the program torn down
    // under it: then the process ends here, without clean-up and with a failure status.
    StopWorkerOrEndProcess(OrvaneWorkerStopTimeoutMs, EXIT_FAILURE);
    m_host.Stop(OrvaneWorkerStopTimeoutMs);
    return wxApp::OnExit();
}

void OrvaneApp::OnIdle(wxIdleEvent& event) {
    event.Skip();
    m_host.Pump();
    // This idle round skips the update-UI pass when the last one is too recent; without another
    // idle event the controls would stay stale until the next input.
    OrvaneFrame* frame = m_host.GetFrame();
    if (frame && !frame->IsClosing() && m_updateUiTimer && !m_updateUiTimer->IsRunning() &&
        frame->IsShownOnScreen() && !wxUpdateUIEvent::CanUpdate(frame))
        m_updateUiTimer->StartOnce(OrvaneUpdateUiIntervalMs);
}

void OrvaneApp::OnUpdateUiTimer(wxTimerEvent&) {
    wxWakeUpIdle();
}
