// The exchange file against the simulated device over UDP on loopback, with the real worker and
// device link: export a profile, reformat the device, import the file, reconnect, and the device
// holds what was exported.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/core/device_cache.h"
#include "app/core/exchange_file.h"
#include "app/core/worker.h"
#include "app/core/worker_passthru.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/app/real_link_worker.h"
#include "tests/app/worker_test_util.h"
#include "tests/common/search_config.h"
#include "tests/runtime/file_test_util.h"
#include "tests/sim/sim_adapters.h"

namespace sim = orvane::sim;
using workertest::MainThreadStandIn;

namespace {

// Copies the GetCount() bytes that start at element 0 of the array into the simulator's byte type,
// ready for DeviceModel::SetItem.
sim::Bytes Item(const PArray<unsigned char>& bytes) {
    return sim::Bytes(bytes.ElementAt(0), bytes.ElementAt(0) + bytes.GetCount());
}

// Posts the connect task, waits for the worker to finish it, then runs the main loop until quiet,
// so the connection notice is handled before it is checked. A failed ASSERT here returns only from
// this helper.
void Connect(MainThreadStandIn& main) {
    ASSERT_TRUE(PostWorkerTask(WorkerTaskConnectToDevice));
    WaitForWorker(main.Loop(), WorkerTaskConnectToDevice, nullptr, nullptr);
    ASSERT_TRUE(main.RunUntilQuiet());
    ASSERT_TRUE(IsDeviceConnected());
}

// Exports every category the tree offers for the profile, expects every record to be readable, and
// returns the saved file's bytes, so two exports can be compared as text.
std::string ExportProfile(uint32_t profile, const std::string& path) {
    PXmlTinyXml doc(PXmlStringModeWide);
    std::vector<ExchangeUnread> unread;
    EXPECT_TRUE(BuildExportDocument(doc, profile, BuildExportCategories(profile), unread));
    EXPECT_TRUE(unread.empty());
    EXPECT_TRUE(SaveExportDocument(doc, PUtf8ToWideString(path.c_str())));
    return testutil::ReadWhole(path);
}

TEST(ExchangeEndToEnd, ExportReformatImportRestoresTheDevice) {
    auto model = std::make_shared<sim::DeviceModel>();
    model->Configure([](sim::DeviceConfig& c) { c.reboot_silence_ms = 200; });
    sim::UdpSim device(model);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    // Points the real device link at the simulator's loopback port.
    const VKRJ2534SearchConfig search = orvane::test::LoopbackSearchConfig(device.Port());
    workertest::UseRealDeviceLink(search, false);

    // Profile 2 as the device stores it: a HUD page, two alarms and a calculation PID.
    PArray<unsigned char> bytes;
    // The line feed, the ampersand and the é make the text need XML escaping and UTF-8 on its way
    // through the device. The item is profile 2, HUD, page 4.
    EncodePageDefinitionItem(PWideString(u"Speed {13}\nBoost & more \u00e9"), bytes);
    model->SetItem(MakePageDefinitionItemId(2, UserDataItemTypePageDefinition, VehicleDisplayHud, 4),
                   Item(bytes));
    AlarmRecord alarm;
    // Zeroing the record first makes its unused string tails zero, so the bytes stored in the
    // model can be compared byte for byte later.
    std::memset(&alarm, 0, sizeof alarm);
    alarm.enabled = 1;
    alarm.duration = 30;
    std::strcpy(alarm.display_text, "Oil < 1 bar");
    std::strcpy(alarm.condition_expression, "pid(48) < 1");
    EncodeAlarmItem(alarm, bytes);
    model->SetItem(MakeUserDataItemId(2, UserDataItemTypeAlarm, 0), Item(bytes));
    // The second alarm reuses the first record, changing only its beep type and text. It goes into
    // slot 7, so the export must carry a number other than 0.
    alarm.beep_type = 3;
    std::strcpy(alarm.display_text, "Caf\xe9");
    EncodeAlarmItem(alarm, bytes);
    model->SetItem(MakeUserDataItemId(2, UserDataItemTypeAlarm, 7), Item(bytes));
    CalcPidRecord pid;
    std::memset(&pid, 0, sizeof pid);
    pid.valid = 1;
    pid.default_precision = 1;
    std::strcpy(pid.acronym, "AFR");
    std::strcpy(pid.units, ":1");
    std::strcpy(pid.name, "Air fuel ratio");
    std::strcpy(pid.calculation_expression, "pid(36) * 14.7");
    EncodeCalcPidItem(pid, bytes);
    model->SetItem(MakeUserDataItemId(2, UserDataItemTypeCalcPid, 5), Item(bytes));
    // Snapshot of every item the simulator holds before the worker connects. After the import,
    // each of these must be back unchanged.
    const std::map<uint16_t, sim::Bytes> before = model->Items();

    MainThreadStandIn main;
    ASSERT_TRUE(StartWorker());
    ASSERT_NE(WaitForWorkerRunLoop(20000), nullptr);
    // The guard stops the worker when the test leaves, even when an ASSERT ends the test early.
    workertest::StopWorkerAtExit cleanup(false);
    Connect(main);

    testutil::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string exported = ExportProfile(2, dir.File("profile2.xml"));
    // Checks that the second alarm reached the file before the device is wiped.
    ASSERT_NE(exported.find("alarm_number=\"7\""), std::string::npos) << exported;

    // The reformat must empty the model's items and still leave the link connected, since the
    // import below needs the device.
    ASSERT_TRUE(PostWorkerTask(WorkerTaskReformatDataStorageArea));
    WaitForWorker(main.Loop(), WorkerTaskReformatDataStorageArea, nullptr, nullptr);
    ASSERT_TRUE(main.RunUntilQuiet());
    ASSERT_TRUE(model->Items().empty());
    ASSERT_TRUE(IsDeviceConnected());

    PXmlPugiXml doc(PXmlStringModeWide);
    ASSERT_EQ(LoadImportFile(doc, dir.Wide("profile2.xml")), ExchangeLoadOk);
    ExchangeImportHooks hooks;
    hooks.isConnected = [] { return IsDeviceConnected(); };
    // The comma operator records a failure and then answers no, so any failed item stops the
    // import and the test fails.
    hooks.continueAfterFailure = [](ExchangeKind, uint32_t) { return ADD_FAILURE() << "refused", false; };
    // The categories are read for the displays the device reports, and the import goes back into
    // profile 2.
    EXPECT_EQ(RunImport(doc, 2, ReadImportCategories(doc, GetOrvaneInfo().SupportedVehicleDisplays), hooks),
              ExchangeImportDone);
    ASSERT_TRUE(main.RunUntilQuiet());
    EXPECT_TRUE(main.Alerts().empty());

    // The stored items are back byte for byte; the device's default pages, which the export
    // offered as well, are now stored as items of the profile.
    const std::map<uint16_t, sim::Bytes> after = model->Items();
    for (const auto& [id, data] : before) {
        ASSERT_EQ(after.count(id), 1u) << std::hex << id;
        EXPECT_EQ(after.at(id), data) << std::hex << id;
    }
    size_t defaultPages = 0;
    for (const auto& [id, data] : after) {
        if (before.count(id)) continue;
        // Masking off the display and page digits of an extra item must leave 0x2100, a page
        // definition of profile 2, which is where the default pages now sit.
        EXPECT_EQ(id & 0xFF00, 0x2100) << std::hex << id;
        ++defaultPages;
    }
    EXPECT_GT(defaultPages, 0u);

    // A fresh connection reads back what exports to the same file.
    ASSERT_TRUE(PostWorkerTask(WorkerTaskDisconnectFromDevice));
    WaitForWorker(main.Loop(), WorkerTaskDisconnectFromDevice, nullptr, nullptr);
    ASSERT_TRUE(main.RunUntilQuiet());
    // Clearing the device data cache before reconnecting makes the second export rest on what the
    // new connection loads.
    ResetDeviceDataCache();
    Connect(main);
    // An export identical to the first proves that the device now holds the exported data.
    EXPECT_EQ(ExportProfile(2, dir.File("again.xml")), exported);
}

} // namespace
