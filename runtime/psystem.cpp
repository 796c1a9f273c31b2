// Linux layer for locks, conditions, semaphores, clocks and the small platform helpers.
#include "runtime/psystem.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// ---- Locks -------------------------------------------------------------------------------------

struct PLock {
    pthread_mutex_t mutex; // recursive
    // Thread id of the holder, 0 when free; any thread reads it to test ownership, but it is
    // written only while the mutex is held.
    std::atomic<uint32_t> owner{0};
    uint32_t recursion = 0; // touched only by the owner
    int flags = 0;
};

uint32_t PGetCurrentThreadId() {
    // Cached per thread so the system call runs once per thread; a kernel thread id is never 0, so
    // 0 can mean "not fetched yet".
    static thread_local uint32_t id = 0;
    if (id == 0) id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

PLock* PLockCreate(int flags) {
    // Allocation failure and mutex setup failure both come back as null, never as an exception.
    PLock* lock = new (std::nothrow) PLock;
    if (!lock) return nullptr;
    lock->flags = flags;
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutex_init(&lock->mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void PLockFree(PLock* lock) {
    if (!lock) return;
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

PErrorCode PLockAcquire(PLock* lock) {
    if (!lock) return 5;
    if (pthread_mutex_lock(&lock->mutex) != 0) return 5;
    // Only the first level records the owner; nested acquires by the holder just raise the count.
    if (lock->recursion++ == 0) lock->owner.store(PGetCurrentThreadId(), std::memory_order_relaxed);
    return 0;
}

PErrorCode PLockRelease(PLock* lock) {
    // A release by a thread that does not hold the lock is ignored rather than corrupting it.
    if (!PLockIsOwnedByCurrentThread(lock)) return 0;
    // The owner is cleared before the final unlock, because once the mutex is free another thread
    // may take it and store its own id.
    if (--lock->recursion == 0) lock->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&lock->mutex);
    return 0;
}

uint32_t PLockReleaseAll(PLock* lock) {
    if (!PLockIsOwnedByCurrentThread(lock)) return 0;
    // Example: a thread that acquired three times gets 3 and unlocks three times; a non-owner gets
    // 0, so a later PLockReacquire does nothing.
    const uint32_t levels = lock->recursion;
    lock->recursion = 0;
    lock->owner.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < levels; ++i)
        pthread_mutex_unlock(&lock->mutex);
    return levels;
}

void PLockReacquire(PLock* lock, uint32_t levels) {
    // Restores the depth returned by PLockReleaseAll; the results of PLockAcquire are not checked.
    for (uint32_t i = 0; i < levels; ++i)
        PLockAcquire(lock);
}

bool PLockIsOwnedByCurrentThread(PLock* lock) {
    return lock && lock->owner.load(std::memory_order_relaxed) == PGetCurrentThreadId();
}

PLockOwner::PLockOwner() : lock_(PLockCreate(1)) {}

PLockOwner::~PLockOwner() {
    PLockFree(lock_);
}

PLockGuard::PLockGuard(PLockOwner& owner) : acquired_(false), owner_(&owner) {
    // acquired_ makes the destructor release only a lock that was really taken.
    acquired_ = PLockAcquire(owner_->GetLock()) == 0;
}

PLockGuard::PLockGuard(PLockOwner* owner) : acquired_(false), owner_(owner) {
    // A null owner gives a guard that holds nothing.
    acquired_ = owner_ && PLockAcquire(owner_->GetLock()) == 0;
}

PLockGuard::~PLockGuard() {
    if (acquired_) PLockRelease(owner_->GetLock());
}

// ---- Conditions ----------------------------------------------------------------------------------
// A broadcast advances the generation and takes every present waiter off the count; a waiter is
// woken when the generation moved past the one it registered under. A later waiter registers under
// the new generation and so is not woken by an earlier broadcast.

struct PCondition {
    std::mutex mutex;
    std::condition_variable changed;
    // Threads registered since the last broadcast that have not timed out.
    uint32_t waiters = 0;
    uint64_t generation = 0;
    PLock* external = nullptr;
};

PCondition* PConditionCreate(PLock* externalLock) {
    // A condition is always tied to an external lock; without one, no condition is created.
    if (!externalLock) return nullptr;
    PCondition* condition = new (std::nothrow) PCondition;
    if (condition) condition->external = externalLock;
    return condition;
}

void PConditionFree(PCondition* condition) {
    delete condition;
}

PErrorCode PConditionWait(PCondition* condition, uint32_t timeoutMs) {
    if (!condition) return 3;
    // The deadline is fixed on entry, so registering and releasing the external lock count toward
    // the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> hold(condition->mutex);
        ++condition->waiters;
        generation = condition->generation;
    }
    // Registered before the external lock goes, so a broadcast made under it cannot be missed.
    // Every level is given up, or a recursive holder would block the broadcaster forever.
    const uint32_t levels = PLockReleaseAll(condition->external);
    bool woken;
    {
        std::unique_lock<std::mutex> hold(condition->mutex);
        auto broadcastSeen = [&] { return condition->generation != generation; };
        if (timeoutMs == PWaitInfinite) {
            condition->changed.wait(hold, broadcastSeen);
            woken = true;
        } else {
            // On time-out the predicate is checked once more under the lock: a broadcast that came
            // just after the time-out has already taken this waiter off the count.
            woken = condition->changed.wait_until(hold, deadline, broadcastSeen);
        }
        // A timed-out waiter was not removed by any broadcast, so it takes itself off the count; a
        // woken one was removed by PConditionBroadcast.
        if (!woken) --condition->waiters;
    }
    PLockReacquire(condition->external, levels);
    // 0 after a broadcast, 2 after the timeout; a caller that did not hold the external lock had 0
    // levels and retakes nothing.
    return woken ? 0 : 2;
}

PErrorCode PConditionBroadcast(PCondition* condition) {
    if (!condition) return 3;
    std::lock_guard<std::mutex> hold(condition->mutex);
    // With no waiters the generation stays put, so a broadcast nobody waits for has no effect on
    // later waiters.
    if (condition->waiters > 0) {
        ++condition->generation;
        condition->waiters = 0;
        condition->changed.notify_all();
    }
    return 0;
}

uint32_t PConditionGetWaiterCount(PCondition* condition) {
    if (!condition) return 0;
    std::lock_guard<std::mutex> hold(condition->mutex);
    return condition->waiters;
}

// ---- Semaphores ----------------------------------------------------------------------------------

struct PSemaphore {
    std::mutex mutex;
    std::condition_variable available;
    uint32_t count = 0;
    uint32_t maximum = 0;
};

PSemaphore* PSemaphoreCreate(uint32_t initialCount, uint32_t maximumCount) {
    // A maximum of 0 means the largest allowed, 0x7fffffff; a larger maximum, or an initial count
    // above the maximum, gives no semaphore.
    if (maximumCount == 0) maximumCount = 0x7fffffffu;
    if (maximumCount > 0x7fffffffu || initialCount > maximumCount) return nullptr;
    PSemaphore* semaphore = new (std::nothrow) PSemaphore;
    if (!semaphore) return nullptr;
    semaphore->count = initialCount;
    semaphore->maximum = maximumCount;
    return semaphore;
}

void PSemaphoreClose(PSemaphore* semaphore) {
    delete semaphore;
}

PErrorCode PSemaphoreWait(PSemaphore* semaphore, uint32_t timeoutMs) {
    if (!semaphore) return 5;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> hold(semaphore->mutex);
    auto positive = [&] { return semaphore->count > 0; };
    if (timeoutMs == PWaitInfinite)
        semaphore->available.wait(hold, positive);
    else if (!semaphore->available.wait_until(hold, deadline, positive))
        return 3;
    // Reached only with a positive count: the timed wait returns 3 unless the predicate held.
    --semaphore->count;
    return 0;
}

PErrorCode PSemaphoreRelease(PSemaphore* semaphore) {
    if (!semaphore) return 5;
    std::lock_guard<std::mutex> hold(semaphore->mutex);
    // A release at the maximum returns 4 and leaves the count unchanged.
    if (semaphore->count >= semaphore->maximum) return 4;
    ++semaphore->count;
    semaphore->available.notify_one();
    return 0;
}

// ---- Clocks --------------------------------------------------------------------------------------

namespace {

uint64_t ToMs(const timespec& ts) {
    // Nanoseconds are truncated: 2 s and 999,999,999 ns give 2999.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t RealMonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ToMs(ts);
}

void RealSleepMs(uint32_t ms) {
    timespec wanted{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rest{};
    // A signal interruption resumes the sleep with the unslept remainder; any other failure ends
    // it early. Example: 1500 ms is 1 s plus 500,000,000 ns.
    while (nanosleep(&wanted, &rest) != 0 && errno == EINTR)
        wanted = rest;
}

// Every hook ever installed stays allocated (a few bytes each), so a thread that read the current
// one just before a change never follows a freed pointer.
struct HookNode {
    PClockHook hook;
    // Link to the previously installed node; the chain only grows.
    HookNode* older;
};
std::mutex g_hookMutex;
HookNode* g_allHooks = nullptr;
// Null means the real clocks; release stores pair with acquire loads so readers see a node's
// fields fully written.
std::atomic<HookNode*> g_currentHook{nullptr};

} // namespace

uint64_t PGetUtcTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToMs(ts);
}

uint64_t PGetLocalTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    long offsetSeconds = 0;
    // tm_gmtoff is the local offset in seconds, so +3600 adds 3,600,000 ms; if localtime_r fails
    // the offset stays 0 and UTC is returned.
    if (localtime_r(&ts.tv_sec, &local)) offsetSeconds = local.tm_gmtoff;
    return static_cast<uint64_t>(static_cast<int64_t>(ToMs(ts)) + static_cast<int64_t>(offsetSeconds) * 1000);
}

