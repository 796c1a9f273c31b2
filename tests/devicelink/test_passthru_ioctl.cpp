// The I/O controls through VKRJ2534_PassThruIoctl: the vendor records filled from the simulated
// device's tables, user data items, malformed and refused answers, the channel-level controls and
// the flattening of PASSTHRU_MSG records. Virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_flatten.h"
#include "tests/devicelink/passthru_test_util.h"

using namespace passthrutest;

namespace {

// Each test starts with an open device whose id is kept in id_. The model's request log is then
// cleared, so Requests() and RequestCount() see only the test's own traffic.
class IoctlTest : public PassThruTest {
protected:
    // The base SetUp has to run first. ClearRequests must follow Open, or the requests sent while
    // opening would be counted by every test.
    void SetUp() override {
        PassThruTest::SetUp();
        id_ = Open();
        model_->ClearRequests();
    }
    // This helper always passes the fixture's device id. Tests that need a foreign or closed id
    // call VKRJ2534_PassThruIoctl directly.
    J2534Status Ioctl(uint32_t ioctl, void* input, void* output) {
        return VKRJ2534_PassThruIoctl(id_, ioctl, input, output);
    }
    uint32_t id_ = 0;
};

// Compares every byte of the object, padding included, with one value. Checking for 0 shows a
// reserved area was zeroed. Checking for 0xCD shows the library never wrote into the record.
template <typename T>
bool BytesAre(const T& record, uint8_t value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof(T); ++i)
        if (p[i] != value) return false;
    return true;
}

// The whole record, padding included, is set to one byte. Any byte the library leaves alone keeps
// that value, and any byte it writes shows up.
template <typename T>
T Filled(uint8_t value) {
    T record;
    std::memset(&record, value, sizeof(record));
    return record;
}

// ---- Records from the device's tables ------------------------------------------------------------------

