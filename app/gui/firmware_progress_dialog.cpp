#include "app/gui/firmware_progress_dialog.h"

#include <wx/control.h>
#include <wx/dcscreen.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "runtime/psystem.h"

namespace {

const long kStyle = wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                    wxPD_REMAINING_TIME | wxPD_SMOOTH;

wxString EllipsizedPath(const wxString& path, wxWindow* parent) {
    wxScreenDC dc;
    dc.SetFont(parent ? parent->GetFont() : *wxNORMAL_FONT);
    return wxControl::Ellipsize(path, dc, wxELLIPSIZE_MIDDLE,
                                FirmwareProgressDialog::MaximumMessageWidth(parent), wxELLIPSIZE_FLAGS_NONE);
}

// The toolkit's dialog puts each time's value right after its caption.
wxStaticText* ValueAfterCaption(wxWindow* dialog, const wxString& caption) {
    const wxWindowList& children = dialog->GetChildren();
    for (wxWindowList::const_iterator it = children.begin(); it != children.end(); ++it) {
        wxStaticText* text = dynamic_cast<wxStaticText*>(*it);
        if (!text || text->GetLabel() != caption) continue;
        wxWindowList::const_iterator next = it;
        ++next;
        return next != children.end() ? dynamic_cast<wxStaticText*>(*next) : nullptr;
    }
    return nullptr;
}

} // namespace

int FirmwareProgressDialog::MaximumMessageWidth(wxWindow* parent) {
    // Room for the dialog's own margins inside the parent's width.
    const int width = parent ? parent->GetSize().x * 3 / 4 : 600;
    return width < 200 ? 200 : width;
}

FirmwareProgressDialog::FirmwareProgressDialog(const wxString& path, int maximum, wxWindow* parent)
    : wxGenericProgressDialog(_("Reflashing Firmware"), EllipsizedPath(path, parent), maximum, parent,
                              kStyle),
      m_estimate(maximum, PGetMonotonicMs()), m_elapsedValue(ValueAfterCaption(this, GetElapsedLabel())),
      m_estimatedValue(ValueAfterCaption(this, GetEstimatedLabel())),
      m_remainingValue(ValueAfterCaption(this, GetRemainingLabel())), m_asking(false),
      m_endAfterQuestion(false) {
    // Ahead of the toolkit's own handlers, which cancel at once.
    Bind(wxEVT_BUTTON, &FirmwareProgressDialog::OnCancelButton, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &FirmwareProgressDialog::OnCloseWindow, this);
}

bool FirmwareProgressDialog::Update(int value, const wxString& newmsg, bool* skip) {
    const bool goOn = wxGenericProgressDialog::Update(value, newmsg, skip);
    m_estimate.Report(value, PGetMonotonicMs());
    ShowTimes();
    return goOn;
}

void FirmwareProgressDialog::ShowTimes() {
    // The toolkit's own estimate counts from the opening, seconds before the transfer starts.
    const auto show = [](wxStaticText* label, const wxString& text) {
        if (label && label->GetLabel() != text) label->SetLabel(text);
    };
    show(m_elapsedValue, GetFormattedTime(m_estimate.GetElapsedSeconds()));
    const wxString unknown = _("Unknown");
    show(m_estimatedValue,
         m_estimate.HasEstimate() ? GetFormattedTime(m_estimate.GetEstimatedSeconds()) : unknown);
    show(m_remainingValue,
         m_estimate.HasEstimate() ? GetFormattedTime(m_estimate.GetRemainingSeconds()) : unknown);
}

bool FirmwareProgressDialog::ConfirmCancel() {
    m_asking = true;
    int answer;
    {
        wxBusyCursorSuspender normalCursor;
        answer =
            wxMessageBox(_("Do you want to cancel the firmware upgrade?\n\nThe device will stay in its boot "
                           "loader until an upgrade completes."),
                         _("Warning"), wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION | wxCENTRE, this);
    }
    m_asking = false;
    return answer == wxYES;
}

void FirmwareProgressDialog::OnCancelButton(wxCommandEvent& event) {
    // Only a running upgrade asks; a finished one closes, a cancelled one is cancelled already.
    if (m_state != Continue || m_asking) {
        if (!m_asking) event.Skip();
        return;
    }
    const bool cancel = ConfirmCancel();
    if (m_endAfterQuestion) {
        Destroy();
        return;
    }
    if (cancel) event.Skip();
}

void FirmwareProgressDialog::OnCloseWindow(wxCloseEvent& event) {
    if (m_state != Continue || m_asking) {
        if (m_asking && event.CanVeto())
            event.Veto();
        else
            event.Skip();
        return;
    }
    const bool cancel = ConfirmCancel();
    if (m_endAfterQuestion) {
        Destroy();
        return;
    }
    if (cancel || !event.CanVeto())
        event.Skip();
    else
        event.Veto();
}
