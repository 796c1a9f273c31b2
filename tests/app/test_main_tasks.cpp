// The main thread's task logic without a display: argument checks, the connection change, the
// block statistics and progress values, the idle pump's re-entrance guard, and the start-up and
// shut-down order around the worker (with a fake device behind the pass-thru table).
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/main_tasks.h"
#include "app/core/worker.h"
#include "tests/app/fake_passthru.h"

namespace {

std::u16string S(const PWideString& text) {
    return text.ToStd();
}

// Records what the tasks ask of the window.
struct RecordingView : MainTaskView {
    std::vector<std::u16string> calls;
    std::vector<PageType> pages;
    std::u16string fields[4];
    bool progressOpen = false;
    bool answer = true;
    std::vector<int> progressValues;
    std::function<void()> duringAlert;
    bool unsaved = false;

    void ShowPage(PageType page) override {
        pages.push_back(page);
        calls.push_back(u"page:" + std::u16string(1, static_cast<char16_t>(u'0' + static_cast<int>(page))));
    }
    void PushStatus(const PWideString& text) override { calls.push_back(u"push:" + S(text)); }
    void PopStatus() override { calls.push_back(u"pop"); }
    void SetStatusField(int field, const PWideString& text) override {
        if (field >= 0 && field < 4) fields[field] = S(text);
    }
    void ShowAlert(UserAlertKind kind, const PWideString& caption, const PWideString& message) override {
        calls.push_back(u"alert" + std::u16string(1, static_cast<char16_t>(u'0' + kind)) + u":" + S(caption) +
                        u"/" + S(message));
        if (duringAlert) duringAlert();
        calls.push_back(u"alert closed");
    }
    void StartProgress(const PWideString& message, int maximum) override {
        progressOpen = true;
        calls.push_back(u"progress:" + S(message) + u":" + (maximum == 10000 ? u"10000" : u"?"));
    }
    bool UpdateProgress(int value) override {
        progressValues.push_back(value);
        return progressOpen ? answer : true;
    }
    void EndProgress() override {
        progressOpen = false;
        calls.push_back(u"progress end");
    }
    bool HasUnsavedChanges() const override { return unsaved; }
    void EndPageDialogs() override { calls.push_back(u"end page dialogs"); }
};

PVariantArray Args(std::initializer_list<PVariant> values) {
    PVariantArray array;
    for (const PVariant& v : values)
        array.Append(v);
    return array;
}

class MainTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = PRunLoopGetCurrent(false);
        ResetDeviceDataCache();
    }
    void TearDown() override {
        if (IsWorkerRunning()) StopApplication(10000);
        SetMainRunLoop(nullptr);
        PRunLoopReleaseCurrent();
        ResetDeviceDataCache();
    }
    // Serves the main loop until the condition holds (30 s of real time at most).
    bool ServeUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop->RunFor(10, PRunLoopModeDefault, PRunLoopSourceAll);
        }
        return true;
    }
    bool ServeUntilQuiet() {
        return ServeUntil([&] {
            loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);
            return !HasWorkerPendingWork(PRunLoopPendingAll) && !loop->HasPendingWork(PRunLoopPendingAll);
        });
    }

    PRunLoop* loop = nullptr;
    RecordingView view;
};

TEST(MainTaskValues, ProgressValueIsClampedAndTruncated) {
    const struct {
        double fraction;
        int value;
    } cases[] = {
        {0.29, 2899},
        {0.99999, 9999},
        {0.5, 5000},
        {0, 0},
        {1, 10000},
        {-0.25, 0},
        {1.5, 10000},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 10000},
        {-std::numeric_limits<double>::infinity(), 0},
        {1e300, 10000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressValueFromFraction(c.fraction), c.value) << c.fraction;
}

