// Run loops: every working thread owns one. Other threads hand it work by posting named tasks with
// a copied argument list; the handlers run later on the owning thread. A loop also runs named
// timers.
//
// Typical use:
//   owning thread, at its start:   PRunLoop* loop = PRunLoopGetCurrent(false);
//                                  loop->RegisterTask(u"Name", PRunLoopModeNormal, Handler, ctx);
//   any thread:                    loop->PostTask(u"Name", arguments);   // arguments copied
//   worker thread:                 loop->Run(PRunLoopModeDefault, PRunLoopSourceAll);
//   GUI thread, each idle event:   loop->RunUntilIdle(1, true, PRunLoopModeDefault, PRunLoopSourceAll);
//   waiting for another loop:      while (other->IsTaskPending(u"Name", PRunLoopPendingAll))
//                                      own->RunFor(10, PRunLoopModeDefault, PRunLoopSourceAll);
//   stopping a worker:             worker->Stop();   // from any thread
//   owning thread, as it ends:     PRunLoopReleaseCurrent();
//
// Times (due times, timer fire times, run durations) are milliseconds on PGetMonotonicMs, so a
// virtual clock (runtime/psystem.h) drives timers and run durations in tests. While a clock hook is
// installed an idle wait is a PSleep of the wait time-out (virtual time moves on by it).
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/pcontainers.h"
#include "runtime/pstring.h"
#include "runtime/psystem.h"
#include "runtime/pthreaddata.h"

// Built-in modes. A run in Default serves every entry, a run in Common the entries of the common
// modes (Normal at first), a run in any other mode only that mode's entries. Registering under an
// empty, Default or Common mode registers under Normal.
inline constexpr PWChar PRunLoopModeDefault[] = u"PRunLoopModeDefault";
inline constexpr PWChar PRunLoopModeNormal[] = u"PRunLoopModeNormal";
inline constexpr PWChar PRunLoopModeCommon[] = u"PRunLoopModeCommon";

enum PRunLoopEntryKind : int32_t {
    PRunLoopEntryKindTask = 1,
    PRunLoopEntryKindTimer = 2,
};

// Which sources a run serves.
enum PRunLoopSourceFlags : uint32_t {
    PRunLoopSourcePostedTasks = 1,
    PRunLoopSourceTimers = 2,
    // Idle handlers: accepted for completeness; nothing can register one, so it serves nothing.
    PRunLoopSourceIdleHandlers = 4,
    PRunLoopSourceAll = 7,
};

// What counts as pending for HasPendingWork and IsTaskPending.
enum PRunLoopPendingFlags : uint32_t {
    PRunLoopPendingQueued = 1,    // an invocation waits in the posted queue (due or not)
    PRunLoopPendingExecuting = 2, // a task handler is running (also while it runs a nested loop)
    PRunLoopPendingAll = 3,
};

class PRunLoop;

// A task handler: the arguments are the loop's own deep copy of the poster's; results are an empty
// array that the handler may fill and nobody reads. Both are freed after the handler returns.
typedef void (*PRunLoopTaskCallback)(PRunLoop* loop, void* context, PVariantArray* arguments,
                                     PVariantArray* results);
typedef void (*PRunLoopTimerCallback)(PRunLoop* loop, void* context);

// Any thread may register, unregister, post, query and Stop; only the owning thread runs the loop.
// Handlers run with no lock of the loop held, so they may post, register and query freely, also on
// their own loop, and may start nested runs of it. An exception out of a handler is caught at
// dispatch and reported on stderr; the task stops counting as pending and the run goes on. Names and modes
// are NUL-terminated UTF-16 texts (null counts as empty). Registration and posting look names up
// case-sensitively; the pending queries compare names ignoring case.
class PRunLoop {
public:
    PRunLoop();
    ~PRunLoop(); // clears the loop; queued tasks are freed unrun
    PRunLoop(const PRunLoop&) = delete;
    PRunLoop& operator=(const PRunLoop&) = delete;

