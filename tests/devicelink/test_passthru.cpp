// The pass-thru session through the entry points: the device search and its candidates, the open
// handshake and its failures, close, read version, last error, ping, and the log brackets. Runs
// against the simulated device in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/devicelink/passthru_test_util.h"

using namespace passthrutest;

namespace {

// ---- Open ----------------------------------------------------------------------------------------------

TEST_F(PassThruTest, OpenSendsTheHandshakeInOrderAndReadsTheVersions) {
    // Open() is the fixture's helper; the id it returns must equal the device id the simulated
    // device is configured with.
    const uint32_t id = Open();
    EXPECT_EQ(id, model_->Config().device_id);

    const std::vector<sim::RequestRecord> requests = Requests();
    const uint16_t commands[] = {
        dev::CommandCode::DISCOVER,         dev::CommandCode::SYNCHRONIZE, dev::CommandCode::READ_DEVICE_INFO,
        dev::CommandCode::READ_DEVICE_INFO, dev::CommandCode::PING,        dev::CommandCode::PASS_THRU_OPEN};
    // DISCOVER and SYNCHRONIZE both go out with sequence 0; numbering starts at 1 with the first
    // device information read and rises by one per request up to PASS_THRU_OPEN at 4.
    const uint16_t sequences[] = {0, 0, 1, 2, 3, 4};
    // Asserted first so the loop below never indexes past the recorded requests; a step too many
    // or too few stops the test here.
    ASSERT_EQ(requests.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(requests[i].command, commands[i]) << i;
        EXPECT_EQ(requests[i].sequence, sequences[i]) << i;
    }
    // DISCOVER asks for the target type; the two device information reads ask for their tags.
    EXPECT_EQ(requests[0].data, (sim::Bytes{0, 0, 0, 1, 0, 0, 0x01, 0x01}));
    // GetU32 takes the tag from the first four bytes of each read's data: the firmware version tag
    // first, then the product tag.
    EXPECT_EQ(sim::GetU32(requests[2].data.data()), dev::kDeviceInfoTagFirmwareVersion);
    EXPECT_EQ(sim::GetU32(requests[3].data.data()), dev::kProductInfoTag);
    // The PING request carries the whole fixed pattern, byte for byte, which the device is
    // expected to echo back.
    EXPECT_EQ(requests[4].data, sim::Bytes(dev::kPingPattern, dev::kPingPattern + dev::kPingPatternSize));
    EXPECT_TRUE(model_->SessionOpen());

    // The device information read at open is kept in the device object.
    VKRJ2534Class* library = Library();
    // These are the strings the default simulated device reports, copied into the library object
    // during the handshake.
    EXPECT_STREQ(library->FirmwareVersion.GetBuffer(), "2.1.7");
    EXPECT_STREQ(library->ManufacturerName.GetBuffer(), "Orvane Electronics");
    EXPECT_STREQ(library->SerialNumber.GetBuffer(), "OV3-0012-4635");
    EXPECT_EQ(library->DeviceType, dev::kDeviceTypeDisplayController);

    char firmware[100], dll[100], api[100];
    // Filling the buffer with 'x' first means the check below passes only if the call writes its
    // own terminator after the version text.
    std::memset(firmware, 'x', sizeof(firmware));
    ASSERT_EQ(VKRJ2534_PassThruReadVersion(id, firmware, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(firmware, "2.1.7");
    EXPECT_STREQ(dll, "v1.0.4635");
    EXPECT_STREQ(api, "04.04");
}

TEST_F(PassThruTest, EntryPointsAreBracketedByEnterAndExitLines) {
    const uint32_t id = Open();
    // Cleared after Open so that only the ping's own lines are in the log.
    log_.Clear();
    ASSERT_EQ(VKRJ2534_PingDevice(id), STATUS_NOERROR);
    std::vector<std::u16string> lines = log_.Lines();
    // At least the two bracket lines; whatever is logged between them is not checked here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), u"********** ENTER VKRJ2534LIB - VKRJ2534_PingDevice()");
    // The exit line adds the numeric status and its name in brackets, so the returned status can
    // be read from the log alone.
    EXPECT_EQ(lines.back(),
              u"********** EXIT VKRJ2534LIB - VKRJ2534_PingDevice() ReturnStatus = 0 [STATUS_NOERROR]");

    // One expected enter line, one expected exit line and a call that takes the open session id;
    // the captureless lambdas below convert to this plain function pointer.
    struct Case {
        const char16_t* enter;
        const char16_t* exit;
        J2534Status (*call)(uint32_t id);
    };
    // Each case returns a different status, which shows the exit line carries whatever the entry
    // point returned, including early refusals of bad parameters; Close is last so every earlier
    // case runs with the session still open.
    const Case cases[] = {
        {u"********** ENTER VKRJ2534LIB - VKRJ2534_PassThruIoctl()",
         u"********** EXIT VKRJ2534LIB - VKRJ2534_PassThruIoctl() ReturnStatus = 15 [ERR_INVALID_IOCTL_ID]",
         [](uint32_t id) { return VKRJ2534_PassThruIoctl(id, 0x06, nullptr, nullptr); }},
        {u"********** ENTER VKRJ2534LIB - VKRJ2534_PassThruReadVersion()",
         u"********** EXIT VKRJ2534LIB - VKRJ2534_PassThruReadVersion() ReturnStatus = 4 "
         u"[ERR_NULL_PARAMETER]",
         [](uint32_t id) { return VKRJ2534_PassThruReadVersion(id, nullptr, nullptr, nullptr); }},
        {u"********** ENTER VKRJ2534LIB - VKRJ2534_PassThruGetLastError()",
         u"********** EXIT VKRJ2534LIB - VKRJ2534_PassThruGetLastError() ReturnStatus = 4 "
         u"[ERR_NULL_PARAMETER]",
         [](uint32_t) { return VKRJ2534_PassThruGetLastError(nullptr); }},
        {u"********** ENTER VKRJ2534LIB - VKRJ2534_PassThruOpen()",
         u"********** EXIT VKRJ2534LIB - VKRJ2534_PassThruOpen() ReturnStatus = 14 [ERR_DEVICE_IN_USE]",
         [](uint32_t) {
             // Refused with ERR_DEVICE_IN_USE because the session opened at the start of the test
             // is still open; other is not inspected.
             uint32_t other = 0;
             return VKRJ2534_PassThruOpen(nullptr, &other, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER);
         }},
        {u"********** ENTER VKRJ2534LIB - VKRJ2534_PassThruClose()",
         u"********** EXIT VKRJ2534LIB - VKRJ2534_PassThruClose() ReturnStatus = 0 [STATUS_NOERROR]",
         [](uint32_t id) { return VKRJ2534_PassThruClose(id); }},
    };
    for (const Case& c : cases) {
        log_.Clear();
        // The return value is ignored because the exit line already records it.
        c.call(id);
        lines = log_.Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), c.enter);
        EXPECT_EQ(lines.back(), c.exit);
    }
    // Installing the sink logs nothing of its own.
    log_.Clear();
    // Reinstalls the fixture's own sink with its user data; the log must stay empty afterwards.
    VKRJ2534_SetLibraryLogSink(&LockedLog::Sink, log_.UserData(), false);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(PassThruTest, OpenFailuresResetTheSessionAndLeaveTheirText) {
    struct Case {
        const char* what;
        // Applied to a fresh device model before Open, so it breaks exactly one step of the
        // handshake.
        std::function<void(sim::DeviceModel&)> fault;
        J2534Status status;
        const char* text; // null: the device's status passes through without a text of ours
    };
    // The cases break the handshake at different steps: SYNCHRONIZE answers with revision 2, PING
    // echoes the wrong bytes, PASS_THRU_OPEN answers short or not at all, the device reports a
    // boot mode, or PASS_THRU_OPEN returns a status of its own.
    const Case cases[] = {
        {"synchronize revision 2", [](sim::DeviceModel& m) { m.SetSyncRevision(2); }, ERR_FAILED,
         "Device synchronization error."},
        {"wrong ping echo", [](sim::DeviceModel& m) { m.AddFault(sim::Fault::WrongPingEcho()); }, ERR_FAILED,
         "Device ping error."},
        {"short PASS_THRU_OPEN answer",
         [](sim::DeviceModel& m) {
             sim::Fault f;
             f.command = dev::CommandCode::PASS_THRU_OPEN;
             // Cuts the PASS_THRU_OPEN answer's data to four bytes, which Open refuses as an
             // invalid response.
             f.truncate_data = 4;
             m.AddFault(f);
         },
         ERR_FAILED, "Invalid response from device."},
        {"silent PASS_THRU_OPEN",
         [](sim::DeviceModel& m) { m.AddFault(sim::Fault::Silence(dev::CommandCode::PASS_THRU_OPEN)); },
         ERR_FAILED, "No response from device."},
        // Left there by an upgrade that did not complete: the only case that names the boot loader.
        {"main boot loader", [](sim::DeviceModel& m) { m.SetBootMode(dev::kBootLoaderModeMain); }, ERR_FAILED,
         VKRJ2534_ERROR_TEXT_IN_BOOT_LOADER},
        {"secondary boot loader", [](sim::DeviceModel& m) { m.SetBootMode(dev::kBootLoaderModeSecondary); },
         ERR_FAILED, VKRJ2534_ERROR_TEXT_IN_BOOT_LOADER},
        {"device status",
         [](sim::DeviceModel& m) {
             sim::Fault f;
             f.command = dev::CommandCode::PASS_THRU_OPEN;
             // Open returns this device status unchanged as ERR_EXCEEDED_LIMIT and stores no text
             // of its own for it.
             f.status = ERR_EXCEEDED_LIMIT;
             m.AddFault(f);
         },
         ERR_EXCEEDED_LIMIT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for every case under the name the fixture's search tries, so no fault or
        // session carries over from the previous case.
        model_ = std::make_shared<sim::DeviceModel>();
        devices_[u"COM1"] = model_;
        c.fault(*model_);
        // Preset so the check below proves a failed Open leaves the caller's id untouched.
        uint32_t id = 0x1234;
        EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER), c.status);
        EXPECT_EQ(id, 0x1234u);
        VKRJ2534Class* library = Library();
        // After any failure the object is back to closed: no data port, and no firmware version
        // left over from a partly done handshake.
        EXPECT_FALSE(library->IsOpen);
        EXPECT_EQ(library->GetDataPort(), nullptr);
        EXPECT_TRUE(library->FirmwareVersion.IsEmpty());
        // Counted before reading the last error; the equal count afterwards shows reading it sends
        // nothing to the device.
        const size_t before = model_->RequestCount();
        if (c.text) {
            // Read twice: the text stays, and the device is not asked.
            EXPECT_EQ(LastError(), c.text);
            EXPECT_EQ(LastError(), c.text);
        } else {
            EXPECT_EQ(LastError(), "<status 26>"); // no text of ours and nothing open to ask
        }
        EXPECT_EQ(model_->RequestCount(), before);
    }
}

TEST_F(PassThruTest, OpenWhileOpenKeepsTheSession) {
    const uint32_t id = Open();
    // Counted so the check below shows the refused Open sent nothing to the device.
    const size_t before = model_->RequestCount();
    uint32_t other = 0x77;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &other, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER),
              ERR_DEVICE_IN_USE);
    // The refused call leaves the caller's id as it was.
    EXPECT_EQ(other, 0x77u);
    EXPECT_EQ(model_->RequestCount(), before);
    // The existing session still answers a ping, so the refused second Open did not disturb it.
    EXPECT_EQ(VKRJ2534_PingDevice(id), STATUS_NOERROR);
    // A null id pointer yields ERR_NULL_PARAMETER even while a session is open, so the parameter
    // check comes before the in-use check.
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, nullptr, 0), ERR_NULL_PARAMETER);
}