// The reflash's dialog opens seconds before the transfer moves; its estimate is measured from the
// first movement, and none is shown before the transfer has moved again.
TEST(MainTaskValues, ProgressEstimateStartsWithTheTransfer) {
    struct Report {
        uint64_t ms;
        int value;
    };
    const struct {
        const char* what;
        std::vector<Report> reports;
        bool hasEstimate;
        uint32_t remaining; // seconds, when there is an estimate
        uint32_t estimated;
    } cases[] = {
        {"opened, nothing moved", {{0, 0}, {5000, 0}}, false, 0, 0},
        // The toolkit read 19:26:40 here: 7 s for one step of 10000.
        {"first step after a 7 s wait", {{0, 0}, {7000, 1}}, false, 0, 0},
        {"moved again too soon", {{0, 0}, {5000, 100}, {5500, 200}}, false, 0, 0},
        {"steady after a 5 s wait", {{0, 0}, {5000, 100}, {6000, 200}}, true, 98, 104},
        {"steady, later", {{0, 0}, {5000, 100}, {6000, 200}, {15000, 1100}}, true, 89, 104},
        {"finished", {{0, 0}, {5000, 100}, {104000, 10000}}, true, 0, 104},
        {"out of range and backwards clock",
         {{0, 0}, {5000, -5}, {6000, 100}, {5000, 150}, {7000, 20000}},
         true,
         0,
         7},
    };
    for (const auto& c : cases) {
        ProgressTimeEstimate estimate(MainProgressMaximum, 1000000);
        for (const Report& r : c.reports)
            estimate.Report(r.value, 1000000 + r.ms);
        EXPECT_EQ(estimate.HasEstimate(), c.hasEstimate) << c.what;
        if (!c.hasEstimate) continue;
        EXPECT_EQ(estimate.GetRemainingSeconds(), c.remaining) << c.what;
        EXPECT_EQ(estimate.GetEstimatedSeconds(), c.estimated) << c.what;
    }
    ProgressTimeEstimate estimate(MainProgressMaximum, 0);
    estimate.Report(0, 0);
    estimate.Report(0, 12999);
    EXPECT_EQ(estimate.GetElapsedSeconds(), 12u);
    // The elapsed time goes on between reports (the device link reports nothing while the device
    // enters its boot loader); the estimate waits for the next report.
    ProgressTimeEstimate ticking(MainProgressMaximum, 0);
    ticking.Tick(3500);
    EXPECT_EQ(ticking.GetElapsedSeconds(), 3u);
    ticking.Tick(2000);
    EXPECT_EQ(ticking.GetElapsedSeconds(), 3u) << "the clock never goes back";
    EXPECT_FALSE(ticking.HasEstimate());
}

TEST(MainTaskValues, BlockStatsText) {
    const struct {
        uint32_t freeBlocks, total;
        std::u16string text;
    } cases[] = {
        {40, 100, u"Blocks Free 40/100"},
        {0, 2048, u"Blocks Free 0/2048"},
        {4294967295u, 4294967295u, u"Blocks Free 4294967295/4294967295"},
        {5, 0, u""}, // no total: empty even with free blocks
        {0, 0, u""},
    };
    for (const auto& c : cases) {
        UserDataStorageInfo info{};
        info.FreeBlockCount = c.freeBlocks;
        info.TotalBlockCount = c.total;
        EXPECT_EQ(S(FormatBlockStats(info)), c.text);
    }
}

TEST_F(MainTasksTest, TasksCheckTheirArgumentsAndMapAlertKinds) {
    MainTasks tasks(&view);
    ASSERT_TRUE(tasks.Register(loop));
    SetMainRunLoop(loop);

    // Missing or wrongly typed arguments: nothing happens.
    PostMainTask(OrvaneAppTaskPushStatusString);
    PostMainTask(OrvaneAppTaskPushStatusString, Args({PVariant(int64_t(5))}));
    PostMainTask(OrvaneAppTaskShowUserErrorAlert, Args({PVariant(u"Error")}));
    PostMainTask(OrvaneAppTaskShowUserInfoAlert, Args({PVariant(u"A"), PVariant(2.0)}));
    PostMainTask(OrvaneAppTaskOnFirmwareUpgradeStart, Args({PVariant(u"/tmp/f.ehx")}));
    // Well-formed ones, in posting order; kinds other than 1 and 2 are information.
    PostMainTask(OrvaneAppTaskPushStatusString, Args({PVariant(u"Connecting...")}));
    ShowUserAlert(u"Info", u"zero", 0);
    ShowUserAlert(u"Info", u"three", 3);
    ShowUserAlert(u"Warn", u"one", UserAlertKindWarning);
    ShowUserAlert(u"Err", u"two", UserAlertKindError);
    PostMainTask(OrvaneAppTaskPopLastStatusString);
    loop->RunUntilIdle(1, false, PRunLoopModeDefault, PRunLoopSourceAll);

    const std::vector<std::u16string> expected = {
        u"push:Connecting...", u"alert0:Info/zero", u"alert closed",   u"alert0:Info/three", u"alert closed",
        u"alert1:Warn/one",    u"alert closed",     u"alert2:Err/two", u"alert closed",      u"pop",
    };
    EXPECT_EQ(view.calls, expected);
    EXPECT_FALSE(view.progressOpen);
}

