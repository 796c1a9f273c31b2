/*
 * Exercises the runtime's threading, timing and file-system primitives: recursive locks and their
 * guard, condition variables bound to an external lock, counting semaphores, the monotonic clock
 * with its replaceable hook and virtual clock, the wall clock, a step distance between doubles,
 * and the temp-directory and file helpers. Threads coordinate through std::atomic flags and
 * counters. Every blocking check is bounded by WaitUntil, so a hang shows up as a failed
 * expectation. Short real sleeps give another thread a window to misbehave before a negative
 * expectation is checked. Virtual-clock tests install a hook that PGetMonotonicMs and PSleep
 * consult, and remove it so later tests run on the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "runtime/psystem.h"
#include "tests/common/scoped_env.h"

using orvane::test::ScopedEnv;

namespace {

// Polls a condition in real time; every test wait is bounded by it.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 5000) {
    // The deadline uses std::chrono::steady_clock rather than PGetMonotonicMs, so a virtual clock
    // installed by a test does not stretch or freeze this bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The condition is checked again after every sleep and before the deadline test, so a
    // condition that turns true just as time runs out still counts as success.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Polls every 1 ms, which keeps reaction time small against the 20 to 150 ms windows the
        // tests use.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sleeps through the standard library instead of PSleep, so the time really passes for other
// threads and no installed clock hook is advanced.
void RealSleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Copies the double's bytes into an int64_t with memcpy, which is well-defined where a pointer
// cast would not be. Adjacent doubles such as 1.0 and nextafter(1.0, 2.0) give bit patterns that
// differ by 1.
int64_t Bits(double d) {
    int64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

// Each test gets its own lock from PLockCreate(1), which the destructor frees after the test body
// and any joined threads have finished.
struct LockFixture : ::testing::Test {
    PLock* lock = PLockCreate(1);
    ~LockFixture() override { PLockFree(lock); }
};

} // namespace

// ---- Locks ---------------------------------------------------------------------------------------

TEST_F(LockFixture, RecursiveHoldNeedsEveryReleaseBeforeAnotherThreadGetsIt) {
    ASSERT_NE(lock, nullptr);
    // The same thread acquires three times without blocking, so the lock is recursive and its hold
    // depth is now 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(PLockAcquire(lock), 0);
    EXPECT_TRUE(PLockIsOwnedByCurrentThread(lock));

    // Set only after the other thread's acquire has returned, so it shows when that thread got the
    // lock.
    std::atomic<bool> got{false};
    std::thread other([&] {
        EXPECT_EQ(PLockAcquire(lock), 0);
        got = true;
        EXPECT_EQ(PLockRelease(lock), 0);
    });
    // After one and then two releases the depth is 2 and then 1: the main thread still owns the
    // lock, and the 30 ms pause gives the other thread a chance to wrongly get in.
    for (int i = 0; i < 2; ++i) {
        RealSleepMs(30);
        EXPECT_FALSE(got) << "after " << i << " releases";
        EXPECT_EQ(PLockRelease(lock), 0);
        EXPECT_TRUE(PLockIsOwnedByCurrentThread(lock));
    }
    RealSleepMs(30);
    EXPECT_FALSE(got);
    // This third release brings the depth to zero, the only point at which the waiting thread may
    // acquire.
    EXPECT_EQ(PLockRelease(lock), 0);
    EXPECT_FALSE(PLockIsOwnedByCurrentThread(lock));
    EXPECT_TRUE(WaitUntil([&] { return got.load(); }));
    other.join();
}

TEST_F(LockFixture, EachLastReleaseLetsExactlyOneWaiterIn) {
    // The main thread holds the lock first, so both waiter threads block in PLockAcquire.
    ASSERT_EQ(PLockAcquire(lock), 0);
    std::atomic<int> entered{0};
    std::atomic<int> permits{0};
    // A waiter that gets in keeps the lock until it takes a permit, so the second waiter can enter
    // only after the first one releases.
    auto waiter = [&] {
        EXPECT_EQ(PLockAcquire(lock), 0);
        ++entered;
        // compare_exchange_strong takes one permit atomically, so setting permits to 1 lets
        // exactly one waiter leave.
        WaitUntil([&] {
            int p = permits.load();
            return p > 0 && permits.compare_exchange_strong(p, p - 1);
        });
        PLockRelease(lock);
    };
    std::thread a(waiter), b(waiter);
    RealSleepMs(20);
    EXPECT_EQ(entered, 0);
    PLockRelease(lock);
    // One release by the main thread must admit exactly one of the two blocked waiters.
    EXPECT_TRUE(WaitUntil([&] { return entered == 1; }));
    // The first waiter still holds the lock without a permit, so 30 ms later the second must still
    // be outside.
    RealSleepMs(30);
    EXPECT_EQ(entered, 1);
    // This permit lets the first waiter release, which must hand the lock to the second.
    permits = 1;
    EXPECT_TRUE(WaitUntil([&] { return entered == 2; }));
    // A second permit lets the second waiter release and return, so both joins complete.
    permits = 1;
    a.join();
    b.join();
}

TEST_F(LockFixture, ProtectsSharedStateAcrossThreads) {
    // The guards take the owner both by reference and by pointer. Both forms must acquire, and the
    // nested guard re-enters on the same thread.
    PLockOwner owner;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // Four threads each add 5000 to a plain long while holding both guard levels. The
                // total reaches 4 × 5000 = 20000 only if no two increments overlap.
                PLockGuard outer(owner);
                PLockGuard inner(&owner); // recursive
                // An ASSERT inside the lambda returns from the lambda only, so a failed guard ends
                // that thread's loop early.
                ASSERT_TRUE(outer.IsAcquired() && inner.IsAcquired());
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 20000);
}

// PLockReleaseAll returns the depth it gave up: 0 for a lock the thread does not hold, 3 after
// three acquisitions.
TEST_F(LockFixture, ReleaseAllAndReacquire) {
    EXPECT_EQ(PLockReleaseAll(lock), 0u); // not held
    for (int i = 0; i < 3; ++i)
        PLockAcquire(lock);
    EXPECT_EQ(PLockReleaseAll(lock), 3u);
    EXPECT_FALSE(PLockIsOwnedByCurrentThread(lock));
    // After ReleaseAll the lock is free for another thread, which holds it at depth 1 and so
    // releases exactly 1.
    std::thread([&] {
        EXPECT_EQ(PLockAcquire(lock), 0); // free now
        EXPECT_EQ(PLockReleaseAll(lock), 1u);
    }).join();
    // PLockReacquire restores a depth of 3 in one call, pairing with ReleaseAll for dropping and
    // regaining a recursive hold.
    PLockReacquire(lock, 3);
    EXPECT_TRUE(PLockIsOwnedByCurrentThread(lock));
    EXPECT_EQ(PLockReleaseAll(lock), 3u);
}

TEST_F(LockFixture, ReleaseByAnotherThreadAndNullLocksAreHarmless) {
    PLockAcquire(lock);
    // A release from a thread that does not own the lock returns 0 but leaves the owner and its
    // depth of 1 unchanged, as the next two checks show.
    std::thread([&] { EXPECT_EQ(PLockRelease(lock), 0); }).join();
    EXPECT_TRUE(PLockIsOwnedByCurrentThread(lock));
    EXPECT_EQ(PLockReleaseAll(lock), 1u);

    // Null handles: acquire reports 5, release reports 0, free does nothing, and a guard built on
    // a null owner reports that it acquired nothing.
    EXPECT_EQ(PLockAcquire(nullptr), 5);
    EXPECT_EQ(PLockRelease(nullptr), 0);
    PLockFree(nullptr);
    PLockGuard none(static_cast<PLockOwner*>(nullptr));
    EXPECT_FALSE(none.IsAcquired());
}

// The id is nonzero and stable within a thread. A second thread gets a different one; the main
// thread is still alive while the two ids are compared.
TEST(PGetCurrentThreadId, DistinctPerThreadAndStable) {
    const uint32_t mine = PGetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine, PGetCurrentThreadId());
    uint32_t theirs = 0;
    std::thread([&] { theirs = PGetCurrentThreadId(); }).join();
    EXPECT_NE(theirs, 0u);
    EXPECT_NE(theirs, mine);
}

// ---- Conditions ----------------------------------------------------------------------------------

struct ConditionFixture : ::testing::Test {
    // The condition is created on the external lock, and the destructor frees the condition before
    // that lock.
    PLock* external = PLockCreate(1);
    PCondition* condition = PConditionCreate(external);
    ~ConditionFixture() override {
        PConditionFree(condition);
        PLockFree(external);
    }
    // Takes the external lock, waits, and checks that the lock is held again whether the wait was
    // woken or timed out. It then releases the lock and returns the wait's result.
    PErrorCode LockedWait(uint32_t ms) {
        PLockAcquire(external);
        const PErrorCode r = PConditionWait(condition, ms);
        EXPECT_TRUE(PLockIsOwnedByCurrentThread(external)) << "the wait must give the lock back";
        PLockRelease(external);
        return r;
    }
};

TEST_F(ConditionFixture, BroadcastWakesExactlyTheWaitersPresent) {
    ASSERT_NE(condition, nullptr);
    std::atomic<int> results[3] = {{-1}, {-1}, {-1}};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] { results[i] = LockedWait(20000); });
    // The waiter count reaches 3 only when all three threads are blocked inside PConditionWait.
    ASSERT_TRUE(WaitUntil([&] { return PConditionGetWaiterCount(condition) == 3; }));

    // Hold the external lock so the woken waiters cannot return yet, broadcast, then start a
    // later waiter: it must not take one of the earlier wake-ups.
    PLockAcquire(external);
    // The broadcast drops the waiter count to 0 at once, although the woken waiters cannot return
    // yet: each needs the external lock, which the main thread holds.
    EXPECT_EQ(PConditionBroadcast(condition), 0);
    EXPECT_EQ(PConditionGetWaiterCount(condition), 0u);
    std::atomic<int> late{-1};
    // This wait starts after the broadcast, so it must run out its 150 ms and return 2 instead of
    // consuming a wake-up meant for the three earlier waiters.
    std::thread later([&] { late = PConditionWait(condition, 150); }); // without the lock: allowed
    EXPECT_TRUE(WaitUntil([&] { return late.load() != -1; }));
    EXPECT_EQ(late, 2);
    later.join();
    // Releasing the external lock lets the three woken waiters take it in turn, and each returns
    // 0.
    PLockRelease(external);

    for (auto& t : waiters)
        t.join();
    for (auto& r : results)
        EXPECT_EQ(r, 0);
    EXPECT_EQ(PConditionGetWaiterCount(condition), 0u);
}

// Broadcasts with no waiters must not be stored: the later 1 ms and 30 ms waits both run out and
// return 2.
TEST_F(ConditionFixture, BroadcastWithoutWaitersLeavesNothingBehind) {
    EXPECT_EQ(PConditionBroadcast(condition), 0);
    EXPECT_EQ(PConditionBroadcast(condition), 0);
    EXPECT_EQ(LockedWait(1), 2);
    EXPECT_EQ(LockedWait(30), 2);
    EXPECT_EQ(PConditionGetWaiterCount(condition), 0u);
}

// The main thread holds the external lock three levels deep before it waits. The wait must give up
// every level, or the broadcaster's single acquire would block.
TEST_F(ConditionFixture, WaitUnderARecursiveHoldReleasesEveryLevel) {
    for (int i = 0; i < 3; ++i)
        PLockAcquire(external);
    std::thread broadcaster([&] {
        // If this ASSERT fails, only the lambda returns, and the main thread's wait ends at its 20
        // s limit.
        ASSERT_TRUE(WaitUntil([&] { return PConditionGetWaiterCount(condition) == 1; }));
        // Only possible when the waiter gave up all three levels.
        EXPECT_EQ(PLockAcquire(external), 0);
        EXPECT_EQ(PConditionBroadcast(condition), 0);
        PLockRelease(external);
    });
    EXPECT_EQ(PConditionWait(condition, 20000), 0);
    // After the wait returns, ReleaseAll finding 3 shows that the wait restored the full depth.
    EXPECT_EQ(PLockReleaseAll(external), 3u); // all levels are back
    broadcaster.join();
}

// 300 waits of 1 ms race a broadcaster that loops without pause, so time-outs and wake-ups
// collide. The waiter count must still return to 0, and no wake-up may be left behind.
TEST_F(ConditionFixture, TimeOutsRacingBroadcastsKeepTheCountStraight) {
    std::atomic<bool> done{false};
    // Only the waiter thread updates these plain ints; the main thread reads them after the join.
    int woken = 0, timedOut = 0, other = 0;
    std::thread waiter([&] {
        for (int i = 0; i < 300; ++i) {
            // The test counts 0 as woken and 2 as timed out. Any other result lands in other,
            // which must stay 0.
            const PErrorCode r = LockedWait(1);
            (r == 0 ? woken : r == 2 ? timedOut : other)++;
        }
        done = true;
    });
    std::thread broadcaster([&] {
        // The broadcaster stops once the waiter sets done, so it is joined after the waiter.
        while (!done) {
            PConditionBroadcast(condition);
            std::this_thread::yield();
        }
    });
    waiter.join();
    broadcaster.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(woken + timedOut, 300);
    EXPECT_EQ(PConditionGetWaiterCount(condition), 0u);
    // No wake-up is left over for a later waiter.
    EXPECT_EQ(LockedWait(20), 2);
}

// A null lock yields no condition. Wait and broadcast on a null condition return 3, and its waiter
// count reads as 0.
TEST(PCondition, NullArguments) {
    EXPECT_EQ(PConditionCreate(nullptr), nullptr);
    PConditionFree(nullptr);
    EXPECT_EQ(PConditionWait(nullptr, 1), 3);
    EXPECT_EQ(PConditionBroadcast(nullptr), 3);
    EXPECT_EQ(PConditionGetWaiterCount(nullptr), 0u);
}

// ---- Semaphores ----------------------------------------------------------------------------------

TEST(PSemaphore, CountsUpToItsMaximum) {
    // The semaphore starts at 0 with a maximum of 2. Two releases fill it, and a third is refused
    // with 4. Two zero-timeout waits take both counts, and a third wait returns 3, with or without
    // a 20 ms timeout.
    PSemaphore* s = PSemaphoreCreate(0, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(PSemaphoreRelease(s), 0);
    EXPECT_EQ(PSemaphoreRelease(s), 0);
    EXPECT_EQ(PSemaphoreRelease(s), 4);
    EXPECT_EQ(PSemaphoreWait(s, 0), 0);
    EXPECT_EQ(PSemaphoreWait(s, 0), 0);
    EXPECT_EQ(PSemaphoreWait(s, 0), 3);
    EXPECT_EQ(PSemaphoreWait(s, 20), 3);
    PSemaphoreClose(s);

    // Maximum 0 means 0x7fffffff.
    s = PSemaphoreCreate(0x7ffffffe, 0);
    ASSERT_NE(s, nullptr);
    // Starting one below the 0x7fffffff ceiling, one release reaches it and the next is refused.
    EXPECT_EQ(PSemaphoreRelease(s), 0);
    EXPECT_EQ(PSemaphoreRelease(s), 4);
    PSemaphoreClose(s);

    // An initial count above the maximum (3 > 2) and a maximum above the ceiling are both refused.
    EXPECT_EQ(PSemaphoreCreate(3, 2), nullptr);
    EXPECT_EQ(PSemaphoreCreate(0, 0x80000000u), nullptr);
    // Wait and release on a null semaphore return 5, and closing a null semaphore does nothing.
    EXPECT_EQ(PSemaphoreWait(nullptr, 0), 5);
    EXPECT_EQ(PSemaphoreRelease(nullptr), 5);
    PSemaphoreClose(nullptr);
}

TEST(PSemaphore, WaitIsWokenByAReleaseFromAnotherThread) {
    PSemaphore* s = PSemaphoreCreate(0, 0);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = PSemaphoreWait(s, 20000); });
    RealSleepMs(20);
    // After 20 ms the waiter must still be blocked, because the count is 0.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(PSemaphoreRelease(s), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
    // The release was consumed by the woken waiter, so the count is back to 0.
    EXPECT_EQ(PSemaphoreWait(s, 0), 3); // the one count was taken
    PSemaphoreClose(s);
}

// ---- Clocks and stopwatch ------------------------------------------------------------------------

TEST(PStopwatch, RemainingTimeInVirtualTime) {
    // Install routes PGetMonotonicMs and PSleep through this clock, whose Now() becomes the
    // runtime's monotonic time.
    PVirtualClock clock;
    clock.Install();
    ASSERT_TRUE(PIsClockHooked());
    EXPECT_EQ(PGetMonotonicMs(), clock.Now());

    // A stopwatch that was never started reports 0 elapsed however far time moves. Restart does
    // not start it, and its remaining time is the whole budget: 100 of 100.
    PStopwatch never;
    clock.Advance(500);
    EXPECT_EQ(never.GetElapsedMs(), 0u);
    never.Restart(); // stays stopped
    EXPECT_FALSE(never.IsRunning());
    clock.Advance(500);
    EXPECT_EQ(never.GetElapsedMs(), 0u);
    EXPECT_EQ(never.GetRemainingMs(100), 100u);

    PStopwatch sw;
    // Started at virtual time T, after a 6000 ms advance it reports 6000. The remaining time of a
    // 5000 budget clamps to 0 instead of going negative.
    sw.Start();
    clock.Advance(6000);
    EXPECT_EQ(sw.GetElapsedMs(), 6000u);
    EXPECT_EQ(sw.GetRemainingMs(5000), 0u);
    // Restart resets the start point. After 2000 ms, 5000 − 2000 leaves 3000, and a budget of 2000
    // leaves 0.
    sw.Restart();
    clock.Advance(2000);
    EXPECT_EQ(sw.GetRemainingMs(5000), 3000u);
    EXPECT_EQ(sw.GetRemainingMs(2000), 0u); // equal gives 0
    // Under the hook, PSleep(1500) only advances virtual time, so the elapsed time goes from 2000
    // to 3500 with no real wait.
    PSleep(1500);                           // a sleep moves virtual time on
    EXPECT_EQ(sw.GetElapsedMs(), 3500u);

    // Uninstalling here means later tests read the real clock.
    clock.Uninstall();
    EXPECT_FALSE(PIsClockHooked());
}

TEST(PVirtualClock, ConcurrentSleepsAllAdvanceTime) {
    // This clock starts at 0, so its final value is exactly the sum of all sleeps.
    PVirtualClock clock(0);
    clock.Install();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads sleep 500 times for 2 ms each: 4 × 500 × 2 = 4000 ms. The total is exact
        // only if every concurrent advance is counted.
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                PSleep(2);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(clock.Now(), 4000u);
    EXPECT_EQ(PGetMonotonicMs(), 4000u);
    // Set moves the clock straight to a value, here backwards from 4000 to 10. The destructor at
    // the end of the test uninstalls it.
    clock.Set(10);
    EXPECT_EQ(PGetMonotonicMs(), 10u);
}

TEST(PVirtualClock, UninstallLeavesALaterHookInPlace) {
    {
        // The outer clock is installed first and replaced by the inner one.
        PVirtualClock first(100);
        first.Install();
        {
            PVirtualClock second(200);
            second.Install();
            EXPECT_EQ(PGetMonotonicMs(), 200u);
            // Uninstall on a clock that is not the current hook leaves the current hook in place.
            first.Uninstall(); // not current: nothing changes
            EXPECT_EQ(PGetMonotonicMs(), 200u);
        } // the destructor uninstalls the current one
        EXPECT_FALSE(PIsClockHooked());
    }
    // With no hook, PGetMonotonicMs is real time again: a 5 ms real sleep moves it by at least 4,
    // with 1 ms allowed for rounding to whole milliseconds.
    const uint64_t before = PGetMonotonicMs();
    RealSleepMs(5);
    EXPECT_GE(PGetMonotonicMs(), before + 4); // the real clock again
}

TEST(PClockHook, CustomHookAndRestore) {
    struct Fake {
        uint64_t now = 42;
        uint32_t slept = 0;
    } fake;
    // The hook holds a now-callback, a sleep-callback and a context pointer passed to both.
    // Captureless lambdas convert to the plain function pointers it stores.
    PClockHook hook{[](void* c) { return static_cast<Fake*>(c)->now; },
                    [](void* c, uint32_t ms) { static_cast<Fake*>(c)->slept += ms; }, &fake};
    PSetClockHook(&hook);
    EXPECT_EQ(PGetMonotonicMs(), 42u);
    PSleep(3600000); // an hour, at once
    EXPECT_EQ(fake.slept, 3600000u);
    // Passing null removes the hook, so PIsClockHooked reports false and time comes from the real
    // clock.
    PSetClockHook(nullptr);
    EXPECT_FALSE(PIsClockHooked());
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Converts the timespec to milliseconds: seconds × 1000 plus nanoseconds / 1,000,000.
    const int64_t real = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // The unhooked clock must be on the CLOCK_MONOTONIC scale, within 1 s of this reading.
    EXPECT_LE(std::llabs(static_cast<int64_t>(PGetMonotonicMs()) - real), 1000);
}

TEST(PWallClock, LocalIsUtcPlusTheZoneOffset) {
    // In a POSIX TZ string the sign is reversed, so "-5:30" puts local time 5 h 30 min ahead of
    // UTC.
    ScopedEnv tz("TZ", "<+0530>-5:30");
    // tzset makes the C library read the TZ value just set.
    tzset();
    const int64_t utc = static_cast<int64_t>(PGetUtcTimeMs());
    const int64_t local = static_cast<int64_t>(PGetLocalTimeMs());
    // 5 × 3,600,000 + 30 × 60,000 = 19,800,000 ms, the expected gap between local and UTC
    // readings.
    const int64_t offset = 5 * 3600000 + 30 * 60000;
    EXPECT_LE(std::llabs(local - utc - offset), 2000);
    // The UTC reading must also match time(nullptr) scaled to milliseconds. 2 s allows for the
    // readings being taken at different instants.
    EXPECT_LE(std::llabs(utc - static_cast<int64_t>(time(nullptr)) * 1000), 2000);
    // TZ is removed, and tzset is run again so the C library no longer uses the test zone.
    unsetenv("TZ");
    tzset();
}

// ---- Helpers -------------------------------------------------------------------------------------

TEST(PInt64WithinTolerance, StepsBetweenDoubles) {
    // Distances count representable doubles between the two values. 0.0 and −0.0 have different
    // bits but are 0 steps apart. nextafter applied once, twice or three times gives 1, 2 or 3
    // steps against a tolerance of 2. 1.0000001 is far more than 2 steps from 1.0. The two
    // smallest denormals are 2 steps apart through zero. A negative tolerance fails even for equal
    // values.
    struct Case {
        double a, b;
        int32_t tolerance;
        bool expected;
    } cases[] = {
        {0.0, -0.0, 0, true},
        {1.0, std::nextafter(1.0, 2.0), 2, true},
        {1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0), 2, true},
        {1.0, std::nextafter(std::nextafter(std::nextafter(1.0, 2.0), 2.0), 2.0), 2, false},
        {1.0, 1.0000001, 2, false},
        {-1.0, std::nextafter(-1.0, -2.0), 1, true},
        {-1.0, -1.0, 0, true},
        {5e-324, -5e-324, 2, true}, // the two smallest denormals straddle zero: 2 steps
        {5e-324, -5e-324, 1, false},
        {1.0, 1.0, -1, false},
    };
    for (const Case& c : cases) {
        // Each case is checked in both argument orders, so the distance must not depend on which
        // value comes first.
        EXPECT_EQ(PInt64WithinTolerance(Bits(c.a), Bits(c.b), c.tolerance), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(PInt64WithinTolerance(Bits(c.b), Bits(c.a), c.tolerance), c.expected) << c.b << " " << c.a;
    }
    // The largest distances do not overflow.
    EXPECT_FALSE(PInt64WithinTolerance(INT64_MAX, INT64_MIN + 1, INT32_MAX));
    // Bit patterns at opposite ends of the int64 range give distances beyond int64. These must
    // report false at the largest tolerance instead of wrapping around to a small distance.
    EXPECT_FALSE(PInt64WithinTolerance(INT64_MAX, 0, INT32_MAX));
    EXPECT_FALSE(PInt64WithinTolerance(0x7FF0000000000000ll, Bits(-INFINITY), INT32_MAX));
}

// Trailing separators in TMPDIR are stripped, even when repeated. The true form then adds exactly
// one. An unset or empty TMPDIR falls back to /tmp. "/" alone gives "" without the separator and
// "/" with it. UTF-8 bytes in TMPDIR come back as the same characters in UTF-16.
TEST(PGetTempDirectory, TrailingSeparatorRules) {
    struct Case {
        const char* tmpdir;
        const char16_t* without;
        const char16_t* with;
    } cases[] = {
        {"/var/tmp/", u"/var/tmp", u"/var/tmp/"},
        {"/var/tmp", u"/var/tmp", u"/var/tmp/"},
        {"/var/tmp//", u"/var/tmp", u"/var/tmp/"},
        {nullptr, u"/tmp", u"/tmp/"},
        {"", u"/tmp", u"/tmp/"},
        {"/", u"", u"/"},
        {"/t\xC3\xA9mp", u"/t\u00E9mp", u"/t\u00E9mp/"},
    };
    for (const Case& c : cases) {
        // ScopedEnv sets or clears TMPDIR for one case; a null value is reported in the failure
        // message as unset.
        ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(PGetTempDirectory(false).ToStd(), std::u16string(c.without))
            << (c.tmpdir ? c.tmpdir : "unset");
        EXPECT_EQ(PGetTempDirectory(true).ToStd(), std::u16string(c.with)) << (c.tmpdir ? c.tmpdir : "unset");
    }
    // On this platform the separator is "/" and PIsWow64 is false.
    EXPECT_EQ(PGetPathSeparator().ToStd(), u"/");
    EXPECT_FALSE(PIsWow64());
}

TEST(PFileExists, PresentAbsentAndCreatedFiles) {
    char pattern[] = "/tmp/orvane-system-XXXXXX";
    // mkdtemp replaces the XXXXXX in the array itself, so pattern then holds the created
    // directory's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const PWideString dir = PUtf8ToWideString(pattern);
    const PWideString file = dir + u"/file.txt";
    const PWideString unicode = dir + u"/\u00E9t\u00E9 \U0001F600.bin";

    // A directory counts as existing. An empty path and a path under a missing folder do not.
    EXPECT_TRUE(PFileExists(dir));
    EXPECT_FALSE(PFileExists(file));
    EXPECT_FALSE(PFileExists(PWideString()));
    EXPECT_FALSE(PFileExists(dir + u"/missing/deeper"));

    ASSERT_TRUE(PCreateEmptyFile(file));
    EXPECT_TRUE(PFileExists(file));
    EXPECT_FALSE(PFileExists(file + u"/child")); // a file is not a folder: absent, not unknown

    // Creating again truncates.
    FILE* f = fopen(PWideToUtf8String(file.GetBuffer()).GetBuffer(), "w");
    ASSERT_NE(f, nullptr);
    fputs("content", f);
    fclose(f);
    // The file now holds "content". Creating it again succeeds and truncates it to 0 bytes, as
    // stat confirms.
    ASSERT_TRUE(PCreateEmptyFile(file));
    struct stat info;
    ASSERT_EQ(stat(PWideToUtf8String(file.GetBuffer()).GetBuffer(), &info), 0);
    EXPECT_EQ(info.st_size, 0);

    // Non-ASCII names reach the file system as UTF-8.
    ASSERT_TRUE(PCreateEmptyFile(unicode));
    // The same name written as UTF-8 bytes must exist on disk, showing that the UTF-16 name was
    // converted to UTF-8.
    EXPECT_TRUE(PFileExists(unicode));
    const std::string utf8Name = std::string(pattern) + "/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.bin";
    EXPECT_EQ(access(utf8Name.c_str(), F_OK), 0);

    // Creating a file in a folder that does not exist fails rather than creating the folder, and
    // an empty path fails too.
    EXPECT_FALSE(PCreateEmptyFile(dir + u"/missing/file"));
    EXPECT_FALSE(PCreateEmptyFile(PWideString()));

    // Both files are removed first, because rmdir fails on a directory that is not empty.
    unlink(utf8Name.c_str());
    unlink(PWideToUtf8String(file.GetBuffer()).GetBuffer());
    rmdir(pattern);
}
