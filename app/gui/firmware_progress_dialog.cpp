#include "app/gui/firmware_progress_dialog.h"

#include <gtk/gtk.h>

#include <wx/control.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/gui/page_dialogs.h"
#include "runtime/psystem.h"

namespace {

// The toolkit's own time rows are left out: it would write its estimate into them on every update
// (the labels flicker between two values when ours are written after it).
const long kStyle = wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_SMOOTH;
const int kMargin = 5;
// Often enough that the elapsed time never lags a second behind.
const int kClockTickMs = 250;

wxString EllipsizedPath(const wxString& path, wxWindow* parent) {
    wxScreenDC dc;
    dc.SetFont(parent ? parent->GetFont() : *wxNORMAL_FONT);
    return wxControl::Ellipsize(path, dc, wxELLIPSIZE_MIDDLE,
                                FirmwareProgressDialog::MaximumMessageWidth(parent), wxELLIPSIZE_FLAGS_NONE);
}

// One row of the times: the caption right-aligned, its value left-aligned beside it.
wxStaticText* AddTimeRow(wxWindow* dialog, wxSizer* rows, const wxString& caption) {
    rows->Add(new wxStaticText(dialog, wxID_ANY, caption), 0, wxALIGN_RIGHT | wxTOP | wxRIGHT, kMargin);
    wxStaticText* value = new wxStaticText(dialog, wxID_ANY, _("Unknown"));
    rows->Add(value, 0, wxALIGN_LEFT | wxTOP, kMargin);
    return value;
}

// Keeps a window's close box (the window manager's close request) and its menu's close command
// answering while a modal dialog of another window is open: GTK drops the request when the dialog's
// grab holds the window's group, so the window gets a group of its own meanwhile, and the toolkit
// refuses every close and drops every menu command of a frame under a modal dialog, so both go to the
// window's close here. The window's own handler decides.
class CloseBoxKeeper {
public:
    CloseBoxKeeper(wxWindow* window, int closeItemId)
        : window_(window), widget_(window && window->GetHandle() && GTK_IS_WINDOW(window->GetHandle())
                                       ? GTK_WINDOW(window->GetHandle())
                                       : nullptr),
          group_(nullptr), handler_(0), closeItem_(nullptr), closeItemHandler_(0) {
        if (!widget_) return;
        // Held, so that the widget can be put back whatever became of the window meanwhile.
        g_object_ref(widget_);
        group_ = gtk_window_group_new();
        gtk_window_group_add_window(group_, widget_);
        // "event" comes ahead of "delete-event", where the toolkit refuses the request.
        handler_ = g_signal_connect(widget_, "event", G_CALLBACK(&CloseBoxKeeper::OnEvent), this);
        // The item's activation (click, mnemonic or accelerator) reaches nothing of the toolkit's
        // meanwhile; its own route takes over again once this goes with the question.
        wxFrame* frame = wxDynamicCast(window, wxFrame);
        wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
        wxMenuItem* item = bar && closeItemId != wxID_NONE ? bar->FindItem(closeItemId) : nullptr;
        if (item && item->GetMenuItem()) {
            closeItem_ = item->GetMenuItem();
            g_object_ref(closeItem_);
            closeItemHandler_ =
                g_signal_connect(closeItem_, "activate", G_CALLBACK(&CloseBoxKeeper::OnCloseItem), this);
        }
    }
    ~CloseBoxKeeper() {
        if (!widget_) return;
        if (closeItem_) {
            g_signal_handler_disconnect(closeItem_, closeItemHandler_);
            g_object_unref(closeItem_);
        }
        g_signal_handler_disconnect(widget_, handler_);
        // Back into the default group (a window takes its group with it when it goes).
        if (gtk_window_get_group(widget_) == group_) gtk_window_group_remove_window(group_, widget_);
        g_object_unref(group_);
        g_object_unref(widget_);
    }
    CloseBoxKeeper(const CloseBoxKeeper&) = delete;
    CloseBoxKeeper& operator=(const CloseBoxKeeper&) = delete;

private:
    static gboolean OnEvent(GtkWidget*, GdkEvent* event, gpointer data) {
        if (event->type != GDK_DELETE) return FALSE;
        static_cast<CloseBoxKeeper*>(data)->Close();
        return TRUE;
    }
    static void OnCloseItem(GtkMenuItem*, gpointer data) { static_cast<CloseBoxKeeper*>(data)->Close(); }
    void Close() {
        if (wxWindow* window = window_.get()) window->Close();
    }

    wxWeakRef<wxWindow> window_;
    GtkWindow* widget_;
    GtkWindowGroup* group_;
    gulong handler_;
    GtkWidget* closeItem_;
    gulong closeItemHandler_;
};

} // namespace

int FirmwareProgressDialog::MaximumMessageWidth(wxWindow* parent) {
    // Room for the dialog's own margins inside the parent's width.
    const int width = parent ? parent->GetSize().x * 3 / 4 : 600;
    return width < 200 ? 200 : width;
}