TEST_F(PassThruTest, NoDeviceFailsOnceTheSearchTimeHasPassed) {
    // A search configuration with no candidates at all, so Open can only wait until the search
    // time runs out.
    const VKRJ2534SearchConfig nothing = NothingConfig();
    VKRJ2534SetSearchConfig(&nothing);
    const uint64_t start = Now();
    uint32_t id = 0;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), ERR_DEVICE_NOT_CONNECTED);
    // Measured in the fixture's virtual time: the failure comes after at least 5500 ms but before
    // 6500 ms.
    EXPECT_GE(Now() - start, 5500u);
    EXPECT_LT(Now() - start, 6500u);
    EXPECT_TRUE(log_.Contains(u"Device is not connected!"));
    // The not-connected failure stores no text for GetLastError.
    EXPECT_EQ(LastError(), "<status 26>");
}

TEST_F(PassThruTest, EverySerialPortIsTriedEvenPastTheSearchTime) {
    // Five silent ports cost three DISCOVER time-outs each: 7500 ms, beyond the 5500 ms of the search.
    const VKRJ2534SearchConfig config = SerialConfig({u"COM1", u"COM2", u"COM3", u"COM4", u"COM5"});
    VKRJ2534SetSearchConfig(&config);
    // With no devices registered, every serial port stays silent.
    devices_.clear();
    const uint64_t start = Now();
    uint32_t id = 0;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), ERR_DEVICE_NOT_CONNECTED);
    // Each port is asked exactly once, in the configured order, even though the search time ran
    // out after COM3.
    EXPECT_EQ(asked_, (std::vector<std::u16string>{u"COM1", u"COM2", u"COM3", u"COM4", u"COM5"}));
    EXPECT_GE(Now() - start, 7500u);
    // One failed data port open is logged for each of the five silent ports.
    EXPECT_EQ(log_.Count(u"OpenRs232DataPort() Failed to open data port!"), 5u);
    // The last port answers: it is found after the silent ones.
    asked_.clear();
    // COM5 now answers with the fixture's default device model; COM1 to COM4 are still silent.
    devices_[u"COM5"] = model_;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), STATUS_NOERROR);
    // The last port asked is COM5, so the search went through the silent ports before it.
    EXPECT_EQ(asked_.back(), u"COM5");
}

