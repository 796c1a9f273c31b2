// The device worker against a fake pass-thru library: the tasks' device calls, the tasks they post
// back to the main thread (played by the test thread), alerts and log lines, the connection check,
// the firmware road, and starting and stopping the worker thread.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/core/worker_passthru.h"
#include "runtime/psystem.h"
#include "tests/app/worker_test_util.h"

using workertest::MainPost;
using workertest::MainThreadStandIn;

namespace {

// ---- The fake pass-thru library --------------------------------------------------------------------

struct Call {
    std::string what;  // "Open", "Close", "ReadVersion", "GetLastError", "Ping", "Ioctl", "Reflash", ...
    uint32_t id = 0;   // device id or IoctlID
    uint32_t key = 0;  // the record's input: item id, display bit, PID index
    uint32_t page = 0; // default page number; write size
};

// The id FakeOpen hands back; FakeIoctl answers only this channel, and tests compare GetDeviceId
// against it.
const uint32_t kDeviceId = 0x0A01;

// Test double behind the pass-thru table. The fake functions run on the worker thread and take
// mutex around their reads and changes of this state, while the test thread sets the configuration
// fields and inspects the recorded calls and the stored items.
struct FakeDevice {
    std::mutex mutex;
    std::vector<Call> calls;
    // The verbose flag the worker passed when it installed its library log sink; the connect test
    // expects it set.
    bool verboseSink = false;
    LogSinkCallback sink = nullptr;
    LogFilterCallback filter = nullptr;

    // Any value but STATUS_NOERROR makes FakeOpen fail without setting open or a device id.
    J2534Status openStatus = STATUS_NOERROR;
    std::string firmware = "2.1.7";
    // Copied into the caller's buffer by FakeGetLastError, cut to 79 characters and a NUL.
    std::string lastError = "Invalid response from device.";
    J2534Status pingStatus = STATUS_NOERROR;
    // Set by a successful open and cleared by close and by the library shut-down; an unforced I/O
    // control while it is false returns ERR_INVALID_DEVICE_ID.
    bool open = false;
    // Forced results: by IoctlID, and by (IoctlID, record key).
    std::map<uint32_t, J2534Status> ioctlStatus;
    // Looked up before ioctlStatus, so a status for one record key overrides the status set for
    // its whole I/O control.
    std::map<std::pair<uint32_t, uint32_t>, J2534Status> keyStatus;
    OrvaneInfo info{};
    UserDataStorageInfo storage{};
    // Stored items by id; reading or erasing an id that is not here returns ERR_FAILED.
    std::map<uint16_t, std::vector<uint8_t>> items;

    bool reflashResult = true;
    std::u16string reflashText = u"Firmware reflash completed successfully.";
    // FakeReflash reports progress reflashChunks + 1 times, with fractions from 0 to 1.
    int reflashChunks = 4;

    // Holds the I/O control with this id until released (a long task on the worker).
    uint32_t holdIoctlId = 0;
    // Set by FakeIoctl when it starts to wait on gate; HeldTask and the real-clock tests wait for
    // it to know the worker is inside the call.
    bool ioctlHeld = false;
    // Notified both when a call begins to hold and when the hold is released.
    std::condition_variable gate;
    // Virtual time a write takes.
    uint32_t writeDelayMs = 0;
    // Runs on the worker thread inside the library shut-down.
    std::function<void()> onShutdown;

    // Two displays and three PIDs, so the reads after a connect have two display infos and three
    // PID infos to ask for; storage reports 2048 blocks with 2000 free.
    FakeDevice() {
        info.SupportedVehicleDisplays = VKRJ2534_VEHICLE_DISPLAY_HUD | VKRJ2534_VEHICLE_DISPLAY_DIC;
        info.VehiclePidCount = 3;
        storage.TotalBlockCount = 2048;
        storage.FreeBlockCount = 2000;
    }