    // ---- Registration ----
    // False for an empty name or one already registered (the first registration stays).
    bool RegisterTask(const PWChar* name, const PWChar* mode, PRunLoopTaskCallback callback, void* context);
    // firstFireMs on PGetMonotonicMs; 0 is due at once. intervalMs 0 makes a one-shot timer, which
    // is unregistered as it fires. A repeating timer keeps its phase: after firing at `now` it is
    // next due at now - now % interval + interval + firstFire % interval.
    bool RegisterTimer(const PWChar* name, const PWChar* mode, uint64_t firstFireMs, uint32_t intervalMs,
                       PRunLoopTimerCallback callback, void* context);
    // False when the name is not registered. The task's queued posts are dropped unrun, so its
    // context may be freed once this returns (a handler already running still has it). A custom
    // mode left without entries is forgotten, and a run in it ends.
    bool Unregister(const PWChar* name);
    bool IsRegistered(const PWChar* name);

    // ---- Posting ----
    // False (nothing copied) unless the name is a registered task. The arguments are deep-copied;
    // the caller keeps and frees its array.
    bool PostTask(const PWChar* name);
    bool PostTask(const PWChar* name, const PVariantArray& arguments);
    // dueMs on PGetMonotonicMs; 0 is due at once. A task not yet due does not hold back later ones.
    bool PostTaskAt(const PWChar* name, const PVariantArray& arguments, uint64_t dueMs);

    // ---- Running (owning thread only) ----
    // Each pass runs at most one handler: a due posted task (posting order), else a due timer.
    // Between passes that found nothing the loop waits for a post: on the real clock until the next
    // queued task or timer is due or the run's time is up (at most IdleWaitCapMs, at least
    // GetWaitTimeout() ms); under a clock hook for GetWaitTimeout() ms of virtual time.
    // A run in a mode that is not known (built in, or used by some entry) returns at once.
    // Until Stop.
    void Run(const PWChar* mode, uint32_t sourceFlags);
    // Until the first pass that finds nothing due; then, when waitAfter, one wait for new work.
    // maxIdleRuns bounds idle-handler passes, of which there are none here.
    void RunUntilIdle(uint32_t maxIdleRuns, bool waitAfter, const PWChar* mode, uint32_t sourceFlags);
    // Until durationMs have passed (tested after each pass, so at least one pass runs) or Stop.
    void RunFor(int64_t durationMs, const PWChar* mode, uint32_t sourceFlags);
    // RunFor that also ends after maxDispatchCount handlers (0: no count limit).
    void RunLimited(int64_t durationMs, uint32_t maxDispatchCount, const PWChar* mode, uint32_t sourceFlags);
    // Any thread: ends the innermost run at its next continue test (after the handler running now,
    // or after the current wait); an outer run goes on. Does nothing when no run is active.
    void Stop();

    // ---- Queries (any thread) ----
    // A posted task counts as pending from the moment PostTaskAt returns until its handler has
    // returned; a handler's own posts are queued before it stops counting.
    bool HasPendingWork(uint32_t pendingFlags);
    bool IsTaskPending(const PWChar* name, uint32_t pendingFlags);
    // A queued task is due now (in any mode): a run of this loop would handle it at once.
    bool HasDueWork();
    // The innermost run's mode; empty when no run is active.
    PWideString GetCurrentMode();
    bool IsKnownMode(const PWChar* mode);
    bool IsCommonMode(const PWChar* mode);
    void AddCommonMode(const PWChar* mode);
    uint32_t GetWaitTimeout() const { return waitTimeout_; }
    // The longest idle wait between passes on the real clock: posts, Stop and timer registrations
    // wake the loop at once, so this only bounds how late anything else that ends a run is noticed.
    enum : uint32_t { IdleWaitCapMs = 100 };