TEST_F(PassThruTest, CandidatesComeInTheSearchOrder) {
    VKRJ2534SearchConfig config = SerialConfig({u"COM1", u"COM2"});
    // Both USB kinds are enabled beside the two serial ports.
    config.UseWinUsb = true;
    config.UseUsbHid = true;
    VKRJ2534SetSearchConfig(&config);
    devices_.clear(); // every candidate stays silent

    const std::u16string winUsb = u"winusb://VID_F0AB&PID_";
    const std::u16string guid = u"&DevIntGuid_{4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a37}";
    const std::u16string hid = u"vkrusbhid://VID_F0AB&PID_";
    uint32_t id = 0;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), ERR_DEVICE_NOT_CONNECTED);
    // For this target the WinUSB candidates come first, then the four HID product ids, then the
    // serial ports in their configured order.
    EXPECT_EQ(asked_,
              (std::vector<std::u16string>{winUsb + u"0002" + guid, winUsb + u"F001" + guid, hid + u"0001",
                                           hid + u"0002", hid + u"F000", hid + u"F001", u"COM1", u"COM2"}));

    // An unknown target skips the application product ids.
    asked_.clear();
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x200), ERR_DEVICE_NOT_CONNECTED);
    // With this target product ids 0002 and 0001 drop out, while the remaining USB candidates and
    // both serial ports stay in the same order.
    EXPECT_EQ(asked_, (std::vector<std::u16string>{winUsb + u"F001" + guid, hid + u"F000", hid + u"F001",
                                                   u"COM1", u"COM2"}));
}

