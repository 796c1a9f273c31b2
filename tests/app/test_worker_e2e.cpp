// The device worker with the real device link against the simulated device over UDP: connect and
// all reads filling the cache, writing and erasing an item, reformat, firmware upgrade, and the
// lost connection when the device falls silent. Once with the search pointed at loopback, and once
// with the product's broadcast search inside a private network namespace that the test makes (root
// only; nothing reaches the machine's own interfaces).
#include <net/if.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "app/core/worker_passthru.h"
#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534_search.h"
#include "runtime/psystem.h"
#include "tests/app/real_link_worker.h"
#include "tests/app/worker_test_util.h"
#include "tests/common/netns_setup.h"
#include "tests/common/private_netns.h"
#include "tests/common/search_config.h"
#include "tests/sim/firmware_file.h"
#include "tests/sim/sim_adapters.h"

namespace sim = orvane::sim;
using sim::FirmwareFile;
using workertest::MainPost;
using workertest::MainThreadStandIn;

namespace {

std::string Utf8(const std::u16string& text) {
    return PWideToUtf8String(text.c_str()).ToStd();
}

std::vector<std::string> AlertMessages(const MainThreadStandIn& main) {
    std::vector<std::string> out;
    for (const MainPost& a : main.Alerts())
        out.push_back(Utf8(a.strings.back()));
    return out;
}

// The whole road, as the user triggers it, against a device behind `device`.
void RunEndToEnd(sim::DeviceModel& device, const VKRJ2534SearchConfig& search) {
    workertest::UseRealDeviceLink(search, true);
    MainThreadStandIn main;
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
    workertest::StopWorkerAtExit cleanup(true);

    // A stored alarm of profile 2, slot 0, as the device holds it.
    const sim::Bytes stored = {1, 1, 7, 3, 0, 5, 2, 'A', 0, 0};
    device.SetItem(0x2200, stored);

    // ---- Connect, then every read the connection change asks for.
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    WaitForWorker(main.Loop(), WorkerTaskConnectToDevice, nullptr, nullptr);
    ASSERT_TRUE(IsDeviceConnected()) << GetTechlog().ToStd();
    EXPECT_EQ(GetDeviceId(), static_cast<int32_t>(device.Config().device_id));
    EXPECT_EQ(Utf8(GetFirmwareVersion().ToStd()), device.Config().firmware_version);
    EXPECT_TRUE(AlertMessages(main).empty());

    const sim::StorageStats storage = device.Storage();
    EXPECT_EQ(GetUserDataStorageInfo().TotalBlockCount, storage.total);
    EXPECT_EQ(GetUserDataStorageInfo().FreeBlockCount, storage.free);
    EXPECT_EQ(GetOrvaneInfo().SupportedVehicleDisplays, device.Config().supported_displays);
    const std::vector<sim::PidEntry> pids = device.Config().pids;
    ASSERT_EQ(GetPidInfoCount(), pids.size());
    PidInfo pid;
    ASSERT_TRUE(GetPidInfoByNumber(pids[0].number, pid));
    EXPECT_EQ(std::string(pid.Name), pids[0].name);
    for (const sim::DisplayEntry& display : device.Config().displays) {
        EXPECT_EQ(GetDisplayInfo(display.bit).NumberOfLines, display.lines);
        EXPECT_EQ(Utf8(GetPageDefinition(1, display.bit, 1).ToStd()), display.default_pages[0]);
    }
    AlarmRecord alarm;
    ASSERT_TRUE(GetAlarm(2, 0, alarm));
    EXPECT_EQ(alarm.duration, 5);
    EXPECT_STREQ(alarm.display_text, "A");
    EXPECT_EQ(GetUserDataItemCount(), 1u);
    // The device link's lines reach the debug log.
    EXPECT_NE(GetTechlog().ToStd().find("********** ENTER VKRJ2534LIB - VKRJ2534_PassThruOpen()"),
              std::string::npos);
    // Items never stored are absent on the device: logged, not alerted.
    EXPECT_NE(GetTechlog().ToStd().find(
                  "VKRJ2534_PassThruIoctl(VKR_IOCTL_READ_USER_DATA_ITEM) returned error code"),
              std::string::npos);

    // ---- Write an item (the editor stores it in the cache, which posts the write).
    alarm.duration = 9;
    std::strcpy(alarm.display_text, "Hot");
    ASSERT_TRUE(SetAlarm(1, 3, alarm));
    ASSERT_TRUE(main.RunUntilQuiet());
    EXPECT_TRUE(AlertMessages(main).empty());
    auto items = device.Items();
    ASSERT_EQ(items.count(0x1203), 1u);
    EXPECT_EQ(items[0x1203][5], 9);
    EXPECT_LT(GetUserDataStorageInfo().FreeBlockCount, storage.free) << "the write refreshed the statistics";

    // ---- Erase it again.
    ASSERT_TRUE(EraseAlarm(1, 3));
    ASSERT_TRUE(main.RunUntilQuiet());
    EXPECT_EQ(device.Items().count(0x1203), 0u);
    EXPECT_EQ(GetUserDataStorageInfo().FreeBlockCount, storage.free);
    EXPECT_TRUE(AlertMessages(main).empty());

    // ---- Reformat: the connection change re-reads everything, now without the stored alarm.
    const size_t changes = main.Count(OrvaneAppTaskOnConnectionStatusChange);
    ASSERT_TRUE(PostWorkerTask(WorkerTaskReformatDataStorageArea));
    WaitForWorker(main.Loop(), WorkerTaskReformatDataStorageArea, nullptr, nullptr);
    ASSERT_TRUE(main.RunUntilQuiet());
    EXPECT_EQ(main.Count(OrvaneAppTaskOnConnectionStatusChange), changes + 1);
    EXPECT_TRUE(device.Items().empty());
    EXPECT_EQ(GetUserDataItemCount(), 0u);
    EXPECT_FALSE(GetAlarm(2, 0, alarm));
    EXPECT_TRUE(AlertMessages(main).empty());

    // ---- Lost connection: the device falls silent; the next check notices.
    const size_t changesBefore = main.Count(OrvaneAppTaskOnConnectionStatusChange);
    sim::Fault silence;
    silence.drop_request = true;
    device.AddFault(silence);
    // The check's last post is the connection change (a timer is not a pending task to wait for).
    ASSERT_TRUE(main.RunUntil(
        [&] { return main.Count(OrvaneAppTaskOnConnectionStatusChange) > changesBefore; }, 30000));
    ASSERT_TRUE(main.RunUntilQuiet());
    EXPECT_FALSE(IsDeviceConnected());
    EXPECT_EQ(AlertMessages(main),
              (std::vector<std::string>{"Connection to the Orvane device has been lost!"}));
    EXPECT_NE(GetTechlog().ToStd().find("VKRJ2534_PingDevice() returned error code"), std::string::npos);
    device.ClearFaults();

    // ---- A file that is not firmware: refused at once, before any progress shows; the device is
    // not asked anything.
    FirmwareFile notFirmware(1500, "PK\x03\x04");
    ASSERT_TRUE(notFirmware.Ok());
    PVariantArray notFirmwarePath;
    notFirmwarePath.Append(PVariant(PUtf8ToWideString(notFirmware.Path().c_str())));
    main.posts.clear();
    const size_t requestsBefore = device.RequestCount();
    const uint64_t refusedAt = PGetMonotonicMs();
    ASSERT_TRUE(PostWorkerTask(WorkerTaskFirmwareUpgrade, notFirmwarePath));
    ASSERT_TRUE(main.RunUntil([&] { return main.Count(OrvaneAppTaskPopLastStatusString) == 1; }, 30000));
    EXPECT_LT(PGetMonotonicMs() - refusedAt, WorkerFirmwareStartPauseMs);
    EXPECT_EQ(AlertMessages(main), (std::vector<std::string>{"Firmware file is invalid or not supported."}));
    EXPECT_EQ(main.Count(OrvaneAppTaskOnFirmwareUpgradeStart), 0u) << "no progress dialog";
    EXPECT_EQ(device.RequestCount(), requestsBefore);

    // ---- An upgrade cancelled after the device entered its boot loader: a connect then says where
    // the device is and what completes it. The stop answers the first report after a chunk (the
    // device is in its boot loader by then); the chunks are acknowledged slowly so that the answer,
    // which the main thread gives whenever it comes to it, is in long before the last chunk even
    // on a loaded machine.
    FirmwareFile firmware(1500);
    ASSERT_TRUE(firmware.Ok());
    PVariantArray path;
    path.Append(PVariant(PUtf8ToWideString(firmware.Path().c_str())));
    FirmwareFile slowFirmware(40 * 512);
    ASSERT_TRUE(slowFirmware.Ok());
    PVariantArray slowPath;
    slowPath.Append(PVariant(PUtf8ToWideString(slowFirmware.Path().c_str())));
    sim::Fault slowChunks;
    slowChunks.command = orvane::device::CommandCode::DOWNLOAD_FIRMWARE_FLASH_HEX;
    slowChunks.delay_ms = 250;
    device.AddFault(slowChunks);
    main.posts.clear();
    main.progressAnswersBeforeCancel = 1;
    ASSERT_TRUE(PostWorkerTask(WorkerTaskFirmwareUpgrade, slowPath));
    ASSERT_TRUE(main.RunUntil([&] { return main.Count(OrvaneAppTaskPopLastStatusString) == 1; }, 120000));
    device.ClearFaults();
    ASSERT_EQ(AlertMessages(main).size(), 1u);
    EXPECT_EQ(AlertMessages(main)[0].rfind("User cancelled.", 0), 0u) << AlertMessages(main)[0];
    ASSERT_NE(device.BootMode(), 0) << "cancelled after the boot loader was entered\n"
                                    << GetTechlog().ToStd();
    main.posts.clear();
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    WaitForWorker(main.Loop(), WorkerTaskConnectToDevice, nullptr, nullptr);
    EXPECT_FALSE(IsDeviceConnected());
    EXPECT_EQ(
        AlertMessages(main),
        (std::vector<std::string>{"Failed to open connection to Orvane device!\n\nThe device is waiting in "
                                  "its boot loader: a firmware upgrade did not complete. Run the firmware "
                                  "upgrade again (Tools > Firmware Upgrade) to complete it."}));

    // ---- Firmware upgrade (not connected now): the image reaches the device.
    main.progressAnswersBeforeCancel = -1;
    main.posts.clear();
    ASSERT_TRUE(PostWorkerTask(WorkerTaskFirmwareUpgrade, path));
    ASSERT_TRUE(main.RunUntil([&] { return main.Count(OrvaneAppTaskPopLastStatusString) == 1; }, 120000));
    const std::vector<MainPost> alerts = main.Alerts();
    ASSERT_EQ(alerts.size(), 1u) << GetTechlog().ToStd();
    EXPECT_EQ(alerts[0].name, OrvaneAppTaskShowUserInfoAlert) << Utf8(alerts[0].strings.back());
    EXPECT_EQ(Utf8(alerts[0].strings[0]), "Done");
    EXPECT_EQ(device.ReflashCount(), 1u);
    const sim::Bytes flashed = device.FlashedImage();
    EXPECT_EQ(std::vector<uint8_t>(flashed.begin(), flashed.end()), firmware.Image());
    EXPECT_GE(main.Count(OrvaneAppTaskOnFirmwareUpgradeProgress), 2u);
    EXPECT_EQ(main.Count(OrvaneAppTaskOnFirmwareUpgradeStart), 1u);
    EXPECT_EQ(main.Count(OrvaneAppTaskOnFirmwareUpgradeEnd), 1u);
    EXPECT_NE(GetTechlog().ToStd().find("Firmware reflash finished successfully in "), std::string::npos);
    EXPECT_FALSE(IsDeviceConnected()) << "the user connects again after an upgrade";
}

TEST(WorkerEndToEnd, OverUdpOnLoopback) {
    auto model = std::make_shared<sim::DeviceModel>();
    model->Configure([](sim::DeviceConfig& c) { c.reboot_silence_ms = 200; });
    sim::UdpSim device(model);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    RunEndToEnd(*model, orvane::test::LoopbackSearchConfig(device.Port()));
}

// The worker with the real device link, connected to a simulated device on loopback; the calling
// thread plays the main thread.
class ConnectedToSim {
public:
    explicit ConnectedToSim(std::shared_ptr<sim::DeviceModel> model) : model_(model), udp_(model) {
        std::string error;
        started_ = udp_.Start(&error);
        EXPECT_TRUE(started_) << error;
        if (!started_) return;
        const VKRJ2534SearchConfig search = orvane::test::LoopbackSearchConfig(udp_.Port());
        workertest::UseRealDeviceLink(search, true);
        main.postReadsOnConnectionChange = false;
        started_ = StartWorker() && WaitForWorkerRunLoop(20000) && PostWorkerTask(WorkerTaskConnectToDevice);
        if (started_) WaitForWorker(main.Loop(), WorkerTaskConnectToDevice, nullptr, nullptr);
        started_ = started_ && IsDeviceConnected();
        EXPECT_TRUE(started_) << GetTechlog().ToStd();
    }
    ~ConnectedToSim() { workertest::StopWorkerAndRestore(true); }
    bool Started() const { return started_; }
    // Posts a task and serves the main loop until the worker is done with it.
    void Do(const PWChar* task) {
        ASSERT_TRUE(PostWorkerTask(task));
        WaitForWorker(main.Loop(), task, nullptr, nullptr);
    }

