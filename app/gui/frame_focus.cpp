// The main window's keyboard focus: one rule, applied on every page change, after every dialog,
// wait and upgrade, and from idle time, where it mends a focus the toolkit dropped.
#include <gtk/gtk.h>

#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/scrolwin.h>
#include <wx/weakref.h>

#include "app/gui/frame_navigation.h"
#include "app/gui/gesture_guard.h"
#include "app/gui/orvane_frame.h"

namespace {

// A control the keyboard may be on now: shown (also when scrolled out of view: Tab scrolls it in),
// enabled, and one that takes keys (not a label or a group box).
bool CanTakeFocus(wxWindow* window) {
    return window && window->IsShownOnScreen() && window->IsEnabled() && window->AcceptsFocusFromKeyboard();
}

// The deepest descendant of root whose widget holds the toolkit's focus widget.
wxWindow* WindowHolding(wxWindow* root, GtkWidget* focus) {
    for (wxWindow* child : root->GetChildren()) {
        GtkWidget* handle = static_cast<GtkWidget*>(child->GetHandle());
        if (handle && (handle == focus || gtk_widget_is_ancestor(focus, handle))) {
            wxWindow* deeper = WindowHolding(child, focus);
            return deeper ? deeper : child;
        }
    }
    return nullptr;
}

// The first control under root, in tab order (the order the controls were made in, which is the
// layout's), that can take the focus now; those in `skip` are passed over.
wxWindow* FirstFocusable(wxWindow* root, wxWindow* const* skip, size_t skipCount) {
    for (wxWindow* child : root->GetChildren()) {
        bool skipped = false;
        for (size_t i = 0; i < skipCount; ++i)
            skipped = skipped || child == skip[i];
        if (skipped || !child->IsShown()) continue;
        if (CanTakeFocus(child)) return child;
        // Group boxes hold check boxes of their own.
        if (wxWindow* inner = FirstFocusable(child, skip, skipCount)) return inner;
    }
    return nullptr;
}

// Counts the modal dialogs open over the program's windows, and tells the main window when one
// opens (it remembers its focused control) and when the last has ended (it places its focus: a
// dialog may leave the window without a focused control, as GTK drops the focus of a control
// hidden or disabled meanwhile, and a keyboard user's next key would go nowhere).
class FocusAfterModalHook : public wxModalDialogHook {
public:
    static size_t OpenCount() {
        size_t count = 0;
        if (instance)
            for (const wxWeakRef<wxDialog>& dialog : instance->open_)
                if (dialog) ++count;
        return count;
    }

    static FocusAfterModalHook* instance;

protected:
    int Enter(wxDialog* dialog) override {
        for (const wxWeakRef<wxDialog>& open : open_)
            if (open == dialog) return wxID_NONE; // a file dialog reports its start twice
        // The key or click that opened it has acted: its rest reaches nothing in it.
        SpendGestures();
        for (OrvaneFrame* frame : Frames())
            frame->RememberFocus();
        open_.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        std::vector<wxWeakRef<wxDialog>> still;
        for (const wxWeakRef<wxDialog>& open : open_)
            if (open && open != dialog) still.push_back(open);
        open_.swap(still);
        // Nor does the rest of the key or click that ended it reach what lies beneath.
        SpendGestures();
        // A dialog over a dialog leaves the focus to the one below.
        if (!open_.empty()) return;
        for (OrvaneFrame* frame : Frames())
            frame->PlaceFocus();
    }

private:
    static std::vector<OrvaneFrame*> Frames() {
        std::vector<OrvaneFrame*> frames;
        for (wxWindow* window : wxTopLevelWindows)
            if (OrvaneFrame* frame = dynamic_cast<OrvaneFrame*>(window)) frames.push_back(frame);
        return frames;
    }

    std::vector<wxWeakRef<wxDialog>> open_;
};

FocusAfterModalHook* FocusAfterModalHook::instance = nullptr;

} // namespace

void InstallFocusAfterModalHook() {
    // Never destroyed: dialogs may end while the program shuts down.
    if (FocusAfterModalHook::instance) return;
    FocusAfterModalHook::instance = new FocusAfterModalHook;
    FocusAfterModalHook::instance->Register();
}

wxWindow* OrvaneFrame::GetFocusedControl() const {
    if (!m_contentPanel || !GetHandle()) return nullptr;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(GetHandle()));
    if (!focus || !gtk_widget_is_visible(focus) || !gtk_widget_is_sensitive(focus)) return nullptr;
    wxWindow* holder = WindowHolding(m_contentPanel, focus);
    return CanTakeFocus(holder) ? holder : nullptr;
}

wxWindow* OrvaneFrame::GetFirstControl() const {
    if (!m_contentPanel) return nullptr;
    wxWindow* const sideButtons[] = {static_cast<wxWindow*>(m_backButton),
                                     static_cast<wxWindow*>(m_disconnectButton)};
    if (wxWindow* first = FirstFocusable(m_contentPanel, sideButtons, 2)) return first;
    // A page with nothing else to take keys: its side buttons.
    for (wxWindow* button : sideButtons)
        if (CanTakeFocus(button)) return button;
    return nullptr;
}

void OrvaneFrame::RememberFocus() {
    if (m_focusToFirst) return; // a new page's first control is what is wanted
    if (wxWindow* focused = GetFocusedControl()) m_focusWanted = focused;
}

void OrvaneFrame::PlaceFocus() {
    if (m_closing || IsBeingDeleted() || !IsShown()) return;
    wxWindow* const focused = GetFocusedControl();
    wxWindow* target = nullptr;
    if (!m_focusToFirst) {
        wxWindow* wanted = m_focusWanted.get();
        target = wanted && CanTakeFocus(wanted) && m_contentPanel->IsDescendant(wanted) ? wanted : focused;
    }
    if (!target) target = GetFirstControl();
    // Nothing can take it now (the window waits on the device): the wait's end places it.
    if (!target) return;
    m_focusToFirst = false;
    m_focusWanted = nullptr;
    if (target != focused) target->SetFocus();
}

void OrvaneFrame::OnIdleFocus(wxIdleEvent& event) {
    event.Skip();
    // Dialogs hand the focus back when they end.
    if (FocusAfterModalHook::OpenCount() > 0) return;
    if (m_focusToFirst || m_focusWanted || !GetFocusedControl()) PlaceFocus();
}