    // Record takes the mutex itself, so each fake function calls it before taking a lock of its
    // own; std::mutex is not recursive.
    void Record(const Call& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // The calls other than pings and the log sink installation.
    std::vector<Call> DeviceCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> out;
        // Pings come from the worker's periodic connection check at any time, so leaving them out
        // keeps the recorded order of the other calls fixed.
        for (const Call& c : calls)
            if (c.what != "Ping" && c.what != "SetLibraryLogSink" && c.what != "SetDataPortLogSink" &&
                c.what != "Shutdown")
                out.push_back(c);
        return out;
    }
    // Works on a copy from DeviceCalls, so it needs no lock of its own.
    std::vector<Call> IoctlCalls(uint32_t ioctlId) {
        std::vector<Call> out;
        for (const Call& c : DeviceCalls())
            if (c.what == "Ioctl" && c.id == ioctlId) out.push_back(c);
        return out;
    }
    // Counts over every recorded call, pings and shut-downs included, unlike DeviceCalls.
    size_t CountOf(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Call& c : calls)
            if (c.what == what) ++n;
        return n;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
    // Returns the forced status for this I/O control and key, keyStatus first and ioctlStatus
    // second; *forced tells the caller whether either matched, and STATUS_NOERROR is only a
    // placeholder when neither did.
    J2534Status Forced(uint32_t ioctlId, uint32_t key, bool* forced) {
        std::lock_guard<std::mutex> lock(mutex);
        auto k = keyStatus.find({ioctlId, key});
        if (k != keyStatus.end()) {
            *forced = true;
            return k->second;
        }
        auto i = ioctlStatus.find(ioctlId);
        *forced = i != ioctlStatus.end();
        return *forced ? i->second : STATUS_NOERROR;
    }
};

// The table holds plain functions with no context argument, so they reach the fixture's FakeDevice
// through this pointer; SetUp sets it before the worker starts and TearDown clears it after the
// worker has stopped.
FakeDevice* fake = nullptr;

// Records the call, then keeps the sink and the verbose flag; FakeOpen writes through the kept
// sink.
void FakeSetLibraryLogSink(LogSinkCallback callback, uintptr_t, bool verbose) {
    fake->Record({"SetLibraryLogSink"});
    std::lock_guard<std::mutex> lock(fake->mutex);
    fake->sink = callback;
    fake->verboseSink = verbose;
}
// Only recorded; the fake never calls this sink.
void FakeSetDataPortLogSink(LogSinkCallback, uintptr_t) {
    fake->Record({"SetDataPortLogSink"});
}
// Not recorded, so installing the filter leaves the call lists as they were; FakeOpen and the
// log-filter test read it back.
void FakeSetLogFilter(LogFilterCallback filter) {
    std::lock_guard<std::mutex> lock(fake->mutex);
    fake->filter = filter;
}
// The onShutdown hook runs before the lock is taken, so code in it may take mutex or call into the
// fake without deadlock.
int FakeShutdownLibrary() {
    fake->Record({"Shutdown"});
    if (fake->onShutdown) fake->onShutdown();
    std::lock_guard<std::mutex> lock(fake->mutex);
    fake->open = false;
    return 0;
}
// Records the target in id and whether a name was given in key; the connect test expects no name.
J2534Status FakeOpen(const void* name, uint32_t* deviceId, uint32_t target) {
    fake->Record({"Open", target, name ? 1u : 0u});
    // Sink and filter are copied under the lock and called without it, so the worker's sink does
    // not run while the fake's mutex is held.
    LogSinkCallback sink;
    {
        std::lock_guard<std::mutex> lock(fake->mutex);
        sink = fake->sink;
    }
    // As the device link does: its lines reach the worker's sink when the filter wants them.
    LogFilterCallback filter;
    {
        std::lock_guard<std::mutex> lock(fake->mutex);
        filter = fake->filter;
    }
    if (sink && (!filter || filter())) sink(0, u"********** ENTER VKRJ2534LIB - VKRJ2534_PassThruOpen()");
    std::lock_guard<std::mutex> lock(fake->mutex);
    // The entry line is written before the status check, so a failed open logs it too.
    if (fake->openStatus != STATUS_NOERROR) return fake->openStatus;
    fake->open = true;
    *deviceId = kDeviceId;
    return STATUS_NOERROR;
}
J2534Status FakeClose(uint32_t deviceId) {
    fake->Record({"Close", deviceId});
    std::lock_guard<std::mutex> lock(fake->mutex);
    fake->open = false;
    return STATUS_NOERROR;
}
// Fills the three version buffers with fixed texts, each bounded at 80 bytes; only the firmware
// text is configurable.
J2534Status FakeReadVersion(uint32_t deviceId, char* firmware, char* library, char* api) {
    fake->Record({"ReadVersion", deviceId});
    std::lock_guard<std::mutex> lock(fake->mutex);
    std::snprintf(firmware, 80, "%s", fake->firmware.c_str());
    std::snprintf(library, 80, "v1.0.4635");
    std::snprintf(api, 80, "04.04");
    return STATUS_NOERROR;
}
// Tests count these calls to see when the worker asks for a description: among the open failures,
// only after ERR_FAILED.
J2534Status FakeGetLastError(char* description) {
    fake->Record({"GetLastError"});
    std::lock_guard<std::mutex> lock(fake->mutex);
    std::snprintf(description, 80, "%s", fake->lastError.c_str());
    return STATUS_NOERROR;
}
// Every ping is recorded, though DeviceCalls leaves them out.
J2534Status FakePing(uint32_t deviceId) {
    fake->Record({"Ping", deviceId});
    std::lock_guard<std::mutex> lock(fake->mutex);
    return fake->pingStatus;
}

// Runs in this order: take the record key out of the input by I/O control, record the call, hold
// while holdIoctlId names this control, wait out a write delay, return a forced status if there is
// one, and only then act on the device state. A forced status therefore wins even over a closed
// device or a wrong channel.
J2534Status FakeIoctl(uint32_t channel, uint32_t ioctlId, void* input, void* output) {
    Call call{"Ioctl", ioctlId};
    uint32_t key = 0;
    switch (ioctlId) {
        case VKR_IOCTL_READ_USER_DATA_ITEM:
        case VKR_IOCTL_WRITE_USER_DATA_ITEM:
        case VKR_IOCTL_ERASE_USER_DATA_ITEM:
            key = static_cast<UserDataItemRecord*>(input)->DataItemIdentifier;
            // page carries DataItemSize for the item calls, so the write tests can check the size
            // that was sent.
            call.page = static_cast<UserDataItemRecord*>(input)->DataItemSize;
            break;
        case VKR_IOCTL_GET_ORVANE_DISPLAY_INFO:
            key = static_cast<DisplayInfo*>(input)->VehicleDisplay;
            break;
        case VKR_IOCTL_GET_ORVANE_PID_INFO:
            key = static_cast<PidInfo*>(input)->PidIndex;
            break;
        case VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION:
            key = static_cast<DefaultPageDefinition*>(input)->VehicleDisplay;
            call.page = static_cast<DefaultPageDefinition*>(input)->PageNumber;
            break;
    }
    call.key = key;
    fake->Record(call);
    uint32_t delay = 0;
    {
        std::unique_lock<std::mutex> lock(fake->mutex);
        // Waits up to 20 seconds for Release; the bounded wait keeps a forgotten hold from
        // blocking the worker for good.
        if (fake->holdIoctlId == ioctlId) {
            fake->ioctlHeld = true;
            fake->gate.notify_all();
            fake->gate.wait_for(lock, std::chrono::seconds(20), [&] { return fake->holdIoctlId != ioctlId; });
        }
        // The delay is read under the lock and slept after it is released, so the test thread can
        // use the fake meanwhile.
        if (ioctlId == VKR_IOCTL_WRITE_USER_DATA_ITEM) delay = fake->writeDelayMs;
    }
    if (delay) PSleep(delay);
    bool forced = false;
    const J2534Status forcedStatus = fake->Forced(ioctlId, key, &forced);
    if (forced) return forcedStatus;

    std::lock_guard<std::mutex> lock(fake->mutex);
    // Past the forced statuses, a call needs an open device addressed as kDeviceId.
    if (!fake->open || channel != kDeviceId) return ERR_INVALID_DEVICE_ID;
    switch (ioctlId) {
        case VKR_IOCTL_GET_USER_DATA_STORAGE_INFO:
            if (!output) return ERR_NULL_PARAMETER;
            *static_cast<UserDataStorageInfo*>(output) = fake->storage;
            return STATUS_NOERROR;
        case VKR_IOCTL_GET_ORVANE_INFO:
            if (!output) return ERR_NULL_PARAMETER;
            *static_cast<OrvaneInfo*>(output) = fake->info;
            return STATUS_NOERROR;
        case VKR_IOCTL_GET_ORVANE_DISPLAY_INFO: {
            DisplayInfo* d = static_cast<DisplayInfo*>(input);
            d->DefaultPageCount = 8;
            // HUD gets two lines and every other display four; each display reports 8 default
            // pages of 20 characters a line.
            d->NumberOfLines = key == VKRJ2534_VEHICLE_DISPLAY_HUD ? 2 : 4;
            d->LineCharacterCount = 20;
            return STATUS_NOERROR;
        }
        case VKR_IOCTL_GET_ORVANE_PID_INFO: {
            PidInfo* p = static_cast<PidInfo*>(input);
            // PID index 2 becomes number 12 with the name "PID number 2", which the connect test
            // looks up by number.
            p->PidNumber = 10 + key;
            p->DefaultPrecision = 1;
            std::snprintf(p->Acronym, sizeof p->Acronym, "P%u", key);
            std::snprintf(p->Units, sizeof p->Units, "rpm");
            std::snprintf(p->Name, sizeof p->Name, "PID number %u", key);
            return STATUS_NOERROR;
        }
        case VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION: {
            DefaultPageDefinition* d = static_cast<DefaultPageDefinition*>(input);
            // The text names the display and page asked for, e.g. "Default 1/3" for display 1,
            // page 3, so a test can tell a device default from a stored item.
            std::snprintf(d->PageDefinition, sizeof d->PageDefinition, "Default %u/%u", d->VehicleDisplay,
                          d->PageNumber);
            return STATUS_NOERROR;
        }
        case VKR_IOCTL_READ_USER_DATA_ITEM: {
            UserDataItemRecord* r = static_cast<UserDataItemRecord*>(input);
            auto it = fake->items.find(static_cast<uint16_t>(key));
            if (it == fake->items.end()) return ERR_FAILED; // never stored
            r->DataItemSize = static_cast<uint32_t>(it->second.size());
            std::memcpy(r->DataItemBuffer, it->second.data(), it->second.size());
            return STATUS_NOERROR;
        }
        case VKR_IOCTL_WRITE_USER_DATA_ITEM: {
            UserDataItemRecord* r = static_cast<UserDataItemRecord*>(input);
            // An item over the device limit is refused with ERR_NOT_SUPPORTED, which the 1025-byte
            // case of WriteMatrix expects to see as error code 1.
            if (r->DataItemSize > VKRJ2534_MAX_USER_DATA_ITEM_SIZE) return ERR_NOT_SUPPORTED;
            fake->items[static_cast<uint16_t>(key)].assign(r->DataItemBuffer,
                                                           r->DataItemBuffer + r->DataItemSize);
            return STATUS_NOERROR;
        }
        case VKR_IOCTL_ERASE_USER_DATA_ITEM:
            // Erasing an absent item fails with ERR_FAILED, which EraseMatrix sees as error code
            // 7.
            return fake->items.erase(static_cast<uint16_t>(key)) ? STATUS_NOERROR : ERR_FAILED;
        case VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA:
            // A reformat drops every stored item.
            fake->items.clear();
            return STATUS_NOERROR;
    }
    return ERR_INVALID_IOCTL_ID;
}

// Records whether it got an open file, then reports progress i / chunks for i from 0 to chunks; a
// false answer from progress stops it with "User cancelled." as the result. Otherwise it returns
// reflashResult with reflashText.
bool FakeReflash(PFile* file, PWideString* result, ReflashProgressCallback progress, uintptr_t userData) {
    fake->Record({"Reflash", file && file->IsOpen() ? 1u : 0u});
    int chunks;
    {
        std::lock_guard<std::mutex> lock(fake->mutex);
        chunks = fake->reflashChunks;
    }
    // Like the device link: before the download, after each chunk and at the end. A chunk takes
    // real time, so the main thread's answers catch up.
    for (int i = 0; i <= chunks; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (progress && !progress(static_cast<double>(i) / chunks, userData)) {
            if (result) *result = u"User cancelled.";
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(fake->mutex);
    if (result) *result = fake->reflashText.c_str();
    return fake->reflashResult;
}

// Like the device link's check: a file is firmware when it starts with the header's magic.
bool FakeCheckFirmwareFile(PFile* file, PWideString* result) {
    char magic[4] = {0};
    uint32_t got = 0;
    int64_t start = 0;
    // Reads four bytes and seeks back to where the file was, so the later reflash reads it from
    // the same place; any failed step counts as not firmware. The outcome is recorded in id, 1 for
    // firmware.
    const bool read = file && file->Tell(start) == PFileOk &&
                      file->Read(magic, sizeof magic, got) == PFileOk &&
                      file->Seek(start, PFileSeekStart) == PFileOk;
    const bool ok = read && got == sizeof magic && std::memcmp(magic, "EHXF", 4) == 0;
    fake->Record({"CheckFirmwareFile", ok ? 1u : 0u});
    if (result) *result = ok ? u"Success." : u"Firmware file is invalid or not supported.";
    return ok;
}

// clang-format off
const WorkerPassThru kFakeTable = {
    &FakeSetLibraryLogSink,
    &FakeSetDataPortLogSink,
    &FakeShutdownLibrary,
    &FakeOpen,
    &FakeClose,
    &FakeReadVersion,
    &FakeGetLastError,
    &FakeIoctl,
    &FakePing,
    &FakeReflash,
    &FakeSetLogFilter,
    &FakeCheckFirmwareFile,
};
// clang-format on

// ---- Fixture ---------------------------------------------------------------------------------------

std::string Utf8(const std::u16string& text) {
    // Converts to UTF-8 so comparisons with narrow literals work and failures print readably.
    return PWideToUtf8String(text.c_str()).ToStd();
}

// The log's lines without their time stamps.
std::vector<std::string> LogLines() {
    // Each line loses its first 15 characters, the time stamp; a line shorter than that, such as
    // an empty line inside a multi-line message, is kept as it is.
    const std::string log = GetTechlog().ToStd();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        lines.push_back(line.size() >= 15 ? line.substr(15) : line);
        start = end + 1;
    }
    return lines;
}

// Matches whole lines only, after the time stamp is stripped.
bool HasLogLine(const std::string& line) {
    for (const std::string& l : LogLines())
        if (l == line) return true;
    return false;
}

// Index of the first exact match, or npos; tests compare two indexes to check the order of log
// lines.
size_t LogLineIndex(const std::string& line) {
    const std::vector<std::string> lines = LogLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return std::string::npos;
}

// The alert for a failed open in every case but the boot loader one.
const char kOpenFailure[] =
    "Failed to open connection to Orvane device!\n\nPlease make sure the device is powered on and connected "
    "to this computer.\n\nAlso verify that the switch is in the Config position.";

// Each test runs against a freshly started worker, the fake device and a MainThreadStandIn that
// records and serves what the worker posts to the main thread.
class Worker : public ::testing::Test {
protected:
    // Most tests run in virtual time; a test of real-time slices opts out.
    virtual bool UsesVirtualClock() const { return true; }

    // Order matters: the virtual clock is installed before the worker exists, and the fake pointer
    // and table are set before StartWorker because the worker may call the table as soon as it
    // starts. SetUp then waits for the published run loop, since tests post tasks at once.
    void SetUp() override {
        if (UsesVirtualClock()) clock_.Install();
        fake = &device_;
        SetWorkerPassThru(&kFakeTable);
        ResetDeviceDataCache();
        ClearTechlog();
        // Debugging on, so the device link's lines reach the log; the log-filter test turns it
        // off.
        SetDebugEnabled(true);
        main_.reset(new MainThreadStandIn());
        ASSERT_TRUE(StartWorker());
        ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
    }
    void TearDown() override {
        StopWorker();
        EXPECT_TRUE(WaitForWorkerStop(60000));
        main_.reset();
        SetWorkerPassThru(nullptr);
        SetWorkerTaskPoster(nullptr, nullptr);
        ResetDeviceDataCache();
        SetDebugEnabled(false);
        ClearTechlog();
        fake = nullptr;
        clock_.Uninstall();
    }

    // Posts a task and serves the main loop until the worker and the main thread are quiet.
    void Do(const PWChar* task, const PVariantArray& arguments = PVariantArray()) {
        ASSERT_TRUE(PostWorkerTask(task, arguments));
        ASSERT_TRUE(main_->RunUntilQuiet()) << "the worker did not finish " << Utf8(task);
    }
    // The item id travels as the task's single int64 argument.
    void DoItem(const PWChar* task, uint16_t id) {
        PVariantArray arguments;
        arguments.Append(PVariant(static_cast<int64_t>(id)));
        Do(task, arguments);
    }
    // A failed ASSERT here returns from Connect only; the calling test goes on, with gtest
    // recording the failure.
    void Connect() {
        Do(WorkerTaskConnectToDevice);
        ASSERT_TRUE(IsDeviceConnected());
    }
    // Forgets what happened so far.
    void Forget() {
        main_->posts.clear();
        device_.ClearCalls();
        ClearTechlog();
    }

    // Installed only when UsesVirtualClock is true; TearDown uninstalls it either way.
    PVirtualClock clock_;
    FakeDevice device_;
    // Stands in for the main thread: it records each post in order, and with
    // postReadsOnConnectionChange set it posts the reads after a connection change, as the main
    // thread does.
    std::unique_ptr<MainThreadStandIn> main_;
};

std::vector<std::u16string> Seq(std::initializer_list<const char16_t*> items) {
    std::vector<std::u16string> out;
    for (const char16_t* s : items)
        out.push_back(s);
    return out;
}

// Holds the worker inside a task's first call of an I/O control (by default a device information
// read) until Release.
class HeldTask {
public:
    // Sets the hold before posting, so the task cannot pass the I/O control first. Entered is true
    // only when the post succeeded and the worker reached the call within 20 seconds.
    explicit HeldTask(FakeDevice& device, const PWChar* task = WorkerTaskReadOrvaneInfo,
                      uint32_t ioctlId = VKR_IOCTL_GET_ORVANE_INFO)
        : device_(device) {
        {
            std::lock_guard<std::mutex> lock(device_.mutex);
            device_.holdIoctlId = ioctlId;
            device_.ioctlHeld = false;
        }
        entered_ = PostWorkerTask(task);
        std::unique_lock<std::mutex> lock(device_.mutex);
        entered_ = entered_ &&
                   device_.gate.wait_for(lock, std::chrono::seconds(20), [&] { return device_.ioctlHeld; });
    }
    // Releasing in the destructor keeps a failing test from leaving the worker waiting up to 20
    // seconds inside FakeIoctl.
    ~HeldTask() { Release(); }
    bool Entered() const { return entered_; }
    // Clearing holdIoctlId is what ends FakeIoctl's wait; the notify only wakes it to look again.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(device_.mutex);
            device_.holdIoctlId = 0;
        }
        device_.gate.notify_all();
    }

private:
    FakeDevice& device_;
    bool entered_ = false;
};