TEST_F(IoctlTest, InformationRecordsComeFromTheDevice) {
    // Taken once so every expectation compares against the same tables the simulated device
    // answers from.
    const sim::DeviceConfig config = model_->Config();

    // Prefilled with 0xCD so the later all-zero Reserved check proves the library cleared it,
    // rather than it starting at zero.
    DeviceInfo device = Filled<DeviceInfo>(0xCD);
    ASSERT_EQ(Ioctl(VKR_IOCTL_GET_DEVICE_INFO, nullptr, &device), STATUS_NOERROR);
    EXPECT_EQ(device.Signature, config.device_info_signature);
    EXPECT_EQ(device.ApiRevision, config.api_revision);
    EXPECT_EQ(device.ManufacturerName, config.manufacturer);
    EXPECT_EQ(device.ProductName, config.product);
    EXPECT_EQ(device.ModelNumber, config.model);
    EXPECT_EQ(device.SerialNumber, config.serial);
    EXPECT_EQ(device.HardwareId, config.hardware_id);
    EXPECT_EQ(device.DeviceType, config.device_type);
    EXPECT_TRUE(BytesAre(device.Reserved, 0)); // zeroed to its full size

    // Stores one item before the query, so StoredDataItemCount has a known value of 1.
    model_->SetItem(0x1101, sim::Bytes(100, 7));
    UserDataStorageInfo storage = Filled<UserDataStorageInfo>(0xCD);
    ASSERT_EQ(Ioctl(VKR_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &storage), STATUS_NOERROR);
    const sim::StorageStats stats = model_->Storage();
    EXPECT_EQ(storage.TotalBlockCount, stats.total);
    EXPECT_EQ(storage.FreeBlockCount, stats.free);
    EXPECT_EQ(storage.UsedBlockCount, stats.used);
    EXPECT_EQ(storage.ReservedBlockCount, stats.reserved);
    EXPECT_EQ(storage.BadBlockCount, stats.bad);
    EXPECT_EQ(storage.StoredDataItemCount, 1u);
    EXPECT_TRUE(BytesAre(storage.Reserved, 0));

    OrvaneInfo orvane = Filled<OrvaneInfo>(0xCD);
    ASSERT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_INFO, nullptr, &orvane), STATUS_NOERROR);
    EXPECT_EQ(orvane.SupportedVehicleDisplays, 7u);
    EXPECT_EQ(orvane.VehiclePidCount, config.pids.size());

    // For each configured display the record goes in pInput with its display bit set, and pOutput
    // is null. The answer is written back into that same record.
    for (const sim::DisplayEntry& entry : config.displays) {
        DisplayInfo display = Filled<DisplayInfo>(0xCD);
        display.VehicleDisplay = entry.bit;
        ASSERT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_DISPLAY_INFO, &display, nullptr), STATUS_NOERROR);
        EXPECT_EQ(display.VehicleDisplay, entry.bit);
        EXPECT_EQ(display.DefaultPageCount, entry.default_pages.size());
        EXPECT_EQ(display.NumberOfLines, entry.lines);
        EXPECT_EQ(display.LineCharacterCount, entry.characters_per_line);
        EXPECT_TRUE(BytesAre(display.Reserved, 0));
        // Pages are 1-based: page 1 maps to default_pages[0]. Every display is asked for pages 1
        // to 8, and pages past its list must come back as an empty string. For example, a display
        // with 3 default pages gives empty texts for pages 4 to 8.
        for (uint32_t page = 1; page <= 8; ++page) {
            DefaultPageDefinition definition = Filled<DefaultPageDefinition>(0xCD);
            definition.VehicleDisplay = entry.bit;
            definition.PageNumber = page;
            ASSERT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, &definition, nullptr),
                      STATUS_NOERROR);
            EXPECT_EQ(definition.PageNumber, page);
            EXPECT_EQ(definition.PageDefinition,
                      page <= entry.default_pages.size() ? entry.default_pages[page - 1] : std::string());
        }
    }

    // PidIndex is zero-based and runs up to pids.size() - 1, matching the order of config.pids.
    for (uint32_t index = 0; index < config.pids.size(); ++index) {
        PidInfo pid = Filled<PidInfo>(0xCD);
        pid.PidIndex = index;
        ASSERT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_PID_INFO, &pid, nullptr), STATUS_NOERROR);
        EXPECT_EQ(pid.PidIndex, index);
        EXPECT_EQ(pid.PidNumber, config.pids[index].number);
        EXPECT_EQ(pid.DefaultPrecision, config.pids[index].precision);
        EXPECT_EQ(pid.Acronym, config.pids[index].acronym);
        EXPECT_EQ(pid.Units, config.pids[index].units);
        EXPECT_EQ(pid.Name, config.pids[index].name);
        EXPECT_TRUE(BytesAre(pid.Reserved, 0));
    }

    // The voltage arrives as a uint32 in millivolts through pOutput. The log line shows it
    // converted to volts with one decimal.
    uint32_t millivolts = 0;
    ASSERT_EQ(Ioctl(READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, config.vbatt_mv);
    EXPECT_TRUE(log_.Contains(
        u"PassThruIoctl_ReadVBatt() Successfully read vehicle battery voltage! Voltage = 12.7 V"));
}

