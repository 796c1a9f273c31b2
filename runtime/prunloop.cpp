#include "runtime/prunloop.h"

#include <cstdio>
#include <exception>
#include <new>

struct PRunLoop::Entry {
    PRunLoopEntryKind kind = PRunLoopEntryKindTask;
    PWideString name;
    PWideString mode;
    bool repeats = false;
    PRunLoopTaskCallback taskCallback = nullptr;
    PRunLoopTimerCallback timerCallback = nullptr;
    void* context = nullptr;
    uint64_t nextFireMs = 0;
    uint32_t intervalMs = 0;
};

struct PRunLoop::Invocation {
    PWideString name; // as the poster spelled it
    PWideString mode; // the entry's mode at posting time
    uint64_t dueMs = 0;
    PRunLoopTaskCallback callback = nullptr;
    void* context = nullptr;
    PVariantArray arguments;
    PVariantArray results;
    Invocation* next = nullptr;
};

struct PRunLoop::RunRecord {
    PWideString mode;
    bool running = true;
    bool untilIdle = false;
    bool hasTimeLimit = false;
    uint64_t startMs = 0;
    uint64_t durationMs = 0;
    uint32_t maxDispatchCount = 0;
    uint32_t maxIdleRuns = 0;
    uint32_t dispatchedCount = 0;
    uint32_t sourceFlags = 0;
};

namespace {

const PWChar* OrEmpty(const PWChar* text) {
    return text ? text : u"";
}

bool IsBuiltInMode(const PWideString& mode) {
    return mode.CompareNoCase(PRunLoopModeDefault) == 0 || mode.CompareNoCase(PRunLoopModeNormal) == 0 ||
           mode.CompareNoCase(PRunLoopModeCommon) == 0;
}

// Called from a catch block. A handler's exception must not unwind through the loop: its name
// would stay on the executing stack (pending for ever) and the run record would be lost.
void ReportHandlerException(const PWChar* kind, const PWideString& name) {
    const char* what = "an exception that is not a std::exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "run loop: the %s handler %s threw (%s); carrying on\n",
                 PWideToUtf8String(kind).GetBuffer(), PWideToUtf8String(name.GetBuffer()).GetBuffer(), what);
}

} // namespace

// ---- Construction ------------------------------------------------------------------------------

PRunLoop::PRunLoop()
    : waitTimeout_(1), queueHead_(nullptr), queueTail_(nullptr), queueCount_(0), timerCursor_(0),
      wakeCondition_(nullptr), wakeSerial_(0), wakeHook_(nullptr), wakeHookContext_(nullptr) {
    wakeCondition_ = PConditionCreate(wakeLock_.GetLock());
    AddKnownMode(PRunLoopModeDefault);
    AddKnownMode(PRunLoopModeNormal);
    AddKnownMode(PRunLoopModeCommon);
    AddCommonMode(PRunLoopModeNormal);
}

PRunLoop::~PRunLoop() {
    Clear();
    PLockGuard hold(lock_);
    while (!runs_.IsEmpty()) {
        delete static_cast<RunRecord*>(*runs_.ElementAt(runs_.GetCount() - 1));
        runs_.RemoveAt(runs_.GetCount() - 1);
    }
    PConditionFree(wakeCondition_);
    wakeCondition_ = nullptr;
}

void PRunLoop::FreeInvocation(Invocation* invocation) {
    delete invocation;
}

// ---- Registration ------------------------------------------------------------------------------

bool PRunLoop::RegisterTask(const PWChar* name, const PWChar* mode, PRunLoopTaskCallback callback,
                            void* context) {
    Entry* entry = new Entry;
    entry->kind = PRunLoopEntryKindTask;
    entry->name = OrEmpty(name);
    entry->mode = OrEmpty(mode);
    entry->taskCallback = callback;
    entry->context = context;
    return AddEntry(entry);
}