// ---- Connect ---------------------------------------------------------------------------------------

TEST_F(Worker, ConnectOpensReadsTheVersionAndTheMainThreadPostsTheReads) {
    // 0x1002 is profile 1, type 0, index 2 and 0x2111 the page item of profile 2, display digit 1,
    // page 1; the other item reads of the connect find nothing.
    device_.items[0x1002] = {9, 9};
    device_.items[0x2111] = {'H', 'i', 0};
    main_->postReadsOnConnectionChange = true;
    Connect();

    EXPECT_EQ(GetDeviceId(), static_cast<int32_t>(kDeviceId));
    EXPECT_EQ(Utf8(GetFirmwareVersion().ToStd()), "2.1.7");

    const std::vector<Call> calls = device_.DeviceCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "Open");
    EXPECT_EQ(calls[0].id, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER);
    EXPECT_EQ(calls[0].key, 0u) << "the open takes no name";
    EXPECT_EQ(calls[1].what, "ReadVersion");
    EXPECT_EQ(calls[1].id, kDeviceId);
    // Then the reads in the main thread's order: statistics, device, displays, PIDs, pages, items.
    std::vector<uint32_t> order;
    // Consecutive calls of the same I/O control collapse into one entry, so the check sees the
    // order of the groups and not their sizes.
    for (size_t i = 2; i < calls.size(); ++i)
        if (calls[i].what == "Ioctl" && (order.empty() || order.back() != calls[i].id))
            order.push_back(calls[i].id);
    EXPECT_EQ(order, (std::vector<uint32_t>{VKR_IOCTL_GET_USER_DATA_STORAGE_INFO, VKR_IOCTL_GET_ORVANE_INFO,
                                            VKR_IOCTL_GET_ORVANE_DISPLAY_INFO, VKR_IOCTL_GET_ORVANE_PID_INFO,
                                            VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION,
                                            VKR_IOCTL_READ_USER_DATA_ITEM}));

    EXPECT_EQ(main_->Sequence(),
              Seq({u"PushStatusString:Connecting...", u"PopLastStatusString", u"OnConnectionStatusChange",
                   u"OnBlockStatsUpdated", u"PushStatusString:Reading Orvane info...", u"PopLastStatusString",
                   u"PushStatusString:Reading display info...", u"PopLastStatusString",
                   u"PushStatusString:Reading PID info...", u"PopLastStatusString",
                   u"PushStatusString:Reading page definitions...", u"PopLastStatusString",
                   u"PushStatusString:Reading data...", u"PopLastStatusString"}));
    // The connection change is seen after the state changed.
    EXPECT_TRUE(main_->posts[2].connectedWhenHandled);

    // The caches are filled.
    EXPECT_EQ(GetUserDataStorageInfo().TotalBlockCount, 2048u);
    EXPECT_EQ(GetOrvaneInfo().VehiclePidCount, 3u);
    EXPECT_EQ(GetDisplayInfo(VKRJ2534_VEHICLE_DISPLAY_DIC).NumberOfLines, 4u);
    EXPECT_EQ(GetPidInfoCount(), 3u);
    PidInfo pid;
    ASSERT_TRUE(GetPidInfoByNumber(12, pid));
    EXPECT_STREQ(pid.Name, "PID number 2");
    // Profile 1 has no stored page, so the device's default comes back; profile 2, page 1 comes
    // from item 0x2111.
    EXPECT_EQ(Utf8(GetPageDefinition(1, VKRJ2534_VEHICLE_DISPLAY_HUD, 3).ToStd()), "Default 1/3");
    EXPECT_EQ(Utf8(GetPageDefinition(2, VKRJ2534_VEHICLE_DISPLAY_HUD, 1).ToStd()), "Hi");
    // Only the two stored items are cached; every other item read returned ERR_FAILED.
    EXPECT_EQ(GetUserDataItemCount(), 2u);
    UserDataItem item;
    ASSERT_TRUE(GetUserDataItem(0x1002, item));
    EXPECT_EQ(item.bytes.GetCount(), 2u);

    // The device link's lines reach the debug log through the worker's sink, verbose.
    EXPECT_TRUE(HasLogLine("********** ENTER VKRJ2534LIB - VKRJ2534_PassThruOpen()"));
    EXPECT_TRUE(device_.verboseSink);
    // Absent items are only logged.
    EXPECT_TRUE(HasLogLine("VKRJ2534_PassThruIoctl(VKR_IOCTL_READ_USER_DATA_ITEM) returned error code 7 "
                           "(ERR_FAILED description: "
                           "Invalid response from device.)."));
    EXPECT_TRUE(main_->Alerts().empty());
}

// The device link asks the worker's filter before it formats a line, and the filter follows the
// debug flag: with debugging off the link formats nothing for a log that would drop it. What the
// worker asks of the device does not change: the last-error query after a failed item read stays.
TEST_F(Worker, LogFilterFollowsTheDebugFlagAndTheDeviceRequestsStay) {
    // The filter is the one the worker installed on the fake; it is read under the lock since the
    // worker thread set it.
    LogFilterCallback filter;
    {
        std::lock_guard<std::mutex> lock(device_.mutex);
        filter = device_.filter;
    }
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter());
    SetDebugEnabled(false);
    EXPECT_FALSE(filter());

    main_->postReadsOnConnectionChange = true;
    Connect();
    // The worker still asks for the error description after the failed item reads, yet the log
    // stays empty because the filter said no.
    EXPECT_GT(device_.CountOf("GetLastError"), 0u);
    EXPECT_TRUE(GetTechlog().IsEmpty()) << GetTechlog().ToStd();

    SetDebugEnabled(true);
    EXPECT_TRUE(filter());
}

// A device waiting in its boot loader after an upgrade that did not complete.
const char kOpenFailureInBootLoader[] =
    "Failed to open connection to Orvane device!\n\nThe device is waiting in its boot loader: a firmware "
    "upgrade did not complete. Run the firmware upgrade again (Tools > Firmware Upgrade) to complete it.";

// alert defaults to the general open failure; only the boot loader case sets its own.
struct OpenFailureCase {
    J2534Status status;
    const char* lastError;
    const char* logLine;
    const char* alert = kOpenFailure;
};

TEST_F(Worker, ConnectFailureAlertsLogsAndStillPostsTheConnectionChange) {
    const OpenFailureCase cases[] = {
        {ERR_DEVICE_NOT_CONNECTED, "", "VKRJ2534_PassThruOpen() returned error code 8."},
        {ERR_FAILED, "Device synchronization error.",
         "VKRJ2534_PassThruOpen() returned error code 7 (ERR_FAILED description: Device synchronization "
         "error.)."},
        {ERR_DEVICE_IN_USE, "", "VKRJ2534_PassThruOpen() returned error code 14."},
        {ERR_FAILED, VKRJ2534_ERROR_TEXT_IN_BOOT_LOADER,
         "VKRJ2534_PassThruOpen() returned error code 7 (ERR_FAILED "
         "description: " VKRJ2534_ERROR_TEXT_IN_BOOT_LOADER ").",
         kOpenFailureInBootLoader},
    };
    for (const OpenFailureCase& c : cases) {
        // Labels any failure in this loop with the status tried.
        SCOPED_TRACE(c.status);
        Forget();
        device_.openStatus = c.status;
        // The last error is empty for statuses other than ERR_FAILED; their log lines carry no
        // description, as the expected lines show.
        device_.lastError = c.lastError;
        Do(WorkerTaskConnectToDevice);
        EXPECT_FALSE(IsDeviceConnected());
        EXPECT_EQ(GetDeviceId(), -1);

        const std::vector<MainPost> alerts = main_->Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].name, OrvaneAppTaskShowUserErrorAlert);
        ASSERT_EQ(alerts[0].strings.size(), 2u);
        EXPECT_EQ(alerts[0].argumentCount, 2u) << "a failed connect is no lost connection";
        EXPECT_EQ(Utf8(alerts[0].strings[0]), "Error");
        EXPECT_EQ(Utf8(alerts[0].strings[1]), c.alert);
        // The order of the posts: push, alert, pop, connection change, then the statistics read.
        ASSERT_EQ(main_->posts.size(), 5u);
        EXPECT_EQ(main_->posts[0].name, OrvaneAppTaskPushStatusString);
        EXPECT_EQ(main_->posts[1].name, OrvaneAppTaskShowUserErrorAlert);
        EXPECT_EQ(main_->posts[2].name, OrvaneAppTaskPopLastStatusString);
        EXPECT_EQ(main_->posts[3].name, OrvaneAppTaskOnConnectionStatusChange);
        EXPECT_EQ(main_->posts[4].name, OrvaneAppTaskOnBlockStatsUpdated);
        // Not connected: the statistics read zeros without a device call.
        EXPECT_EQ(GetUserDataStorageInfo().TotalBlockCount, 0u);
        EXPECT_TRUE(device_.IoctlCalls(VKR_IOCTL_GET_USER_DATA_STORAGE_INFO).empty());

        // The alert's line (its message spans lines), then the error line.
        const std::string log = GetTechlog().ToStd();
        const size_t alertLine = log.find(std::string("] Error: ") + c.alert + "\n[");
        ASSERT_NE(alertLine, std::string::npos) << log;
        const size_t errorLine = log.find(std::string("] ") + c.logLine + "\n");
        ASSERT_NE(errorLine, std::string::npos) << log;
        EXPECT_LT(alertLine, errorLine);
        // The description is asked for after ERR_FAILED only, once per failed open.
        EXPECT_EQ(device_.CountOf("GetLastError"), c.status == ERR_FAILED ? 1u : 0u);
    }
}

// A second connect makes no device call, not even an open, and posts no status text or connection
// change: only the alert, which is also logged.
TEST_F(Worker, ConnectWhileConnectedOnlyAlerts) {
    Connect();
    Forget();
    Do(WorkerTaskConnectToDevice);
    EXPECT_TRUE(device_.DeviceCalls().empty());
    ASSERT_EQ(main_->posts.size(), 1u);
    EXPECT_EQ(main_->posts[0].name, OrvaneAppTaskShowUserErrorAlert);
    EXPECT_EQ(Utf8(main_->posts[0].strings[1]), "You are already connected to the Orvane device!");
    EXPECT_TRUE(HasLogLine("Error: You are already connected to the Orvane device!"));
}

// With no connection a disconnect calls nothing and posts nothing; with one it closes kDeviceId
// and posts only the connection change.
TEST_F(Worker, DisconnectClosesOnlyWhenConnected) {
    main_->postReadsOnConnectionChange = false;
    Do(WorkerTaskDisconnectFromDevice);
    EXPECT_TRUE(device_.DeviceCalls().empty());
    EXPECT_TRUE(main_->posts.empty());

    Connect();
    Forget();
    Do(WorkerTaskDisconnectFromDevice);
    const std::vector<Call> calls = device_.DeviceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "Close");
    EXPECT_EQ(calls[0].id, kDeviceId);
    EXPECT_FALSE(IsDeviceConnected());
    EXPECT_EQ(GetDeviceId(), -1);
    EXPECT_EQ(Utf8(GetFirmwareVersion().ToStd()), "2.1.7") << "kept after a disconnect";
    EXPECT_EQ(main_->Sequence(), Seq({u"OnConnectionStatusChange"}));
}