TEST_F(PassThruTest, TargetTypeDecidesWhichDeviceIsAccepted) {
    struct Case {
        uint32_t deviceType;
        uint32_t discoverRevision;
        uint32_t target;
        J2534Status expected;
    };
    // From the table: a 0x101 device is accepted for target 0x101 and 0x100, a 0x100 device for
    // neither, any device for target 0, and none for target 0x200; DISCOVER revision 2 passes,
    // revision 0 is refused.
    const Case cases[] = {
        {0x101, 1, 0x101, STATUS_NOERROR},           {0x100, 1, 0x101, ERR_DEVICE_NOT_CONNECTED},
        {0x100, 1, 0x100, ERR_DEVICE_NOT_CONNECTED}, {0x101, 1, 0x100, STATUS_NOERROR},
        {0x555, 1, 0x000, STATUS_NOERROR},           {0x101, 1, 0x200, ERR_DEVICE_NOT_CONNECTED},
        {0x101, 2, 0x101, STATUS_NOERROR},           // revision 2 in DISCOVER passes
        {0x101, 0, 0x101, ERR_DEVICE_NOT_CONNECTED}, // revision 0 is invalid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << c.deviceType << " target 0x" << c.target
                                        << " revision " << c.discoverRevision);
        // A new model per case, so each case starts with a device that has no open session.
        model_ = std::make_shared<sim::DeviceModel>();
        model_->Configure([&](sim::DeviceConfig& d) {
            d.device_type = c.deviceType;
            d.discover_revision = c.discoverRevision;
        });
        devices_[u"COM1"] = model_;
        uint32_t id = 0;
        EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, c.target), c.expected);
        // Closed after every case, whether or not Open succeeded, so the next case can open again;
        // the return value is ignored.
        VKRJ2534_PassThruClose(id);
    }
}