// The request payload is the device id, the ioctl id and then the record's input fields. Each is a
// 4-byte big-endian word, so here it is 16 bytes: id_, the ioctl, 2 and 3.
TEST_F(IoctlTest, TheRequestCarriesTheIdsAndInputsBigEndian) {
    DefaultPageDefinition definition = {};
    definition.VehicleDisplay = 2;
    definition.PageNumber = 3;
    ASSERT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, &definition, nullptr), STATUS_NOERROR);
    // SetUp cleared the log, so the last request is the one this call sent.
    const sim::RequestRecord request = Requests().back();
    EXPECT_EQ(request.command, dev::CommandCode::PASS_THRU_IOCTL);
    sim::Bytes expected;
    sim::PutU32(expected, id_);
    sim::PutU32(expected, VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION);
    sim::PutU32(expected, 2);
    sim::PutU32(expected, 3);
    EXPECT_EQ(request.data, expected);
    // The log names the ioctl twice: symbolically when the call starts, and in hexadecimal when it
    // succeeds.
    EXPECT_TRUE(log_.Contains(u"PassThruIoctl() IoctlID = VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION"));
    EXPECT_TRUE(
        log_.Contains(u"PassThruIoctl_VKR_GetOrvaneDefaultPageDefinition() Successfully performed IOCTL for "
                      u"IoctlID = 0xF0AB000C!"));
}

// ---- User data items -----------------------------------------------------------------------------------

