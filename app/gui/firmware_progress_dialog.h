// The firmware upgrade's progress dialog: the toolkit's progress dialog with a Cancel (button,
// Escape, close box) that asks first, since a cancelled reflash leaves the device in its boot
// loader; a question that the upgrade's end takes away with the dialog; reports that move the bar
// without the toolkit's nested event loop; a time estimate measured from the transfer's first
// movement; and the file path cut in the middle so that the dialog stays narrower than its parent.
#pragma once

#include <functional>

#include <wx/progdlg.h>
#include <wx/timer.h>

#include "app/core/main_tasks.h"

class wxGauge;
class wxMessageDialog;
class wxStaticText;

class FirmwareProgressDialog : public wxGenericProgressDialog {
public:
    FirmwareProgressDialog(const wxString& path, int maximum, wxWindow* parent);

    // Moves the bar (the message stays). At the maximum the dialog hides: nothing is left to cancel.
    // False once the upgrade was cancelled.
    bool Update(int value, const wxString& newmsg = wxEmptyString, bool* skip = nullptr) override;
    using wxGenericProgressDialog::Update;

    // How a Cancel question ended.
    enum class Answer { No, Yes, Ended };

    // True while the upgrade can still be cancelled (it runs and was not cancelled).
    bool CanCancel() const { return m_state == Continue; }
    // True while the Cancel question is open.
    bool IsAsking() const { return m_asking; }
    // Asks the Cancel question for the main window's close; Yes cancels as Cancel does. Ended: the
    // upgrade reached its end while the question was open (the dialog may be destroying itself).
    Answer AskToCancel();
    // The parent's menu item that closes it (File > Exit): under the Cancel question it closes the
    // parent as the parent's close box does.
    void SetParentCloseItem(int id) { m_parentCloseItem = id; }
    // Called with each Cancel question's outcome once it has returned (the dialog may be destroying
    // itself when it is Ended).
    void OnQuestionReturned(std::function<void(Answer)> handler) { m_questionReturned = std::move(handler); }
    // The upgrade has ended. True when the dialog can be deleted now. With its question open, the
    // question ends (its subject is gone) and the dialog hides at once; it destroys itself once the
    // question has returned (it cannot be deleted under its own message box).
    bool End();

    // The widest message the dialog shows for a parent of this width.
    static int MaximumMessageWidth(wxWindow* parent);

private:
    void OnCancelButton(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    // Asks whether to cancel.
    Answer Ask();
    // Ends an open question as No and takes it off the screen.
    void EndQuestion();
    void ShowTimes();
    // Moves the elapsed time on between reports.
    void OnClockTimer(wxTimerEvent& event);

    ProgressTimeEstimate m_estimate;
    wxGauge* m_bar;
    wxStaticText* m_elapsedValue;
    wxStaticText* m_estimatedValue;
    wxStaticText* m_remainingValue;
    // The open question, while Ask runs.
    wxMessageDialog* m_question;
    bool m_asking;
    bool m_questionEnded;
    bool m_ended;
    std::function<void(Answer)> m_questionReturned;
    int m_parentCloseItem;
    wxTimer m_clockTimer;
};