TEST_F(PassThruTest, EachCandidateStartsWithAnEmptyReceiveQueue) {
    // The first port answers DISCOVER only with the first part of each reply, so it fails with half
    // packets queued; the second port must not see those bytes in front of its own answer.
    auto halfAnswers = std::make_shared<sim::DeviceModel>();
    sim::Fault split;
    split.command = dev::CommandCode::DISCOVER;
    // Each DISCOVER answer is cut after ten bytes, and the rest is held back for 60000 ms of
    // virtual time.
    split.split_at = 10;
    split.split_gap_ms = 60000;
    halfAnswers->AddFault(split);
    devices_[u"COM1"] = halfAnswers;
    devices_[u"COM2"] = model_;
    const VKRJ2534SearchConfig config = SerialConfig({u"COM1", u"COM2"});
    VKRJ2534SetSearchConfig(&config);
    uint32_t id = 0;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), STATUS_NOERROR);
    // COM1 is asked three times before it is given up, matching the three DISCOVER time-outs per
    // port.
    EXPECT_EQ(halfAnswers->CountRequests(dev::CommandCode::DISCOVER), 3u);
    // COM2 needs only one DISCOVER, so the bytes left behind on COM1 did not spoil its first
    // answer.
    EXPECT_EQ(model_->CountRequests(dev::CommandCode::DISCOVER), 1u);
}

// ---- Close, version, last error, ping -----------------------------------------------------------------