uint64_t PGetMonotonicMs() {
    const HookNode* node = g_currentHook.load(std::memory_order_acquire);
    // A hook without nowMs falls back to the real clock; PSleep does the same for sleepMs.
    if (node && node->hook.nowMs) return node->hook.nowMs(node->hook.context);
    return RealMonotonicMs();
}

void PSleep(uint32_t ms) {
    const HookNode* node = g_currentHook.load(std::memory_order_acquire);
    if (node && node->hook.sleepMs) {
        node->hook.sleepMs(node->hook.context, ms);
        return;
    }
    RealSleepMs(ms);
}

void PSetClockHook(const PClockHook* hook) {
    std::lock_guard<std::mutex> hold(g_hookMutex);
    // A null hook only unsets the current one; its node stays allocated.
    if (!hook) {
        g_currentHook.store(nullptr, std::memory_order_release);
        return;
    }
    // The hook is copied into the node, so the caller's struct may be a temporary, as in
    // PVirtualClock::Install.
    HookNode* node = new HookNode{*hook, g_allHooks};
    g_allHooks = node;
    g_currentHook.store(node, std::memory_order_release);
}

bool PIsClockHooked() {
    return g_currentHook.load(std::memory_order_acquire) != nullptr;
}

// ---- Virtual clock -------------------------------------------------------------------------------

