// The modal dialogs that belong to the page the main window shows: every question, message box and
// dialog opened while an action of the page runs (a list row, an editor's button), nested ones
// included. When the page goes away under them (a lost connection) they end, as No or Cancel, so no
// question about a page that is gone remains on screen.
#pragma once

#include <vector>

#include <wx/modalhook.h>
#include <wx/weakref.h>

class wxDialog;

class PageDialogTracker : public wxModalDialogHook {
public:
    PageDialogTracker() { Register(); }
    ~PageDialogTracker() override { Unregister(); }
    PageDialogTracker(const PageDialogTracker&) = delete;
    PageDialogTracker& operator=(const PageDialogTracker&) = delete;

    // While one lives, the modal dialogs that open belong to the page.
    class Scope {
    public:
        explicit Scope(PageDialogTracker* tracker) : tracker_(tracker) {
            if (tracker_) ++tracker_->depth_;
        }
        ~Scope() {
            if (tracker_) --tracker_->depth_;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PageDialogTracker* tracker_;
    };

    // While one lives, the modal dialogs that open do not belong to the page, even inside a Scope
    // (the alerts the device worker sends, which can come while a question of the page is open).
    class Outside {
    public:
        explicit Outside(PageDialogTracker* tracker)
            : tracker_(tracker), depth_(tracker ? tracker->depth_ : 0) {
            if (tracker_) tracker_->depth_ = 0;
        }
        ~Outside() {
            if (tracker_) tracker_->depth_ = depth_;
        }
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        PageDialogTracker* tracker_;
        int depth_;
    };

    // Ends every open dialog of the page, the innermost first: a message box as No (Cancel when it
    // has one, OK when it has nothing else), any other dialog as Cancel; its ShowModal returns that
    // answer once the toolkit's loops unwind. A dialog with a loop of the toolkit's own can only end
    // the innermost loop: one inside another ends when the inner one has returned. Until all have
    // ended, a dialog the page opens meanwhile gets its ending answer without showing.
    void EndAll();
    // The dialogs of the page open now.
    size_t GetOpenCount();

    // The answer a dialog of the page ends with.
    static int EndingAnswer(wxDialog* dialog);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void DropGone();
    // Ends dialogs from the innermost outwards, as far as the toolkit's loops allow now.
    void EndInnermost();

    int depth_ = 0;
    bool ending_ = false;
    struct Open {
        wxWeakRef<wxDialog> dialog;
        bool endAsked = false; // its loop was asked to end; it leaves on its exit
    };
    // Outermost first. Dialogs the toolkit never shows (a hook before this one answered them)
    // report no exit: they leave when they are destroyed.
    std::vector<Open> open_;
};