    // A hook called on every wake-up (post, Stop, timer registration), from the posting thread,
    // with the wake lock held: it must not block or call back into this loop. A GUI thread that
    // sleeps in its toolkit's event loop rather than in this loop's wait uses it to wake the
    // toolkit. Null removes it; a hook set or removed here is seen by the next wake-up.
    typedef void (*WakeHook)(void* context);
    void SetWakeHook(WakeHook hook, void* context);

    // Unregisters every entry, frees every queued invocation unrun and forgets all modes.
    void Clear();

private:
    struct Entry;
    struct Invocation;
    struct RunRecord;

    void StartRun(RunRecord* run, const PWChar* mode, uint32_t sourceFlags, bool waitAfter);
    uint64_t Loop(uint32_t sourceFlags);
    void PushRun(RunRecord* run);
    void PopRun();
    RunRecord* InnermostRun() const;
    bool ShouldContinue(bool dispatched);
    bool DispatchOne(bool isDefault, bool isCommon, const PWideString& mode, uint32_t sourceFlags);
    bool RunPostedTask(bool isDefault, bool isCommon, const PWideString& mode);
    bool RunTimer(bool isDefault, bool isCommon, const PWideString& mode);
    bool ModeMatches(bool isDefault, bool isCommon, const PWideString& runMode,
                     const PWideString& itemMode) const;
    void CountDispatch();
    // untilDue: wait until something is due (between passes); otherwise GetWaitTimeout() ms.
    void WaitForWork(uint64_t wakeSerialSeen, bool untilDue);
    uint32_t IdleWaitMs();
    void Wake();
    bool AddEntry(Entry* entry);
    bool UnregisterLocked(const PWChar* name);
    void DropQueuedPosts(const PWideString& name);
    void AddKnownMode(const PWChar* mode);
    void RemoveModeIfUnused(const PWideString& mode);
    void PopExecutingName();
    static void FreeInvocation(Invocation* invocation);

    PLockOwner lock_; // recursive; guards everything below except the wake members
    const uint32_t waitTimeout_;
    PArray<void*> runs_; // RunRecord*, innermost last
    PHashTable knownModes_;
    PHashTable commonModes_;
    PHashTable entries_; // name -> owned Entry*
    // Posted queue in posting order, linked through the invocations (O(1) append and removal).
    Invocation* queueHead_;
    Invocation* queueTail_;
    uint32_t queueCount_;
    PArray<void*> timers_; // Entry* of the timers, owned through entries_
    uint32_t timerCursor_;
    PStringArray executing_; // names of running handlers, innermost last

    // Wake-up: every post (and Stop, and a timer registration) advances the serial and broadcasts
    // under the wake lock; a waiting loop checks the serial under the same lock before it waits,
    // so a post that lands between a pass and the wait is never missed. Lock order: loop lock,
    // then wake lock, then the condition's own lock.
    PLockOwner wakeLock_;
    PCondition* wakeCondition_;
    std::atomic<uint64_t> wakeSerial_;
    WakeHook wakeHook_; // guarded by the wake lock
    void* wakeHookContext_;
};

// The calling thread's loop, created on its first call. The flag has no effect.
PRunLoop* PRunLoopGetCurrent(bool flag);
// Destroys the calling thread's loop (queued tasks freed unrun); false when it had none. Every
// thread that took a loop calls this before it ends, outside any run of that loop, and after no
// other thread will touch the loop again.
bool PRunLoopReleaseCurrent();
// Clears and frees a loop; always true.
bool PRunLoopDelete(PRunLoop* loop);

// The per-thread data whose value is the thread's PRunLoop. One instance, made on first use and
// never destroyed: a loop lives until its thread releases it, and at exit the loops of threads
// that still run are left alone.
class PRunLoopManager : public PThreadData {
public:
    ~PRunLoopManager() override;
    static PRunLoopManager& Instance();

protected:
    void* CreateThreadValue() override;
    void DestroyThreadValue(void* value) override;

private:
    PRunLoopManager() {}
};
