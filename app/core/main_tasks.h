// The main thread's side of the worker protocol without any window: the ten OrvaneAppTask_*
// handlers check their arguments, decide what the user sees and ask a view (the main window) to
// show it. Also the application's start-up and shut-down order around the worker.
//
//   MainTasks tasks(&view);            // the view outlives the tasks or is detached first
//   StartApplication(loop, tasks, ...) // registers the tasks, publishes the loop, starts the worker
//   ...                                // the GUI serves the loop (PumpMainLoop) from its idle event
//   tasks.SetView(nullptr);            // the window is closing: tasks touch nothing any more
//   StopApplication(loop, ...)         // stops the worker, unpublishes the loop
#pragma once

#include <cstdint>

#include "app/core/app_log.h"
#include "app/core/device_records.h"
#include "app/core/page_type.h"
#include "runtime/pcontainers.h"
#include "runtime/prunloop.h"
#include "runtime/pstring.h"

// Status bar fields the tasks write.
enum : int {
    MainStatusFieldStack = 1,    // the pushed status texts
    MainStatusFieldFirmware = 2, // "Firmware Version: %s"
    MainStatusFieldBlocks = 3,   // "Blocks Free %u/%u"
};

// The firmware progress bar's range.
const int MainProgressMaximum = 10000;

// What the tasks need of the main window. Every call comes on the main thread.
class MainTaskView {
public:
    virtual ~MainTaskView() {}
    virtual void ShowPage(PageType page) = 0;
    virtual void PushStatus(const PWideString& text) = 0;
    // Does nothing on an empty stack.
    virtual void PopStatus() = 0;
    virtual void SetStatusField(int field, const PWideString& text) = 0;
    // Modal; returns when the user closed it.
    virtual void ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) = 0;
    virtual void StartProgress(const PWideString& message, int maximum) = 0;
    // The user's answer: false once the progress was cancelled; true without a progress dialog.
    virtual bool UpdateProgress(int value) = 0;
    virtual void EndProgress() = 0;
    // True while an editor shows changes that are not saved.
    virtual bool HasUnsavedChanges() const = 0;
    // Ends, as No or Cancel, every question and dialog that belongs to the page shown: the page is
    // about to be replaced.
    virtual void EndPageDialogs() = 0;
};

// The text of the worker's alert for a connection that dropped while connected. The alert is known
// by its mark (UserAlertMarkConnectionLost), never by this text.
PWideString ConnectionLostMessage();
// The sentence the main thread adds to that alert when the editor it replaces had unsaved changes.
PWideString UnsavedChangesLostSentence();

// "Blocks Free %u/%u", or "" when the total is 0.
PWideString FormatBlockStats(const UserDataStorageInfo& info);
// fraction x 10000 truncated, clamped to 0..10000; NaN gives 0.
int ProgressValueFromFraction(double fraction);

// The firmware progress dialog's time estimate. The dialog opens seconds before the transfer moves
// (boot loader entry, reconnect), so a rate measured from the opening would be far too slow: the
// rate is measured from the first report that shows movement, and there is no estimate until the
// transfer has moved again after that, over at least MinimumSpanMs.
class ProgressTimeEstimate {
public:
    static const uint32_t MinimumSpanMs = 1000;

    explicit ProgressTimeEstimate(int maximum, uint64_t openedMs);
    // A report of value (0..maximum) at nowMs on the monotonic clock.
    void Report(int value, uint64_t nowMs);
    // The clock moved on without a report: only the elapsed time follows.
    void Tick(uint64_t nowMs) {
        if (nowMs > lastMs_) lastMs_ = nowMs;
    }

    uint32_t GetElapsedSeconds() const;
    // False while no rate is known: the dialog shows "unknown" then.
    bool HasEstimate() const { return hasEstimate_; }
    // The total time from the opening and the time still to go, in whole seconds (rounded up).
    uint32_t GetEstimatedSeconds() const { return estimatedSeconds_; }
    uint32_t GetRemainingSeconds() const { return remainingSeconds_; }

private:
    int maximum_;
    uint64_t openedMs_;
    uint64_t lastMs_;
    bool moved_ = false;
    int movedValue_ = 0;
    uint64_t movedMs_ = 0;
    bool hasEstimate_ = false;
    uint32_t estimatedSeconds_ = 0;
    uint32_t remainingSeconds_ = 0;
};

class MainTasks {
public:
    explicit MainTasks(MainTaskView* view) : view_(view) {}
    MainTasks(const MainTasks&) = delete;
    MainTasks& operator=(const MainTasks&) = delete;

    // Registers the ten tasks in their order on the loop; false when one could not be registered.
    bool Register(PRunLoop* loop);
    // Null detaches the view: the tasks then change nothing on screen (the answer to a progress
    // task is still written).
    void SetView(MainTaskView* view) { view_ = view; }
    MainTaskView* GetView() const { return view_; }

    // The handlers, callable directly (arguments as posted; wrong or missing ones are logged and
    // the task does nothing).
    void PushStatusString(const PVariantArray& arguments);
    void PopLastStatusString();
    void ShowAlert(UserAlertKind kind, const PVariantArray& arguments);
    void OnConnectionStatusChange();
    void OnBlockStatsUpdated();
    void OnFirmwareUpgradeStart(const PVariantArray& arguments);
    void OnFirmwareUpgradeProgress(const PVariantArray& arguments);
    void OnFirmwareUpgradeEnd();

    int64_t GetContinueFlagAddress() const { return flagAddress_; }

    // The context of one registered task.
    struct Slot {
        MainTasks* owner;
        uint32_t index;
    };

private:
    MainTaskView* view_;
    int64_t flagAddress_ = 0;
    Slot slots_[OrvaneAppTaskCount] = {};
};

// Serves the main loop once from the toolkit's idle event: runs every task that is due, unless a run
// of the loop is already active on this thread (a task is showing a modal box, whose idle events
// come here too) or the application is closing. True when it ran the loop. The toolkit never needs
// to be asked for another idle event: the run leaves nothing due behind it, and every later post
// wakes the toolkit through the loop's wake hook.
bool PumpMainLoop(PRunLoop* loop, bool closing);

// Start-up: registers the tasks, publishes the loop as the main run loop, starts the worker and
// waits up to timeoutMs for its run loop. On failure everything is undone (worker stopped, loop
// unpublished), false is returned and *error (may be null) says why.
bool StartApplication(PRunLoop* loop, MainTasks& tasks, uint32_t timeoutMs, PWideString* error);
// Shut-down: stops the worker (queued writes are still carried out), waits up to timeoutMs for it
// and unpublishes the main loop. False when the worker did not end in time.
bool StopApplication(uint32_t timeoutMs);