// ---- Reads -------------------------------------------------------------------------------------------

TEST_F(Worker, ReadAllAsksForExactlyTheHundredAndTwentyThreeIdsInOrder) {
    // Off, so the connection change brings no reads and only the task under test reaches the
    // device.
    main_->postReadsOnConnectionChange = false;
    Connect();
    AppendUserDataItem(0x3301, reinterpret_cast<const unsigned char*>("x"), 1); // stale: cleared first
    device_.items[0x3207] = {1, 2, 3};
    Forget();
    Do(WorkerTaskReadAllUserDataItems);

    std::vector<uint32_t> expected;
    // Per profile: item 0x?002, 24 page items with the page outer and display digits 1 to 3 inner,
    // 8 alarms from 0x?200 and 8 calculated PIDs from 0x?300, so 3 × (1 + 24 + 8 + 8) = 123.
    for (uint32_t profile = 1; profile <= 3; ++profile) {
        expected.push_back(profile * 0x1000 + 0x002);
        for (uint32_t page = 1; page <= 8; ++page)
            for (uint32_t display = 1; display <= 3; ++display)
                expected.push_back(profile * 0x1000 + 0x100 + display * 0x10 + page);
        for (uint32_t i = 0; i < 8; ++i)
            expected.push_back(profile * 0x1000 + 0x200 + i);
        for (uint32_t i = 0; i < 8; ++i)
            expected.push_back(profile * 0x1000 + 0x300 + i);
    }
    ASSERT_EQ(expected.size(), 123u);
    std::vector<uint32_t> asked;
    for (const Call& c : device_.IoctlCalls(VKR_IOCTL_READ_USER_DATA_ITEM))
        asked.push_back(c.key);
    EXPECT_EQ(asked, expected);

    uint16_t ids[WorkerReadAllItemCount];
    // The worker's exported list matches the ids it actually asked for, in the same order.
    GetReadAllUserDataItemIds(ids);
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + WorkerReadAllItemCount), expected);

    EXPECT_EQ(GetUserDataItemCount(), 1u);
    UserDataItem item;
    EXPECT_TRUE(GetUserDataItem(0x3207, item));
    // The stale entry is gone: the read-all clears the item cache before reading.
    EXPECT_FALSE(GetUserDataItem(0x3301, item));
    EXPECT_EQ(main_->Sequence(), Seq({u"PushStatusString:Reading data...", u"PopLastStatusString"}));
    EXPECT_TRUE(main_->Alerts().empty());
}

TEST_F(Worker, ReadsWithoutAConnectionClearTheirListsAndCallNothing) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    Do(WorkerTaskReadOrvaneInfo);
    Do(WorkerTaskReadOrvaneDisplayInfo);
    Do(WorkerTaskReadOrvanePidInfo);
    Do(WorkerTaskReadOrvaneDefaultPageDefinitions);
    Do(WorkerTaskReadAllUserDataItems);
    device_.items.clear();
    ASSERT_EQ(GetPidInfoCount(), 3u);
    // After the disconnect the caches still hold what the reads above filled, so the checks below
    // show each read clears its list when there is no connection.
    Do(WorkerTaskDisconnectFromDevice);
    AppendUserDataItem(0x1201, reinterpret_cast<const unsigned char*>("a"), 1);
    Forget();

    for (const PWChar* task :
         {WorkerTaskReadOrvaneDisplayInfo, WorkerTaskReadOrvanePidInfo,
          WorkerTaskReadOrvaneDefaultPageDefinitions, WorkerTaskReadAllUserDataItems,
          WorkerTaskReadOrvaneInfo, WorkerTaskUpdateBlockStats, WorkerTaskReformatDataStorageArea})
        Do(task);
    EXPECT_TRUE(device_.DeviceCalls().empty());
    EXPECT_EQ(GetDisplayInfo(VKRJ2534_VEHICLE_DISPLAY_HUD).VehicleDisplay, 0u);
    EXPECT_EQ(GetPidInfoCount(), 0u);
    EXPECT_EQ(GetPageDefinition(1, VKRJ2534_VEHICLE_DISPLAY_HUD, 1).GetLength(), 0u);
    EXPECT_EQ(GetUserDataItemCount(), 0u);
    EXPECT_EQ(GetOrvaneInfo().SupportedVehicleDisplays, 0u);
    EXPECT_EQ(GetUserDataStorageInfo().TotalBlockCount, 0u);
    EXPECT_TRUE(main_->Alerts().empty());
    // Every status push still has its pop, connection or not.
    EXPECT_EQ(main_->Count(OrvaneAppTaskPushStatusString), main_->Count(OrvaneAppTaskPopLastStatusString));
    EXPECT_EQ(main_->Count(OrvaneAppTaskOnConnectionStatusChange), 0u)
        << "a reformat without device changes nothing";
}

TEST_F(Worker, DisplayAndPageReadsTryEveryBitOfTheMask) {
    main_->postReadsOnConnectionChange = false;
    // Bits 0, 2 and 31: the reads must walk all 32 bits of the mask, low to high, the top bit
    // included.
    device_.info.SupportedVehicleDisplays = 0x80000005;
    device_.info.VehiclePidCount = 0;
    Connect();
    Do(WorkerTaskReadOrvaneInfo);
    Forget();
    Do(WorkerTaskReadOrvaneDisplayInfo);
    Do(WorkerTaskReadOrvanePidInfo);
    Do(WorkerTaskReadOrvaneDefaultPageDefinitions);

    std::vector<uint32_t> displays;
    for (const Call& c : device_.IoctlCalls(VKR_IOCTL_GET_ORVANE_DISPLAY_INFO))
        displays.push_back(c.key);
    EXPECT_EQ(displays, (std::vector<uint32_t>{1, 4, 0x80000000}));
    std::vector<std::pair<uint32_t, uint32_t>> pages, expectedPages;
    for (const Call& c : device_.IoctlCalls(VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION))
        pages.push_back({c.key, c.page});
    for (uint32_t display : {1u, 4u, 0x80000000u})
        for (uint32_t page = 1; page <= 8; ++page)
            expectedPages.push_back({display, page});
    EXPECT_EQ(pages, expectedPages);
    EXPECT_TRUE(device_.IoctlCalls(VKR_IOCTL_GET_ORVANE_PID_INFO).empty()) << "a PID count of 0 asks nothing";
    // The display at bit 31 is cached under its own value.
    EXPECT_EQ(GetDisplayInfo(0x80000000).LineCharacterCount, 20u);

    // A mask of 0 asks nothing either.
    device_.info.SupportedVehicleDisplays = 0;
    Do(WorkerTaskReadOrvaneInfo);
    Forget();
    Do(WorkerTaskReadOrvaneDisplayInfo);
    Do(WorkerTaskReadOrvaneDefaultPageDefinitions);
    EXPECT_TRUE(device_.DeviceCalls().empty());
}

struct ListFailureCase {
    const char* name;
    const PWChar* task;
    uint32_t ioctlId;
    std::vector<std::pair<uint32_t, J2534Status>> failing; // record key -> status; key 0xFFFFFFFF: all
    size_t calls;                                          // calls the read makes
    std::vector<std::string> alertLines;                   // of the one alert; empty: no alert
};

// Expected alert line of a failed PID read.
std::string PidLine(uint32_t index, int code) {
    return "Failed to read Orvane PID info for PID index " + std::to_string(index) + "! Error code " +
           std::to_string(code) + ".";
}

// Expected alert line of a failed default-page read; the display is printed as eight hex digits.
std::string PageLine(uint32_t display, uint32_t page, int code) {
    char line[128];
    std::snprintf(
        line, sizeof line,
        "Failed to read Orvane default page definition for display 0x%08x and page %u! Error code %d.",
        display, page, code);
    return line;
}

// A device lost in the middle of a list read must not cost a time-out and a modal box per item: a
// failure of the link (time-out, not connected, invalid device id) ends the read, and the failures
// of single items are gathered into one alert per task.
TEST_F(Worker, FailedListReadsStopAtALinkFailureAndRaiseOneAlert) {
    main_->postReadsOnConnectionChange = false;
    // Displays 1 and 4 and 14 PIDs: with the fake's 8 pages per display, a full page read is 16
    // calls and a full PID read 14.
    device_.info.SupportedVehicleDisplays = 0x5;
    device_.info.VehiclePidCount = 14;
    Connect();
    Do(WorkerTaskReadOrvaneInfo);
    const uint32_t all = 0xFFFFFFFFu;
    std::vector<std::string> manyPids;
    for (uint32_t i = 0; i < 10; ++i)
        manyPids.push_back(PidLine(i, 7));
    // Fourteen failures: ten lines are listed and the other four counted.
    manyPids.push_back("(and 4 more)");
    std::vector<std::string> dicPages;
    for (uint32_t page = 1; page <= 8; ++page)
        dicPages.push_back(PageLine(4, page, 5));

    // How the call counts follow: a link failure on display 1 stops after 1 call; a time-out at
    // PID 2 after calls 0, 1 and 2; an invalid device id on display 4 after display 1's 8 pages
    // and its own first page, 9; an item failure on display 4 lets all 16 run; a time-out on
    // 0x1111 stops the read-all after 0x1002 and 0x1111, with no alert.
    const ListFailureCase cases[] = {
        {"display: not connected stops the read",
         WorkerTaskReadOrvaneDisplayInfo,
         VKR_IOCTL_GET_ORVANE_DISPLAY_INFO,
         {{1, ERR_DEVICE_NOT_CONNECTED}},
         1,
         {"Failed to read Orvane display info for display 0x00000001! Error code 8."}},
        {"PID: a time-out stops the read",
         WorkerTaskReadOrvanePidInfo,
         VKR_IOCTL_GET_ORVANE_PID_INFO,
         {{2, ERR_TIMEOUT}},
         3,
         {PidLine(2, 9)}},
        {"PID: item failures are gathered",
         WorkerTaskReadOrvanePidInfo,
         VKR_IOCTL_GET_ORVANE_PID_INFO,
         {{1, ERR_FAILED}, {6, ERR_INVALID_IOCTL_VALUE}},
         14,
         {PidLine(1, 7), PidLine(6, 5)}},
        {"PID: every item failing lists ten",
         WorkerTaskReadOrvanePidInfo,
         VKR_IOCTL_GET_ORVANE_PID_INFO,
         {{all, ERR_FAILED}},
         14,
         manyPids},
        {"pages: invalid device id stops the read",
         WorkerTaskReadOrvaneDefaultPageDefinitions,
         VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION,
         {{4, ERR_INVALID_DEVICE_ID}},
         9,
         {PageLine(4, 1, 26)}},
        {"pages: item failures go on",
         WorkerTaskReadOrvaneDefaultPageDefinitions,
         VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION,
         {{4, ERR_INVALID_IOCTL_VALUE}},
         16,
         dicPages},
        {"all items: a time-out stops the read without alert",
         WorkerTaskReadAllUserDataItems,
         VKR_IOCTL_READ_USER_DATA_ITEM,
         {{0x1111, ERR_TIMEOUT}},
         2,
         {}},
    };
    for (const ListFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        device_.keyStatus.clear();
        device_.ioctlStatus.clear();
        for (const auto& f : c.failing) {
            // 0xFFFFFFFF forces the status for every key of the I/O control; any other key forces
            // it for that record alone.
            if (f.first == all)
                device_.ioctlStatus[c.ioctlId] = f.second;
            else
                device_.keyStatus[{c.ioctlId, f.first}] = f.second;
        }
        Forget();
        Do(c.task);
        EXPECT_EQ(device_.IoctlCalls(c.ioctlId).size(), c.calls);
        const std::vector<MainPost> alerts = main_->Alerts();
        if (c.alertLines.empty()) {
            EXPECT_TRUE(alerts.empty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].name, OrvaneAppTaskShowUserErrorAlert);
        EXPECT_EQ(Utf8(alerts[0].strings[0]), "Error");
        std::string expected;
        for (const std::string& line : c.alertLines)
            expected += (expected.empty() ? "" : "\n") + line;
        EXPECT_EQ(Utf8(alerts[0].strings[1]), expected);
    }
    // Every failure is still logged, and the items that were read are kept.
    EXPECT_TRUE(HasLogLine("VKRJ2534_PassThruIoctl(VKR_IOCTL_READ_USER_DATA_ITEM) returned error code 9."));
    EXPECT_TRUE(HasLogLine("Reading all user data items stopped: the device link failed."));
    // The display read stopped at display 1 and holds nothing; the last page read kept display 1's
    // pages and none of display 4's.
    EXPECT_EQ(GetDisplayInfo(1).VehicleDisplay, 0u);
    EXPECT_EQ(Utf8(GetPageDefinition(1, 1, 8).ToStd()), "Default 1/8");
    EXPECT_EQ(GetPageDefinition(1, 4, 1).GetLength(), 0u);
}