bool PRunLoop::RegisterTimer(const PWChar* name, const PWChar* mode, uint64_t firstFireMs,
                             uint32_t intervalMs, PRunLoopTimerCallback callback, void* context) {
    Entry* entry = new Entry;
    entry->kind = PRunLoopEntryKindTimer;
    entry->name = OrEmpty(name);
    entry->mode = OrEmpty(mode);
    entry->nextFireMs = firstFireMs;
    entry->intervalMs = intervalMs;
    entry->repeats = intervalMs != 0;
    entry->timerCallback = callback;
    entry->context = context;
    return AddEntry(entry);
}

bool PRunLoop::AddEntry(Entry* entry) {
    // A handler-less entry would crash the loop when it came due.
    const bool hasCallback = entry->kind == PRunLoopEntryKindTask ? entry->taskCallback != nullptr
                                                                  : entry->timerCallback != nullptr;
    if (entry->name.IsEmpty() || !hasCallback) {
        delete entry;
        return false;
    }
    if (entry->mode.IsEmpty() || entry->mode.CompareNoCase(PRunLoopModeDefault) == 0 ||
        entry->mode.CompareNoCase(PRunLoopModeCommon) == 0)
        entry->mode = PRunLoopModeNormal;
    {
        // The name test and the insertion in one hold: of two threads registering one name,
        // exactly one succeeds.
        PLockGuard hold(lock_);
        if (!hold.IsAcquired() || entries_.Contains(entry->name)) {
            delete entry;
            return false;
        }
        entries_.Insert(entry->name, entry);
        if (entry->kind == PRunLoopEntryKindTimer) timers_.Append(entry);
        AddKnownMode(entry->mode.GetBuffer());
        // A timer due now should not wait out an idle wait. Under the loop lock: the loop may be
        // released as soon as this lock goes.
        if (entry->kind == PRunLoopEntryKindTimer) Wake();
    }
    return true;
}

bool PRunLoop::Unregister(const PWChar* name) {
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return false;
    return UnregisterLocked(OrEmpty(name));
}

bool PRunLoop::UnregisterLocked(const PWChar* name) {
    Entry* entry = static_cast<Entry*>(entries_.Lookup(name));
    if (!entry) return false;
    entries_.Remove(name);
    // Its queued posts carry the entry's callback and context, which the owner may free as soon as
    // this returns (or hand to a new registration of the name): they go with the entry.
    if (entry->kind == PRunLoopEntryKindTask) DropQueuedPosts(entry->name);
    if (entry->kind == PRunLoopEntryKindTimer) {
        uint32_t index = 0;
        if (timers_.Find(entry, &index)) timers_.RemoveAt(index);
    }
    RemoveModeIfUnused(entry->mode);
    delete entry;
    return true;
}

void PRunLoop::DropQueuedPosts(const PWideString& name) {
    Invocation* previous = nullptr;
    Invocation* invocation = queueHead_;
    while (invocation) {
        Invocation* const next = invocation->next;
        if (invocation->name == name) {
            if (previous)
                previous->next = next;
            else
                queueHead_ = next;
            if (queueTail_ == invocation) queueTail_ = previous;
            --queueCount_;
            FreeInvocation(invocation);
        } else {
            previous = invocation;
        }
        invocation = next;
    }
}

bool PRunLoop::IsRegistered(const PWChar* name) {
    PLockGuard hold(lock_);
    return hold.IsAcquired() && entries_.Contains(OrEmpty(name));
}

void PRunLoop::AddKnownMode(const PWChar* mode) {
    PLockGuard hold(lock_);
    if (!knownModes_.Contains(mode)) knownModes_.Insert(mode, nullptr);
}

bool PRunLoop::IsKnownMode(const PWChar* mode) {
    PLockGuard hold(lock_);
    return hold.IsAcquired() && knownModes_.Contains(OrEmpty(mode));
}

bool PRunLoop::IsCommonMode(const PWChar* mode) {
    PLockGuard hold(lock_);
    return hold.IsAcquired() && commonModes_.Contains(OrEmpty(mode));
}

void PRunLoop::AddCommonMode(const PWChar* mode) {
    PLockGuard hold(lock_);
    if (hold.IsAcquired() && !commonModes_.Contains(OrEmpty(mode)))
        commonModes_.Insert(OrEmpty(mode), nullptr);
}

