// The firmware upgrade's progress dialog: the toolkit's progress dialog with a Cancel (button,
// Escape, close box) that asks first, since a cancelled reflash leaves the device in its boot
// loader; a time estimate measured from the transfer's first movement; and the file path cut in
// the middle so that the dialog stays narrower than its parent.
#pragma once

#include <wx/progdlg.h>
#include <wx/timer.h>

#include "app/core/main_tasks.h"

class wxStaticText;

class FirmwareProgressDialog : public wxGenericProgressDialog {
public:
    FirmwareProgressDialog(const wxString& path, int maximum, wxWindow* parent);

    bool Update(int value, const wxString& newmsg = wxEmptyString, bool* skip = nullptr) override;
    using wxGenericProgressDialog::Update;

    // True while the Cancel question is open.
    bool IsAsking() const { return m_asking; }
    // Asks the Cancel question for the main window's close; Yes cancels as Cancel does. True for Yes.
    // The dialog may be gone when this returns (the upgrade ended while the question was open).
    bool AskToCancel();
    // The upgrade ended while the question was open: the dialog goes once the question is answered
    // (it cannot be deleted under its own message box).
    void EndAfterQuestion() { m_endAfterQuestion = true; }

    // The widest message the dialog shows for a parent of this width.
    static int MaximumMessageWidth(wxWindow* parent);

private:
    void OnCancelButton(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    // Asks whether to cancel; true for Yes.
    bool ConfirmCancel();
    void ShowTimes();
    // Moves the elapsed time on between reports.
    void OnClockTimer(wxTimerEvent& event);

    ProgressTimeEstimate m_estimate;
    wxStaticText* m_elapsedValue;
    wxStaticText* m_estimatedValue;
    wxStaticText* m_remainingValue;
    bool m_asking;
    bool m_endAfterQuestion;
    wxTimer m_clockTimer;
};