TEST_F(Worker, FailedDeviceInformationReadAlertsAndLeavesZeros) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    Do(WorkerTaskReadOrvaneInfo);
    ASSERT_EQ(GetOrvaneInfo().VehiclePidCount, 3u);
    device_.ioctlStatus[VKR_IOCTL_GET_ORVANE_INFO] = ERR_DEVICE_NOT_CONNECTED;
    Forget();
    Do(WorkerTaskReadOrvaneInfo);
    // The failed read leaves zeros where the 3 PIDs read before were.
    EXPECT_EQ(GetOrvaneInfo().VehiclePidCount, 0u);
    EXPECT_EQ(main_->Sequence(),
              Seq({u"PushStatusString:Reading Orvane info...",
                   u"ShowUserErrorAlert:Failed to read Orvane info! Error code 8.", u"PopLastStatusString"}));
    EXPECT_TRUE(HasLogLine("VKRJ2534_PassThruIoctl(VKR_IOCTL_GET_ORVANE_INFO) returned error code 8."));
}

TEST_F(Worker, VehiclePidCountIsCappedWithALogLine) {
    main_->postReadsOnConnectionChange = false;
    device_.info.VehiclePidCount = 0xFFFFFFF0u;
    Connect();
    Do(WorkerTaskReadOrvaneInfo);
    // The count is capped to WorkerMaxVehiclePidCount, 4096 as the log line says, and the PID read
    // asks exactly that many.
    EXPECT_EQ(GetOrvaneInfo().VehiclePidCount, WorkerMaxVehiclePidCount);
    EXPECT_TRUE(HasLogLine("The device reports 4294967280 vehicle PIDs; only the first 4096 are read."));
    Forget();
    Do(WorkerTaskReadOrvanePidInfo);
    EXPECT_EQ(device_.IoctlCalls(VKR_IOCTL_GET_ORVANE_PID_INFO).size(), 4096u);
    EXPECT_EQ(GetPidInfoCount(), 4096u);
}

TEST_F(Worker, BlockStatisticsReadZerosAfterAFailureWithoutAlert) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    Do(WorkerTaskUpdateBlockStats);
    EXPECT_EQ(GetUserDataStorageInfo().FreeBlockCount, 2000u);
    device_.ioctlStatus[VKR_IOCTL_GET_USER_DATA_STORAGE_INFO] = ERR_FAILED;
    Forget();
    Do(WorkerTaskUpdateBlockStats);
    // Zeros replace the earlier 2000, and only the update post follows: no alert and no status
    // text.
    EXPECT_EQ(GetUserDataStorageInfo().FreeBlockCount, 0u);
    EXPECT_EQ(main_->Sequence(), Seq({u"OnBlockStatsUpdated"}));
    EXPECT_EQ(device_.CountOf("GetLastError"), 0u) << "the statistics read is not reported";
}

// ---- Write and erase -------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    // Whether the item is in the cache when the write runs; an item that is not cached is never
    // sent.
    bool cached;
    bool connected;
    J2534Status status;
    uint32_t size;
    const char* alert; // null: none
    // Whether the write I/O control should reach the device.
    bool sent;
};

TEST_F(Worker, WriteMatrix) {
    main_->postReadsOnConnectionChange = false;
    const WriteCase cases[] = {
        {"cached, connected", true, true, STATUS_NOERROR, 5, nullptr, true},
        {"cached, connected, refused", true, true, ERR_TIMEOUT, 5,
         "Failed to write user data item! Error code 9.", true},
        {"1025 bytes", true, true, STATUS_NOERROR, 1025, "Failed to write user data item! Error code 1.",
         true},
        {"cached, not connected", true, false, STATUS_NOERROR, 5,
         "Failed to write user data item. Device is not connected!", false},
        {"not cached, connected", false, true, STATUS_NOERROR, 5, "Failed to write user data item.", false},
        {"not cached, not connected", false, false, STATUS_NOERROR, 5, "Failed to write user data item.",
         false},
    };
    const uint16_t id = 0x2203;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Connect or disconnect to reach the case's state; the connection carries over between
        // cases.
        if (c.connected && !IsDeviceConnected()) Connect();
        if (!c.connected && IsDeviceConnected()) Do(WorkerTaskDisconnectFromDevice);
        ClearUserDataItemCache();
        std::vector<unsigned char> bytes(c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            bytes[i] = static_cast<unsigned char>(i * 7);
        if (c.cached) AppendUserDataItem(id, bytes.data(), c.size);
        device_.ioctlStatus.clear();
        // Forced only for the refused case; the 1025-byte case is refused by the fake's own size
        // check.
        if (c.status != STATUS_NOERROR) device_.ioctlStatus[VKR_IOCTL_WRITE_USER_DATA_ITEM] = c.status;
        device_.items.clear();
        Forget();

        DoItem(WorkerTaskWriteUserDataItem, id);

        const std::vector<Call> writes = device_.IoctlCalls(VKR_IOCTL_WRITE_USER_DATA_ITEM);
        ASSERT_EQ(writes.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(writes[0].key, id);
            EXPECT_EQ(writes[0].page, c.size) << "DataItemSize is the item's size";
        }
        if (c.sent && !c.alert) {
            ASSERT_EQ(device_.items.count(id), 1u);
            EXPECT_EQ(device_.items[id], std::vector<uint8_t>(bytes.begin(), bytes.end()));
        }
        std::vector<std::u16string> expected = {u"PushStatusString:Writing data..."};
        if (c.alert) expected.push_back(u"ShowUserErrorAlert:" + PUtf8ToWideString(c.alert).ToStd());
        expected.push_back(u"PopLastStatusString");
        expected.push_back(u"OnBlockStatsUpdated"); // the statistics read the write posted to itself
        EXPECT_EQ(main_->Sequence(), expected);
        // The statistics read that follows the write reaches the device only when connected.
        EXPECT_EQ(device_.IoctlCalls(VKR_IOCTL_GET_USER_DATA_STORAGE_INFO).size(), c.connected ? 1u : 0u);
        if (c.alert && c.sent) {
            EXPECT_TRUE(
                HasLogLine("VKRJ2534_PassThruIoctl(VKR_IOCTL_WRITE_USER_DATA_ITEM) returned error code " +
                           std::to_string(c.status == STATUS_NOERROR ? 1 : c.status) + "."));
        }
        UserDataItem item;
        EXPECT_EQ(GetUserDataItem(id, item), c.cached) << "the item stays cached";
    }
}

struct EraseCase {
    const char* name;
    bool connected;
    // Whether the device holds the item; erasing one it lacks fails in the fake with ERR_FAILED.
    bool stored;
    const char* alert;
};

TEST_F(Worker, EraseMatrix) {
    main_->postReadsOnConnectionChange = false;
    const EraseCase cases[] = {
        {"connected, stored", true, true, nullptr},
        {"connected, refused", true, false, "Failed to erase user data item! Error code 7."},
        {"not connected", false, true, "Failed to erase user data item. Device is not connected!"},
    };
    const uint16_t id = 0x1305;
    for (const EraseCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.connected && !IsDeviceConnected()) Connect();
        if (!c.connected && IsDeviceConnected()) Do(WorkerTaskDisconnectFromDevice);
        device_.items.clear();
        if (c.stored) device_.items[id] = {1, 2};
        Forget();

        DoItem(WorkerTaskEraseUserDataItem, id);

        const std::vector<Call> erases = device_.IoctlCalls(VKR_IOCTL_ERASE_USER_DATA_ITEM);
        ASSERT_EQ(erases.size(), c.connected ? 1u : 0u);
        if (c.connected) {
            EXPECT_EQ(erases[0].key, id);
        }
        std::vector<std::u16string> expected = {u"PushStatusString:Erasing data..."};
        if (c.alert) expected.push_back(u"ShowUserErrorAlert:" + PUtf8ToWideString(c.alert).ToStd());
        expected.push_back(u"PopLastStatusString");
        expected.push_back(u"OnBlockStatsUpdated");
        EXPECT_EQ(main_->Sequence(), expected);
        if (c.connected && c.stored) {
            EXPECT_EQ(device_.items.count(id), 0u);
        }
        if (c.connected && !c.stored) {
            EXPECT_TRUE(
                HasLogLine("VKRJ2534_PassThruIoctl(VKR_IOCTL_ERASE_USER_DATA_ITEM) returned error code 7 "
                           "(ERR_FAILED description: Invalid response from device.)."));
        }
    }
}

TEST_F(Worker, EditsInTheCacheReachTheDevice) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    AlarmRecord alarm;
    std::memset(&alarm, 0, sizeof alarm);
    alarm.enabled = 1;
    alarm.display_mask = 7;
    alarm.flags = 3;
    alarm.duration = 5;
    alarm.beep_type = 2;
    std::strcpy(alarm.display_text, "A");
    ASSERT_TRUE(SetAlarm(1, 1, alarm)); // posts the write
    ASSERT_TRUE(main_->RunUntilQuiet());
    ASSERT_EQ(device_.items.count(0x1201), 1u);
    // Item 0x1201 is profile 1, type 0x200, index 1; its bytes follow the alarm layout: version 1,
    // the six header fields, "A" and an empty condition.
    EXPECT_EQ(device_.items[0x1201], (std::vector<uint8_t>{1, 1, 7, 3, 0, 5, 2, 0x41, 0, 0}));

    ASSERT_TRUE(EraseAlarm(1, 1)); // posts the erase
    ASSERT_TRUE(main_->RunUntilQuiet());
    EXPECT_EQ(device_.items.count(0x1201), 0u);
    EXPECT_TRUE(main_->Alerts().empty());
}

enum class Edit { Store, Erase, StoreThenErase };

struct EditDuringReadAllCase {
    const char* name;
    Edit edit;
    bool readAllRunning; // else queued behind a busy worker
};