void PRunLoop::RemoveModeIfUnused(const PWideString& mode) {
    if (IsBuiltInMode(mode)) return;
    PLockGuard hold(lock_);
    PHashTableCursor cursor;
    void* value = nullptr;
    for (bool more = entries_.GetFirst(cursor, &value); more; more = entries_.GetNext(cursor, &value)) {
        if (static_cast<Entry*>(value)->mode.CompareNoCase(mode.GetBuffer()) == 0) return;
    }
    knownModes_.Remove(mode);
}

// ---- Posting -----------------------------------------------------------------------------------

bool PRunLoop::PostTask(const PWChar* name) {
    return PostTaskAt(name, PVariantArray(), 0);
}

bool PRunLoop::PostTask(const PWChar* name, const PVariantArray& arguments) {
    return PostTaskAt(name, arguments, 0);
}

bool PRunLoop::PostTaskAt(const PWChar* name, const PVariantArray& arguments, uint64_t dueMs) {
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return false;
    const Entry* entry = static_cast<const Entry*>(entries_.Lookup(OrEmpty(name)));
    if (!entry || entry->kind != PRunLoopEntryKindTask) return false;
    Invocation* invocation = new Invocation;
    invocation->name = name;
    invocation->mode = entry->mode;
    invocation->dueMs = dueMs;
    invocation->callback = entry->taskCallback;
    invocation->context = entry->context;
    invocation->arguments = arguments; // deep copy
    if (queueTail_)
        queueTail_->next = invocation;
    else
        queueHead_ = invocation;
    queueTail_ = invocation;
    ++queueCount_;
    // Under the loop lock: once it goes, the owner may release the loop.
    Wake();
    return true;
}

// ---- Runs --------------------------------------------------------------------------------------

void PRunLoop::Run(const PWChar* mode, uint32_t sourceFlags) {
    StartRun(new RunRecord, mode, sourceFlags, false);
}

void PRunLoop::RunUntilIdle(uint32_t maxIdleRuns, bool waitAfter, const PWChar* mode, uint32_t sourceFlags) {
    RunRecord* run = new RunRecord;
    run->untilIdle = true;
    run->maxIdleRuns = maxIdleRuns == 0 ? 1 : maxIdleRuns;
    StartRun(run, mode, sourceFlags, waitAfter);
}

void PRunLoop::RunFor(int64_t durationMs, const PWChar* mode, uint32_t sourceFlags) {
    RunLimited(durationMs, 0, mode, sourceFlags);
}

void PRunLoop::RunLimited(int64_t durationMs, uint32_t maxDispatchCount, const PWChar* mode,
                          uint32_t sourceFlags) {
    RunRecord* run = new RunRecord;
    run->hasTimeLimit = true;
    run->startMs = PGetMonotonicMs();
    run->durationMs = durationMs > 0 ? static_cast<uint64_t>(durationMs) : 0;
    run->maxDispatchCount = maxDispatchCount;
    StartRun(run, mode, sourceFlags, false);
}

void PRunLoop::StartRun(RunRecord* run, const PWChar* mode, uint32_t sourceFlags, bool waitAfter) {
    run->mode = OrEmpty(mode);
    run->sourceFlags = sourceFlags;
    PushRun(run);
    const uint64_t wakeSerialSeen = Loop(sourceFlags);
    if (waitAfter) WaitForWork(wakeSerialSeen, false);
}

void PRunLoop::PushRun(RunRecord* run) {
    PLockGuard hold(lock_);
    runs_.Append(run);
}

void PRunLoop::PopRun() {
    PLockGuard hold(lock_);
    if (runs_.IsEmpty()) return;
    delete static_cast<RunRecord*>(*runs_.ElementAt(runs_.GetCount() - 1));
    runs_.RemoveAt(runs_.GetCount() - 1);
}

PRunLoop::RunRecord* PRunLoop::InnermostRun() const {
    return runs_.IsEmpty() ? nullptr : static_cast<RunRecord*>(*runs_.ElementAt(runs_.GetCount() - 1));
}

void PRunLoop::Stop() {
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return;
    RunRecord* run = InnermostRun();
    if (!run) return;
    run->running = false;
    // Ends a waiting loop at once rather than after its wait; under the loop lock because the
    // owner may release the loop as soon as the run has ended.
    Wake();
}

