/*
 * Tests PRunLoop, covering named task and timer registration per mode, task posting with argument
 * copies, dispatch order, timer schedules, modes, the run forms and Stop. It also covers the wake
 * hook, per-thread loops and PThreadData, and posting from several threads. Journal records the
 * handler names in order so each test compares one string. PRunLoopVirtualTime installs a
 * PVirtualClock starting at 1000000, so loop waits move virtual time instead of sleeping.
 * LoopThread hosts a loop on its own thread and orders its shutdown, and WaitUntil and SpinUntil
 * bound every real-time wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/prunloop.h"
#include "runtime/pthreaddata.h"

namespace {

using namespace std::chrono_literals;

// Widens each byte into one UTF-16 unit, which is correct only for ASCII text, the only kind the
// tests pass.
std::u16string U(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Polls a condition in real time; every test wait is bounded by it.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000) {
    // The steady clock keeps a change of the system clock from shortening or stretching the limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Polls without sleeping, for races that a sleeping poller would step over; bounded the same way.
bool SpinUntil(const std::function<bool()>& done, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Registers tasks and timers whose handlers write their names into one journal, then run an
// optional extra step.
class Journal {
public:
    using TaskStep = std::function<void(PRunLoop*, PVariantArray*)>;
    using TimerStep = std::function<void(PRunLoop*)>;

    // The Tag is owned by the journal, so the context pointer the loop stores stays valid for as
    // long as the journal lives.
    bool Task(PRunLoop* loop, const std::string& name, const PWChar* mode, TaskStep step = {}) {
        Tag* tag = NewTag(name);
        tag->taskStep = std::move(step);
        return loop->RegisterTask(U(name).c_str(), mode, &Journal::OnTask, tag);
    }
    bool Timer(PRunLoop* loop, const std::string& name, const PWChar* mode, uint64_t firstFire,
               uint32_t interval, TimerStep step = {}) {
        Tag* tag = NewTag(name);
        tag->timerStep = std::move(step);
        return loop->RegisterTimer(U(name).c_str(), mode, firstFire, interval, &Journal::OnTimer, tag);
    }
    // The names written since the last call, separated by spaces.
    std::string Take() {
        // Handlers may write from a loop thread while the test thread takes entries, so both sides
        // hold the mutex.
        std::lock_guard<std::mutex> hold(mutex_);
        std::string joined;
        for (const std::string& s : entries_)
            joined += (joined.empty() ? "" : " ") + s;
        entries_.clear();
        return joined;
    }
    void Write(const std::string& text) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back(text);
    }

private:
    // The loop passes handlers only a void* context, so the Tag carries the journal, the name and
    // the optional step back to the static handlers.
    struct Tag {
        Journal* journal;
        std::string name;
        TaskStep taskStep;
        TimerStep timerStep;
    };
    Tag* NewTag(const std::string& name) {
        // Each Tag lives in its own heap block, so its address stays fixed when tags_ reallocates;
        // that raw address is what the loop holds.
        tags_.push_back(std::make_unique<Tag>(Tag{this, name, {}, {}}));
        return tags_.back().get();
    }
    static void OnTask(PRunLoop* loop, void* context, PVariantArray* arguments, PVariantArray*) {
        Tag* tag = static_cast<Tag*>(context);
        // The name is written before the step runs, so entries written by a step that nests a run
        // or stops come after its own name.
        tag->journal->Write(tag->name);
        if (tag->taskStep) tag->taskStep(loop, arguments);
    }
    static void OnTimer(PRunLoop* loop, void* context) {
        Tag* tag = static_cast<Tag*>(context);
        tag->journal->Write(tag->name);
        if (tag->timerStep) tag->timerStep(loop);
    }

    std::mutex mutex_;
    std::vector<std::string> entries_;
    std::vector<std::unique_ptr<Tag>> tags_;
};

// Do-nothing handlers for registrations whose calls are never checked.
void NoTask(PRunLoop*, void*, PVariantArray*, PVariantArray*) {}
void NoTimer(PRunLoop*, void*) {}

struct LoopDeleter {
    // Loops from NewLoop are freed through PRunLoopDelete, as DeleteAndClearFreeEverything does by
    // hand, not by plain delete.
    void operator()(PRunLoop* loop) const { PRunLoopDelete(loop); }
};
using LoopPtr = std::unique_ptr<PRunLoop, LoopDeleter>;

LoopPtr NewLoop() {
    return LoopPtr(new PRunLoop);
}

// Runs everything due in the Default mode, without the wait afterwards.
void Drain(PRunLoop* loop, const PWChar* mode = PRunLoopModeDefault) {
    // With these arguments a run takes no virtual time, as RunFormsEndWhereTheyShould checks, so
    // tests can drain between clock changes.
    loop->RunUntilIdle(1, false, mode, PRunLoopSourceAll);
}

// Single-threaded tests that move time by hand.
struct PRunLoopVirtualTime : ::testing::Test {
    // Virtual time starts at 1000000, so expected times such as 1000250 are that start plus the
    // delays posted. Install runs in the fixture constructor, before the test creates any loop.
    PVirtualClock clock{1000000};
    PRunLoopVirtualTime() { clock.Install(); }
};

// A thread that owns a loop: takes it, lets `setup` register, runs it in the Default mode until
// stopped, and releases it once Finish allows (after every other user is done with it).
class LoopThread {
public:
    // The thread publishes its loop only after setup has registered everything. The constructor
    // waits up to 10 s for that, so Loop() is ready when it returns.
    explicit LoopThread(std::function<void(PRunLoop*)> setup) {
        thread_ = std::thread([this, setup] {
            PRunLoop* loop = PRunLoopGetCurrent(false);
            setup(loop);
            loop_.store(loop);
            loop->Run(PRunLoopModeDefault, PRunLoopSourceAll);
            ended_.store(true);
            // The loop stays alive after its run ends until Finish sets release_, so other threads
            // calling Loop() never touch a released loop.
            WaitUntil([this] { return release_.load(); }, 60000);
            released_ = PRunLoopReleaseCurrent();
        });
        EXPECT_TRUE(WaitUntil([this] { return loop_.load() != nullptr; }));
    }
    ~LoopThread() { Finish(); }
    PRunLoop* Loop() const { return loop_.load(); }
    bool HasEnded() const { return ended_.load(); }
    // Stops the run (again and again, in case it has not begun or a nested run took the Stop),
    // then lets the thread release its loop and joins it.
    void Finish() {
        // Returns at once after the first call, so an explicit Finish followed by the destructor
        // is harmless. Stop is repeated because a Stop with no active run does nothing, as the
        // StopInAHandler test shows.
        if (!thread_.joinable()) return;
        EXPECT_TRUE(WaitUntil([this] {
            if (!ended_.load()) loop_.load()->Stop();
            return ended_.load();
        }));
        release_.store(true);
        thread_.join();
        EXPECT_TRUE(released_);
    }

private:
    std::thread thread_;
    std::atomic<PRunLoop*> loop_{nullptr};
    std::atomic<bool> ended_{false};
    std::atomic<bool> release_{false};
    // Written by the loop thread and read only after join, which orders the two, so it needs no
    // atomic.
    bool released_ = false;
};

// Appends the values in the order given.
PVariantArray Args(std::initializer_list<PVariant> values) {
    PVariantArray array;
    for (const PVariant& v : values)
        array.Append(v);
    return array;
}

} // namespace

// ---- Registration and posting -----------------------------------------------------------------------

TEST(PRunLoopRegistration, RefusalsAndTheFirstRegistrationStays) {
    LoopPtr loop = NewLoop();
    Journal journal;
    // An empty or null name and a null handler are refused for tasks and timers alike, and nothing
    // gets registered.
    EXPECT_FALSE(loop->RegisterTask(u"", PRunLoopModeNormal, &NoTask, nullptr));
    EXPECT_FALSE(loop->RegisterTask(nullptr, PRunLoopModeNormal, &NoTask, nullptr));
    EXPECT_FALSE(loop->RegisterTask(u"NoHandler", PRunLoopModeNormal, nullptr, nullptr));
    EXPECT_FALSE(loop->RegisterTimer(u"NoHandler", PRunLoopModeNormal, 0, 10, nullptr, nullptr));
    EXPECT_FALSE(loop->IsRegistered(u"NoHandler"));

    ASSERT_TRUE(journal.Task(loop.get(), "Same", PRunLoopModeNormal));
    // Names share one table: a taken name is refused for a second task and for a timer too.
    EXPECT_FALSE(loop->RegisterTask(u"Same", PRunLoopModeNormal, &NoTask, nullptr));
    EXPECT_FALSE(loop->RegisterTimer(u"Same", PRunLoopModeNormal, 0, 0, &NoTimer, nullptr));
    ASSERT_TRUE(loop->PostTask(u"Same"));
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "Same"); // the first handler, not the refused ones

    EXPECT_FALSE(loop->Unregister(u"Nobody"));
    EXPECT_TRUE(loop->Unregister(u"Same"));
    EXPECT_FALSE(loop->IsRegistered(u"Same"));
    EXPECT_FALSE(loop->PostTask(u"Same"));
}

TEST(PRunLoopRegistration, PostingNeedsARegisteredTaskAndCopiesNothingOtherwise) {
    LoopPtr loop = NewLoop();
    // UINT64_MAX as the first fire time keeps this timer from ever firing.
    ASSERT_TRUE(loop->RegisterTimer(u"Tick", PRunLoopModeNormal, UINT64_MAX, 0, &NoTimer, nullptr));
    const PVariantArray args = Args({PVariant(u"text")});
    EXPECT_FALSE(loop->PostTask(u"Never", args));
    // A timer's name cannot be posted.
    EXPECT_FALSE(loop->PostTask(u"Tick", args));
    EXPECT_FALSE(loop->PostTask(nullptr));
    // A refused post queues nothing.
    EXPECT_FALSE(loop->HasPendingWork(PRunLoopPendingAll));
}

// A queued post must never reach a context that its owner freed after unregistering the task,
// nor the old context of a name registered again.
TEST(PRunLoopRegistration, UnregisteringDropsTheQueuedPostsOfThatName) {
    // The handler records the context pointer before touching the object, so a freed context shows
    // up as a stale pointer in seen even without a sanitizer.
    struct Target {
        std::vector<const void*>* seen;
        int calls = 0;
    };
    static const auto handler = [](PRunLoop*, void* context, PVariantArray*, PVariantArray*) {
        Target* target = static_cast<Target*>(context);
        target->seen->push_back(target); // the pointer first, so a stale one shows without ASan too
        ++target->calls;
    };
    LoopPtr loop = NewLoop();
    std::vector<const void*> seen;
    Target* old = new Target{&seen};
    ASSERT_TRUE(loop->RegisterTask(u"T", PRunLoopModeNormal, handler, old));
    ASSERT_TRUE(loop->RegisterTask(u"Other", PRunLoopModeNormal, handler, old));
    // The long text needs its own heap block, so if dropping the queued post lost its argument
    // copy, the leak checker would see it.
    ASSERT_TRUE(loop->PostTask(u"T", Args({PVariant(u"an argument long enough to need its own block")})));
    ASSERT_TRUE(loop->PostTask(u"T"));
    ASSERT_TRUE(loop->PostTask(u"Other"));
    EXPECT_TRUE(loop->Unregister(u"T"));
    EXPECT_FALSE(loop->IsTaskPending(u"T", PRunLoopPendingAll));
    EXPECT_TRUE(loop->IsTaskPending(u"Other", PRunLoopPendingQueued)) << "other names keep their posts";
    EXPECT_TRUE(loop->Unregister(u"Other"));
    // Both names that used old are unregistered first, so nothing left in the loop refers to it.
    delete old;

    Target fresh{&seen};
    ASSERT_TRUE(loop->RegisterTask(u"T", PRunLoopModeNormal, handler, &fresh));
    ASSERT_TRUE(loop->PostTask(u"T"));
    // Only the post made after registering again may run, and it must see the new context.
    Drain(loop.get());
    EXPECT_EQ(seen, std::vector<const void*>({&fresh}));
    EXPECT_EQ(fresh.calls, 1);
}

TEST(PRunLoopRegistration, ConcurrentRegistrationOfOneNameSucceedsOnce) {
    LoopPtr loop = NewLoop();
    const int threads = 4;
    for (int round = 0; round < 100; ++round) {
        const std::u16string name = U("Name" + std::to_string(round));
        std::atomic<int> ready{0};
        std::atomic<int> wins{0};
        std::vector<std::thread> registrars;
        for (int t = 0; t < threads; ++t) {
            // Each thread counts itself and then spins until all four are ready, so the four
            // RegisterTask calls start as close together as possible.
            registrars.emplace_back([&] {
                ++ready;
                while (ready.load() < threads)
                    std::this_thread::yield();
                if (loop->RegisterTask(name.c_str(), PRunLoopModeNormal, &NoTask, nullptr)) ++wins;
            });
        }
        for (std::thread& t : registrars)
            t.join();
        // Exactly one of the racing calls may win; 100 rounds give the interleavings many chances.
        ASSERT_EQ(wins.load(), 1) << "round " << round;
    }
}

TEST(PRunLoopPosting, ArgumentsAreDeepCopiesAndResultsStartEmpty) {
    LoopPtr loop = NewLoop();
    std::string seen;
    auto check = [&](PRunLoop*, void* context, PVariantArray* arguments, PVariantArray* results) {
        (void)context;
        ASSERT_EQ(arguments->GetCount(), 4u);
        EXPECT_EQ(arguments->GetAt(0)->GetKind(), PVariantKindString);
        EXPECT_EQ(arguments->GetAt(0)->GetString(), u"original");
        EXPECT_EQ(arguments->GetAt(1)->GetInt64(), -5);
        EXPECT_EQ(arguments->GetAt(2)->GetDouble(), 0.25);
        EXPECT_EQ(arguments->GetAt(3)->GetKind(), PVariantKindEmpty);
        EXPECT_TRUE(results->IsEmpty());
        results->Append(PVariant(u"ignored")); // freed with the invocation
        seen += "ran";
    };
    using Check = decltype(check);
    // RegisterTask takes a plain function pointer and a void*, so a captureless trampoline
    // converts and calls the capturing check lambda through the context.
    ASSERT_TRUE(loop->RegisterTask(
        u"Check", PRunLoopModeNormal,
        [](PRunLoop* l, void* c, PVariantArray* a, PVariantArray* r) {
            (*static_cast<Check*>(c))(l, c, a, r);
        },
        &check));
    {
        PVariantArray mine = Args({PVariant(u"original"), PVariant(int64_t(-5)), PVariant(0.25), PVariant()});
        // Changing and then destroying mine after the post must not reach the handler, which
        // proves the loop keeps its own copies. The empty fourth value must stay empty in the
        // copy.
        ASSERT_TRUE(loop->PostTask(u"Check", mine));
        mine.GetAt(0)->SetString(u"changed");
        mine.GetAt(1)->SetInt64(7);
    } // the poster's array is gone before the handler runs
    Drain(loop.get());
    EXPECT_EQ(seen, "ran");
}

// ---- Dispatch order -----------------------------------------------------------------------------

TEST_F(PRunLoopVirtualTime, PostedTasksRunInPostingOrderOnePerPass) {
    LoopPtr loop = NewLoop();
    Journal journal;
    for (const char* name : {"A", "B", "C"})
        ASSERT_TRUE(journal.Task(loop.get(), name, PRunLoopModeNormal));
    for (const PWChar* name : {u"B", u"A", u"C", u"B"})
        ASSERT_TRUE(loop->PostTask(name));
    // This call ends after one pass, and a pass runs one posted task, so only the first post, B,
    // runs.
    loop->RunLimited(1000, 1, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(journal.Take(), "B");
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "A C B");
    EXPECT_FALSE(loop->HasPendingWork(PRunLoopPendingAll));
}

TEST_F(PRunLoopVirtualTime, AFutureTaskDoesNotHoldBackLaterDueOnes) {
    LoopPtr loop = NewLoop();
    Journal journal;
    ASSERT_TRUE(journal.Task(loop.get(), "Later", PRunLoopModeNormal));
    ASSERT_TRUE(journal.Task(loop.get(), "Now", PRunLoopModeNormal));
    // Later is posted first but is due 100 units ahead; it must not block the due posts queued
    // behind it.
    ASSERT_TRUE(loop->PostTaskAt(u"Later", PVariantArray(), clock.Now() + 100));
    ASSERT_TRUE(loop->PostTask(u"Now"));
    // A due time equal to now counts as due.
    ASSERT_TRUE(loop->PostTaskAt(u"Now", PVariantArray(), clock.Now())); // due exactly now
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "Now Now");
    EXPECT_TRUE(loop->IsTaskPending(u"Later", PRunLoopPendingQueued));
    // One unit short of its due time, Later still waits; the next unit releases it.
    clock.Advance(99);
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "");
    clock.Advance(1);
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "Later");
}

TEST_F(PRunLoopVirtualTime, ATaskAndADueTimerRunInSeparatePassesTaskFirst) {
    LoopPtr loop = NewLoop();
    Journal journal;
    // First fire 0 makes the timer due at once, alongside the posted task.
    ASSERT_TRUE(journal.Timer(loop.get(), "Timer", PRunLoopModeNormal, 0, 1000));
    ASSERT_TRUE(journal.Task(loop.get(), "Task", PRunLoopModeNormal));
    ASSERT_TRUE(loop->PostTask(u"Task"));
    loop->RunLimited(1000, 1, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(journal.Take(), "Task");
    loop->RunLimited(1000, 1, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(journal.Take(), "Timer");
    // Source flags pick what a run serves.
    ASSERT_TRUE(loop->PostTask(u"Task"));
    // The timer fired at 1000000 with interval 1000, so it is due again at 1001000.
    clock.Advance(1000);
    loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceTimers);
    EXPECT_EQ(journal.Take(), "Timer");
    loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourcePostedTasks);
    EXPECT_EQ(journal.Take(), "Task");
}

// ---- Timers -------------------------------------------------------------------------------------

TEST_F(PRunLoopVirtualTime, RepeatingTimerKeepsItsPhase) {
    LoopPtr loop = NewLoop();
    Journal journal;
    // With first fire 0 and interval 5000, the timer fires on multiples of 5000. Firing at 12345
    // sets the next time to 15000, not 17345. At 27500 it fires once for the missed 25000 and
    // moves on to 30000, not 32500.
    ASSERT_TRUE(journal.Timer(loop.get(), "Check", PRunLoopModeNormal, 0, 5000));
    const struct {
        uint64_t now;
        const char* fired;
    } steps[] = {{12345, "Check"}, {12346, ""},      {14999, ""}, {15000, "Check"}, {19999, ""},
                 {20000, "Check"}, {27500, "Check"}, {29999, ""}, {30000, "Check"}};
    for (const auto& step : steps) {
        clock.Set(step.now);
        Drain(loop.get());
        EXPECT_EQ(journal.Take(), step.fired) << "at " << step.now;
    }
}

TEST_F(PRunLoopVirtualTime, TimerWhoseClockWentBackIsRescheduledFromNow) {
    LoopPtr loop = NewLoop();
    Journal journal;
    ASSERT_TRUE(journal.Timer(loop.get(), "Check", PRunLoopModeNormal, 0, 5000));
    clock.Set(100000);
    Drain(loop.get());
    // The fire at 100000 sets the next time to 105000; the clock then goes back to 52000.
    ASSERT_EQ(journal.Take(), "Check"); // next at 105000
    clock.Set(52000);
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "");
    clock.Set(54999);
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "");
    // A due time that lies ahead of a clock that went back is replaced by the next grid point
    // after now, so the timer does not stay silent until 105000.
    clock.Set(55000); // the next point of its 5000 ms grid, not 105000
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "Check");
    clock.Set(60000);
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "Check");
}

TEST_F(PRunLoopVirtualTime, OneShotTimerFiresOnceAndTakesItsCustomModeAlong) {
    LoopPtr loop = NewLoop();
    Journal journal;
    // Interval 0 makes a one-shot timer, and this timer is the only entry in Custom mode.
    ASSERT_TRUE(journal.Timer(loop.get(), "Once", u"Custom", clock.Now() + 50, 0));
    ASSERT_TRUE(loop->IsKnownMode(u"Custom"));
    // Waits (in virtual time) until the timer is due, fires it, and ends because the mode is gone.
    loop->Run(u"Custom", PRunLoopSourceAll);
    EXPECT_EQ(journal.Take(), "Once");
    EXPECT_FALSE(loop->IsRegistered(u"Once"));
    EXPECT_FALSE(loop->IsKnownMode(u"Custom"));
    // GE rather than EQ because only reaching the due time is required, not landing on it exactly.
    EXPECT_GE(clock.Now(), 1000050u);
    loop->Run(u"Custom", PRunLoopSourceAll); // unknown now: returns at once
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "");
}

TEST_F(PRunLoopVirtualTime, TimersTakeTurns) {
    LoopPtr loop = NewLoop();
    Journal journal;
    // All three timers start due at 1000000 with interval 100.
    for (const char* name : {"T1", "T2", "T3"})
        ASSERT_TRUE(journal.Timer(loop.get(), name, PRunLoopModeNormal, 0, 100));
    // All due every time: each pass fires one, and a fired timer goes to the back.
    for (int i = 0; i < 2; ++i) {
        loop->RunLimited(1000, 1, PRunLoopModeDefault, PRunLoopSourceAll);
        clock.Advance(100);
    }
    // At 1000200, T3 has waited since the start and T1 and T2 are due again from their first
    // fires, so the drain runs T3 T1 T2. Each then waits for 1000300.
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "T1 T2 T3 T1 T2");
}

// ---- Modes and names ----------------------------------------------------------------------------

TEST(PRunLoopModes, WhichRunServesWhichEntries) {
    // Judging by what is served, entries registered under Default, under "" or under the lowercase
    // common name all land in Normal. A Default run serves Normal and Custom entries in posting
    // order. A Common run serves the common set, which holds Custom only after AddCommonMode, and
    // a Custom run serves only Custom. A lowercase or null run mode serves nothing.
    const struct {
        const PWChar* runMode;
        bool customIsCommon;
        const char* served;
    } cases[] = {
        {PRunLoopModeDefault, false, "N1 N2 C1 N3"},
        {u"prunloopmodedefault", false, ""}, // the known-mode table is case-sensitive
        {PRunLoopModeNormal, false, "N1 N2 N3"},
        {PRunLoopModeCommon, false, "N1 N2 N3"},
        {PRunLoopModeCommon, true, "N1 N2 C1 N3"},
        {u"Custom", false, "C1"},
        {u"Custom", true, "C1"},
        {u"Elsewhere", false, ""},
        {nullptr, false, ""},
    };
    for (const auto& c : cases) {
        LoopPtr loop = NewLoop();
        Journal journal;
        ASSERT_TRUE(journal.Task(loop.get(), "N1", PRunLoopModeDefault));
        ASSERT_TRUE(journal.Task(loop.get(), "N2", u""));
        ASSERT_TRUE(journal.Task(loop.get(), "C1", u"Custom"));
        ASSERT_TRUE(journal.Task(loop.get(), "N3", u"prunloopmodecommon"));
        if (c.customIsCommon) loop->AddCommonMode(u"Custom");
        for (const PWChar* name : {u"N1", u"N2", u"C1", u"N3"})
            ASSERT_TRUE(loop->PostTask(name));
        // A fresh loop and journal per row keep posts from one row out of the next.
        Drain(loop.get(), c.runMode);
        const std::u16string mode = c.runMode ? c.runMode : u"(null)";
        EXPECT_EQ(journal.Take(), c.served)
            << std::string(mode.begin(), mode.end()) << " " << c.customIsCommon;
    }
}

TEST(PRunLoopModes, BuiltInModesAndTheCommonSet) {
    LoopPtr loop = NewLoop();
    for (const PWChar* mode : {PRunLoopModeDefault, PRunLoopModeNormal, PRunLoopModeCommon})
        EXPECT_TRUE(loop->IsKnownMode(mode));
    // Normal is in the common set by default; Default is not.
    EXPECT_TRUE(loop->IsCommonMode(PRunLoopModeNormal));
    EXPECT_FALSE(loop->IsCommonMode(PRunLoopModeDefault));
    EXPECT_EQ(loop->GetWaitTimeout(), 1u);
    // Outside a run the current mode is empty.
    EXPECT_TRUE(loop->GetCurrentMode().IsEmpty());

    // A custom mode is known while an entry uses it, whatever the spelling of the others.
    ASSERT_TRUE(loop->RegisterTask(u"A", u"Custom", &NoTask, nullptr));
    ASSERT_TRUE(loop->RegisterTask(u"B", u"Custom", &NoTask, nullptr));
    EXPECT_TRUE(loop->Unregister(u"A"));
    EXPECT_TRUE(loop->IsKnownMode(u"Custom"));
    EXPECT_TRUE(loop->Unregister(u"B"));
    EXPECT_FALSE(loop->IsKnownMode(u"Custom"));
    // Built-in modes stay when their last entry goes.
    ASSERT_TRUE(loop->RegisterTask(u"C", PRunLoopModeNormal, &NoTask, nullptr));
    EXPECT_TRUE(loop->Unregister(u"C"));
    EXPECT_TRUE(loop->IsKnownMode(PRunLoopModeNormal));
}

TEST(PRunLoopNames, RegisterAndPostAreCaseSensitivePendingQueriesAreNot) {
    LoopPtr loop = NewLoop();
    Journal journal;
    std::vector<bool> insideHandler;
    // Inside its own handler a task counts as executing, not queued, even when asked under another
    // case. The current mode reads as the text "PRunLoopModeNormal".
    ASSERT_TRUE(journal.Task(loop.get(), "Task", PRunLoopModeNormal, [&](PRunLoop* l, PVariantArray*) {
        insideHandler = {l->IsTaskPending(u"tASK", PRunLoopPendingExecuting),
                         l->IsTaskPending(u"tASK", PRunLoopPendingQueued),
                         l->HasPendingWork(PRunLoopPendingExecuting),
                         l->GetCurrentMode() == u"PRunLoopModeNormal"};
    }));
    // First fire UINT64_MAX keeps this timer silent in the first drain, so its step adds nothing
    // there and the handler list stays at four entries.
    ASSERT_TRUE(journal.Timer(loop.get(), "Tick", PRunLoopModeNormal, UINT64_MAX, 0, [&](PRunLoop* l) {
        // A running timer is not a running task.
        insideHandler.push_back(l->IsTaskPending(u"Tick", PRunLoopPendingAll));
        insideHandler.push_back(l->HasPendingWork(PRunLoopPendingAll));
    }));
    // Names are case-sensitive for registering and posting, so "TASK" is a separate name and
    // "task" matches nothing.
    EXPECT_TRUE(loop->RegisterTask(u"TASK", PRunLoopModeNormal, &NoTask, nullptr)); // another name
    EXPECT_TRUE(loop->Unregister(u"TASK"));
    EXPECT_FALSE(loop->PostTask(u"task"));
    ASSERT_TRUE(loop->PostTask(u"Task"));
    // Pending queries ignore case, so "TASK" and "task" both find the queued "Task".
    EXPECT_TRUE(loop->IsTaskPending(u"TASK", PRunLoopPendingQueued));
    EXPECT_TRUE(loop->IsTaskPending(u"task", PRunLoopPendingAll));
    EXPECT_FALSE(loop->IsTaskPending(u"task", PRunLoopPendingExecuting));
    EXPECT_FALSE(loop->IsTaskPending(u"Other", PRunLoopPendingAll));

    Drain(loop.get(), PRunLoopModeNormal);
    EXPECT_EQ(journal.Take(), "Task");
    EXPECT_EQ(insideHandler, (std::vector<bool>{true, false, true, true}));
    EXPECT_FALSE(loop->IsTaskPending(u"Task", PRunLoopPendingAll));

    insideHandler.clear();
    EXPECT_TRUE(loop->Unregister(u"Tick"));
    // Registered again with first fire 0 and interval 0, it fires once. Inside its handler a
    // running timer counts neither as a pending task nor as pending work.
    ASSERT_TRUE(journal.Timer(loop.get(), "Tick", PRunLoopModeNormal, 0, 0, [&](PRunLoop* l) {
        insideHandler.push_back(l->IsTaskPending(u"Tick", PRunLoopPendingAll));
        insideHandler.push_back(l->HasPendingWork(PRunLoopPendingAll));
    }));
    Drain(loop.get());
    EXPECT_EQ(journal.Take(), "Tick");
    EXPECT_EQ(insideHandler, (std::vector<bool>{false, false}));
}

// ---- Runs ---------------------------------------------------------------------------------------

TEST_F(PRunLoopVirtualTime, RunFormsEndWhereTheyShould) {
    LoopPtr loop = NewLoop();
    // An empty until-idle run: one pass, then exactly one wait of the time-out when asked.
    uint64_t before = clock.Now();
    // An empty run does one pass and returns without waiting.
    loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(clock.Now() - before, 0u);
    // These arguments add one wait of the loop's time-out, 1 unit, as GetWaitTimeout reports.
    loop->RunUntilIdle(0, true, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(clock.Now() - before, 1u);
    // RunFor ends at the first test after its duration.
    before = clock.Now();
    // Ten units pass, no more, because the run checks its end at the first test after the
    // duration.
    loop->RunFor(10, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(clock.Now() - before, 10u);
    before = clock.Now();
    loop->RunFor(0, PRunLoopModeDefault, PRunLoopSourceAll);
    // Zero and negative durations return without waiting.
    loop->RunFor(-5, PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(clock.Now() - before, 0u);
    // A run in an unknown mode returns at once, without a pass.
    loop->Run(u"Nobody", PRunLoopSourceAll);
    loop->Run(nullptr, PRunLoopSourceAll);
    EXPECT_EQ(clock.Now() - before, 0u);
}

TEST_F(PRunLoopVirtualTime, AWaitingRunPicksUpATaskThatBecomesDue) {
    LoopPtr loop = NewLoop();
    Journal journal;
    ASSERT_TRUE(
        journal.Task(loop.get(), "Due", PRunLoopModeNormal, [](PRunLoop* l, PVariantArray*) { l->Stop(); }));
    ASSERT_TRUE(loop->PostTaskAt(u"Due", PVariantArray(), clock.Now() + 250));
    // With nothing else due, the run's wait moves virtual time straight to the due time, 1000000 +
    // 250, and Stop then ends the run.
    loop->Run(PRunLoopModeDefault, PRunLoopSourceAll);
    EXPECT_EQ(journal.Take(), "Due");
    EXPECT_EQ(clock.Now(), 1000250u);
}

TEST(PRunLoopStop, StopInAHandlerEndsTheInnermostRunAfterThatHandler) {
    LoopPtr loop = NewLoop();
    Journal journal;
    bool outerPendingDuringNestedRun = false;
    std::string modeInNestedRun;
    // With no run active, this Stop is dropped and does not end the Run below early.
    loop->Stop(); // no run active: nothing happens
    ASSERT_TRUE(journal.Task(loop.get(), "Outer", PRunLoopModeNormal, [&](PRunLoop* l, PVariantArray*) {
        // The nested run serves StopNested, whose Stop ends only this inner run; Outer then
        // continues and writes OuterEnd.
        l->Run(PRunLoopModeNormal, PRunLoopSourceAll);
        journal.Write("OuterEnd");
    }));
    ASSERT_TRUE(journal.Task(loop.get(), "StopNested", PRunLoopModeNormal, [&](PRunLoop* l, PVariantArray*) {
        outerPendingDuringNestedRun = l->IsTaskPending(u"Outer", PRunLoopPendingExecuting);
        const std::u16string mode = l->GetCurrentMode().ToStd();
        modeInNestedRun.assign(mode.begin(), mode.end());
        l->Stop();
    }));
    ASSERT_TRUE(journal.Task(loop.get(), "StopOuter", PRunLoopModeNormal,
                             [&](PRunLoop* l, PVariantArray*) { l->Stop(); }));
    ASSERT_TRUE(journal.Task(loop.get(), "After", PRunLoopModeNormal));
    for (const PWChar* name : {u"Outer", u"StopNested", u"StopOuter", u"After"})
        ASSERT_TRUE(loop->PostTask(name));
    loop->Run(PRunLoopModeDefault, PRunLoopSourceAll);
    // StopOuter ends the outer run after its handler, so After is never taken.
    EXPECT_EQ(journal.Take(), "Outer StopNested OuterEnd StopOuter");
    EXPECT_TRUE(outerPendingDuringNestedRun);
    EXPECT_EQ(modeInNestedRun, "PRunLoopModeNormal");
    EXPECT_TRUE(loop->IsTaskPending(u"After", PRunLoopPendingQueued)); // the stopped run took no more
    EXPECT_TRUE(loop->GetCurrentMode().IsEmpty());
}

TEST(PRunLoopStop, StopFromAnotherThreadEndsRunPromptly) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<PRunLoop*> shared{nullptr};
        std::atomic<bool> ended{false};
        std::atomic<bool> mayRelease{false};
        std::thread worker([&] {
            PRunLoop* loop = PRunLoopGetCurrent(false);
            shared.store(loop);
            loop->Run(PRunLoopModeDefault, PRunLoopSourceAll);
            ended.store(true);
            WaitUntil([&] { return mayRelease.load(); });
            EXPECT_TRUE(PRunLoopReleaseCurrent());
        });
        // A non-empty current mode shows the run is active, so the single Stop that follows cannot
        // land before the run starts.
        ASSERT_TRUE(WaitUntil([&] { return shared.load() && !shared.load()->GetCurrentMode().IsEmpty(); }));
        shared.load()->Stop(); // once: the run is active, so this one Stop must end it
        const bool endedInTime = WaitUntil([&] { return ended.load(); }, 5000);
        EXPECT_TRUE(endedInTime) << "round " << round;
        // On a timeout a second Stop keeps the join from hanging, and the loop breaks after this
        // round.
        if (!endedInTime) shared.load()->Stop();
        // The worker keeps its loop until here, so the main thread's Stop and GetCurrentMode calls
        // never touch a released loop.
        mayRelease.store(true);
        worker.join();
        if (!endedInTime) break;
    }
}

TEST(PRunLoopWakeHook, CalledOnEveryWakeFromThePosterUntilRemoved) {
    PRunLoop loop;
    ASSERT_TRUE(loop.RegisterTask(
        u"T", PRunLoopModeNormal, [](PRunLoop*, void*, PVariantArray*, PVariantArray*) {}, nullptr));
    std::atomic<int> calls{0};
    loop.SetWakeHook([](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }, &calls);
    EXPECT_TRUE(loop.PostTask(u"T"));
    // The count is checked right after PostTask returns, so the hook runs on the posting thread
    // before PostTask comes back; the join shows the same for another thread.
    EXPECT_EQ(calls.load(), 1);
    std::thread([&] { EXPECT_TRUE(loop.PostTask(u"T")); }).join();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(loop.PostTask(u"Unknown")); // a refused post wakes nobody
    EXPECT_EQ(calls.load(), 2);
    loop.SetWakeHook(nullptr, nullptr);
    // After the hook is cleared with null, posts no longer call it.
    EXPECT_TRUE(loop.PostTask(u"T"));
    EXPECT_EQ(calls.load(), 2);
}

// A throwing handler must not leave its name pending for ever (every wait on it would hang), nor
// end the run or hold back the tasks behind it.
TEST_F(PRunLoopVirtualTime, AThrowingHandlerIsNoLongerPendingAndTheRunGoesOn) {
    LoopPtr loop = NewLoop();
    Journal journal;
    ASSERT_TRUE(journal.Task(loop.get(), "Throws", PRunLoopModeNormal,
                             [](PRunLoop*, PVariantArray*) { throw std::runtime_error("task failure"); }));
    // The task throws a std exception and the timer throws an int; the loop handles both.
    ASSERT_TRUE(journal.Timer(loop.get(), "Tick", PRunLoopModeNormal, 0, 0, [](PRunLoop*) { throw 42; }));
    ASSERT_TRUE(journal.Task(loop.get(), "After", PRunLoopModeNormal));
    ASSERT_TRUE(
        loop->PostTask(u"Throws", Args({PVariant(u"an argument long enough to need its own block")})));
    ASSERT_TRUE(loop->PostTask(u"After"));
    Drain(loop.get());
    // Order is unchanged by the throw: After still runs next and the due timer still fires in its
    // own pass.
    EXPECT_EQ(journal.Take(), "Throws After Tick");
    EXPECT_FALSE(loop->IsTaskPending(u"Throws", PRunLoopPendingAll));
    EXPECT_FALSE(loop->HasPendingWork(PRunLoopPendingAll));
    EXPECT_TRUE(loop->GetCurrentMode().IsEmpty()) << "the run ended normally";
}

// ---- Per-thread loops ---------------------------------------------------------------------------

TEST(PRunLoopCurrent, EachThreadItsOwnLoopReleasedWithQueuedTasksFreedUnrun) {
    std::thread([] {
        int ran = 0;
        // Releasing before any loop was taken answers false.
        EXPECT_FALSE(PRunLoopReleaseCurrent()); // nothing taken yet
        PRunLoop* loop = PRunLoopGetCurrent(false);
        ASSERT_NE(loop, nullptr);
        // Repeated calls on one thread return the same loop.
        EXPECT_EQ(PRunLoopGetCurrent(false), loop);
        ASSERT_TRUE(loop->RegisterTask(
            u"Queued", PRunLoopModeNormal,
            [](PRunLoop*, void* c, PVariantArray*, PVariantArray*) { ++*static_cast<int*>(c); }, &ran));
        // A timer in a custom mode must also be freed on release.
        ASSERT_TRUE(loop->RegisterTimer(u"Timer", u"Custom", 0, 1000, &NoTimer, nullptr));
        for (int i = 0; i < 3; ++i) {
            // Long texts live on the heap: a leak of the copies shows under the leak checker.
            const PVariantArray args =
                Args({PVariant(u"an argument long enough to need its own block"), PVariant(int64_t(i))});
            ASSERT_TRUE(loop->PostTask(u"Queued", args));
        }
        PRunLoop* other = nullptr;
        // A second thread gets a loop of its own, and releases it so none is left behind.
        std::thread([&] {
            other = PRunLoopGetCurrent(false);
            EXPECT_TRUE(PRunLoopReleaseCurrent());
        }).join();
        EXPECT_NE(other, loop);

        // Release frees the loop with its three queued posts without running their handlers, so
        // ran stays 0.
        EXPECT_TRUE(PRunLoopReleaseCurrent());
        EXPECT_EQ(ran, 0);
        EXPECT_FALSE(PRunLoopReleaseCurrent());
        // After a release, the next call creates a new, empty loop.
        PRunLoop* fresh = PRunLoopGetCurrent(false); // a new, empty loop
        EXPECT_FALSE(fresh->IsRegistered(u"Queued"));
        EXPECT_FALSE(fresh->HasPendingWork(PRunLoopPendingAll));
        EXPECT_TRUE(PRunLoopReleaseCurrent());
    }).join();
}

TEST(PRunLoopCurrent, DeleteAndClearFreeEverything) {
    PRunLoop* loop = new PRunLoop;
    ASSERT_TRUE(loop->RegisterTask(u"T", u"Custom", &NoTask, nullptr));
    ASSERT_TRUE(loop->RegisterTimer(u"Tick", PRunLoopModeNormal, 0, 10, &NoTimer, nullptr));
    ASSERT_TRUE(loop->PostTask(u"T", Args({PVariant(u"an argument long enough to need its own block")})));
    // Clear removes registrations and queued posts, and even the built-in modes, as the check
    // below shows.
    loop->Clear();
    EXPECT_FALSE(loop->IsRegistered(u"T"));
    EXPECT_FALSE(loop->IsRegistered(u"Tick"));
    EXPECT_FALSE(loop->HasPendingWork(PRunLoopPendingAll));
    EXPECT_FALSE(loop->IsKnownMode(PRunLoopModeDefault)); // a cleared loop runs nothing
    // A cleared loop still accepts registrations and posts.
    ASSERT_TRUE(loop->RegisterTask(u"T", u"Custom", &NoTask, nullptr));
    ASSERT_TRUE(loop->PostTask(u"T", Args({PVariant(u"an argument long enough to need its own block")})));
    // Delete frees a loop that still holds a queued post, and also accepts null and returns true.
    EXPECT_TRUE(PRunLoopDelete(loop));
    EXPECT_TRUE(PRunLoopDelete(nullptr));
}

// ---- Per-thread data ----------------------------------------------------------------------------

namespace {

// Values are heap ints numbered 1, 2, 3 in creation order across all threads. Each destroyed
// number is appended to destroyed_, so the string records the order of destruction.
class CountingData : public PThreadData {
public:
    // DestroyAll runs here because once this destructor has finished, a base-class destructor can
    // no longer reach the DestroyThreadValue override.
    ~CountingData() override { DestroyAll(); }
    std::string Destroyed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return destroyed_;
    }
    std::atomic<bool> failNextCreate{false};
    std::atomic<int> created{0};

protected:
    void* CreateThreadValue() override {
        // Fails exactly one creation and then resets itself.
        if (failNextCreate.exchange(false)) return nullptr;
        return new int(++created);
    }
    void DestroyThreadValue(void* value) override {
        int* number = static_cast<int*>(value);
        std::lock_guard<std::mutex> hold(mutex_);
        destroyed_ += std::to_string(*number);
        delete number;
    }

private:
    std::mutex mutex_;
    std::string destroyed_;
};

// Maps null to 0, so a failed Get shows up as value 0.
int ValueOf(void* value) {
    return value ? *static_cast<int*>(value) : 0;
}

} // namespace

// Each thread gets its own value, and a thread's release destroys only its own: "2" first, then
// "1".
TEST(PThreadData, EachThreadGetsItsOwnValueUntilItReleasesIt) {
    CountingData data;
    void* mine = data.Get();
    EXPECT_EQ(ValueOf(mine), 1);
    EXPECT_EQ(data.Get(), mine);
    std::thread([&] {
        void* theirs = data.Get();
        EXPECT_EQ(ValueOf(theirs), 2);
        EXPECT_EQ(data.Get(), theirs);
        EXPECT_TRUE(data.Release());
        EXPECT_FALSE(data.Release());
    }).join();
    EXPECT_EQ(data.Destroyed(), "2");
    EXPECT_EQ(data.Get(), mine); // untouched by the other thread's release
    EXPECT_EQ(data.GetValueCount(), 1u);
    EXPECT_TRUE(data.Release());
    EXPECT_EQ(data.Destroyed(), "21");
    EXPECT_EQ(data.GetValueCount(), 0u);
}

// A thread that ends without releasing keeps its value stored and counted; a later thread never
// inherits it and gets a new number.
TEST(PThreadData, AThreadThatEndsWithoutReleasingHandsNothingOn) {
    CountingData data;
    std::thread([&] { EXPECT_EQ(ValueOf(data.Get()), 1); }).join(); // forgets to release
    std::thread([&] {
        EXPECT_EQ(ValueOf(data.Get()), 2); // never the dead thread's value
        EXPECT_TRUE(data.Release());
    }).join();
    std::thread([&] { EXPECT_EQ(ValueOf(data.Get()), 3); }).join();
    EXPECT_EQ(data.GetValueCount(), 2u);
    data.DestroyAll(); // oldest first
    // 2 was destroyed by its thread's release; DestroyAll then destroys 1 and 3 in creation order.
    EXPECT_EQ(data.Destroyed(), "213");
    EXPECT_EQ(data.GetValueCount(), 0u);
}

TEST(PThreadData, AFailedCreationIsTriedAgainAndValuesDieWithTheObject) {
    {
        CountingData data;
        data.failNextCreate = true;
        // A failed creation stores nothing, and the next Get on the same thread tries again.
        EXPECT_EQ(data.Get(), nullptr);
        EXPECT_EQ(data.GetValueCount(), 0u);
        EXPECT_EQ(ValueOf(data.Get()), 1);
        std::thread([&] { data.Get(); }).join();
        // The destructor must destroy both stored values.
        EXPECT_EQ(data.GetValueCount(), 2u);
    } // the destructor destroys both; the leak checker sees the rest
}

TEST(PThreadData, ThreadSerialsAreDistinctAndStable) {
    const uint64_t mine = PGetCurrentThreadSerial();
    EXPECT_EQ(PGetCurrentThreadSerial(), mine);
    // Eight threads plus the main thread; sorting and unique show that all nine serials differ
    // even if some threads never overlapped.
    std::vector<uint64_t> serials(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < serials.size(); ++i)
        threads.emplace_back([&, i] { serials[i] = PGetCurrentThreadSerial(); });
    for (std::thread& t : threads)
        t.join();
    serials.push_back(mine);
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::unique(serials.begin(), serials.end()), serials.end());
    EXPECT_NE(serials.front(), 0u);
}

// ---- Threads ------------------------------------------------------------------------------------

TEST(PRunLoopThreads, FourPostersArriveInPerPosterOrderWithIntactArguments) {
    // Four threads each post 10000 items carrying the poster, a sequence number and a matching
    // text. The handler checks per-poster order and text integrity, and stops the loop at the
    // 40000th item. State is touched only by the loop thread until it has ended, and is read after
    // Finish joins it.
    const int posters = 4;
    const int perPoster = 10000;
    struct State {
        int next[4] = {0, 0, 0, 0};
        int total = 0;
        int errors = 0;
    } state; // touched only by the loop thread until it has ended
    LoopThread owner([&](PRunLoop* loop) {
        ASSERT_TRUE(loop->RegisterTask(
            u"Item", PRunLoopModeNormal,
            [](PRunLoop* l, void* c, PVariantArray* args, PVariantArray*) {
                State* s = static_cast<State*>(c);
                // The shape is checked before use, so a damaged array counts as an error instead
                // of being read out of range.
                const bool shaped = args->GetCount() == 3 && args->GetAt(0)->GetKind() == PVariantKindInt64 &&
                                    args->GetAt(1)->GetKind() == PVariantKindInt64;
                const int64_t poster = shaped ? args->GetAt(0)->GetInt64() : -1;
                if (poster < 0 || poster >= 4) {
                    ++s->errors;
                } else {
                    const int64_t seq = args->GetAt(1)->GetInt64();
                    PWideString text;
                    text.Format(u"poster %d item %d", static_cast<int>(poster), static_cast<int>(seq));
                    if (seq != s->next[poster] || args->GetAt(2)->GetString() != text) ++s->errors;
                    // The expectation follows the last sequence seen, so one slip counts once
                    // instead of failing every later item.
                    s->next[poster] = static_cast<int>(seq) + 1;
                }
                if (++s->total == 4 * 10000) l->Stop();
            },
            &state));
    });
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i) {
                PVariantArray args;
                args.Append(PVariant(int64_t(p)));
                args.Append(PVariant(int64_t(i)));
                PWideString text;
                text.Format(u"poster %d item %d", p, i);
                args.Append(PVariant(text));
                if (!owner.Loop()->PostTask(u"Item", args)) ++refused;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(WaitUntil([&] { return owner.HasEnded(); }, 60000));
    owner.Finish();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(state.errors, 0);
    EXPECT_EQ(state.total, posters * perPoster);
    for (int p = 0; p < posters; ++p)
        EXPECT_EQ(state.next[p], perPoster);
}

TEST(PRunLoopThreads, APollerNeverSeesATaskIdleBeforeItsHandlerFinished) {
    std::atomic<int64_t> finished{0};
    LoopThread owner([&](PRunLoop* loop) {
        ASSERT_TRUE(loop->RegisterTask(
            u"Work", PRunLoopModeNormal,
            [](PRunLoop*, void* c, PVariantArray* args, PVariantArray*) {
                const int64_t seq = args->GetAt(0)->GetInt64();
                // Every third item sleeps 0 to 49 µs, so handlers of varying length widen any
                // window in which the loop might report idle too early.
                if (seq % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(seq % 50));
                static_cast<std::atomic<int64_t>*>(c)->store(seq); // the handler's last act
            },
            &finished));
    });
    PRunLoop* loop = owner.Loop();
    int early = 0;
    for (int64_t seq = 1; seq <= 2000; ++seq) {
        ASSERT_TRUE(loop->PostTask(u"Work", Args({PVariant(seq)})));
        // SpinUntil instead of WaitUntil, because a short window would slip past a sleeping
        // poller. Odd rounds ask about the task by a differently cased name and even rounds ask
        // for all pending work.
        const bool idle = SpinUntil([&] {
            return seq % 2 ? !loop->IsTaskPending(u"WORK", PRunLoopPendingAll)
                           : !loop->HasPendingWork(PRunLoopPendingAll);
        });
        ASSERT_TRUE(idle);
        // Idle before the handler's final store would leave finished one behind.
        if (finished.load() != seq) ++early;
    }
    EXPECT_EQ(early, 0);
}

TEST(PRunLoopThreads, AHandlersFollowUpPostKeepsWorkPendingThroughout) {
    std::atomic<int> handled{0};
    LoopThread owner([&](PRunLoop* loop) {
        ASSERT_TRUE(loop->RegisterTask(
            u"Chain", PRunLoopModeNormal,
            [](PRunLoop* l, void* c, PVariantArray* args, PVariantArray*) {
                const int64_t left = args->GetAt(0)->GetInt64();
                std::this_thread::sleep_for(
                    std::chrono::microseconds(20)); // widens the gap a slip would open
                // The follow-up is posted before the counter is increased, so a round of 4, 3, 2,
                // 1, 0 runs five handlers. Pending must stay true across the gap between one
                // handler and the next.
                if (left > 0) l->PostTask(u"Chain", Args({PVariant(left - 1)}));
                ++*static_cast<std::atomic<int>*>(c);
            },
            &handled));
    });
    PRunLoop* loop = owner.Loop();
    int wrong = 0;
    for (int round = 1; round <= 300; ++round) {
        ASSERT_TRUE(loop->PostTask(u"Chain", Args({PVariant(int64_t(4))})));
        ASSERT_TRUE(SpinUntil([&] {
            return round % 2 ? !loop->HasPendingWork(PRunLoopPendingAll)
                             : !loop->IsTaskPending(u"chain", PRunLoopPendingAll);
        }));
        // When the loop first reports idle, all five handlers of this round must have run: round *
        // 5 in total.
        if (handled.load() != round * 5) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PRunLoopThreads, PingPongWithRunForSlicesOnBothSides) {
    PRunLoop* mine = PRunLoopGetCurrent(false);
    std::atomic<int> replies{0};
    ASSERT_TRUE(mine->RegisterTask(
        u"Reply", PRunLoopModeNormal,
        [](PRunLoop*, void* c, PVariantArray*, PVariantArray*) { ++*static_cast<std::atomic<int>*>(c); },
        &replies));
    std::atomic<int> stuck{0};
    LoopThread worker([&](PRunLoop* loop) {
        ASSERT_TRUE(loop->RegisterTask(
            u"Work", PRunLoopModeNormal,
            [](PRunLoop* l, void* c, PVariantArray* args, PVariantArray*) {
                // The main thread's loop comes as an integer argument because the argument array
                // has no pointer kind.
                PRunLoop* back = reinterpret_cast<PRunLoop*>(args->GetAt(0)->GetInt64());
                for (int i = 0; i < 100; ++i)
                    back->PostTask(u"Reply");
                // Wait in turn for the poster to handle them, serving this loop meanwhile.
                const auto end = std::chrono::steady_clock::now() + 20s;
                // Running this loop in 10 ms slices while waiting lets the worker serve its own
                // posts as the main thread handles the replies.
                while (back->HasPendingWork(PRunLoopPendingQueued) && std::chrono::steady_clock::now() < end)
                    l->RunFor(10, PRunLoopModeDefault, PRunLoopSourceAll);
                if (back->HasPendingWork(PRunLoopPendingQueued)) ++*static_cast<std::atomic<int>*>(c);
            },
            &stuck));
    });
    PRunLoop* theirs = worker.Loop();
    for (int round = 1; round <= 20; ++round) {
        ASSERT_TRUE(theirs->PostTask(
            u"Work", Args({PVariant(static_cast<int64_t>(reinterpret_cast<intptr_t>(mine)))})));
        const auto end = std::chrono::steady_clock::now() + 30s;
        // The main thread serves its own loop in slices while it waits, so the worker's wait for
        // replies can end.
        while (theirs->IsTaskPending(u"Work", PRunLoopPendingAll) && std::chrono::steady_clock::now() < end)
            mine->RunFor(10, PRunLoopModeDefault, PRunLoopSourceAll);
        ASSERT_FALSE(theirs->IsTaskPending(u"Work", PRunLoopPendingAll)) << "round " << round;
        // Handles any replies left from the last slice before counting.
        Drain(mine);
        EXPECT_EQ(replies.load(), round * 100);
    }
    EXPECT_EQ(stuck.load(), 0);
    worker.Finish();
    // The main thread's loop was taken by PRunLoopGetCurrent at the start of the test and is
    // released here, after the worker is done with it.
    EXPECT_TRUE(PRunLoopReleaseCurrent());
}