    MainThreadStandIn main;

private:
    std::shared_ptr<sim::DeviceModel> model_;
    sim::UdpSim udp_;
    bool started_ = false;
};

// A device that falls silent in the middle of a long PID read: one alert, and the read gives up
// after the one failing call (its attempts and time-outs) instead of waiting out every PID.
TEST(WorkerEndToEnd, DeviceSilentDuringThePidReadRaisesOneAlertAndEndsTheRead) {
    auto model = std::make_shared<sim::DeviceModel>();
    model->Configure([](sim::DeviceConfig& c) {
        const std::vector<sim::PidEntry> base = c.pids;
        c.pids.clear();
        for (uint32_t i = 0; i < 40; ++i) {
            sim::PidEntry pid = base[i % base.size()];
            pid.number = 100 + i;
            c.pids.push_back(pid);
        }
    });
    ConnectedToSim worker(model);
    ASSERT_TRUE(worker.Started());
    worker.Do(WorkerTaskReadOrvaneInfo);
    ASSERT_EQ(GetOrvaneInfo().VehiclePidCount, 40u);

    sim::Fault silence;
    silence.command = orvane::device::CommandCode::PASS_THRU_IOCTL;
    silence.ioctl_id = VKR_IOCTL_GET_ORVANE_PID_INFO;
    silence.skip = 2;
    silence.drop_request = true;
    model->AddFault(silence);
    model->ClearRequests();
    worker.main.posts.clear();
    const auto started = std::chrono::steady_clock::now();
    worker.Do(WorkerTaskReadOrvanePidInfo);
    const auto took = std::chrono::steady_clock::now() - started;

    const std::vector<std::string> alerts = AlertMessages(worker.main);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].rfind("Failed to read Orvane PID info for PID index 2! Error code ", 0), 0u)
        << alerts[0];
    EXPECT_EQ(GetPidInfoCount(), 2u);
    size_t unanswered = 0;
    for (const sim::RequestRecord& r : model->Requests())
        if (r.IoctlId() == VKR_IOCTL_GET_ORVANE_PID_INFO && r.ignored) ++unanswered;
    EXPECT_GE(unanswered, 1u);
    EXPECT_LE(unanswered, orvane::device::kRequestAttempts) << "only the one failing call's attempts";
    // One failing call waits out its attempts; the margin is for slow (sanitized) runs.
    const auto oneCall =
        std::chrono::milliseconds(orvane::device::kRequestAttempts * orvane::device::kResponseTimeoutMs);
    EXPECT_LT(took, oneCall + std::chrono::milliseconds(1500));
}