PWideString PRunLoop::GetCurrentMode() {
    PLockGuard hold(lock_);
    const RunRecord* run = hold.IsAcquired() ? InnermostRun() : nullptr;
    return run ? run->mode : PWideString();
}

// Returns the wake serial read before the last pass, for a wait after the run.
uint64_t PRunLoop::Loop(uint32_t sourceFlags) {
    const PWideString mode = GetCurrentMode();
    const bool isDefault = mode.CompareNoCase(PRunLoopModeDefault) == 0;
    const bool isCommon = mode.CompareNoCase(PRunLoopModeCommon) == 0;
    uint64_t wakeSerialSeen = wakeSerial_.load(std::memory_order_acquire);
    // A custom mode stops being known when its last entry goes, which ends the run.
    while (IsKnownMode(mode.GetBuffer())) {
        // Read before the pass looks at the queue: a post after this point changes it, so the wait
        // below cannot miss it.
        wakeSerialSeen = wakeSerial_.load(std::memory_order_acquire);
        const bool dispatched = DispatchOne(isDefault, isCommon, mode, sourceFlags);
        if (!ShouldContinue(dispatched)) break;
        if (!dispatched) WaitForWork(wakeSerialSeen, true);
    }
    PopRun();
    return wakeSerialSeen;
}

bool PRunLoop::ShouldContinue(bool dispatched) {
    PLockGuard hold(lock_);
    const RunRecord* run = hold.IsAcquired() ? InnermostRun() : nullptr;
    if (!run || !run->running) return false;
    // No idle handlers can be registered, so an until-idle run ends at the first empty pass.
    if (run->untilIdle && !dispatched) return false;
    if (run->hasTimeLimit && PGetMonotonicMs() >= run->startMs + run->durationMs) return false;
    if (run->maxDispatchCount != 0 && run->dispatchedCount >= run->maxDispatchCount) return false;
    return true;
}

bool PRunLoop::DispatchOne(bool isDefault, bool isCommon, const PWideString& mode, uint32_t sourceFlags) {
    if (((sourceFlags & PRunLoopSourcePostedTasks) && RunPostedTask(isDefault, isCommon, mode)) ||
        ((sourceFlags & PRunLoopSourceTimers) && RunTimer(isDefault, isCommon, mode))) {
        CountDispatch();
        return true;
    }
    return false;
}

void PRunLoop::CountDispatch() {
    PLockGuard hold(lock_);
    RunRecord* run = hold.IsAcquired() ? InnermostRun() : nullptr;
    if (run) ++run->dispatchedCount;
}

bool PRunLoop::ModeMatches(bool isDefault, bool isCommon, const PWideString& runMode,
                           const PWideString& itemMode) const {
    return isDefault || (isCommon && commonModes_.Contains(itemMode)) ||
           itemMode.CompareNoCase(runMode.GetBuffer()) == 0;
}

bool PRunLoop::RunPostedTask(bool isDefault, bool isCommon, const PWideString& mode) {
    PLock* lock = lock_.GetLock();
    if (PLockAcquire(lock) != 0) return false;
    const uint64_t now = PGetMonotonicMs();
    Invocation* previous = nullptr;
    Invocation* invocation = queueHead_;
    while (invocation &&
           !(invocation->dueMs <= now && ModeMatches(isDefault, isCommon, mode, invocation->mode))) {
        previous = invocation;
        invocation = invocation->next;
    }
    if (!invocation) {
        PLockRelease(lock);
        return false;
    }
    // Off the queue and onto the executing stack in one hold: the task never looks idle between.
    if (previous)
        previous->next = invocation->next;
    else
        queueHead_ = invocation->next;
    if (queueTail_ == invocation) queueTail_ = previous;
    --queueCount_;
    invocation->next = nullptr;
    executing_.Append(invocation->name);
    PLockRelease(lock);

    try {
        invocation->callback(this, invocation->context, &invocation->arguments, &invocation->results);
    } catch (...) {
        ReportHandlerException(u"task", invocation->name);
    }
    // Popped only now, so every post the handler made is already queued.
    PopExecutingName();
    FreeInvocation(invocation);
    return true;
}