TEST_F(PassThruTest, CloseAlwaysEndsTheSession) {
    uint32_t id = Open();
    // A wrong id is refused, yet the lines below show the session still ends locally without
    // PASS_THRU_CLOSE being sent.
    EXPECT_EQ(VKRJ2534_PassThruClose(id + 1), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(model_->CountRequests(dev::CommandCode::PASS_THRU_CLOSE), 0u);
    EXPECT_FALSE(Library()->IsOpen);
    EXPECT_EQ(Library()->GetDataPort(), nullptr);
    // After that close the real id is no longer valid for other calls.
    EXPECT_EQ(VKRJ2534_PingDevice(id), ERR_INVALID_DEVICE_ID);
    // A second close with the real id finds no device connected.
    EXPECT_EQ(VKRJ2534_PassThruClose(id), ERR_DEVICE_NOT_CONNECTED);

    // A fresh model, since the previous one never received PASS_THRU_CLOSE and still holds its
    // session.
    model_ = std::make_shared<sim::DeviceModel>();
    devices_[u"COM1"] = model_;
    id = Open();
    EXPECT_EQ(VKRJ2534_PassThruClose(id), STATUS_NOERROR);
    const std::vector<sim::RequestRecord> requests = Requests();
    EXPECT_EQ(requests.back().command, dev::CommandCode::PASS_THRU_CLOSE);
    // The close request carries the session id in its first four bytes.
    EXPECT_EQ(sim::GetU32(requests.back().data.data()), id);
    EXPECT_FALSE(model_->SessionOpen());

    // A silent close still closes, and its text survives the reset.
    model_ = std::make_shared<sim::DeviceModel>();
    devices_[u"COM1"] = model_;
    id = Open();
    model_->AddFault(sim::Fault::Silence(dev::CommandCode::PASS_THRU_CLOSE));
    // With no answer to PASS_THRU_CLOSE the call fails with ERR_FAILED, but the session is still
    // closed.
    EXPECT_EQ(VKRJ2534_PassThruClose(id), ERR_FAILED);
    EXPECT_EQ(LastError(), "No response from device.");
    EXPECT_FALSE(Library()->IsOpen);
}

TEST_F(PassThruTest, ReadVersionCutsLongTextsAndChecksTheRevision) {
    // A firmware version of 100 characters, longer than the library passes on.
    model_->Configure([](sim::DeviceConfig& d) { d.firmware_version = std::string(100, 'F'); });
    const uint32_t id = Open();
    char firmware[100], dll[100], api[100];
    std::memset(firmware, 'x', sizeof(firmware));
    ASSERT_EQ(VKRJ2534_PassThruReadVersion(id, firmware, dll, api), STATUS_NOERROR);
    // Cut to 79 characters plus a terminator, which is 80 bytes in all.
    EXPECT_EQ(std::string(firmware), std::string(79, 'F'));
    // Index 79 holds the terminator, and index 80 still holds the fill.
    EXPECT_EQ(firmware[80], 'x'); // nothing written beyond the 80 bytes

    // The id is checked, and every output pointer must be non-null.
    EXPECT_EQ(VKRJ2534_PassThruReadVersion(id + 1, firmware, dll, api), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(VKRJ2534_PassThruReadVersion(id, firmware, nullptr, api), ERR_NULL_PARAMETER);

    sim::Fault statusOnly;
    statusOnly.command = dev::CommandCode::PASS_THRU_READ_VERSION;
    statusOnly.status = 0;
    // PASS_THRU_READ_VERSION is answered with status 0 and nothing more, which the call refuses as
    // an invalid response.
    model_->AddFault(statusOnly);
    EXPECT_EQ(VKRJ2534_PassThruReadVersion(id, firmware, dll, api), ERR_FAILED);
    EXPECT_EQ(LastError(), "Invalid response from device.");
    model_->ClearFaults();

    // The revision is set directly on the library object, and no API version is known for revision
    // 2.
    Library()->ProtocolRevision = 2;
    // Zeroed first so the empty api string shows nothing was written to it.
    std::memset(api, 0, sizeof(api));
    EXPECT_EQ(VKRJ2534_PassThruReadVersion(id, firmware, dll, api), ERR_FAILED);
    EXPECT_EQ(LastError(), "Unknown API version for protocol revision.");
    // The DLL version is still filled in even though the call fails on the API version.
    EXPECT_STREQ(dll, "v1.0.4635");
    EXPECT_STREQ(api, "");

    model_->AddFault(sim::Fault::Silence(dev::CommandCode::PASS_THRU_READ_VERSION));
    // With no answer at all the call reports ERR_DEVICE_NOT_CONNECTED rather than ERR_FAILED.
    EXPECT_EQ(VKRJ2534_PassThruReadVersion(id, firmware, dll, api), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(Library()->IsOpen); // a lost answer leaves the session open
}

TEST_F(PassThruTest, LastErrorDescribesTheLatestCallOnly) {
    EXPECT_EQ(VKRJ2534_PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);
    // With no session and no stored text there is nothing to return.
    EXPECT_EQ(LastError(), "<status 26>"); // nothing stored and nothing open

    const uint32_t id = Open();
    // A bad echo makes the ping fail and store its text.
    model_->AddFault(sim::Fault::WrongPingEcho());
    EXPECT_EQ(VKRJ2534_PingDevice(id), ERR_FAILED);
    const size_t before = model_->RequestCount();
    // Read twice and the text stays; the request count shows the device was not asked.
    EXPECT_EQ(LastError(), "Invalid response from device.");
    EXPECT_EQ(LastError(), "Invalid response from device.");
    EXPECT_EQ(model_->RequestCount(), before);

    // The next entry point clears it; then the device is asked for its own.
    model_->ClearFaults();
    // A successful entry point clears the stored text, so the next read asks the device instead.
    EXPECT_EQ(VKRJ2534_PingDevice(id), STATUS_NOERROR);
    EXPECT_EQ(LastError(), "No error.");
    // Exactly one PASS_THRU_GET_LAST_ERROR request is sent, and "No error." is the device's
    // answer.
    EXPECT_EQ(model_->CountRequests(dev::CommandCode::PASS_THRU_GET_LAST_ERROR), 1u);

    // A device status that passes through as ERR_FAILED has the device's own text.
    UserDataItemRecord record = {};
    // The simulated device does not have this item, so the ioctl fails with ERR_FAILED and the
    // text comes from the device, naming the item.
    record.DataItemIdentifier = 0x1105;
    EXPECT_EQ(VKRJ2534_PassThruIoctl(id, VKR_IOCTL_READ_USER_DATA_ITEM, &record, nullptr), ERR_FAILED);
    EXPECT_EQ(LastError(), "Data item 0x1105 not found.");

    // Answers too short to hold a status, or holding no text, are refused, never read past.
    struct Reply {
        sim::Bytes data;
        J2534Status status;
        const char* text;
    };
    // Two bytes are too short for a status; four zero bytes give a status but no text; a nonzero
    // status comes back as ERR_TIMEOUT; a zero status followed by text gives that text.
    const Reply replies[] = {
        {{0x00, 0x00}, ERR_FAILED, "Invalid response from device."},
        {{0x00, 0x00, 0x00, 0x00}, ERR_FAILED, "Invalid response from device."},
        {{0x00, 0x00, 0x00, 0x09}, ERR_TIMEOUT, nullptr},
        {{0x00, 0x00, 0x00, 0x00, 'l', 'o', 's', 't'}, STATUS_NOERROR, "lost"},
    };
    for (const Reply& r : replies) {
        model_->ClearFaults();
        sim::Fault f;
        f.command = dev::CommandCode::PASS_THRU_GET_LAST_ERROR;
        f.reply_data = r.data;
        model_->AddFault(f);
        // The successful ping clears any stored text each round, so GetLastError has to ask the
        // device and read this reply.
        EXPECT_EQ(VKRJ2534_PingDevice(id), STATUS_NOERROR); // clears the stored text
        char text[VKRJ2534_TEXT_BUFFER_SIZE];
        EXPECT_EQ(VKRJ2534_PassThruGetLastError(text), r.status);
        // Only a successful read fills the buffer, so only then is its content checked.
        if (r.status == STATUS_NOERROR) {
            EXPECT_STREQ(text, r.text);
        }
        // A refused reply leaves its own text, which the next read returns without asking the
        // device.
        if (r.status == ERR_FAILED) {
            EXPECT_EQ(LastError(), r.text);
        }
    }
}

TEST_F(PassThruTest, PingChecksTheWholeEcho) {
    const uint32_t id = Open();
    EXPECT_EQ(VKRJ2534_PingDevice(id + 1), ERR_INVALID_DEVICE_ID);
    sim::Bytes pattern(dev::kPingPattern, dev::kPingPattern + dev::kPingPatternSize);
    // The echo variants are one byte short, one byte long, or with the low bit of byte 11 flipped;
    // each is refused, so both the length and every byte are compared.
    sim::Bytes shorter(pattern.begin(), pattern.end() - 1);
    sim::Bytes longer = pattern;
    longer.push_back(0);
    sim::Bytes changed = pattern;
    changed[11] ^= 1;
    for (const sim::Bytes& echo : {shorter, longer, changed}) {
        model_->ClearFaults();
        sim::Fault f;
        f.command = dev::CommandCode::PING;
        f.reply_data = echo;
        model_->AddFault(f);
        EXPECT_EQ(VKRJ2534_PingDevice(id), ERR_FAILED);
        EXPECT_EQ(LastError(), "Invalid response from device.");
    }
    model_->ClearFaults();
    // A silent device fails the ping with ERR_DEVICE_NOT_CONNECTED only after three attempts.
    model_->AddFault(sim::Fault::Silence(dev::CommandCode::PING));
    const uint64_t start = Now();
    EXPECT_EQ(VKRJ2534_PingDevice(id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_GE(Now() - start, 1500u); // three attempts of 500 ms
    model_->ClearFaults();
    // Once the answers come back the same session pings again, so a silent ping did not close it.
    EXPECT_EQ(VKRJ2534_PingDevice(id), STATUS_NOERROR);
}

TEST_F(PassThruTest, ShutdownTwiceIsHarmlessAndStartsAfresh) {
    const uint32_t id = Open();
    EXPECT_EQ(VKRJ2534_ShutdownLibrary(), 0);
    // A second shutdown also returns 0.
    EXPECT_EQ(VKRJ2534_ShutdownLibrary(), 0);
    // The data port from the first session was deleted during shutdown.
    EXPECT_TRUE(lastPortStats_->deleted);
    log_.Clear();
    // A fresh object: closed and without the sink.
    EXPECT_EQ(VKRJ2534_PingDevice(id), ERR_INVALID_DEVICE_ID);
    EXPECT_TRUE(log_.Lines().empty());
}

// ---- The search's own pieces ---------------------------------------------------------------------------

TEST(DiscoveryBroadcast, IsTheEighteenByteDiscoverPacket) {
    uint8_t packet[18];
    // The packet is 18 bytes: a fixed 16-byte head compared as a whole, followed by a checksum.
    BuildDiscoveryBroadcast(packet);
    const uint8_t head[16] = {0xA5, 0x5A, 0x00, 0x12, 0, 0, 0, 0, 0x01, 0xFF, 0x00, 0x01, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(packet, head, 16), 0);
    // The last two bytes hold, in big-endian order, the CRC16 computed over the first 16 bytes.
    EXPECT_EQ(ReadBigEndian16(packet + 16), ComputeCrc16(packet, 16));
}

TEST(DiscoveryBroadcast, AcceptsOnlyWellFormedAnswers) {
    sim::Packet answer;
    // A good answer: sequence 0x8000, sent from the device to the host, command DISCOVER, with 12
    // zero data bytes, 26 bytes once encoded.
    answer.sequence = 0x8000;
    answer.source = dev::kAddressDevice;
    answer.destination = dev::kAddressHost;
    answer.command = dev::CommandCode::DISCOVER;
    answer.data = sim::Bytes(12, 0);
    const sim::Bytes good = sim::EncodePacket(answer); // 26 bytes
    EXPECT_TRUE(IsAcceptedDiscoveryAnswer(good.data(), static_cast<uint32_t>(good.size())));

    // Each variant copies the good answer, changes one field and encodes it again, so its checksum
    // is still correct.
    auto variant = [&](std::function<void(sim::Packet&)> change) {
        sim::Packet p = answer;
        change(p);
        return sim::EncodePacket(p);
    };
    sim::Bytes badCrc = good;
    // Flipping every bit of the last byte breaks only the checksum.
    badCrc.back() ^= 0xFF;
    // A zero sequence, the wrong command, only nine data bytes, or a bad checksum: each on its own
    // is enough to refuse the answer.
    const sim::Bytes rejected[] = {
        variant([](sim::Packet& p) { p.sequence = 0; }),
        variant([](sim::Packet& p) { p.command = dev::CommandCode::PING; }),
        variant([](sim::Packet& p) { p.data.resize(9); }), // 23 bytes
        badCrc,
    };
    for (const sim::Bytes& r : rejected)
        EXPECT_FALSE(IsAcceptedDiscoveryAnswer(r.data(), static_cast<uint32_t>(r.size())));
    const sim::Bytes exactly24 = variant([](sim::Packet& p) { p.data.resize(10); });
    // 23 bytes is refused and 24 accepted, so the length limit lies between them.
    EXPECT_TRUE(IsAcceptedDiscoveryAnswer(exactly24.data(), 24));
    // A null buffer with zero length is refused.
    EXPECT_FALSE(IsAcceptedDiscoveryAnswer(nullptr, 0));
}

} // namespace