// A lost connection replaces the editor. Its alert is known by the mark the connection check gives
// it, not by its words (a translation, or another alert with the same words, must not change what
// happens): the questions and dialogs of the page end before it shows, and it says when unsaved
// changes went with the page. No other alert does either.
TEST_F(MainTasksTest, LostConnectionAlertIsKnownByItsMark) {
    MainTasks tasks(&view);
    const std::u16string lost = S(ConnectionLostMessage());
    ASSERT_EQ(lost, u"Connection to the Orvane device has been lost!");
    const std::u16string sentence = S(UnsavedChangesLostSentence());
    const std::u16string translated = u"Die Verbindung zum Orvane-Ger\u00e4t ist verloren!";
    const int64_t noMark = -1;
    struct Case {
        int64_t mark; // the third argument; noMark: none
        bool unsaved;
        std::u16string message;
        std::u16string shown;
        bool endsThePage;
    };
    const Case cases[] = {
        {UserAlertMarkConnectionLost, true, lost, lost + u"\n\n" + sentence, true},
        {UserAlertMarkConnectionLost, false, lost, lost, true},
        {UserAlertMarkConnectionLost, true, translated, translated + u"\n\n" + sentence, true},
        {noMark, true, lost, lost, false},
        {UserAlertMarkNone, true, lost, lost, false},
        {7, true, lost, lost, false},
        {noMark, true, u"Failed to write user data item.", u"Failed to write user data item.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mark " << c.mark << (c.unsaved ? ", unsaved" : ""));
        view.calls.clear();
        view.unsaved = c.unsaved;
        PVariantArray arguments = Args({PVariant(u"Error"), PVariant(PWideString(c.message.c_str()))});
        if (c.mark != noMark) arguments.Append(PVariant(c.mark));
        tasks.ShowAlert(UserAlertKindError, arguments);
        ASSERT_EQ(view.calls.size(), c.endsThePage ? 3u : 2u);
        if (c.endsThePage) {
            EXPECT_EQ(view.calls[0], u"end page dialogs");
        }
        EXPECT_EQ(view.calls[c.endsThePage ? 1 : 0], u"alert2:Error/" + c.shown);
    }
    // The page change that follows ends them too (a change without the alert: a disconnect).
    view.calls.clear();
    tasks.OnConnectionStatusChange();
    ASSERT_GE(view.calls.size(), 2u);
    EXPECT_EQ(view.calls[0], u"end page dialogs");
    EXPECT_EQ(view.calls[1], u"page:0");
}

// The view's operations whose silent default would hide a forgotten override (the page's questions
// outliving it, the unsaved-changes sentence missing) have no default: a view without them does not
// compile.
struct ViewWithoutTheEndingOperations : MainTaskView {
    void ShowPage(PageType) override {}
    void PushStatus(const PWideString&) override {}
    void PopStatus() override {}
    void SetStatusField(int, const PWideString&) override {}
    void ShowAlert(UserAlertKind, const PWideString&, const PWideString&) override {}
    void StartProgress(const PWideString&, int) override {}
    bool UpdateProgress(int) override { return true; }
    void EndProgress() override {}
};
struct ViewWithoutPageEnd : ViewWithoutTheEndingOperations {
    bool HasUnsavedChanges() const override { return false; }
};
struct ViewWithoutUnsavedChanges : ViewWithoutTheEndingOperations {
    void EndPageDialogs() override {}
};
static_assert(std::is_abstract<ViewWithoutPageEnd>::value, "EndPageDialogs must be overridden");
static_assert(std::is_abstract<ViewWithoutUnsavedChanges>::value, "HasUnsavedChanges must be overridden");