bool PRunLoop::RunTimer(bool isDefault, bool isCommon, const PWideString& mode) {
    PLock* lock = lock_.GetLock();
    if (PLockAcquire(lock) != 0) return false;
    if (timers_.IsEmpty()) {
        PLockRelease(lock);
        return false;
    }
    const uint64_t now = PGetMonotonicMs();
    if (timerCursor_ >= timers_.GetCount()) timerCursor_ = 0;
    // From the cursor to the end, no wrap: timers before the cursor get the next call.
    for (; timerCursor_ < timers_.GetCount(); ++timerCursor_) {
        Entry* timer = static_cast<Entry*>(*timers_.ElementAt(timerCursor_));
        const uint64_t interval = timer->intervalMs;
        // More than one interval ahead means the clock went back: bring it to its next phase
        // point within one interval from now, or it would stay silent until the clock caught up.
        if (timer->repeats && timer->nextFireMs > now && timer->nextFireMs - now > interval)
            timer->nextFireMs -= (timer->nextFireMs - now) / interval * interval;
        if (now < timer->nextFireMs || !ModeMatches(isDefault, isCommon, mode, timer->mode)) continue;

        // Keep the phase: fire at the next point of the timer's grid after now.
        if (timer->repeats)
            timer->nextFireMs = now - now % interval + interval + timer->nextFireMs % interval;
        const PWideString name = timer->name;
        const PRunLoopTimerCallback callback = timer->timerCallback;
        void* const context = timer->context;
        const bool repeats = timer->repeats;
        // To the end of the list; the cursor now names the next timer.
        timers_.RemoveAt(timerCursor_);
        timers_.Append(timer);
        if (!repeats) UnregisterLocked(name.GetBuffer());
        executing_.Append(name);
        PLockRelease(lock);

        try {
            callback(this, context);
        } catch (...) {
            ReportHandlerException(u"timer", name);
        }
        PopExecutingName();
        return true;
    }
    PLockRelease(lock);
    return false;
}

void PRunLoop::PopExecutingName() {
    PLockGuard hold(lock_);
    if (!executing_.IsEmpty()) executing_.RemoveLast();
}

// ---- Waiting -----------------------------------------------------------------------------------

void PRunLoop::WaitForWork(uint64_t wakeSerialSeen, bool untilDue) {
    if (PIsClockHooked()) {
        // Virtual time: a condition wait would pass in real time; a sleep moves the clock on.
        if (wakeSerial_.load(std::memory_order_acquire) == wakeSerialSeen) PSleep(waitTimeout_);
        return;
    }
    // Worked out before the wake lock is taken (lock order). A post meanwhile advances the serial,
    // so the wait below is skipped rather than missing it.
    const uint32_t waitMs = untilDue ? IdleWaitMs() : waitTimeout_;
    PLockGuard hold(wakeLock_);
    if (!hold.IsAcquired()) return;
    // Checked under the wake lock, which Wake takes to broadcast: a post either shows here or
    // finds this thread already waiting.
    if (wakeSerial_.load(std::memory_order_acquire) != wakeSerialSeen) return;
    PConditionWait(wakeCondition_, waitMs);
}

// Until the earliest queued task or timer is due or the innermost run's time is up, within
// [waitTimeout_, IdleWaitCapMs]. An idle loop so wakes a few times a second, not a thousand.
uint32_t PRunLoop::IdleWaitMs() {
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return waitTimeout_;
    const uint64_t now = PGetMonotonicMs();
    uint64_t until = now + IdleWaitCapMs;
    for (const Invocation* invocation = queueHead_; invocation; invocation = invocation->next)
        if (invocation->dueMs < until) until = invocation->dueMs;
    for (uint32_t i = 0; i < timers_.GetCount(); ++i) {
        const Entry* timer = static_cast<const Entry*>(*timers_.ElementAt(i));
        if (timer->nextFireMs < until) until = timer->nextFireMs;
    }
    const RunRecord* run = InnermostRun();
    if (run && run->hasTimeLimit && run->startMs + run->durationMs < until)
        until = run->startMs + run->durationMs;
    const uint64_t wait = until > now ? until - now : 0;
    return wait > waitTimeout_ ? static_cast<uint32_t>(wait) : waitTimeout_;
}