// The user edits while the reads after a connect are still queued or running: the edit must reach
// the device with the user's bytes, the cache must end as the user left it, and no false alert.
TEST_F(Worker, EditsDuringAReadOfAllItemsEndAsTheUserIntended) {
    main_->postReadsOnConnectionChange = false;
    const uint16_t id = 0x1201;
    // The device's bytes differ from the user's in header and text, so the outcome shows whose
    // bytes won.
    const std::vector<uint8_t> deviceBytes = {1, 0, 0, 0, 0, 0, 0, 'o', 'l', 'd', 0, 0};
    const unsigned char userBytes[] = {1, 1, 7, 3, 0, 5, 2, 'n', 'e', 'w', 0, 0};
    const EditDuringReadAllCase cases[] = {
        {"store, read-all queued", Edit::Store, false},
        {"store, read-all running", Edit::Store, true},
        {"erase, read-all queued", Edit::Erase, false},
        {"erase, read-all running", Edit::Erase, true},
        {"store then erase, read-all queued", Edit::StoreThenErase, false},
        {"store then erase, read-all running", Edit::StoreThenErase, true},
    };
    Connect();
    for (const EditDuringReadAllCase& c : cases) {
        SCOPED_TRACE(c.name);
        device_.items.clear();
        device_.items[id] = deviceBytes;
        device_.items[0x2300] = {1, 2, 3};
        Do(WorkerTaskReadAllUserDataItems); // the cache as the editor shows it
        ASSERT_EQ(GetUserDataItemCount(), 2u);
        Forget();
        {
            // Held before the item's read: in the read-all's first call, or in a task ahead of it.
            std::unique_ptr<HeldTask> held(
                c.readAllRunning
                    ? new HeldTask(device_, WorkerTaskReadAllUserDataItems, VKR_IOCTL_READ_USER_DATA_ITEM)
                    : new HeldTask(device_));
            ASSERT_TRUE(held->Entered());
            if (!c.readAllRunning) ASSERT_TRUE(PostWorkerTask(WorkerTaskReadAllUserDataItems));
            UserDataItem item;
            item.id = id;
            item.SetBytes(userBytes, sizeof userBytes);
            if (c.edit != Edit::Erase) EXPECT_TRUE(SetUserDataItem(item));
            if (c.edit != Edit::Store) EXPECT_TRUE(EraseUserDataItem(id));
            // Released only after the edits, so the item's read comes after the user's change in
            // both cases.
            held->Release();
        }
        ASSERT_TRUE(main_->RunUntilQuiet());

        UserDataItem cached;
        if (c.edit == Edit::Store) {
            ASSERT_EQ(device_.items.count(id), 1u);
            EXPECT_EQ(device_.items[id], std::vector<uint8_t>(userBytes, userBytes + sizeof userBytes));
            ASSERT_TRUE(GetUserDataItem(id, cached));
            EXPECT_EQ(std::vector<uint8_t>(cached.bytes.ElementAt(0),
                                           cached.bytes.ElementAt(0) + cached.bytes.GetCount()),
                      std::vector<uint8_t>(userBytes, userBytes + sizeof userBytes));
        } else {
            EXPECT_EQ(device_.items.count(id), 0u);
            EXPECT_FALSE(GetUserDataItem(id, cached));
        }
        EXPECT_EQ(GetUserDataItemCount(), c.edit == Edit::Store ? 2u : 1u) << "one entry per id";
        EXPECT_TRUE(GetUserDataItem(0x2300, cached)) << "the other items are read";
        // The message is built only when the check fails, and then Alerts()[0] exists.
        EXPECT_TRUE(main_->Alerts().empty()) << Utf8(main_->Alerts()[0].strings[1]);
    }
}

TEST_F(Worker, MissingArgumentsCountAsZeroOrEmpty) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    Forget();
    Do(WorkerTaskWriteUserDataItem); // no item id: id 0, never cached
    Do(WorkerTaskFirmwareUpgrade);   // no path
    PVariantArray wrongKind;
    wrongKind.Append(PVariant(3.5));
    Do(WorkerTaskFirmwareUpgrade, wrongKind); // not a text
    std::vector<std::string> messages;
    for (const MainPost& a : main_->Alerts())
        messages.push_back(Utf8(a.strings[1]));
    // Both firmware cases fail at opening the file, before any device call.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Failed to write user data item.", "Failed to open firmware file!",
                                        "Failed to open firmware file!"}));
    EXPECT_EQ(device_.CountOf("Reflash"), 0u);
    EXPECT_TRUE(device_.IoctlCalls(VKR_IOCTL_WRITE_USER_DATA_ITEM).empty());
}

// ---- Reformat ----------------------------------------------------------------------------------------

TEST_F(Worker, Reformat) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    Forget();
    Do(WorkerTaskReformatDataStorageArea);
    EXPECT_EQ(device_.IoctlCalls(VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA).size(), 1u);
    // On success the reformat posts a connection change inside its status push and pop; with the
    // reads on, that change brings a new round of reads, as the last real-clock test shows.
    EXPECT_EQ(main_->Sequence(), Seq({u"PushStatusString:Reformatting Data Storage Area...",
                                      u"OnConnectionStatusChange", u"PopLastStatusString"}));

    device_.ioctlStatus[VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA] = ERR_TIMEOUT;
    Forget();
    Do(WorkerTaskReformatDataStorageArea);
    // A refused reformat alerts with its code and posts no connection change.
    EXPECT_EQ(main_->Sequence(),
              Seq({u"PushStatusString:Reformatting Data Storage Area...",
                   u"ShowUserErrorAlert:Failed to reformat data storage area! Error code 9.",
                   u"PopLastStatusString"}));
    EXPECT_TRUE(HasLogLine(
        "VKRJ2534_PassThruIoctl(VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA) returned error code 9."));
}

// ---- Connection check ----------------------------------------------------------------------------------

TEST_F(Worker, FailingPingClosesAndReportsTheLostConnection) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    // Pings pass while the device answers.
    ASSERT_TRUE(main_->RunUntil([&] { return device_.CountOf("Ping") >= 2; }));
    EXPECT_TRUE(IsDeviceConnected());
    Forget();
    {
        std::lock_guard<std::mutex> lock(device_.mutex);
        device_.pingStatus = ERR_DEVICE_NOT_CONNECTED;
    }
    // The check posts the lost-connection alert and then the change; the close is its only device
    // call.
    ASSERT_TRUE(main_->RunUntil([&] { return main_->Count(OrvaneAppTaskOnConnectionStatusChange) == 1; }));
    EXPECT_FALSE(IsDeviceConnected());
    EXPECT_EQ(GetDeviceId(), -1);
    EXPECT_EQ(main_->Sequence(), Seq({u"ShowUserErrorAlert:Connection to the Orvane device has been lost!",
                                      u"OnConnectionStatusChange"}));
    // Marked as the lost connection's alert (the main thread ends the page's questions by it).
    const std::vector<MainPost> alerts = main_->Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    // argumentCount 3 with number equal to UserAlertMarkConnectionLost; a failed connect's alert
    // has two.
    EXPECT_EQ(alerts[0].argumentCount, 3u);
    EXPECT_EQ(alerts[0].number, UserAlertMarkConnectionLost);
    const std::vector<Call> calls = device_.DeviceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "Close");
    const size_t errorLine = LogLineIndex("VKRJ2534_PingDevice() returned error code 8.");
    const size_t alertLine = LogLineIndex("Error: Connection to the Orvane device has been lost!");
    ASSERT_NE(errorLine, std::string::npos);
    ASSERT_NE(alertLine, std::string::npos);
    EXPECT_LT(errorLine, alertLine);

    // Not connected: the check stays idle.
    const size_t pings = device_.CountOf("Ping");
    // Three check intervals later there is still no ping.
    const uint64_t later = PGetMonotonicMs() + 3 * WorkerConnectionCheckIntervalMs;
    ASSERT_TRUE(main_->RunUntil([&] { return PGetMonotonicMs() > later; }));
    EXPECT_EQ(device_.CountOf("Ping"), pings);
}

// ---- Firmware ------------------------------------------------------------------------------------------

class TempFile {
public:
    // 256 bytes starting with the text given (firmware's magic by default).
    explicit TempFile(const char* start = "EHXF") {
        // mkstemp replaces the X's with a unique name and opens the file; the 256 bytes written
        // start with the given text and are zero after it.
        char name[] = "/tmp/orvane_fw_XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            char data[256] = {0};
            std::strncpy(data, start, sizeof data - 1);
            (void)!write(fd, data, sizeof data);
            close(fd);
        }
    }
    // The file is removed when the object goes.
    ~TempFile() { std::remove(path_.c_str()); }
    PWideString Path() const { return PUtf8ToWideString(path_.c_str()); }

private:
    std::string path_;
};

// The firmware task's only argument, the path as text.
PVariantArray PathArgument(const PWideString& path) {
    PVariantArray arguments;
    arguments.Append(PVariant(path));
    return arguments;
}

// A cancelled reflash may leave the device in its boot loader: the alert says how to get it out.
const std::u16string kCancelledAlert =
    u"ShowUserErrorAlert:User cancelled.\n\nThe device may stay in its boot loader until an upgrade "
    u"completes. Run the firmware upgrade again to complete it.";

// Each message starts with the result text; the advice to run the upgrade again is added after the
// results that come once the device was touched (cancel, open, boot loader, flash) and not after
// problems with the file itself.
TEST(FirmwareFailure, MessageSaysToRunTheUpgradeAgainOnceTheDeviceWasTouched) {
    const struct {
        const char16_t* result;
        bool advice;
    } cases[] = {
        {u"User cancelled.", true},
        {u"Failed to open device.", true},
        {u"Failed to enter device boot loader.", true},
        {u"Failed to flash firmware data.", true},
        {u"Failed to exit device boot loader.", true},
        {u"Failed to read firmware file header.", false},
        {u"Firmware file is invalid or not supported.", false},
        {u"Firmware type is invalid or not supported.", false},
    };
    for (const auto& c : cases) {
        const std::u16string message = FirmwareUpgradeFailureMessage(PWideString(c.result)).ToStd();
        // rfind with position 0 returning 0 is a starts-with test.
        EXPECT_EQ(message.rfind(c.result, 0), 0u) << Utf8(message);
        EXPECT_EQ(message.find(u"Run the firmware upgrade again") != std::u16string::npos, c.advice)
            << Utf8(message);
    }
}

TEST_F(Worker, FirmwareUpgradeClosesTheConnectionAndReportsProgress) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    TempFile file;
    Forget();
    const uint64_t started = PGetMonotonicMs();
    Do(WorkerTaskFirmwareUpgrade, PathArgument(file.Path()));
    // The task waits at least WorkerFirmwareStartPauseMs before the reflash.
    EXPECT_GE(PGetMonotonicMs() - started, WorkerFirmwareStartPauseMs);

    EXPECT_FALSE(IsDeviceConnected()) << "not reconnected after the reflash";
    const std::vector<Call> calls = device_.DeviceCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "CheckFirmwareFile") << "the file is checked before the connection closes";
    EXPECT_EQ(calls[0].id, 1u);
    EXPECT_EQ(calls[1].what, "Close");
    EXPECT_EQ(calls[2].what, "Reflash");
    EXPECT_EQ(calls[2].id, 1u) << "the reflash gets the open file";

    std::vector<std::u16string> expected = {u"PushStatusString:Performing firmware reflash...",
                                            u"OnConnectionStatusChange", u"OnFirmwareUpgradeStart"};
    // One progress post per progress call, reflashChunks + 1 = 5, between the start and end posts.
    for (int i = 0; i <= device_.reflashChunks; ++i)
        expected.push_back(u"OnFirmwareUpgradeProgress");
    expected.push_back(u"OnFirmwareUpgradeEnd");
    expected.push_back(u"ShowUserInfoAlert:Firmware reflash completed successfully.");
    expected.push_back(u"PopLastStatusString");
    EXPECT_EQ(main_->Sequence(), expected);

    // posts[2] is the start post: the file path and, in number, the address of the worker's
    // continue flag.
    const MainPost& start = main_->posts[2];
    ASSERT_EQ(start.argumentCount, 2u);
    EXPECT_EQ(start.strings[0], file.Path().ToStd());
    EXPECT_NE(start.number, 0);
    // posts[3] to posts[7] are the five progress posts, with fractions from 0 to 1.
    EXPECT_EQ(main_->posts[3].fraction, 0.0);
    EXPECT_EQ(main_->posts[3 + device_.reflashChunks].fraction, 1.0);
    EXPECT_EQ(Utf8(main_->Alerts()[0].strings[0]), "Done");

    bool found = false;
    for (const std::string& line : LogLines()) {
        double seconds = 0;
        char rest[128] = {0};
        if (std::sscanf(line.c_str(),
                        "Firmware reflash finished successfully in %lf seconds with result: %127[^\n]",
                        &seconds, rest) == 2) {
            found = true;
            EXPECT_GE(seconds, 5.0);
            EXPECT_STREQ(rest, "Firmware reflash completed successfully.");
        }
    }
    EXPECT_TRUE(found) << GetTechlog().ToStd();
}