TEST_F(MainTasksTest, ProgressAnswersReachTheWorkersContinueFlag) {
    MainTasks tasks(&view);
    const int64_t address = GetFirmwareUpgradeContinueFlagAddress();
    SetFirmwareUpgradeContinueFlagForTesting(1); // as the worker sets it when a reflash starts

    tasks.OnFirmwareUpgradeStart(Args({PVariant(u"/tmp/fw.ehx"), PVariant(address)}));
    ASSERT_TRUE(view.progressOpen);
    EXPECT_EQ(tasks.GetContinueFlagAddress(), address);
    tasks.OnFirmwareUpgradeProgress(Args({PVariant(0.29)}));
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 1);
    view.answer = false; // the user pressed Cancel
    tasks.OnFirmwareUpgradeProgress(Args({PVariant(0.99999)}));
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0);
    // A bad fraction still gets an answer, with the bar at 0; a later "go on" never raises the flag.
    view.answer = true;
    tasks.OnFirmwareUpgradeProgress(Args({PVariant(std::numeric_limits<double>::quiet_NaN())}));
    tasks.OnFirmwareUpgradeProgress(Args({PVariant(u"half")}));
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0);
    EXPECT_EQ(view.progressValues, (std::vector<int>{2899, 9999, 0, 0}));

    tasks.OnFirmwareUpgradeEnd();
    EXPECT_FALSE(view.progressOpen);
    EXPECT_EQ(tasks.GetContinueFlagAddress(), 0);
    // After the end nothing is written any more, not even a "stop".
    SetFirmwareUpgradeContinueFlagForTesting(1);
    view.answer = false;
    tasks.OnFirmwareUpgradeProgress(Args({PVariant(0.5)}));
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 1);

    // With the view detached (the window is closing) the answer is "go on": the flag stays.
    tasks.OnFirmwareUpgradeStart(Args({PVariant(u"/tmp/fw.ehx"), PVariant(address)}));
    tasks.SetView(nullptr);
    tasks.OnFirmwareUpgradeProgress(Args({PVariant(0.5)}));
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 1);
    tasks.OnFirmwareUpgradeEnd();

    // An address other than the worker's own is never written.
    uint8_t other = 7;
    tasks.OnFirmwareUpgradeStart(Args(
        {PVariant(u"/tmp/fw.ehx"), PVariant(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&other)))}));
    tasks.SetView(&view);
    view.answer = false;
    tasks.OnFirmwareUpgradeProgress(Args({PVariant(0.5)}));
    EXPECT_EQ(other, 7);
    tasks.OnFirmwareUpgradeEnd();
    SetFirmwareUpgradeContinueFlagForTesting(0);
}

TEST_F(MainTasksTest, PumpNeverEntersTheLoopAgainFromInsideATask) {
    MainTasks tasks(&view);
    ASSERT_TRUE(tasks.Register(loop));
    SetMainRunLoop(loop);

    // The modal box runs the toolkit's loop, whose idle events pump again: the push queued behind
    // the alert must wait until the box is closed.
    std::vector<std::u16string> seenDuringAlert;
    view.duringAlert = [&] {
        EXPECT_FALSE(PumpMainLoop(loop, false));
        seenDuringAlert = view.calls;
    };
    ShowUserAlert(u"Error", u"Device gone.", UserAlertKindError);
    PostMainTask(OrvaneAppTaskPushStatusString, Args({PVariant(u"Reading...")}));

    // A closing window serves nothing.
    EXPECT_FALSE(PumpMainLoop(loop, true));
    EXPECT_TRUE(view.calls.empty());

    EXPECT_TRUE(PumpMainLoop(loop, false));
    EXPECT_FALSE(loop->HasPendingWork(PRunLoopPendingAll));
    EXPECT_EQ(seenDuringAlert, (std::vector<std::u16string>{u"alert2:Error/Device gone."}));
    EXPECT_EQ(view.calls, (std::vector<std::u16string>{u"alert2:Error/Device gone.", u"alert closed",
                                                       u"push:Reading..."}));
}

TEST_F(MainTasksTest, ConnectionChangeDecidesPageReadsAndFieldsFromOneReading) {
    FakePassThru device;
    MainTasks tasks(&view);
    PWideString error;
    ASSERT_TRUE(StartApplication(loop, tasks, 10000, &error));
    EXPECT_EQ(GetMainRunLoop(), loop);

    // Connected: the profiles page, the block statistics and the five reads in order, the version.
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    ASSERT_TRUE(ServeUntil([&] { return !view.pages.empty(); }));
    ASSERT_TRUE(ServeUntilQuiet());
    EXPECT_EQ(view.pages.back(), PageType::Profiles);
    EXPECT_EQ(view.fields[MainStatusFieldFirmware], u"Firmware Version: 3.4.5");
    EXPECT_EQ(view.fields[MainStatusFieldBlocks], u"Blocks Free 40/100");
    std::vector<uint32_t> firstSeen;
    for (uint32_t id : device.IoctlIds())
        if (std::find(firstSeen.begin(), firstSeen.end(), id) == firstSeen.end()) firstSeen.push_back(id);
    const std::vector<uint32_t> readOrder = {
        VKR_IOCTL_GET_USER_DATA_STORAGE_INFO,
        VKR_IOCTL_GET_ORVANE_INFO,
        VKR_IOCTL_GET_ORVANE_DISPLAY_INFO,
        VKR_IOCTL_GET_ORVANE_PID_INFO,
        VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION,
        VKR_IOCTL_READ_USER_DATA_ITEM,
    };
    EXPECT_EQ(firstSeen, readOrder);
    EXPECT_EQ(GetPidInfoCount(), 3u);

    // Not connected: the not-connected page, no firmware text, only the block statistics (which
    // read nothing without a device and clear their field).
    device.ClearCalls();
    view.pages.clear();
    ASSERT_TRUE(PostWorkerTask(WorkerTaskDisconnectFromDevice));
    ASSERT_TRUE(ServeUntil([&] { return !view.pages.empty(); }));
    ASSERT_TRUE(ServeUntilQuiet());
    EXPECT_EQ(view.pages, (std::vector<PageType>{PageType::NotConnected}));
    EXPECT_EQ(view.fields[MainStatusFieldFirmware], u"");
    EXPECT_EQ(view.fields[MainStatusFieldBlocks], u"");
    EXPECT_TRUE(device.IoctlIds().empty());

    EXPECT_TRUE(StopApplication(10000));
    EXPECT_EQ(GetMainRunLoop(), nullptr);
    EXPECT_FALSE(IsWorkerRunning());
}