void PRunLoop::Wake() {
    wakeSerial_.fetch_add(1, std::memory_order_acq_rel);
    PLockGuard hold(wakeLock_);
    PConditionBroadcast(wakeCondition_);
    if (wakeHook_) wakeHook_(wakeHookContext_);
}

void PRunLoop::SetWakeHook(WakeHook hook, void* context) {
    PLockGuard hold(wakeLock_);
    wakeHook_ = hook;
    wakeHookContext_ = context;
}

// ---- Queries -----------------------------------------------------------------------------------

bool PRunLoop::HasPendingWork(uint32_t pendingFlags) {
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return false;
    if ((pendingFlags & PRunLoopPendingQueued) && queueCount_ != 0) return true;
    if (pendingFlags & PRunLoopPendingExecuting) {
        for (uint32_t i = 0; i < executing_.GetCount(); ++i) {
            const Entry* entry = static_cast<const Entry*>(entries_.Lookup(*executing_.GetAt(i)));
            if (entry && entry->kind == PRunLoopEntryKindTask) return true;
        }
    }
    return false;
}

bool PRunLoop::HasDueWork() {
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return false;
    const uint64_t now = PGetMonotonicMs();
    for (const Invocation* invocation = queueHead_; invocation; invocation = invocation->next)
        if (invocation->dueMs <= now) return true;
    return false;
}

bool PRunLoop::IsTaskPending(const PWChar* name, uint32_t pendingFlags) {
    name = OrEmpty(name);
    PLockGuard hold(lock_);
    if (!hold.IsAcquired()) return false;
    if (pendingFlags & PRunLoopPendingQueued) {
        for (const Invocation* invocation = queueHead_; invocation; invocation = invocation->next)
            if (invocation->name.CompareNoCase(name) == 0) return true;
    }
    if (pendingFlags & PRunLoopPendingExecuting) {
        for (uint32_t i = 0; i < executing_.GetCount(); ++i) {
            const PWideString& running = *executing_.GetAt(i);
            if (running.CompareNoCase(name) != 0) continue;
            const Entry* entry = static_cast<const Entry*>(entries_.Lookup(running));
            if (entry && entry->kind == PRunLoopEntryKindTask) return true;
        }
    }
    return false;
}

// ---- Clearing and per-thread loops ------------------------------------------------------------------

void PRunLoop::Clear() {
    PLockGuard hold(lock_);
    PHashTableCursor cursor;
    PWideString name;
    while (entries_.GetFirst(cursor, nullptr, &name))
        UnregisterLocked(name.GetBuffer());
    while (queueHead_) {
        Invocation* invocation = queueHead_;
        queueHead_ = invocation->next;
        FreeInvocation(invocation);
    }
    queueTail_ = nullptr;
    queueCount_ = 0;
    knownModes_.Clear();
}

bool PRunLoopDelete(PRunLoop* loop) {
    if (loop) {
        loop->Clear();
        delete loop;
    }
    return true;
}

// Never destroyed: destroying it at exit would delete the loops of threads that still run (a
// worker whose stop timed out), under their feet. A loop nobody released lives until the process
// ends.
PRunLoopManager& PRunLoopManager::Instance() {
    static PRunLoopManager* const instance = new PRunLoopManager;
    return *instance;
}

PRunLoopManager::~PRunLoopManager() {
    DestroyAll();
}

void* PRunLoopManager::CreateThreadValue() {
    return new (std::nothrow) PRunLoop;
}

void PRunLoopManager::DestroyThreadValue(void* value) {
    PRunLoopDelete(static_cast<PRunLoop*>(value));
}

PRunLoop* PRunLoopGetCurrent(bool /*flag*/) {
    return static_cast<PRunLoop*>(PRunLoopManager::Instance().Get());
}

bool PRunLoopReleaseCurrent() {
    return PRunLoopManager::Instance().Release();
}
