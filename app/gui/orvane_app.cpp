#include "app/gui/orvane_app.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "app/core/translate.h"
#include "app/core/worker.h"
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
    // Update-UI events every 80 ms instead of on every idle event.
    wxUpdateUIEvent::SetUpdateInterval(80);
}

OrvaneApp::OrvaneApp() : m_mainLoop(nullptr), m_tasks(this), m_started(false) {}

bool OrvaneApp::OnInit() {
    InitOrvaneToolkitSupport();

    OrvaneFrame* frame = new OrvaneFrame(nullptr, ID_ORVANEFRAME, ORVANE_FRAME_TITLE, wxDefaultPosition,
                                         wxSize(OrvaneFrameWidth, OrvaneFrameHeight), OrvaneFrameStyle);
    m_frame = frame;
    SetTopWindow(frame);
    frame->Show(true);

    m_mainLoop = PRunLoopGetCurrent(false);
    m_mainLoop->SetWakeHook(&WakeToolkit, nullptr);
    PWideString error;
    if (!StartApplication(m_mainLoop, m_tasks, OrvaneWorkerStartTimeoutMs, &error)) {
        m_mainLoop->SetWakeHook(nullptr, nullptr);
        wxMessageBox(ToWx(error), _("Error"), wxOK | wxCENTRE | wxICON_ERROR);
        frame->Destroy();
        return false;
    }
    m_started = true;
    return true;
}

int OrvaneApp::OnExit() {
    if (m_started) {
        m_tasks.SetView(nullptr);
        StopApplication(OrvaneWorkerStopTimeoutMs);
        m_started = false;
    }
    if (m_mainLoop) {
        m_mainLoop->SetWakeHook(nullptr, nullptr);
        m_mainLoop->Clear();
        m_mainLoop = nullptr;
        PRunLoopReleaseCurrent();
    }
    return wxApp::OnExit();
}

void OrvaneApp::OnIdle(wxIdleEvent& event) {
    event.Skip();
    OrvaneFrame* frame = m_frame.get();
    const bool closing = !frame || frame->IsClosing();
    if (m_started && PumpMainLoop(m_mainLoop, closing)) event.RequestMore();
}

OrvaneFrame* OrvaneApp::LiveFrame() const {
    OrvaneFrame* frame = m_frame.get();
    return frame && !frame->IsClosing() ? frame : nullptr;
}

void OrvaneApp::ShowPage(PageType page) {
    if (OrvaneFrame* frame = LiveFrame()) frame->ShowPage(page);
}
void OrvaneApp::PushStatus(const PWideString& text) {
    if (OrvaneFrame* frame = LiveFrame()) frame->PushStatus(text);
}
void OrvaneApp::PopStatus() {
    if (OrvaneFrame* frame = LiveFrame()) frame->PopStatus();
}
void OrvaneApp::SetStatusField(int field, const PWideString& text) {
    if (OrvaneFrame* frame = LiveFrame()) frame->SetStatusField(field, text);
}
void OrvaneApp::ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) {
    if (OrvaneFrame* frame = LiveFrame()) frame->ShowAlert(kind, caption, message);
}
void OrvaneApp::StartProgress(const PWideString& message, int maximum) {
    if (OrvaneFrame* frame = LiveFrame()) frame->StartProgress(message, maximum);
}
bool OrvaneApp::UpdateProgress(int value) {
    OrvaneFrame* frame = LiveFrame();
    return frame ? frame->UpdateProgress(value) : true;
}
void OrvaneApp::EndProgress() {
    if (OrvaneFrame* frame = m_frame.get()) frame->EndProgress();
}
