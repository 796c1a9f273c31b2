/*
 * Holds the main thread's run loop pointer and the in-memory debug log, each guarded by a lock
 * that lasts as long as the process. Any thread posts a task by name through PostMainTask, which
 * keeps the run-loop lock for the whole post, so clearing the pointer waits for a post that is
 * under way. A debug line is built outside the log lock after an unlocked check of an atomic hint,
 * then appended as UTF-8 under the lock only if the flag is still on. A user alert uses both: it
 * is logged first, then posted as one of three alert tasks.
 */
#include "app/core/app_log.h"

#include <atomic>
#include <cstdarg>

#include "runtime/psystem.h"

const PWChar* const OrvaneAppTaskPushStatusString = u"OrvaneAppTask_PushStatusString";
const PWChar* const OrvaneAppTaskPopLastStatusString = u"OrvaneAppTask_PopLastStatusString";
const PWChar* const OrvaneAppTaskShowUserInfoAlert = u"OrvaneAppTask_ShowUserInfoAlert";
const PWChar* const OrvaneAppTaskShowUserWarningAlert = u"OrvaneAppTask_ShowUserWarningAlert";
const PWChar* const OrvaneAppTaskShowUserErrorAlert = u"OrvaneAppTask_ShowUserErrorAlert";
const PWChar* const OrvaneAppTaskOnConnectionStatusChange = u"OrvaneAppTask_OnConnectionStatusChange";
const PWChar* const OrvaneAppTaskOnBlockStatsUpdated = u"OrvaneAppTask_OnBlockStatsUpdated";
const PWChar* const OrvaneAppTaskOnFirmwareUpgradeStart = u"OrvaneAppTask_OnFirmwareUpgradeStart";
const PWChar* const OrvaneAppTaskOnFirmwareUpgradeProgress = u"OrvaneAppTask_OnFirmwareUpgradeProgress";
const PWChar* const OrvaneAppTaskOnFirmwareUpgradeEnd = u"OrvaneAppTask_OnFirmwareUpgradeEnd";

// The array has OrvaneAppTaskCount entries, so adding a task means raising that count and adding
// its name here in registration order.
const PWChar* const OrvaneAppTaskNames[OrvaneAppTaskCount] = {
    OrvaneAppTaskPushStatusString,          OrvaneAppTaskPopLastStatusString,
    OrvaneAppTaskShowUserInfoAlert,         OrvaneAppTaskShowUserWarningAlert,
    OrvaneAppTaskShowUserErrorAlert,        OrvaneAppTaskOnConnectionStatusChange,
    OrvaneAppTaskOnBlockStatsUpdated,       OrvaneAppTaskOnFirmwareUpgradeStart,
    OrvaneAppTaskOnFirmwareUpgradeProgress, OrvaneAppTaskOnFirmwareUpgradeEnd,
};

namespace {

// Held while posting, so clearing the pointer waits for a post in flight. This and the log below
// are never destroyed: the worker thread posts and logs, and may still run while the process ends.
PLockOwner& MainLoopLock() {
    // Allocated on first call and never freed, so no destructor runs at exit while the worker may
    // still take it; the language's rule for local statics makes that first call happen once, even
    // across threads.
    static PLockOwner* const lock = new PLockOwner;
    return *lock;
}
// Only read or written while MainLoopLock is held, and null until SetMainRunLoop is called.
PRunLoop* mainRunLoop = nullptr; // under MainLoopLock

struct DebugLog {
    PLockOwner lock;                      // the log lock: the flag and the buffer
    bool enabled = false;                 // under the lock
    // Relaxed loads are enough, because the hint only lets a caller skip work and AppDebugLog
    // checks the real flag again under the lock.
    std::atomic<bool> enabledHint{false}; // lets a disabled log skip building lines
    PNarrowString techlog;                // under the lock
};

DebugLog& Log() {
    static DebugLog* const log = new DebugLog;
    return *log;
}

// The log grows by every packet dump while debugging; large steps keep reallocations rare.
const int32_t TechlogExtraGrowth = 131072;

} // namespace

// ---- Main run loop -------------------------------------------------------------------------------

void SetMainRunLoop(PRunLoop* loop) {
    PLockGuard guard(MainLoopLock());
    mainRunLoop = loop;
}

PRunLoop* GetMainRunLoop() {
    PLockGuard guard(MainLoopLock());
    return mainRunLoop;
}

bool PostMainTask(const PWChar* name) {
    return PostMainTask(name, PVariantArray());
}