TEST_F(IoctlTest, UserDataItemsAreWrittenReadAndErased) {
    // The record is zero-initialised, and the buffer gets a pattern truncated to a byte. For
    // example, i = 0 gives 1, i = 1 gives 8, and i = 37 gives 260, stored as 4.
    UserDataItemRecord record = {};
    record.DataItemIdentifier = 0x1203;
    record.DataItemSize = 1024;
    for (uint32_t i = 0; i < 1024; ++i)
        record.DataItemBuffer[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(Ioctl(VKR_IOCTL_WRITE_USER_DATA_ITEM, &record, nullptr), STATUS_NOERROR);
    // A write sends the id, the ioctl, the item identifier and the size, then exactly DataItemSize
    // bytes of the buffer: 16 + 1024 = 1040 bytes.
    sim::Bytes expected;
    sim::PutU32(expected, id_);
    sim::PutU32(expected, VKR_IOCTL_WRITE_USER_DATA_ITEM);
    sim::PutU32(expected, 0x1203);
    sim::PutU32(expected, 1024);
    expected.insert(expected.end(), record.DataItemBuffer, record.DataItemBuffer + 1024);
    EXPECT_EQ(Requests().back().data, expected);
    // The model keeps exactly the 1024 written bytes under the identifier.
    EXPECT_EQ(model_->Items().at(0x1203), sim::Bytes(record.DataItemBuffer, record.DataItemBuffer + 1024));

    // 1025 bytes are refused before anything is sent.
    const size_t before = model_->RequestCount();
    // The unchanged RequestCount below shows the size check happens in the library, not on the
    // device.
    record.DataItemSize = 1025;
    EXPECT_EQ(Ioctl(VKR_IOCTL_WRITE_USER_DATA_ITEM, &record, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(model_->RequestCount(), before);

    // Only the identifier is filled in. The size query writes DataItemSize back into the same
    // input record.
    UserDataItemRecord size = {};
    size.DataItemIdentifier = 0x1203;
    ASSERT_EQ(Ioctl(VKR_IOCTL_GET_USER_DATA_ITEM_SIZE, &size, nullptr), STATUS_NOERROR);
    EXPECT_EQ(size.DataItemSize, 1024u);

    // A read returns both the size and the bytes into the record passed as pInput.
    UserDataItemRecord read = {};
    read.DataItemIdentifier = 0x1203;
    ASSERT_EQ(Ioctl(VKR_IOCTL_READ_USER_DATA_ITEM, &read, nullptr), STATUS_NOERROR);
    EXPECT_EQ(read.DataItemSize, 1024u);
    EXPECT_EQ(std::memcmp(read.DataItemBuffer, record.DataItemBuffer, 1024), 0);

    // The erase reuses the identifier left in the read record. Once the item is gone, a read fails
    // with the status the device reports, passed through unchanged.
    ASSERT_EQ(Ioctl(VKR_IOCTL_ERASE_USER_DATA_ITEM, &read, nullptr), STATUS_NOERROR);
    EXPECT_TRUE(model_->Items().empty());
    EXPECT_EQ(Ioctl(VKR_IOCTL_READ_USER_DATA_ITEM, &read, nullptr), ERR_FAILED); // the device's status

    // The item ioctls take their record only through pInput. A record passed as pOutput with a
    // null pInput is refused.
    EXPECT_EQ(Ioctl(VKR_IOCTL_READ_USER_DATA_ITEM, nullptr, &read), ERR_NULL_PARAMETER);
}

// Each case forges the device's reply to one READ_USER_DATA_ITEM. The record is prefilled with
// 0xCD and must keep every byte, apart from the identifier the test set itself.
TEST_F(IoctlTest, MalformedItemAnswersLeaveTheRecordAlone) {
    struct Case {
        const char* what;
        sim::Bytes reply;
        J2534Status status;
    };
    // Builds a reply of a zero status word, an announced size, then the carried bytes of 0x5A. For
    // example, answer(10, 9) is 8 + 9 = 17 bytes, one short of what its size promises.
    auto answer = [](uint32_t announced, size_t carried) {
        sim::Bytes data;
        sim::PutU32(data, 0);
        sim::PutU32(data, announced);
        data.insert(data.end(), carried, 0x5A);
        return data;
    };
    // The expected status follows from the reply. An announced size over 1024 gets
    // ERR_NOT_SUPPORTED, as for a write. A payload shorter than announced, or a 6-byte reply too
    // short to hold a size, gets ERR_FAILED. A nonzero leading status word, here ERR_BUFFER_FULL
    // in its last byte, is returned as it is.
    const Case cases[] = {
        {"announces 1025 bytes", answer(1025, 1025), ERR_NOT_SUPPORTED},
        {"announces 10, carries 9", answer(10, 9), ERR_FAILED},
        {"no size", sim::Bytes{0, 0, 0, 0, 0, 0}, ERR_FAILED},
        {"device status", sim::Bytes{0, 0, 0, ERR_BUFFER_FULL}, ERR_BUFFER_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults from the previous case are removed, so only this case's forged reply applies.
        model_->ClearFaults();
        sim::Fault f;
        f.command = dev::CommandCode::PASS_THRU_IOCTL;
        f.ioctl_id = VKR_IOCTL_READ_USER_DATA_ITEM;
        f.reply_data = c.reply;
        model_->AddFault(f);
        UserDataItemRecord record = Filled<UserDataItemRecord>(0xCD);
        record.DataItemIdentifier = 0x2101;
        EXPECT_EQ(Ioctl(VKR_IOCTL_READ_USER_DATA_ITEM, &record, nullptr), c.status);
        EXPECT_EQ(record.DataItemIdentifier, 0x2101u);
        EXPECT_TRUE(BytesAre(record.DataItemBuffer, 0xCD));
        EXPECT_EQ(record.DataItemSize, 0xCDCDCDCDu);
        // Only the malformed replies set the "Invalid response" last error. A status passed
        // through from the device is not checked here.
        if (c.status == ERR_FAILED) {
            EXPECT_EQ(LastError(), "Invalid response from device.");
        }
    }
}

// Texts longer than their fields are cut with room for a NUL: 25, 40 and 150 characters keep 19,
// 29 and 99. The units and name still read correctly, so the parser moves past the rest of a cut
// text to its NUL.
TEST_F(IoctlTest, LongPidTextsAreCutAndTheFollowingTextsStillRead) {
    model_->Configure([](sim::DeviceConfig& d) {
        d.pids[0].acronym = std::string(25, 'A');
        d.pids[0].units = std::string(40, 'U');
        d.pids[0].name = std::string(150, 'N');
    });
    // A zeroed record selects PidIndex 0, which is the entry just reconfigured.
    PidInfo pid = {};
    ASSERT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_PID_INFO, &pid, nullptr), STATUS_NOERROR);
    EXPECT_EQ(std::string(pid.Acronym), std::string(19, 'A'));
    EXPECT_EQ(std::string(pid.Units), std::string(29, 'U'));
    EXPECT_EQ(std::string(pid.Name), std::string(99, 'N'));

    // The last text without its NUL: refused, the record untouched.
    sim::Fault cut;
    cut.command = dev::CommandCode::PASS_THRU_IOCTL;
    cut.ioctl_id = VKR_IOCTL_GET_ORVANE_PID_INFO;
    // The sum counts the 16 bytes before the texts, the 25-character acronym with its NUL (26),
    // the 40-character units with its NUL (41), and the 150 name characters, stopping just before
    // the name's NUL.
    cut.truncate_data = 4 + 12 + 26 + 41 + 150; // the name's NUL is missing
    model_->AddFault(cut);
    // PidIndex is set after the fill, so every other byte still holds 0xCD.
    PidInfo untouched = Filled<PidInfo>(0xCD);
    untouched.PidIndex = 0;
    EXPECT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_PID_INFO, &untouched, nullptr), ERR_FAILED);
    EXPECT_EQ(LastError(), "Invalid response from device.");
    EXPECT_TRUE(BytesAre(untouched.Acronym, 0xCD));
    EXPECT_TRUE(BytesAre(untouched.Name, 0xCD));
}

