// Locks, conditions, semaphores, clocks, sleep, stopwatch and small platform helpers.
#pragma once

#include <cstdint>

#include "runtime/pstring.h"

typedef int PErrorCode;

// ---- Locks -------------------------------------------------------------------------------------
// Recursive lock: any thread may take it, the owner may take it again.
struct PLock;

PLock* PLockCreate(int flags);
void PLockFree(PLock* lock);
PErrorCode PLockAcquire(PLock* lock); // 0 acquired, 5 the wait failed
PErrorCode PLockRelease(PLock* lock); // always 0; a thread that does not hold the lock changes nothing
// Gives up every level the calling thread holds and returns how many there were (0 when it does
// not own the lock); PLockReacquire takes that many levels again. For code that must not hold a
// lock across a call-out.
uint32_t PLockReleaseAll(PLock* lock);
void PLockReacquire(PLock* lock, uint32_t levels);
bool PLockIsOwnedByCurrentThread(PLock* lock);

// The calling thread's id, as the locks record their owner.
uint32_t PGetCurrentThreadId();

class PLockOwner {
public:
    PLockOwner();
    ~PLockOwner();
    PLockOwner(const PLockOwner&) = delete;
    PLockOwner& operator=(const PLockOwner&) = delete;
    PLock* GetLock() const { return lock_; }
    PErrorCode Acquire() { return PLockAcquire(lock_); }
    PErrorCode Release() { return PLockRelease(lock_); }

private:
    PLock* lock_;
};

class PLockGuard {
public:
    explicit PLockGuard(PLockOwner& owner);
    explicit PLockGuard(PLockOwner* owner);
    ~PLockGuard();
    PLockGuard(const PLockGuard&) = delete;
    PLockGuard& operator=(const PLockGuard&) = delete;
    bool IsAcquired() const { return acquired_; }

private:
    bool acquired_;
    PLockOwner* owner_;
};

// ---- Conditions and semaphores -----------------------------------------------------------------
// A wait time-out that never ends.
const uint32_t PWaitInfinite = 0xFFFFFFFFu;

struct PCondition;
PCondition* PConditionCreate(PLock* externalLock);
void PConditionFree(PCondition* condition);
PErrorCode PConditionWait(PCondition* condition, uint32_t timeoutMs); // 0 woken, 2 time-out, 3 failure
PErrorCode PConditionBroadcast(PCondition* condition);                // 0 or 3
// Threads inside PConditionWait that the next broadcast would wake (for tests and diagnostics).
uint32_t PConditionGetWaiterCount(PCondition* condition);

struct PSemaphore;
PSemaphore* PSemaphoreCreate(uint32_t initialCount, uint32_t maximumCount); // maximum 0: 0x7fffffff
void PSemaphoreClose(PSemaphore* semaphore);
PErrorCode PSemaphoreWait(PSemaphore* semaphore, uint32_t timeoutMs); // 0, 3 time-out, 5 failure
PErrorCode PSemaphoreRelease(PSemaphore* semaphore);                  // 0, 4 above maximum, 5 failure

// ---- Clocks --------------------------------------------------------------------------------------
// Wall clock, for log time stamps only.
uint64_t PGetLocalTimeMs(); // ms since 1970-01-01 in local time
uint64_t PGetUtcTimeMs();   // ms since 1970-01-01 UTC

// Monotonic clock and sleep, through one replaceable hook so tests can run time-outs in virtual
// time. Every time-out, stopwatch, run-loop duration and timer reads PGetMonotonicMs.
struct PClockHook {
    uint64_t (*nowMs)(void* context);
    void (*sleepMs)(void* context, uint32_t ms);
    void* context;
};
uint64_t PGetMonotonicMs();
void PSleep(uint32_t ms);
// Installs a hook (null restores the real clock). Install before the threads that read it start.
void PSetClockHook(const PClockHook* hook);
bool PIsClockHooked();

// A virtual clock for tests: time stands still until someone sleeps or advances it. A sleep advances
// the time by its duration and yields the processor.
class PVirtualClock {
public:
    explicit PVirtualClock(uint64_t startMs = 1000000);
    ~PVirtualClock(); // uninstalls itself when installed
    PVirtualClock(const PVirtualClock&) = delete;
    PVirtualClock& operator=(const PVirtualClock&) = delete;
    void Install();
    void Uninstall();
    uint64_t Now() const;
    void Advance(uint64_t ms);
    void Set(uint64_t ms);

private:
    static uint64_t NowThunk(void* context);
    static void SleepThunk(void* context, uint32_t ms);
    struct State;
    State* state_;
    bool installed_;
};

class PStopwatch {
public:
    PStopwatch() : running_(false), start_(0), elapsed_(0) {}
    void Start();
    void Restart();
    void Update();
    uint32_t GetElapsedMs();
    uint32_t GetRemainingMs(uint32_t timeoutMs);
    bool IsRunning() const { return running_; }

private:
    bool running_;
    uint64_t start_;
    uint32_t elapsed_;
};

// ---- Helpers -------------------------------------------------------------------------------------
// True when two doubles, given as their 64-bit patterns, are at most `tolerance` representable steps apart.
bool PInt64WithinTolerance(int64_t a, int64_t b, int32_t tolerance);
PWideString PGetPathSeparator();
PWideString PGetTempDirectory(bool withTrailingSeparator);
bool PFileExists(const PWideString& path);
bool PCreateEmptyFile(const PWideString& path);
bool PIsWow64();