// ---- A worker that will not stop in time ----------------------------------------------------------

const char kStuckWorkerVariable[] = "ORVANE_TEST_STUCK_WORKER_CHILD";
const int kStuckExitStatus = 3;

// A slow step at exit (a toolkit's own clean-up, say) that gives the stuck worker time to wake up
// and go on, and then joins it. Registered before the worker's shared objects exist, so it runs
// after any of them that exit would destroy.
void SlowTeardownAtExit() {
    if (!WaitForWorkerStop(10000)) std::_Exit(4);
}

// The child process: connects to a simulated device, lets it fall silent while a device call runs,
// and quits with the worker stuck in that call: either the plain way (return from main; exit runs
// what it runs while the worker wakes up) or through StopWorkerOrEndProcess.
TEST(StuckWorkerChild, DISABLED_Quit) {
    const char* how = std::getenv(kStuckWorkerVariable);
    if (!how) GTEST_SKIP() << "runs only as the child of its parent test";
    const bool plainReturn = std::string(how) == "return";
    if (plainReturn) std::atexit(&SlowTeardownAtExit);

    auto model = std::make_shared<sim::DeviceModel>();
    sim::UdpSim device(model);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const VKRJ2534SearchConfig search = orvane::test::LoopbackSearchConfig(device.Port());
    VKRJ2534SetSearchConfig(&search);
    SetWorkerPassThru(nullptr);
    SetDebugEnabled(true);
    MainThreadStandIn main;
    main.postReadsOnConnectionChange = false;
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    WaitForWorker(main.Loop(), WorkerTaskConnectToDevice, nullptr, nullptr);
    ASSERT_TRUE(IsDeviceConnected());

    sim::Fault silence;
    silence.drop_request = true;
    model->AddFault(silence);
    const size_t before = model->RequestCount();
    // A reformat waits long for its answer; a device information read about a second and a half.
    ASSERT_TRUE(PostWorkerTask(plainReturn ? WorkerTaskReadOrvaneInfo : WorkerTaskReformatDataStorageArea));
    ASSERT_TRUE(model->WaitForRequests(before + 1, 10000));
    if (plainReturn) {
        StopWorker();
        EXPECT_FALSE(WaitForWorkerStop(100)) << "the worker should still be inside its device call";
        return; // and so out of main, with the worker still running
    }
    StopWorkerOrEndProcess(300, kStuckExitStatus);
    ADD_FAILURE() << "the process should have ended";
}