TEST_F(Worker, FirmwareUpgradeCancelledFromTheProgressDialog) {
    main_->postReadsOnConnectionChange = false;
    device_.reflashChunks = 2000;
    main_->progressAnswersBeforeCancel = 1;
    TempFile file;
    Do(WorkerTaskFirmwareUpgrade, PathArgument(file.Path()));

    const std::vector<std::u16string> sequence = main_->Sequence();
    ASSERT_GE(sequence.size(), 6u);
    EXPECT_EQ(sequence[0], u"PushStatusString:Performing firmware reflash...");
    EXPECT_EQ(sequence[1], u"OnFirmwareUpgradeStart") << "not connected: no connection change";
    // A cancel takes effect at one of the next progress calls, not at once.
    EXPECT_LT(main_->Count(OrvaneAppTaskOnFirmwareUpgradeProgress), 2001u);
    EXPECT_EQ(sequence[sequence.size() - 3], u"OnFirmwareUpgradeEnd");
    EXPECT_EQ(sequence[sequence.size() - 2], kCancelledAlert);
    EXPECT_EQ(sequence[sequence.size() - 1], u"PopLastStatusString");
    EXPECT_EQ(Utf8(main_->Alerts()[0].strings[0]), "Error");
    // The continue flag is back at 0 after the end.
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0);
    bool found = false;
    for (const std::string& line : LogLines())
        if (line.rfind("Firmware reflash ended in failure in ", 0) == 0 &&
            line.find(" seconds with result: User cancelled.") != std::string::npos)
            found = true;
    EXPECT_TRUE(found) << GetTechlog().ToStd();
    const size_t endLine = LogLineIndex("Error: User cancelled.");
    EXPECT_NE(endLine, std::string::npos);
}

// The main thread serves its progress tasks late: a "go on" that arrives after the upgrade ended
// must not set the flag again (a later reflash would start from a stale answer), and only the
// worker's own flag is ever written.
TEST_F(Worker, LateOrStrayFirmwareAnswersChangeNothing) {
    main_->postReadsOnConnectionChange = false;
    TempFile file;
    Do(WorkerTaskFirmwareUpgrade, PathArgument(file.Path()));
    ASSERT_EQ(main_->Count(OrvaneAppTaskOnFirmwareUpgradeStart), 1u);
    // posts[1] is the start post here: with no connection, no connection change comes before it.
    const int64_t flagAddress = main_->posts[1].number;
    ASSERT_NE(flagAddress, 0);
    ASSERT_EQ(GetFirmwareUpgradeContinueFlag(), 0);
    // A go-on stored after the end leaves the flag at 0.
    StoreFirmwareUpgradeAnswer(flagAddress, true);
    EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0) << "a late go-on after the end";
    std::atomic<uint8_t> stray{7};
    StoreFirmwareUpgradeAnswer(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&stray)), false);
    EXPECT_EQ(stray.load(), 7) << "an address that is not the worker's flag is not written";
}

// A file that cannot be opened or is not firmware is refused before the connection is touched:
// the device stays connected and no connection change reaches the page the user is on.
TEST_F(Worker, AFileThatIsMissingOrNotFirmwareLeavesTheConnectionAsItWas) {
    main_->postReadsOnConnectionChange = false;
    // A file whose first four bytes are not the firmware magic.
    TempFile notFirmware("PK\x03\x04");
    const struct {
        const char* what;
        PWideString path;
        const char16_t* alert;
        // The device calls expected, by name; a file that cannot be opened gets no call at all,
        // not even the check.
        std::vector<std::string> calls;
    } cases[] = {
        {"missing",
         u"/nonexistent/orvane/firmware.ehx",
         u"ShowUserErrorAlert:Failed to open firmware file!",
         {}},
        {"not firmware",
         notFirmware.Path(),
         u"ShowUserErrorAlert:Firmware file is invalid or not supported.",
         {"CheckFirmwareFile"}},
    };
    Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        Do(WorkerTaskFirmwareUpgrade, PathArgument(c.path));
        EXPECT_EQ(main_->Sequence(),
                  Seq({u"PushStatusString:Performing firmware reflash...", c.alert, u"PopLastStatusString"}))
            << "no connection change, no progress";
        std::vector<std::string> calls;
        for (const Call& call : device_.DeviceCalls())
            calls.push_back(call.what);
        EXPECT_EQ(calls, c.calls) << "the connection is not closed";
        EXPECT_TRUE(IsDeviceConnected());
        EXPECT_EQ(GetDeviceId(), static_cast<int32_t>(kDeviceId));
    }
}

// ---- Life cycle ----------------------------------------------------------------------------------------

TEST_F(Worker, StartWhileRunningIsRefusedAndStopShutsTheLibraryDown) {
    // A second start while running fails and leaves the running worker in place.
    EXPECT_FALSE(StartWorker());
    EXPECT_TRUE(IsWorkerRunning());
    main_->postReadsOnConnectionChange = false;
    Connect();
    StopWorker();
    ASSERT_TRUE(WaitForWorkerStop(60000));
    EXPECT_FALSE(IsWorkerRunning());
    EXPECT_EQ(GetWorkerRunLoop(), nullptr);
    // After the stop no task is accepted.
    EXPECT_FALSE(PostWorkerTask(WorkerTaskConnectToDevice));
    EXPECT_EQ(device_.CountOf("Shutdown"), 1u);
    EXPECT_FALSE(IsDeviceConnected()) << "the library shut-down dropped the device";
    // Started again so TearDown stops a running worker, as in every other test.
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
}

// The same argument DoItem builds, for posts that must not serve the main loop.
PVariantArray ItemArgument(uint16_t id) {
    PVariantArray arguments;
    arguments.Append(PVariant(static_cast<int64_t>(id)));
    return arguments;
}

TEST_F(Worker, WritesAndErasesQueuedAtShutdownAreCarriedOut) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    const unsigned char bytes[] = {'o', 'k', 0};
    AppendUserDataItem(0x1111, bytes, 3);
    device_.items[0x1202] = {1};
    // The user's last edits and the quit arrive while the worker is busy.
    HeldTask held(device_);
    ASSERT_TRUE(held.Entered());
    ASSERT_TRUE(PostWorkerTask(WorkerTaskReadAllUserDataItems)); // skipped at shut-down
    ASSERT_TRUE(PostWorkerTask(WorkerTaskWriteUserDataItem, ItemArgument(0x1111)));
    ASSERT_TRUE(PostWorkerTask(WorkerTaskEraseUserDataItem, ItemArgument(0x1202)));
    // The stop is asked while the worker is still held; only then is the held read let go.
    StopWorker();
    held.Release();
    ASSERT_TRUE(WaitForWorkerStop(60000));

    EXPECT_EQ(device_.IoctlCalls(VKR_IOCTL_WRITE_USER_DATA_ITEM).size(), 1u);
    EXPECT_EQ(device_.IoctlCalls(VKR_IOCTL_ERASE_USER_DATA_ITEM).size(), 1u);
    EXPECT_EQ(device_.items.count(0x1111), 1u);
    EXPECT_EQ(device_.items.count(0x1202), 0u);
    // The queued read-all is skipped, not run.
    EXPECT_TRUE(device_.IoctlCalls(VKR_IOCTL_READ_USER_DATA_ITEM).empty());
    EXPECT_TRUE(HasLogLine("WorkerTask_ReadAllUserDataItems skipped: the worker is stopping."));
    // The statistics reads that the write and the erase posted to themselves are not carried out.
    EXPECT_TRUE(device_.IoctlCalls(VKR_IOCTL_GET_USER_DATA_STORAGE_INFO).empty());
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
}

// An edit that lands while the worker shuts down is either carried out or refused, and a refused
// edit says so and leaves the cache as it was: never accepted and then dropped unrun. The library
// shut-down is the last step before the loop goes away, so an edit made there lands in that window.
TEST_F(Worker, AnEditDuringShutDownIsCarriedOutOrRefusedNeverDropped) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    const unsigned char bytes[] = {1, 1, 7, 3, 0, 5, 2, 'A', 0, 0};
    AppendUserDataItem(0x1204, bytes, sizeof bytes);
    AlarmRecord alarm;
    std::memset(&alarm, 0, sizeof alarm);
    std::strcpy(alarm.display_text, "late");
    // Both start true so the checks below fail if the hook never ran.
    bool stored = true, erased = true;
    // Runs on the worker thread inside the library shut-down: item 0x1203 for alarm 3 and 0x1204
    // for alarm 4 of profile 1.
    device_.onShutdown = [&] {
        stored = SetAlarm(1, 3, alarm);
        erased = EraseAlarm(1, 4);
    };
    StopWorker();
    ASSERT_TRUE(WaitForWorkerStop(60000));
    device_.onShutdown = nullptr;
    EXPECT_EQ(stored, device_.IoctlCalls(VKR_IOCTL_WRITE_USER_DATA_ITEM).size() == 1)
        << "accepted means written";
    EXPECT_EQ(erased, device_.IoctlCalls(VKR_IOCTL_ERASE_USER_DATA_ITEM).size() == 1)
        << "accepted means erased";
    // Both edits arrive after the worker has stopped taking tasks, so both are refused.
    EXPECT_FALSE(stored);
    EXPECT_FALSE(erased);
    AlarmRecord back;
    EXPECT_FALSE(GetAlarm(1, 3, back)) << "a refused store changes nothing";
    EXPECT_TRUE(GetAlarm(1, 4, back)) << "a refused erase changes nothing";
    EXPECT_TRUE(HasLogLine("Storing user data item 0x1203 refused: the device worker is not running."));
    EXPECT_TRUE(HasLogLine("Erasing user data item 0x1204 refused: the device worker is not running."));

    // With no worker at all, the same.
    EXPECT_FALSE(SetAlarm(1, 3, alarm));
    EXPECT_FALSE(EraseAlarm(1, 4));
    EXPECT_TRUE(GetAlarm(1, 4, back));
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
}

