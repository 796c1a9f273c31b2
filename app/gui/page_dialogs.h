// The modal dialogs that belong to the page the main window shows: every question, message box and
// dialog opened while an action of the page runs (a list row, an editor's button), nested ones
// included. When the page goes away under them (a lost connection) they end, as No or Cancel, so no
// question about a page that is gone remains on screen, and the actions that asked them ask
// nothing more.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <wx/eventfilter.h>
#include <wx/modalhook.h>
#include <wx/tracker.h>
#include <wx/weakref.h>

class wxDialog;
class wxEvent;
class wxEvtHandler;

// A native message box runs GTK's own dialog loop, which wx cannot end: answers it as its button
// would (its ShowModal returns `answer` when that loop returns) and takes it off the screen now,
// which also gives up its hold on the input.
void EndNativeMessageBox(wxDialog* dialog, int answer);

class PageDialogTracker : public wxModalDialogHook, public wxTrackable {
public:
    PageDialogTracker() { Register(); }
    ~PageDialogTracker() override { Unregister(); }
    PageDialogTracker(const PageDialogTracker&) = delete;
    PageDialogTracker& operator=(const PageDialogTracker&) = delete;

    // One action of the page, while it runs: the modal dialogs that open belong to the page. Made
    // on the stack; actions nest.
    class Scope {
    public:
        explicit Scope(PageDialogTracker* tracker)
            : tracker_(tracker), outer_(tracker ? tracker->action_ : nullptr),
              pagesLostAtStart_(tracker ? tracker->pagesLost_ : 0) {
            if (tracker) tracker->action_ = this;
        }
        ~Scope() {
            // The tracker may have gone with its window meanwhile.
            if (PageDialogTracker* tracker = tracker_.get()) tracker->action_ = outer_;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class PageDialogTracker;
        // The page was lost (EndAll) while this action ran.
        bool PageWent() const { return tracker_ && tracker_->pagesLost_ != pagesLostAtStart_; }

        wxWeakRef<PageDialogTracker> tracker_;
        Scope* outer_;
        uint64_t pagesLostAtStart_;
    };

    // While one lives, the modal dialogs that open do not belong to the page, even inside a Scope
    // (the alerts the device worker sends, which can come while a question of the page is open).
    // Actions of the page that start meanwhile are scoped again.
    class Outside {
    public:
        explicit Outside(PageDialogTracker* tracker)
            : tracker_(tracker), action_(tracker ? tracker->action_ : nullptr) {
            if (tracker) tracker->action_ = nullptr;
        }
        ~Outside() {
            if (PageDialogTracker* tracker = tracker_.get()) tracker->action_ = action_;
        }
        Outside(const Outside&) = delete;
        Outside& operator=(const Outside&) = delete;

    private:
        wxWeakRef<PageDialogTracker> tracker_;
        Scope* action_;
    };

    // Ends every open dialog of the page, the innermost first: a message box as No (Cancel when it
    // has one, OK when it has nothing else), any other dialog as Cancel; its ShowModal returns that
    // answer once the toolkit's loops unwind. Every one is off the screen when this returns. A
    // dialog with a loop of the toolkit's own can only end the innermost loop: one inside another
    // ends (hidden meanwhile) when the inner one has returned. The actions running now ask nothing
    // more, whatever they are doing now (showing a dialog or not, a wait on the device between two):
    // what they open until they have returned gets its ending answer without showing (the ended
    // question's answer may well lead them to ask again). Actions that start later ask as usual.
    // Only for a page that is lost: an action whose page merely changed goes on asking.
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

    // The innermost action running now; null outside any (or inside an Outside).
    Scope* action_ = nullptr;
    // How many times the page was lost (EndAll): an action that started before the last time has
    // lost its page.
    uint64_t pagesLost_ = 0;
    // Dialogs ended by EndAll are still unwinding: each exit lets the next one out end.
    bool unwinding_ = false;
    struct Open {
        wxWeakRef<wxDialog> dialog;
        bool endAsked = false; // its loop was asked to end; it leaves on its exit
    };
    // Outermost first. Dialogs the toolkit never shows (a hook asked after this one answered them)
    // report no exit: they leave when they are destroyed.
    std::vector<Open> open_;
};

// Runs every action of a page inside a PageDialogTracker::Scope, however its handler is bound. A
// handler bound on a control itself runs before the event reaches any window above it, so the scope
// opens where every event starts: a filter of the toolkit, which sees each event before any handler
// does. It processes the page's events itself, inside the scope, in the handler the toolkit was
// about to process them in (given by `firstHandlerOf`), and the toolkit's call returns that
// result. Filters added before this one are not asked about the page's events.
class PageActionFilter : public wxEventFilter {
public:
    // `firstHandlerOf` names the handler an event of the page goes to first, null for any other
    // event.
    PageActionFilter(PageDialogTracker* tracker, std::function<wxEvtHandler*(const wxEvent&)> firstHandlerOf);
    ~PageActionFilter() override;
    PageActionFilter(const PageActionFilter&) = delete;
    PageActionFilter& operator=(const PageActionFilter&) = delete;

    int FilterEvent(wxEvent& event) override;

private:
    wxWeakRef<PageDialogTracker> tracker_;
    std::function<wxEvtHandler*(const wxEvent&)> firstHandlerOf_;
};