struct StuckWorkerCase {
    const char* how;
    int exitStatus;
    bool passedLine; // the child's test ran to its end
};

// Quitting while the worker is stuck in a call to a silent device: the process ends with its own
// exit status, never with a crash under the still running worker, and without waiting for the call.
TEST(WorkerEndToEnd, AWorkerThatWillNotStopDoesNotCrashTheProcessAtExit) {
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const StuckWorkerCase cases[] = {
        {"return", 0, true},
        {"end", kStuckExitStatus, false},
    };
    for (const StuckWorkerCase& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string command =
            std::string(kStuckWorkerVariable) + "=" + c.how + " '" + self +
            "' --gtest_also_run_disabled_tests --gtest_filter=StuckWorkerChild.DISABLED_Quit";
        std::string output;
        const auto started = std::chrono::steady_clock::now();
        const int status = orvane::test::RunShell(command, &output);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(status, c.exitStatus) << output;
        EXPECT_EQ(output.find("[  PASSED  ] 1 test") != std::string::npos, c.passedLine) << output;
        EXPECT_EQ(output.find("ERROR: "), std::string::npos) << "a sanitizer report: " << output;
        if (!c.passedLine) {
            // Well short of the reformat's own time-out.
            EXPECT_LT(took, std::chrono::milliseconds(orvane::device::kReformatTimeoutMs)) << output;
        }
    }
}

// ---- Inside a private network namespace ---------------------------------------------------------------

const char kInsideVariable[] = "ORVANE_TEST_INSIDE_PRIVATE_NETNS";

TEST(WorkerEndToEnd, BroadcastSearchInPrivateNamespace) {
    ORVANE_RUN_IN_PRIVATE_NETNS(kInsideVariable, "WorkerInsidePrivateNamespace.DISABLED_BroadcastSearch");
}

// Run by the test above in the namespace it made; refuses to run anywhere else.
TEST(WorkerInsidePrivateNamespace, DISABLED_BroadcastSearch) {
    ORVANE_ENTER_PRIVATE_NETNS(kInsideVariable, "10.213.9.1/24");

    auto model = std::make_shared<sim::DeviceModel>();
    model->Configure([](sim::DeviceConfig& c) { c.reboot_silence_ms = 200; });
    sim::SocketOptions options;
    options.bind_address = "0.0.0.0";
    options.port = 1302;
    sim::UdpSim device(model, options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    // The product's search on UDP (broadcast to all hosts and every interface, port 1302); USB and
    // serial ports stay out of it.
    RunEndToEnd(*model, orvane::test::UdpSearchConfig());
}

} // namespace