TEST_F(Worker, ShutdownDrainStartsNoTaskAfterItsLimit) {
    main_->postReadsOnConnectionChange = false;
    Connect();
    const unsigned char bytes[] = {1};
    AppendUserDataItem(0x1111, bytes, 1);
    {
        std::lock_guard<std::mutex> lock(device_.mutex);
        // Each write takes a third of the drain limit plus 1 ms. With the 10000 ms limit the log
        // line names, that is 3334 ms: writes can start at 0, 3334 and 6668 ms and a fourth only
        // at 10002, past the limit, hence 1 to 3 writes.
        device_.writeDelayMs = WorkerShutdownDrainMs / 3 + 1;
    }
    HeldTask held(device_);
    ASSERT_TRUE(held.Entered());
    // Six identical writes queued behind the held read.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(PostWorkerTask(WorkerTaskWriteUserDataItem, ItemArgument(0x1111)));
    StopWorker();
    held.Release();
    ASSERT_TRUE(WaitForWorkerStop(60000));
    const size_t writes = device_.IoctlCalls(VKR_IOCTL_WRITE_USER_DATA_ITEM).size();
    EXPECT_GE(writes, 1u);
    EXPECT_LE(writes, 3u);
    EXPECT_TRUE(
        HasLogLine("Worker stopping: writes or erases still queued after 10000 ms are not carried out."));
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
}

TEST_F(Worker, StartAndStopTwoHundredTimes) {
    main_->postReadsOnConnectionChange = false;
    // SetUp's worker is stopped first so every pass starts from a stopped worker.
    StopWorker();
    ASSERT_TRUE(WaitForWorkerStop(60000));
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(StartWorker());
        switch (i % 4) {
            case 0: // stop right after start, before the loop runs
                break;
            case 1: // stop once the loop is published
                ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
                break;
            case 2: // stop with work queued; a published loop has its tasks
                ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
                ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
                ASSERT_TRUE(PostWorkerTask(WorkerTaskUpdateBlockStats));
                break;
            case 3: // stop from another thread while this one posts
                ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
                break;
        }
        if (i % 4 == 3) {
            std::thread stopper([] { StopWorker(); });
            // The posts race the stop from the other thread; their results are ignored since a
            // post after the stop is refused.
            for (int k = 0; k < 20; ++k)
                PostWorkerTask(WorkerTaskDisconnectFromDevice);
            stopper.join();
        } else {
            StopWorker();
        }
        ASSERT_TRUE(WaitForWorkerStop(60000));
        ASSERT_FALSE(IsWorkerRunning());
        ASSERT_EQ(GetWorkerRunLoop(), nullptr);
        ASSERT_FALSE(IsDeviceConnected());
    }
    // 201: one shut-down per pass and one for SetUp's worker.
    EXPECT_EQ(device_.CountOf("Shutdown"), 201u);
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
}

// The wait's fixed 100 ms slice is what lets the main thread serve the connection change, so it runs
// on the real clock: in virtual time the worker's idle sleeps move the clock past that slice at once.
class WorkerOnTheRealClock : public Worker {
protected:
    // The fixture then leaves the clock alone.
    bool UsesVirtualClock() const override { return false; }
};

TEST_F(WorkerOnTheRealClock, WaitForWorkerWaitsForTheReadsThatFollowAConnect) {
    main_->postReadsOnConnectionChange = true;
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    // WaitForWorker calls the callback with &slices once per slice.
    int slices = 0;
    WaitForWorker(
        main_->Loop(), WorkerTaskConnectToDevice, [](void* context) { ++*static_cast<int*>(context); },
        &slices);
    // At least the fixed slice; more only when the reads outlast it, which depends on the machine.
    EXPECT_GE(slices, 1);
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
    // All 123 item reads of the read-all are done before the wait returns.
    EXPECT_EQ(device_.IoctlCalls(VKR_IOCTL_READ_USER_DATA_ITEM).size(), 123u);
    // The last read's status pop is posted as the worker ends it; the main loop serves it later.
    ASSERT_TRUE(main_->RunUntilQuiet());
    // Six pops: the connect's and one each for the info, display, PID, page and item reads.
    EXPECT_EQ(main_->Count(OrvaneAppTaskPopLastStatusString), 6u);
}

// A waiter that gives up (its window is closing) ends the wait after the slice it said so in,
// although the reads that follow the connect are still held at the device.
TEST_F(WorkerOnTheRealClock, WaitForWorkerEndsWhenTheWaiterGivesUp) {
    main_->postReadsOnConnectionChange = true;
    {
        std::lock_guard<std::mutex> lock(device_.mutex);
        // The item reads after the connect hang until released below.
        device_.holdIoctlId = VKR_IOCTL_READ_USER_DATA_ITEM;
        device_.ioctlHeld = false;
    }
    // Shared by the two callbacks through the context pointer.
    struct Waiter {
        FakeDevice* device;
        int asked = 0;
        bool closing = false;
    } waiter{&device_};
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    WaitForWorker(
        main_->Loop(), WorkerTaskConnectToDevice,
        [](void* context) {
            Waiter* w = static_cast<Waiter*>(context);
            std::lock_guard<std::mutex> lock(w->device->mutex);
            if (w->device->ioctlHeld) w->closing = true; // the user closes while the reads hang
        },
        &waiter,
        [](void* context) {
            Waiter* w = static_cast<Waiter*>(context);
            ++w->asked;
            // The second callback decides whether to keep waiting: it says stop once closing is
            // set, with 5000 asks as a bound.
            return !w->closing && w->asked < 5000;
        });
    EXPECT_TRUE(waiter.closing);
    EXPECT_LT(waiter.asked, 5000);
    EXPECT_TRUE(HasWorkerPendingWork(PRunLoopPendingAll)) << "the wait ended without the held read";
    {
        std::lock_guard<std::mutex> lock(device_.mutex);
        // Releases the held reads; the wait below then has to run them to their end.
        device_.holdIoctlId = 0;
        device_.gate.notify_all();
    }
    // Without a waiter that gives up, the same wait runs to the end of the work.
    WaitForWorker(main_->Loop(), WorkerTaskConnectToDevice, nullptr, nullptr, nullptr);
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
}

struct StopDuringUpgradeCase {
    const char* name;
    const PWChar* stopAt; // the main-thread task on which the user quits
    // Whether the reflash call is made before the stop takes effect.
    bool reflashEntered;
};

// Quitting during the pause before the reflash must not enter the boot loader, and quitting during
// the reflash cancels it at its next progress call; either way the road ends cleanly and the
// worker stops. On the real clock: the pause is what is being cut short.
TEST_F(WorkerOnTheRealClock, AStopDuringTheFirmwareUpgradeEndsItCleanly) {
    const StopDuringUpgradeCase cases[] = {
        {"during the start pause", OrvaneAppTaskOnFirmwareUpgradeStart, false},
        {"during the reflash", OrvaneAppTaskOnFirmwareUpgradeProgress, true},
    };
    main_->postReadsOnConnectionChange = false;
    device_.reflashChunks = 2000; // about four seconds
    TempFile file;
    for (const StopDuringUpgradeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case stopped the worker, so it is started again.
        if (!IsWorkerRunning()) {
            ASSERT_TRUE(StartWorker());
            ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
        }
        Forget();
        main_->onPost = [&](const MainPost& post) {
            if (post.name == c.stopAt) StopWorker();
        };
        ASSERT_TRUE(PostWorkerTask(WorkerTaskFirmwareUpgrade, PathArgument(file.Path())));
        // The upgrade's final status pop marks its end.
        ASSERT_TRUE(main_->RunUntil([&] { return main_->Count(OrvaneAppTaskPopLastStatusString) == 1; }));
        ASSERT_TRUE(WaitForWorkerStop(20000));
        main_->onPost = nullptr;

        EXPECT_EQ(device_.CountOf("Reflash"), c.reflashEntered ? 1u : 0u);
        EXPECT_LT(main_->Count(OrvaneAppTaskOnFirmwareUpgradeProgress), 100u) << "not run to its end";
        EXPECT_EQ(main_->Count(OrvaneAppTaskOnFirmwareUpgradeEnd), 1u);
        EXPECT_EQ(GetFirmwareUpgradeContinueFlag(), 0);
        const std::vector<std::u16string> sequence = main_->Sequence();
        ASSERT_GE(sequence.size(), 2u);
        EXPECT_EQ(sequence.back(), u"PopLastStatusString");
        if (c.reflashEntered) {
            EXPECT_EQ(sequence[sequence.size() - 2], kCancelledAlert);
        } else {
            EXPECT_EQ(sequence[sequence.size() - 2], u"OnFirmwareUpgradeEnd") << "no alert while quitting";
            EXPECT_TRUE(HasLogLine("Firmware reflash not started: the worker is stopping."));
        }
    }
}

// A connection change that the worker posts near the end of the wait (here a reformat that the
// user queued behind the reads) must still have its reads posted and done before the wait returns:
// the wait also serves what is due on its own loop. The reformat ends between a slice and the
// wait's next look, the moment that used to end the wait early.
TEST_F(WorkerOnTheRealClock, WaitForWorkerServesAConnectionChangeThatEndsTheWorkersWork) {
    main_->postReadsOnConnectionChange = true;
    {
        std::lock_guard<std::mutex> lock(device_.mutex);
        device_.holdIoctlId = VKR_IOCTL_READ_USER_DATA_ITEM; // the read of all items after the connect
        device_.ioctlHeld = false;
    }
    // The step callback's state: slices counted since the connect task left the queue (-1 before
    // that) and whether the reformat was posted.
    struct Step {
        Worker* test;
        FakeDevice* device;
        int slicesSinceConnected = -1;
        bool done = false;
    } step{this, &device_};
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    WaitForWorker(
        main_->Loop(), WorkerTaskConnectToDevice,
        [](void* context) {
            Step* s = static_cast<Step*>(context);
            // Nothing is counted until the connect task is no longer pending.
            if (s->slicesSinceConnected < 0) {
                if (!IsWorkerTaskPending(WorkerTaskConnectToDevice, PRunLoopPendingAll))
                    s->slicesSinceConnected = 0;
                return;
            }
            // The first slice after the connect ended is the wait's fixed one; act in the next.
            if (++s->slicesSinceConnected < 2 || s->done) return;
            s->done = true;
            std::unique_lock<std::mutex> lock(s->device->mutex);
            // Waits until the read-all is held, posts the reformat behind it, then releases the
            // hold, all under the device mutex, so the reformat is queued before the held read
            // goes on.
            s->device->gate.wait_for(lock, std::chrono::seconds(20), [&] { return s->device->ioctlHeld; });
            EXPECT_TRUE(PostWorkerTask(WorkerTaskReformatDataStorageArea));
            s->device->holdIoctlId = 0;
            s->device->gate.notify_all();
            lock.unlock();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Spins until the worker has nothing pending, so the reformat and its connection
            // change end within this slice.
            while (HasWorkerPendingWork(PRunLoopPendingAll) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        &step);
    ASSERT_TRUE(step.done);
    EXPECT_EQ(main_->Count(OrvaneAppTaskOnConnectionStatusChange), 2u) << "the reformat's change was served";
    // Twice 123: once after the connect and once after the reformat's connection change.
    EXPECT_EQ(device_.IoctlCalls(VKR_IOCTL_READ_USER_DATA_ITEM).size(), 2 * WorkerReadAllItemCount)
        << "and the reads it asks for were done";
    EXPECT_FALSE(HasWorkerPendingWork(PRunLoopPendingAll));
}

TEST_F(Worker, ConnectionChangeReadsWithoutAConnection) {
    // With no connection only the statistics update is posted: no status text and no read.
    PostConnectionChangeReads(false);
    ASSERT_TRUE(main_->RunUntilQuiet());
    EXPECT_EQ(main_->Sequence(), Seq({u"OnBlockStatsUpdated"}));
}

} // namespace