struct PVirtualClock::State {
    std::atomic<uint64_t> now{0};
};

PVirtualClock::PVirtualClock(uint64_t startMs) : state_(new State), installed_(false) {
    state_->now.store(startMs);
}

PVirtualClock::~PVirtualClock() {
    Uninstall();
    delete state_;
}

void PVirtualClock::Install() {
    // Each Install adds a new node; state_ as context is what Uninstall compares to find this
    // clock.
    PClockHook hook{&PVirtualClock::NowThunk, &PVirtualClock::SleepThunk, state_};
    PSetClockHook(&hook);
    installed_ = true;
}

void PVirtualClock::Uninstall() {
    if (!installed_) return;
    installed_ = false;
    std::lock_guard<std::mutex> hold(g_hookMutex);
    // Only when this clock is still the current one: a later hook stays in place.
    const HookNode* node = g_currentHook.load(std::memory_order_acquire);
    if (node && node->hook.context == state_) g_currentHook.store(nullptr, std::memory_order_release);
}

uint64_t PVirtualClock::Now() const {
    return state_->now.load();
}

void PVirtualClock::Advance(uint64_t ms) {
    state_->now.fetch_add(ms);
}

void PVirtualClock::Set(uint64_t ms) {
    state_->now.store(ms);
}

uint64_t PVirtualClock::NowThunk(void* context) {
    return static_cast<State*>(context)->now.load();
}