FirmwareProgressDialog::FirmwareProgressDialog(const wxString& path, int maximum, wxWindow* parent)
    : wxGenericProgressDialog(_("Reflashing Firmware"), EllipsizedPath(path, parent), maximum, parent,
                              kStyle),
      m_estimate(maximum, PGetMonotonicMs()), m_bar(nullptr), m_elapsedValue(nullptr),
      m_estimatedValue(nullptr), m_remainingValue(nullptr), m_question(nullptr), m_asking(false),
      m_questionEnded(false), m_ended(false), m_parentCloseItem(wxID_NONE) {
    // The three times below the bar, where the toolkit puts its own.
    wxFlexGridSizer* rows = new wxFlexGridSizer(2);
    m_elapsedValue = AddTimeRow(this, rows, GetElapsedLabel());
    m_estimatedValue = AddTimeRow(this, rows, GetEstimatedLabel());
    m_remainingValue = AddTimeRow(this, rows, GetRemainingLabel());
    m_elapsedValue->SetLabel(GetFormattedTime(0));
    if (wxSizer* top = GetSizer()) {
        size_t index = 0;
        const wxSizerItemList& items = top->GetChildren();
        size_t i = 0;
        for (wxSizerItemList::const_iterator it = items.begin(); it != items.end(); ++it, ++i)
            if (wxGauge* bar = dynamic_cast<wxGauge*>((*it)->GetWindow())) {
                m_bar = bar;
                index = i + 1;
            }
        top->Insert(index, rows, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, kMargin);
        top->SetSizeHints(this);
        Centre(wxBOTH);
    }
    // The toolkit disables the parent while its progress shows; a disabled GTK window ignores its
    // close box, which must ask the Cancel question (the parent refuses other input itself).
    if (wxWindow* top = GetTopParent()) top->Enable();
    // The toolkit marks its progress dialog as no parent for dialogs: the Cancel question would
    // then belong to the main window, which GTK raises over this dialog.
    SetExtraStyle(GetExtraStyle() & ~wxWS_EX_TRANSIENT);
    // Ahead of the toolkit's own handlers, which cancel at once.
    Bind(wxEVT_BUTTON, &FirmwareProgressDialog::OnCancelButton, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &FirmwareProgressDialog::OnCloseWindow, this);
    // Reports stop for seconds at a time (the worker's start pause, the boot loader entry): the
    // elapsed time must not stand still meanwhile.
    m_clockTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &FirmwareProgressDialog::OnClockTimer, this, m_clockTimer.GetId());
    m_clockTimer.Start(kClockTickMs);
}

void FirmwareProgressDialog::OnClockTimer(wxTimerEvent&) {
    m_estimate.Tick(PGetMonotonicMs());
    ShowTimes();
}

bool FirmwareProgressDialog::Update(int value, const wxString&, bool*) {
    // Not the toolkit's Update: it runs a nested event loop on every report, so that a close box, an
    // Alt+F4 or a Cancel that came then was handled inside this report's main-loop task. Its
    // question then held up the reports and the upgrade's end, and in the loop's pass that holds
    // back user input it took no key and no click at all. The bar is drawn on the next pass of the
    // program's own loop.
    if (m_state == Canceled) return false;
    if (value < 0) value = 0;
    if (value > m_maximum) value = m_maximum;
    if (m_bar) m_bar->SetValue(value);
    m_estimate.Report(value, PGetMonotonicMs());
    ShowTimes();
    if (value == m_maximum && m_state != Finished) {
        // The image is written: there is nothing left to cancel, and nothing to show until the end.
        m_state = Finished;
        EndQuestion();
        Hide();
    }
    return m_state != Canceled;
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

FirmwareProgressDialog::Answer FirmwareProgressDialog::Ask() {
    m_asking = true;
    m_questionEnded = false;
    int answer;
    {
        wxBusyCursorSuspender normalCursor;
        wxMessageDialog question(
            this,
            _("Do you want to cancel the firmware upgrade?\n\nThe device will stay in its "
              "boot loader until an upgrade completes."),
            _("Warning"), wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION | wxCENTRE);
        m_question = &question;
        // The main window's close box must still reach it: a close made now is remembered there
        // (its input stays refused by the upgrade's own block).
        const CloseBoxKeeper parentCloseBox(GetParent(), m_parentCloseItem);
        answer = question.ShowModal();
        m_question = nullptr;
    }
    m_asking = false;
    Answer result = answer == wxID_YES ? Answer::Yes : Answer::No;
    if (m_ended) {
        // The upgrade ended under the question: the dialog goes now.
        Destroy();
        result = Answer::Ended;
    } else if (m_questionEnded) {
        result = Answer::Ended;
    }
    if (m_questionReturned) m_questionReturned(result);
    return result;
}

void FirmwareProgressDialog::EndQuestion() {
    if (!m_question || m_questionEnded) return;
    m_questionEnded = true;
    EndNativeMessageBox(m_question, wxID_NO);
}

bool FirmwareProgressDialog::End() {
    m_clockTimer.Stop();
    if (!m_asking) return true;
    m_ended = true;
    EndQuestion();
    Hide();
    return false;
}

FirmwareProgressDialog::Answer FirmwareProgressDialog::AskToCancel() {
    if (m_state != Continue || m_asking) return Answer::No;
    const Answer answer = Ask();
    if (answer == Answer::Yes && m_state == Continue) {
        wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
        press.SetEventObject(this);
        OnCancel(press);
    }
    return answer;
}

void FirmwareProgressDialog::OnCancelButton(wxCommandEvent& event) {
    // Only a running upgrade asks; a finished one closes, a cancelled one is cancelled already.
    if (m_state != Continue || m_asking) {
        if (!m_asking) event.Skip();
        return;
    }
    if (Ask() == Answer::Yes && m_state == Continue) event.Skip();
}

void FirmwareProgressDialog::OnCloseWindow(wxCloseEvent& event) {
    if (m_state != Continue || m_asking) {
        if (m_asking && event.CanVeto())
            event.Veto();
        else
            event.Skip();
        return;
    }
    const Answer answer = Ask();
    if (answer == Answer::Ended) return;
    if ((answer == Answer::Yes && m_state == Continue) || !event.CanVeto())
        event.Skip();
    else
        event.Veto();
}
