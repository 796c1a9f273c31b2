#include "app/gui/page_dialogs.h"

#include <algorithm>
#include <utility>

#include <glib-object.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/msgdlg.h>

namespace {

// GtkResponseType values (a stable part of GTK's interface); the toolkit maps them back to wxID_*.
enum : gint { GtkResponseOk = -5, GtkResponseCancel = -6, GtkResponseNo = -9 };

gint GtkResponseFor(int answer) {
    switch (answer) {
        case wxID_NO:
            return GtkResponseNo;
        case wxID_OK:
            return GtkResponseOk;
        default:
            return GtkResponseCancel;
    }
}

// A dialog whose loop cannot end yet (one inside it still runs) leaves the screen now and ends once
// the inner one has returned. Hidden behind wx's back: wx would end a modal loop at once, the
// wrong one.
void HideUntilItEnds(wxDialog* dialog) {
    GObject* widget = G_OBJECT(dialog->GetHandle());
    if (widget) g_object_set(widget, "visible", FALSE, nullptr);
}

} // namespace

void EndNativeMessageBox(wxDialog* dialog, int answer) {
    dialog->SetReturnCode(answer);
    GObject* widget = dialog->GetHandle() ? G_OBJECT(dialog->GetHandle()) : nullptr;
    if (!widget || g_signal_lookup("response", G_OBJECT_TYPE(widget)) == 0) return;
    g_signal_emit_by_name(widget, "response", GtkResponseFor(answer));
    g_object_set(widget, "visible", FALSE, nullptr);
}

int PageDialogTracker::EndingAnswer(wxDialog* dialog) {
    const wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog);
    if (!box) return wxID_CANCEL;
    const long style = box->GetMessageDialogStyle();
    if (style & wxCANCEL) return wxID_CANCEL;
    if (style & wxYES_NO) return wxID_NO;
    return wxID_OK;
}

int PageDialogTracker::Enter(wxDialog* dialog) {
    DropGone();
    if (!action_ || !dialog) return wxID_NONE;
    // The page of the action that asks is gone: it is answered at once.
    if (action_->PageWent()) {
        dialog->SetReturnCode(EndingAnswer(dialog));
        return EndingAnswer(dialog);
    }
    // A file dialog reports its start twice (its own and its base's).
    for (const Open& open : open_)
        if (open.dialog == dialog) return wxID_NONE;
    open_.push_back({dialog, false});
    return wxID_NONE;
}

void PageDialogTracker::Exit(wxDialog* dialog) {
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [dialog](const Open& open) { return !open.dialog || open.dialog == dialog; }),
                open_.end());
    // The loop of the dialog that returned is gone: the next one out can end now.
    if (unwinding_) EndInnermost();
}

void PageDialogTracker::DropGone() {
    open_.erase(std::remove_if(open_.begin(), open_.end(), [](const Open& open) { return !open.dialog; }),
                open_.end());
}

size_t PageDialogTracker::GetOpenCount() {
    DropGone();
    return open_.size();
}

void PageDialogTracker::EndAll() {
    // Also when none is open: an action between two dialogs (a wait on the device) has lost its page
    // too.
    ++pagesLost_;
    DropGone();
    if (open_.empty()) return;
    unwinding_ = true;
    EndInnermost();
}

void PageDialogTracker::EndInnermost() {
    while (!open_.empty()) {
        Open& innermost = open_.back();
        wxDialog* dialog = innermost.dialog.get();
        if (!dialog) {
            open_.pop_back();
            continue;
        }
        // Its loop is still unwinding: the ones outside it wait for its exit.
        if (innermost.endAsked) return;
        const int answer = EndingAnswer(dialog);
        dialog->SetReturnCode(answer);
        if (dynamic_cast<wxMessageDialog*>(dialog)) {
            // GTK's own dialog loop, which ends by itself: the next one out can end too.
            EndNativeMessageBox(dialog, answer);
            open_.pop_back();
            continue;
        }
        if (!dialog->IsModal()) { // never shown (another hook answered it)
            open_.pop_back();
            continue;
        }
        // The toolkit ends the innermost of its loops: the next one out waits for this one's exit,
        // off the screen meanwhile (nothing of the page stays under what comes next).
        innermost.endAsked = true;
        dialog->EndModal(answer);
        for (const Open& outer : open_)
            if (wxDialog* waiting = outer.dialog.get()) HideUntilItEnds(waiting);
        return;
    }
    unwinding_ = false;
}

PageActionFilter::PageActionFilter(PageDialogTracker* tracker,
                                   std::function<wxEvtHandler*(const wxEvent&)> firstHandlerOf)
    : tracker_(tracker), firstHandlerOf_(std::move(firstHandlerOf)) {
    wxEvtHandler::AddFilter(this);
}

PageActionFilter::~PageActionFilter() {
    wxEvtHandler::RemoveFilter(this);
}

int PageActionFilter::FilterEvent(wxEvent& event) {
    wxEvtHandler* handler = firstHandlerOf_(event);
    if (!handler) return Event_Skip;
    const PageDialogTracker::Scope onPage(tracker_.get());
    // The event counts as processed already: no filter sees it again.
    return handler->ProcessEvent(event) ? Event_Processed : Event_Ignore;
}