// Each info ioctl is checked three ways. An error status from the device passes through. A
// truncated reply gives ERR_FAILED. Null pointers give ERR_NULL_PARAMETER with nothing sent. In
// every case the record stays byte-for-byte unchanged.
TEST_F(IoctlTest, ShortOrRefusedAnswersLeaveEveryRecordAlone) {
    struct Case {
        uint32_t ioctl;
        bool input; // the record goes in pInput
        size_t recordSize;
        size_t truncateTo; // bytes of an answer that lacks its last field or a text's NUL
    };
    const Case cases[] = {
        {VKR_IOCTL_GET_DEVICE_INFO, false, sizeof(DeviceInfo), 12 + 5},
        {VKR_IOCTL_GET_USER_DATA_STORAGE_INFO, false, sizeof(UserDataStorageInfo), 24},
        {VKR_IOCTL_GET_ORVANE_INFO, false, sizeof(OrvaneInfo), 8},
        {VKR_IOCTL_GET_ORVANE_DISPLAY_INFO, true, sizeof(DisplayInfo), 16},
        {VKR_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION, true, sizeof(DefaultPageDefinition), 13},
        {READ_VBATT, false, sizeof(uint32_t), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ioctl);
        // The record is kept as raw bytes of the type's size, so one loop serves every type.
        // c.input chooses whether it travels through pInput or pOutput.
        std::vector<uint8_t> record(c.recordSize, 0xCD);
        const std::vector<uint8_t> before = record;
        void* in = c.input ? record.data() : nullptr;
        void* out = c.input ? nullptr : record.data();

        model_->ClearFaults();
        model_->AddFault(sim::Fault::IoctlStatus(c.ioctl, ERR_INVALID_MSG));
        EXPECT_EQ(Ioctl(c.ioctl, in, out), ERR_INVALID_MSG);
        EXPECT_EQ(record, before);

        model_->ClearFaults();
        sim::Fault cut;
        cut.command = dev::CommandCode::PASS_THRU_IOCTL;
        cut.ioctl_id = c.ioctl;
        cut.reply_data = sim::Bytes(c.truncateTo, 0);
        // Bytes from offset 12 up to the cut become 'x', so a text starting there never meets a
        // NUL. The earlier bytes, including the status word, stay zero.
        for (size_t i = 12; i < c.truncateTo; ++i)
            (*cut.reply_data)[i] = 'x'; // texts without their NUL
        model_->AddFault(cut);
        EXPECT_EQ(Ioctl(c.ioctl, in, out), ERR_FAILED);
        EXPECT_EQ(record, before);
        EXPECT_EQ(LastError(), "Invalid response from device.");

        // The record's pointer is checked before anything is sent.
        const size_t sent = model_->RequestCount();
        // With both pointers null, each ioctl is refused for whichever pointer it needs.
        EXPECT_EQ(Ioctl(c.ioctl, nullptr, nullptr), ERR_NULL_PARAMETER);
        EXPECT_EQ(model_->RequestCount(), sent);
    }
}