// The firmware upgrade closes the connection and then holds the worker for a long time: the block
// statistics read that the connection change asks for waits behind it, yet the field must not go
// on showing the old statistics of a device that is no longer connected.
TEST_F(MainTasksTest, DisconnectClearsTheBlockFieldWhileTheWorkerIsBusy) {
    FakePassThru device;
    MainTasks tasks(&view);
    ASSERT_TRUE(StartApplication(loop, tasks, 10000, nullptr));
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    ASSERT_TRUE(ServeUntil([&] { return !view.pages.empty(); }));
    ASSERT_TRUE(ServeUntilQuiet());
    ASSERT_EQ(view.fields[MainStatusFieldBlocks], u"Blocks Free 40/100");

    const std::string path = ::testing::TempDir() + "orvane_main_tasks_fw.ehx";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    std::fputs("EHXF", file);
    std::fclose(file);
    view.pages.clear();
    ASSERT_TRUE(PostWorkerTask(WorkerTaskFirmwareUpgrade, Args({PVariant(PUtf8ToWideString(path.c_str()))})));
    // The progress opens while the worker still has its pause and the reflash ahead.
    ASSERT_TRUE(ServeUntil([&] { return view.progressOpen; }));
    EXPECT_TRUE(IsWorkerTaskPending(WorkerTaskUpdateBlockStats, PRunLoopPendingAll));
    EXPECT_EQ(view.pages, (std::vector<PageType>{PageType::NotConnected}));
    EXPECT_EQ(view.fields[MainStatusFieldFirmware], u"");
    EXPECT_EQ(view.fields[MainStatusFieldBlocks], u"");

    EXPECT_TRUE(StopApplication(10000));
    std::remove(path.c_str());
}

TEST_F(MainTasksTest, ShutdownCarriesOutAQueuedWrite) {
    FakePassThru device;
    MainTasks tasks(&view);
    ASSERT_TRUE(StartApplication(loop, tasks, 10000, nullptr));
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    ASSERT_TRUE(ServeUntil([&] { return !view.pages.empty(); }));
    ASSERT_TRUE(ServeUntilQuiet());
    ASSERT_TRUE(device.items.empty());

    // The worker is busy in a block statistics read when the page is stored and the program ends.
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        device.holdIoctlId = VKR_IOCTL_GET_USER_DATA_STORAGE_INFO;
    }
    ASSERT_TRUE(PostWorkerTask(WorkerTaskUpdateBlockStats));
    ASSERT_TRUE(device.WaitUntilHeld());
    ASSERT_TRUE(SetPageDefinition(1, VKRJ2534_VEHICLE_DISPLAY_HUD, 1, u"Speed {100}"));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        device.Release();
    });
    tasks.SetView(nullptr);
    EXPECT_TRUE(StopApplication(10000));
    releaser.join();
    std::lock_guard<std::mutex> lock(device.mutex);
    ASSERT_EQ(device.items.size(), 1u);
    const std::vector<uint8_t>& bytes = device.items.begin()->second;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("Speed {100}") + '\0');
}

TEST_F(MainTasksTest, StartFailureUndoesEverything) {
    // A worker that is already running makes the start refuse a second one.
    FakePassThru device;
    ASSERT_TRUE(StartWorker());
    MainTasks tasks(&view);
    PWideString error;
    EXPECT_FALSE(StartApplication(loop, tasks, 2000, &error));
    EXPECT_FALSE(error.IsEmpty());
    EXPECT_EQ(GetMainRunLoop(), nullptr);
    EXPECT_FALSE(IsWorkerRunning());
}

} // namespace