void PVirtualClock::SleepThunk(void* context, uint32_t ms) {
    // Sleeping advances virtual time at once instead of waiting; the yield lets other threads run
    // between such sleeps.
    static_cast<State*>(context)->now.fetch_add(ms);
    std::this_thread::yield();
}

// ---- Stopwatch -----------------------------------------------------------------------------------

void PStopwatch::Start() {
    running_ = true;
    start_ = PGetMonotonicMs();
    elapsed_ = 0;
}

void PStopwatch::Restart() {
    if (running_) {
        Start();
        return;
    }
    // A stopped stopwatch is only zeroed and stays stopped.
    start_ = 0;
    elapsed_ = 0;
}

void PStopwatch::Update() {
    // The difference is cut to 32 bits, so elapsed time wraps after 2^32 ms, about 49.7 days;
    // while stopped, elapsed_ keeps its last value.
    if (running_) elapsed_ = static_cast<uint32_t>(PGetMonotonicMs() - start_);
}

uint32_t PStopwatch::GetElapsedMs() {
    Update();
    return elapsed_;
}

uint32_t PStopwatch::GetRemainingMs(uint32_t timeoutMs) {
    const uint32_t elapsed = GetElapsedMs();
    // Example: timeout 1000 with 250 elapsed gives 750; with 1200 elapsed it gives 0 rather than a
    // wrapped value.
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

// ---- Helpers -------------------------------------------------------------------------------------

bool PInt64WithinTolerance(int64_t a, int64_t b, int32_t tolerance) {
    // Negative doubles count down from the sign bit, so that -0.0 meets +0.0 and the distance is
    // the number of representable steps between the two values.
    const uint64_t signBit = 0x8000000000000000ull;
    uint64_t ua = static_cast<uint64_t>(a);
    uint64_t ub = static_cast<uint64_t>(b);
    // Example: -0.0 has bits 0x8000000000000000 and maps to 0 like +0.0; bits 0x8000000000000001
    // map to all ones, which is -1, two steps from the smallest positive value.
    if (a < 0) ua = signBit - ua;
    if (b < 0) ub = signBit - ub;
    const uint64_t diff = ua - ub;
    int64_t d;
    // The one difference whose negation would overflow is clamped to INT64_MAX; otherwise d is the
    // absolute difference, so a negative tolerance never matches.
    if (diff == signBit)
        d = INT64_MAX;
    else if (diff & signBit)
        d = static_cast<int64_t>(~diff + 1);
    else
        d = static_cast<int64_t>(diff);
    return d <= static_cast<int64_t>(tolerance);
}

PWideString PGetPathSeparator() {
    return PWideString(u"/");
}

PWideString PGetTempDirectory(bool withTrailingSeparator) {
    const char* env = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    PWideString path = (env && *env) ? PUtf8ToWideString(env) : PWideString(u"/tmp");
    // Example: "/var/tmp//" becomes "/var/tmp"; "/" becomes empty and gets "/" back only when a
    // trailing separator is requested.
    while (path.EndsWith(u'/'))
        path.Truncate(path.GetLength() - 1);
    if (withTrailingSeparator) path.Append(u'/');
    return path;
}

bool PFileExists(const PWideString& path) {
    PNarrowString utf8;
    PWideToUtf8(path.GetBuffer(), utf8);
    struct stat info;
    // errno is read right after stat fails, before any other call can change it.
    if (stat(utf8.GetBuffer(), &info) == 0) return true;
    // Only a sure absence counts as absent; a path that cannot be examined may still exist.
    return errno != ENOENT && errno != ENOTDIR;
}

bool PCreateEmptyFile(const PWideString& path) {
    PNarrowString utf8;
    PWideToUtf8(path.GetBuffer(), utf8);
    if (utf8.IsEmpty()) return false;
    // O_TRUNC empties an existing file, O_CLOEXEC keeps the descriptor from programs started by
    // exec, and the process umask narrows the mode 0666.
    const int fd = open(utf8.GetBuffer(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool PIsWow64() {
    // Always false on this Linux layer.
    return false;
}