// With a reformat time of 15000 ms in virtual time, the call must wait at least that long for the
// device. A shorter time-out would fail the reformat.
TEST_F(IoctlTest, ReformatWaitsItsLongTimeOut) {
    model_->Configure([](sim::DeviceConfig& d) { d.reformat_ms = 15000; });
    model_->SetItem(0x1101, sim::Bytes(10, 1));
    uint64_t start = Now();
    ASSERT_EQ(Ioctl(VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_GE(Now() - start, 15000u);
    EXPECT_TRUE(model_->Items().empty());

    // When no answer ever comes, the asserts show three attempts of 15500 ms each before
    // ERR_DEVICE_NOT_CONNECTED, finishing within 1000 ms after the third.
    model_->AddFault(sim::Fault::Silence(dev::CommandCode::PASS_THRU_IOCTL));
    start = Now();
    EXPECT_EQ(Ioctl(VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_GE(Now() - start, 3u * 15500u);
    EXPECT_LT(Now() - start, 3u * 15500u + 1000u);
    EXPECT_TRUE(Library()->IsOpen); // a missing answer leaves the session open
}

TEST_F(IoctlTest, UnknownIdsAndForeignDeviceIdsSendNothing) {
    // Every unknown id is refused locally with ERR_INVALID_IOCTL_ID. The zero RequestCount checked
    // below also covers these calls.
    const uint32_t unknown[] = {0x00, 0x06, 0x0F, 0xF0AB0000, 0xF0AB000E, 0xFFFFFFFF};
    for (uint32_t ioctl : unknown)
        EXPECT_EQ(Ioctl(ioctl, nullptr, nullptr), ERR_INVALID_IOCTL_ID) << std::hex << ioctl;
    OrvaneInfo info = {};
    // Device id 0 is treated here as not the open device. It is refused before any request, for an
    // ioctl with a record and for reformat alike.
    EXPECT_EQ(VKRJ2534_PassThruIoctl(0, VKR_IOCTL_GET_ORVANE_INFO, nullptr, &info), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(VKRJ2534_PassThruIoctl(0, VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, nullptr, nullptr),
              ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(model_->RequestCount(), 0u);
    EXPECT_TRUE(log_.Contains(u"Unknown IoctlID!"));
    EXPECT_TRUE(log_.Contains(u"Device ID mismatch!"));

    // After close, the fixture's own id is foreign too. The device-id check still comes before
    // anything is sent.
    ASSERT_EQ(VKRJ2534_PassThruClose(id_), STATUS_NOERROR);
    model_->ClearRequests();
    EXPECT_EQ(Ioctl(VKR_IOCTL_GET_ORVANE_INFO, nullptr, &info), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(model_->RequestCount(), 0u);
}

// The channel-level controls are refused with ERR_INVALID_CHANNEL_ID whatever id is given, the
// open device's id included, and whatever the pointers are. Once the device is closed, the device
// check answers first with ERR_INVALID_DEVICE_ID.
TEST_F(IoctlTest, ChannelLevelControlsRefuseEveryChannel) {
    const uint32_t channelIoctls[] = {GET_CONFIG,
                                      SET_CONFIG,
                                      FIVE_BAUD_INIT,
                                      FAST_INIT,
                                      CLEAR_TX_BUFFER,
                                      CLEAR_RX_BUFFER,
                                      CLEAR_PERIODIC_MSGS,
                                      CLEAR_MSG_FILTERS,
                                      CLEAR_FUNCT_MSG_LOOKUP_TABLE,
                                      ADD_TO_FUNCT_MSG_LOOKUP_TABLE,
                                      DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE,
                                      VKR_IOCTL_GET_J1850_STATS,
                                      VKR_IOCTL_GET_CAN_STATS};
    // Used only to supply non-null pointers for the second call of each pair.
    J1850Stats stats;
    for (uint32_t ioctl : channelIoctls) {
        SCOPED_TRACE(testing::Message() << std::hex << ioctl);
        for (uint32_t channel : {id_, 0u, 1u}) {
            EXPECT_EQ(VKRJ2534_PassThruIoctl(channel, ioctl, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
            EXPECT_EQ(VKRJ2534_PassThruIoctl(channel, ioctl, &stats, &stats), ERR_INVALID_CHANNEL_ID);
        }
    }
    EXPECT_TRUE(log_.Contains(u"Channel is not a connected channel id!"));
    ASSERT_EQ(VKRJ2534_PassThruClose(id_), STATUS_NOERROR);
    model_->ClearRequests();
    for (uint32_t ioctl : channelIoctls)
        EXPECT_EQ(VKRJ2534_PassThruIoctl(id_, ioctl, nullptr, nullptr), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(model_->RequestCount(), 0u);
}

// ---- Flattening ----------------------------------------------------------------------------------------

CommandPacket PacketOf(PFileMemoryBuffer& file, uint32_t lead) {
    // Puts lead bytes of 0xEE in front of everything flattened into the buffer. This lets
    // unflattening be tested at a nonzero offset, the way a record sits inside a larger command.
    CommandPacket packet;
    packet.Data.assign(lead, 0xEE);
    int64_t size = 0;
    file.GetSize(size);
    packet.Data.insert(packet.Data.end(), file.GetData(), file.GetData() + size);
    return packet;
}

// Byte 0 of a flattened record is its type, then a header that depends on the type, then the data.
// Fields a type's header lacks come back as zero. For transmit types, ExtraDataIndex comes back
// equal to DataSize (3). Type 1, for example, is 1 + 12 + 3 = 16 bytes.
TEST(Flatten, EveryTypeRoundTrips) {
    struct Case {
        uint32_t type;
        uint32_t length; // flattened bytes for 3 data bytes
        bool transmit;
        bool receive;
    };
    const Case cases[] = {
        {0, 1 + 24 + 3, false, false}, {1, 1 + 12 + 3, true, false}, {2, 1 + 20 + 3, false, true},
        {3, 1 + 3 + 3, true, false},   {4, 1 + 5 + 3, false, true},  {5, 1 + 6 + 3, true, false},
        {6, 1 + 10 + 3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        PASSTHRU_MSG message = {};
        message.ProtocolID = 0x11;
        message.RxStatus = 0x22;
        message.TxFlags = 0x33;
        message.Timestamp = 0x44;
        message.DataSize = 3;
        message.ExtraDataIndex = 0x02;
        message.Data[0] = 0xA1;
        message.Data[1] = 0xB2;
        message.Data[2] = 0xC3;
        PFileMemoryBuffer file;
        ASSERT_EQ(file.OpenFifo(), PFileOk);
        ASSERT_TRUE(FlattenPassThruMsgStructureToEndOfMemoryBuffer(nullptr, file, &message, c.type));
        // With a 5-byte lead, the record starts at offset 5. The returned next index must land
        // just past it, at 5 + length.
        const CommandPacket packet = PacketOf(file, 5);
        ASSERT_EQ(packet.Data.size(), 5 + c.length);
        EXPECT_EQ(packet.Data[5], c.type);

        PASSTHRU_MSG back;
        // Prefilled so that any field unflattening forgets to set would fail the comparisons
        // below.
        std::memset(&back, 0xCD, sizeof(back));
        uint32_t next = 0;
        ASSERT_TRUE(UnflattenPassThruMsgStructureFromProtocolCommand(nullptr, packet, &back, 4128, 5, &next));
        EXPECT_EQ(next, 5 + c.length);
        EXPECT_EQ(back.ProtocolID, 0x11u);
        EXPECT_EQ(back.DataSize, 3u);
        EXPECT_EQ(std::memcmp(back.Data, message.Data, 3), 0);
        EXPECT_EQ(back.RxStatus, c.transmit ? 0u : 0x22u);
        EXPECT_EQ(back.TxFlags, c.receive ? 0u : 0x33u);
        EXPECT_EQ(back.Timestamp, c.transmit ? 0u : 0x44u);
        EXPECT_EQ(back.ExtraDataIndex, c.transmit ? 3u : 0x02u);
    }
}

// The type 5 header holds ProtocolID, TxFlags and DataSize, each narrowed to two big-endian bytes
// (01 02, 03 04, 00 03). The three zero data bytes follow.
TEST(Flatten, FieldsAreBigEndianInTheirWidth) {
    PASSTHRU_MSG message = {};
    message.ProtocolID = 0x0102;
    message.TxFlags = 0x0304;
    message.DataSize = 3;
    PFileMemoryBuffer file;
    ASSERT_EQ(file.OpenFifo(), PFileOk);
    ASSERT_TRUE(FlattenPassThruMsgStructureToEndOfMemoryBuffer(nullptr, file, &message, 5));
    const CommandPacket packet = PacketOf(file, 0);
    EXPECT_EQ(packet.Data, (std::vector<uint8_t>{5, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 0, 0, 0}));
}

// The three refusals use an unknown type, a size too big for a one-byte length field, and a size
// over the record's capacity. The final zero size shows that no partial record reached the buffer.
TEST(Flatten, MalformedInputIsRefused) {
    PASSTHRU_MSG message = {};
    PFileMemoryBuffer file;
    ASSERT_EQ(file.OpenFifo(), PFileOk);
    EXPECT_FALSE(FlattenPassThruMsgStructureToEndOfMemoryBuffer(nullptr, file, &message, 7));
    message.DataSize = 256; // more than a one-byte field can announce
    EXPECT_FALSE(FlattenPassThruMsgStructureToEndOfMemoryBuffer(nullptr, file, &message, 3));
    message.DataSize = 4129; // more than the record holds
    EXPECT_FALSE(FlattenPassThruMsgStructureToEndOfMemoryBuffer(nullptr, file, &message, 0));
    int64_t size = -1;
    file.GetSize(size);
    EXPECT_EQ(size, 0); // nothing half-written

    // A valid 4-byte type 1 message flattens to 17 bytes. Unflattening it with a maximum of 3
    // fails, and with 4 succeeds. Every shorter prefix, from 0 to 16 bytes, fails, and so does
    // type byte 7.
    message.DataSize = 4;
    ASSERT_TRUE(FlattenPassThruMsgStructureToEndOfMemoryBuffer(nullptr, file, &message, 1));
    const CommandPacket whole = PacketOf(file, 0); // 1 + 12 + 4 bytes
    PASSTHRU_MSG back;
    uint32_t next = 0;
    EXPECT_FALSE(
        UnflattenPassThruMsgStructureFromProtocolCommand(nullptr, whole, &back, 3, 0, &next)); // > maximum
    EXPECT_TRUE(UnflattenPassThruMsgStructureFromProtocolCommand(nullptr, whole, &back, 4, 0, &next));
    for (size_t cut = 0; cut < whole.Data.size(); ++cut) {
        CommandPacket shorter = whole;
        shorter.Data.resize(cut);
        EXPECT_FALSE(
            UnflattenPassThruMsgStructureFromProtocolCommand(nullptr, shorter, &back, 4128, 0, &next))
            << cut;
    }
    CommandPacket badType = whole;
    badType.Data[0] = 7;
    EXPECT_FALSE(UnflattenPassThruMsgStructureFromProtocolCommand(nullptr, badType, &back, 4128, 0, &next));
}

} // namespace