bool PostMainTask(const PWChar* name, const PVariantArray& arguments) {
    PLockGuard guard(MainLoopLock());
    // The lock stays held across PostTask, so SetMainRunLoop(nullptr) blocks until this post is
    // done; with no loop set nothing is posted and the result is false.
    return mainRunLoop && mainRunLoop->PostTask(name, arguments);
}

// ---- Debug log -----------------------------------------------------------------------------------

PWideString FormatLogTimestamp(uint64_t t) {
    // Hours are taken modulo 24, so a local time in milliseconds gives the time of day: t =
    // 45296789 gives "[12:34:56.789] ".
    return PWideString::FromFormat(u"[%02u:%02u:%02u.%03u] ", static_cast<unsigned>((t / 3600000) % 24),
                                   static_cast<unsigned>((t / 60000) % 60),
                                   static_cast<unsigned>((t / 1000) % 60), static_cast<unsigned>(t % 1000));
}

void TrimTrailingLineBreaks(PWideString& text) {
    // A text ending in "\r\n" loses both in the first pass (line feed, then carriage return); up
    // to three such pairs are removed.
    for (int pass = 0; pass < 3; ++pass) {
        if (text.EndsWith(u'\n')) text.Truncate(text.GetLength() - 1);
        if (text.EndsWith(u'\r')) text.Truncate(text.GetLength() - 1);
    }
}

void AppDebugLog(const PWChar* text) {
    DebugLog& log = Log();
    // Only an optimisation: the flag is decided again under the lock.
    if (!log.enabledHint.load(std::memory_order_relaxed)) return;

    // The timestamp, trimming and joining happen before the lock, so other threads wait on it only
    // for the append.
    PWideString line = FormatLogTimestamp(PGetLocalTimeMs());
    // A null text logs a line holding only the timestamp.
    PWideString body(text ? text : u"");
    TrimTrailingLineBreaks(body);
    line.Append(body);
    line.Append(u'\n');

    PLockGuard guard(log.lock);
    // The hint may be stale, so a line built just as debugging went off is dropped here.
    if (!log.enabled) return;
    PNarrowString utf8;
    PWideToUtf8(line.GetBuffer(), utf8);
    log.techlog.SetExtraGrowth(TechlogExtraGrowth);
    log.techlog.Append(utf8);
}

void AppDebugLog(const PWideString& text) {
    AppDebugLog(text.GetBuffer());
}

void AppDebugLogFormat(const PWChar* format, ...) {
    // The unlocked hint skips the formatting cost while debugging is off; a null format logs
    // nothing.
    if (!format || !IsDebugLogWanted()) return;
    PWideString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    AppDebugLog(text);
}

bool IsDebugLogWanted() {
    return Log().enabledHint.load(std::memory_order_relaxed);
}

bool IsDebugEnabled() {
    DebugLog& log = Log();
    PLockGuard guard(log.lock);
    return log.enabled;
}

void SetDebugEnabled(bool enabled) {
    DebugLog& log = Log();
    PLockGuard guard(log.lock);
    log.enabled = enabled;
    // The hint is stored under the lock together with the flag, so the two agree whenever the lock
    // is free.
    log.enabledHint.store(enabled, std::memory_order_relaxed);
}

PNarrowString GetTechlog() {
    DebugLog& log = Log();
    PLockGuard guard(log.lock);
    // A copy is returned so the caller can read it after the lock is released.
    return log.techlog;
}

void ClearTechlog() {
    DebugLog& log = Log();
    PLockGuard guard(log.lock);
    log.techlog.Clear();
}

// ---- User alerts ---------------------------------------------------------------------------------

void ShowUserAlert(const PWideString& caption, const PWideString& message, UserAlertKind kind,
                   UserAlertMark mark) {
    // This only reaches the log while debugging is on; the alert is posted either way.
    AppDebugLogFormat(u"%s: %s", caption.GetBuffer(), message.GetBuffer());
    PVariantArray arguments;
    arguments.Append(PVariant(caption));
    arguments.Append(PVariant(message));
    // The mark becomes a third argument only when it is not UserAlertMarkNone, so a plain alert
    // carries exactly two.
    if (mark != UserAlertMarkNone) arguments.Append(PVariant(static_cast<int64_t>(mark)));
    const PWChar* task = OrvaneAppTaskShowUserInfoAlert;
    // Any kind other than warning or error posts the information task.
    if (kind == UserAlertKindWarning) task = OrvaneAppTaskShowUserWarningAlert;
    if (kind == UserAlertKindError) task = OrvaneAppTaskShowUserErrorAlert;
    // The post's result is not used: with no run loop set, the alert is not shown.
    PostMainTask(task, arguments);
}
