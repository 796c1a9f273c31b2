#include "app/gui/page_dialogs.h"

#include <algorithm>

#include <glib-object.h>
#include <wx/dialog.h>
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

// A native message box runs GTK's own dialog loop, which wx cannot end: answer it as its button
// would, and hide it now (it is destroyed when its loop returns).
void EndNativeMessageBox(wxDialog* dialog, int answer) {
    GObject* widget = G_OBJECT(dialog->GetHandle());
    if (!widget || g_signal_lookup("response", G_OBJECT_TYPE(widget)) == 0) return;
    g_signal_emit_by_name(widget, "response", GtkResponseFor(answer));
    g_object_set(widget, "visible", FALSE, nullptr);
}

} // namespace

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
    if (depth_ > 0 && dialog) open_.emplace_back(dialog);
    return wxID_NONE;
}

void PageDialogTracker::Exit(wxDialog* dialog) {
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [dialog](const wxWeakRef<wxDialog>& open) { return !open || open == dialog; }),
                open_.end());
}

void PageDialogTracker::DropGone() {
    open_.erase(
        std::remove_if(open_.begin(), open_.end(), [](const wxWeakRef<wxDialog>& open) { return !open; }),
        open_.end());
}

size_t PageDialogTracker::GetOpenCount() {
    DropGone();
    return open_.size();
}

void PageDialogTracker::EndAll() {
    DropGone();
    // Taken first: ending one can run code that opens or closes others.
    std::vector<wxWeakRef<wxDialog>> ending;
    ending.swap(open_);
    for (auto it = ending.rbegin(); it != ending.rend(); ++it) {
        wxDialog* dialog = it->get();
        if (!dialog) continue;
        const int answer = EndingAnswer(dialog);
        dialog->SetReturnCode(answer);
        if (dynamic_cast<wxMessageDialog*>(dialog))
            EndNativeMessageBox(dialog, answer);
        else if (dialog->IsModal())
            dialog->EndModal(answer);
    }
}
