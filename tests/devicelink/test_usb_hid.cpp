// The USB HID transport over the hidraw backend, with a fake sysfs tree and socket pairs standing in
// for the nodes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/pdataport_usbhid.h"
#include "devicelink/vkrj2534_class.h"
#include "tests/devicelink/counting_port.h"
#include "tests/devicelink/usb_fakes.h"

using namespace orvane;
using namespace orvane::usbtest;

namespace {

const uint16_t kVid = device::kUsbVendorId;
const uint16_t kPid = device::kUsbProductIdHid;
const uint16_t kBusUsb = 3;

// Installs the fake tree for ports made by CreateDataPort, and removes it again.
class FakeHidBus {
public:
    explicit FakeHidBus(FakeHidSysfs& sysfs) { usb::SetUsbHidBackendFactory(sysfs.Factory()); }
    ~FakeHidBus() { usb::SetUsbHidBackendFactory({}); }
};

PWideString Identifier(uint16_t pid, uint32_t instance) {
    PWideString id = PWideString::FromFormat(u"vkrusbhid://VID_%04X&PID_%04X", kVid, pid);
    if (instance) id.Append(PWideString::FromFormat(u"&DevInst_%u", instance));
    return id;
}

// A report as hidraw hands it over for a device without report ids: [length, payload], 64 bytes.
Bytes InputReport(const Bytes& payload, int lengthByte = -1) {
    Bytes r(64, 0);
    r[0] = static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(payload.size()));
    std::copy(payload.begin(), payload.end(), r.begin() + 1);
    return r;
}

struct OpenHid {
    FakeHidSysfs sysfs;
    FakeHidNode node;
    std::unique_ptr<PDataPortVKRUsbHid> port;

    // tweak changes the hidraw options (the poll and write hooks) before the port opens.
    explicit OpenHid(uint8_t outputCount = 64, std::function<void(usb::HidrawOptions&)> tweak = {}) {
        sysfs.AddNode(0, kBusUsb, kVid, kPid, DeviceReportDescriptor(64, outputCount), &node);
        usb::HidrawOptions options = sysfs.Options();
        if (tweak) tweak(options);
        port =
            std::make_unique<PDataPortVKRUsbHid>(0, [options] { return usb::CreateHidrawBackend(options); });
        if (!port->OpenPort(kVid, kPid, 0)) port.reset();
    }
};

} // namespace

TEST(UsbHidPort, MatchingNodesOpenInNodeNumberOrderAndNoOtherIsOpened) {
    FakeHidSysfs sysfs;
    FakeHidNode n2, n3, n10, other, bluetooth;
    const Bytes descriptor = DeviceReportDescriptor();
    sysfs.AddNode(10, kBusUsb, kVid, kPid, descriptor, &n10);
    sysfs.AddNode(1, kBusUsb, 0x046D, 0xC52B, descriptor, &other);
    sysfs.AddNode(3, kBusUsb, kVid, kPid, descriptor, &n3);
    sysfs.AddNode(2, kBusUsb, kVid, kPid, descriptor, &n2);
    sysfs.AddNode(4, 0x0005, kVid, kPid, descriptor, &bluetooth); // same ids, not on USB
    sysfs.AddNode(5, kBusUsb, kVid, device::kUsbProductIdBootLoaderHid, descriptor, nullptr);
    FakeHidBus bus(sysfs);
    LogCapture log;

    const char* expected[] = {"/dev/hidraw2", "/dev/hidraw3", "/dev/hidraw10"};
    for (uint32_t instance = 0; instance < 3; ++instance) {
        std::unique_ptr<PDataPort> port(CreateDataPort(Identifier(kPid, instance), 0));
        ASSERT_NE(port, nullptr) << log.All();
        auto* hid = static_cast<PDataPortVKRUsbHid*>(port.get());
        EXPECT_EQ(PWideToUtf8String(hid->GetDevicePath().GetBuffer()).GetBuffer(),
                  std::string(expected[instance]));
        EXPECT_EQ(port->GetPortType(), DataPortTypeUsbHid);
        EXPECT_EQ(PWideString(port->GetPortName()), PWideString(u"VKR-USB"));
        EXPECT_EQ(port->GetPortIdentifier(), Identifier(kPid, instance));
    }
    std::unique_ptr<PDataPort> none(CreateDataPort(Identifier(kPid, 3), 0));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.Contains("VKR-USB-HID: USB HID device not found!"));
    EXPECT_TRUE(
        log.Contains("VKR-USB-HID: Found VKR USB HID device! DeviceInstance: 2 Device path: /dev/hidraw10"));
    EXPECT_EQ(sysfs.Opened(), (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw3", "/dev/hidraw10"}));
}

TEST(UsbHidPort, OpenReadsCapabilitiesFromTheReportDescriptor) {
    LogCapture log;
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr) << log.All();
    const usb::UsbHidCapabilities& caps = hid.port->GetCapabilities();
    EXPECT_EQ(caps.usagePage, 0xFF00);
    EXPECT_EQ(caps.inputReportByteLength, 65);
    EXPECT_EQ(caps.outputReportByteLength, 65);
    EXPECT_TRUE(log.Contains("VKR-USB-HID: Usage Page: FF00"));
    EXPECT_TRUE(log.Contains("VKR-USB-HID: Output Report Byte Length: 65"));
    EXPECT_TRUE(log.Contains("VKR-USB-HID: Number of Feature Data Indices: 0"));
}

TEST(UsbHidPort, WritesAreCutIntoReportsOf63Bytes) {
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr);
    struct Case {
        uint32_t length;
        std::vector<uint8_t> reportLengths;
    } cases[] = {{126, {63, 63}}, {64, {63, 1}}, {1, {1}}, {0, {}}};
    for (const Case& c : cases) {
        Bytes data(c.length);
        for (uint32_t i = 0; i < c.length; ++i)
            data[i] = static_cast<uint8_t>(i + 1);
        ASSERT_TRUE(hid.port->WriteBytes(data.data(), c.length)) << c.length;
        Bytes payload;
        for (uint8_t expectedLength : c.reportLengths) {
            auto report = hid.node.DeviceReceiveReport(1000);
            ASSERT_TRUE(report.has_value()) << c.length;
            ASSERT_EQ(report->size(), 65u);
            EXPECT_EQ((*report)[0], 0);
            EXPECT_EQ((*report)[1], expectedLength);
            payload.insert(payload.end(), report->begin() + 2, report->begin() + 2 + expectedLength);
            // Bytes past the length are zero.
            for (size_t i = 2 + expectedLength; i < 65; ++i)
                ASSERT_EQ((*report)[i], 0) << i;
        }
        EXPECT_EQ(payload, data);
        EXPECT_FALSE(hid.node.DeviceReceiveReport(0).has_value()) << c.length;
    }
}

TEST(UsbHidPort, OutputReportOfAnotherLengthFailsEveryWrite) {
    LogCapture log;
    OpenHid hid(32);
    ASSERT_NE(hid.port, nullptr);
    const uint8_t data[2] = {1, 2};
    EXPECT_FALSE(hid.port->WriteBytes(data, 2));
    EXPECT_FALSE(hid.port->WriteByte(1));
    EXPECT_EQ(log.Count("pCapabilities->OutputReportByteLength does not match sizeof(UsbReport)! "
                        "pCapabilities->OutputReportByteLength = 33 sizeof(UsbReport) = 65"),
              2u);
    EXPECT_FALSE(hid.node.DeviceReceiveReport(0).has_value());
    // A write of nothing sends no report, so nothing can fail.
    EXPECT_TRUE(hid.port->WriteBytes(data, 0));
}

TEST(UsbHidPort, ReportsWithoutAValidLengthAddNothing) {
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr);
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport({9, 9}, 0)));
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport(Bytes(63, 9), 64)));
    ASSERT_TRUE(hid.node.DeviceSendReport(Bytes{0, 7, 7})); // short, and its length byte is 0
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport({0xA5, 0x5A, 0x01})));
    // A device that sends the report id too: 65 bytes.
    Bytes withId{0, 2, 0x10, 0x20};
    withId.resize(65, 0);
    ASSERT_TRUE(hid.node.DeviceSendReport(withId));

    EXPECT_FALSE(hid.port->ReadInputReport(100));
    EXPECT_FALSE(hid.port->ReadInputReport(100));
    EXPECT_FALSE(hid.port->ReadInputReport(100));
    EXPECT_EQ(hid.port->GetQueuedByteCount(), 0u);
    uint8_t buffer[128];
    uint32_t count = 0;
    ASSERT_TRUE(hid.port->ReadBytes(buffer, sizeof buffer, &count, 1000));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0xA5, 0x5A, 0x01}));
    ASSERT_TRUE(hid.port->ReadBytes(buffer, sizeof buffer, &count, 1000));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x10, 0x20}));
}

TEST(UsbHidPort, ReadWithTimeoutZeroSpendsOneReportReadAndKeepsWhatCame) {
    LogCapture log;
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr);
    uint8_t buffer[8];
    uint32_t count = 0;
    EXPECT_FALSE(hid.port->ReadBytes(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(log.Count("ReadFile() timeout."), 1u);

    // A report there already: a time-out of 0 still reads it, but the time is used up, so it waits
    // in the queue for the next read.
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
    EXPECT_FALSE(hid.port->ReadBytes(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(hid.port->GetQueuedByteCount(), 10u);
    ASSERT_TRUE(hid.port->ReadBytes(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    uint8_t b = 0;
    ASSERT_TRUE(hid.port->ReadByte(&b, 0));
    EXPECT_EQ(b, 9);
    hid.port->FlushPort();
    EXPECT_FALSE(hid.port->ReadByte(&b, 0));
}

TEST(UsbHidPort, FlushDropsQueuedBytesAndReportsTheNodeHolds) {
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr);
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport({1, 2, 3})));
    ASSERT_TRUE(hid.port->ReadInputReport(100));
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport({4})));
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport({5})));
    hid.port->FlushPort();
    EXPECT_EQ(hid.port->GetQueuedByteCount(), 0u);
    EXPECT_FALSE(hid.port->ReadInputReport(0));
    ASSERT_TRUE(hid.node.DeviceSendReport(InputReport({6})));
    uint8_t b = 0;
    ASSERT_TRUE(hid.port->ReadByte(&b, 1000));
    EXPECT_EQ(b, 6);
}

// hidraw hands over the transfer as it came; a report shorter than the report length is read as if
// padded with zeros, as other systems hand it over, and is not dropped.
TEST(UsbHidPort, ShortReportsAreReadAsIfZeroExtended) {
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr);
    struct Case {
        Bytes report; // as the node hands it over: [length, payload...], no report id
        Bytes expected;
    } cases[] = {
        {{3, 0xA5, 0x5A, 0x01}, {0xA5, 0x5A, 0x01}},
        {{2, 0x10, 0x20, 0xEE, 0xEE}, {0x10, 0x20}}, // bytes past the length are ignored
        {{4, 0x31, 0x32}, {0x31, 0x32, 0x00, 0x00}}, // the missing tail reads as zeros
        {Bytes(10, 1), {1}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(hid.node.DeviceSendReport(c.report));
        uint8_t buffer[128];
        uint32_t count = 0;
        ASSERT_TRUE(hid.port->ReadBytes(buffer, sizeof buffer, &count, 1000)) << c.report.size();
        EXPECT_EQ(Bytes(buffer, buffer + count), c.expected) << c.report.size();
    }
}

// A node that goes away fails the read at once instead of spinning out the time-out; the failure
// is latched and logged once, and later reads and writes fail at once without adding to the log.
TEST(UsbHidPort, VanishedNodeFailsReadsAndWrites) {
    // A socket whose peer is gone raises SIGPIPE on write; a hidraw node never does.
    signal(SIGPIPE, SIG_IGN);
    LogCapture log;
    auto hid = std::make_unique<OpenHid>();
    ASSERT_NE(hid->port, nullptr);
    std::unique_ptr<PDataPortVKRUsbHid> port = std::move(hid->port);
    hid.reset(); // closes the device end (and the node's copy of the host end)
    uint8_t b = 0;
    EXPECT_FALSE(port->ReadByte(&b, 60000));
    EXPECT_TRUE(port->HasFailed());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(port->ReadByte(&b, 60000));
        EXPECT_FALSE(port->WriteByte(1));
    }
    EXPECT_EQ(log.Count("ReadFile() failed."), 1u);
    EXPECT_FALSE(log.Contains("WriteFile() failed.")) << log.All();
    EXPECT_TRUE(port->ClosePort());
    EXPECT_FALSE(port->HasFailed());
    EXPECT_FALSE(port->ReadByte(&b, 0));
}

// The device is unplugged while a command waits for its answer: the command ends at once with a
// handful of reads and one logged failure, instead of reading in a loop until its time-out.
TEST(UsbHidPort, UnplugWhileACommandWaitsEndsTheCommandAtOnce) {
    signal(SIGPIPE, SIG_IGN);
    LogCapture log;
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr);
    auto* counting = new test::CountingPort(std::move(hid.port));
    const auto stats = counting->GetStats();
    VKRJ2534Class device;
    device.SetDataPort(counting);

    // The device takes the request, then vanishes.
    std::thread unplug([&] {
        if (hid.node.DeviceReceiveReport(5000)) hid.node.CloseDeviceEnd();
    });
    const uint32_t timeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    const CommandPacket* reply =
        device.SendByteProtocolCommand(device::CommandCode::PING, device::kPingPattern,
                                       device::kPingPatternSize, PacketTypeSequenced, timeoutMs);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    unplug.join();

    EXPECT_EQ(reply, nullptr);
    EXPECT_LT(elapsedMs, timeoutMs);
    EXPECT_LE(stats->reads, 20u);
    EXPECT_EQ(log.Count("ReadFile() failed."), 1u) << log.All();
    // The port that failed is let go; the next request fails at once.
    EXPECT_TRUE(stats->deleted);
    EXPECT_EQ(device.GetDataPort(), nullptr);
}

// Writes go straight to the node: hidraw's write is synchronous whatever poll says (older kernels
// never reported POLLOUT), and its own time-out of the USB transfer comes back as ETIMEDOUT.
TEST(UsbHidPort, WritesDoNotWaitForPolloutAndATimedOutWriteIsATimeOut) {
    struct Case {
        const char* name;
        std::function<int(pollfd*, nfds_t, int)> poller;
        std::function<ssize_t(int, const void*, size_t)> writer;
        bool ok;
        const char* logged;
    } cases[] = {
        {"POLLOUT never reported",
         [](pollfd* fds, nfds_t count, int timeoutMs) {
             if (count == 1 && fds[0].events == POLLOUT) {
                 poll(nullptr, 0, timeoutMs); // waiting for it only runs out
                 return 0;
             }
             return poll(fds, count, timeoutMs);
         },
         {},
         true,
         nullptr},
        {"write blocks, then fails with ETIMEDOUT",
         {},
         [](int, const void*, size_t) -> ssize_t {
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             errno = ETIMEDOUT;
             return -1;
         },
         false,
         "VKR-USB-HID: WaitForSingleObject() failed. BytesWritten = 0 GetLastError() = 110."},
    };
    for (const Case& c : cases) {
        LogCapture log;
        OpenHid hid(64, [&](usb::HidrawOptions& options) {
            options.poller = c.poller;
            options.writer = c.writer;
        });
        ASSERT_NE(hid.port, nullptr) << c.name;
        const uint8_t data[3] = {1, 2, 3};
        EXPECT_EQ(hid.port->WriteBytes(data, sizeof data), c.ok) << c.name;
        if (c.ok) {
            auto report = hid.node.DeviceReceiveReport(1000);
            ASSERT_TRUE(report.has_value()) << c.name;
            EXPECT_EQ(Bytes(report->begin(), report->begin() + 5), (Bytes{0, 3, 1, 2, 3})) << c.name;
        } else {
            EXPECT_EQ(log.Count(c.logged), 1u) << c.name << "\n" << log.All();
            EXPECT_FALSE(log.Contains("WriteFile() failed.")) << c.name;
            // A time-out is no lost device: the port stays usable.
            EXPECT_FALSE(hid.port->HasFailed()) << c.name;
        }
    }
}

// A stalled OUT endpoint: hidraw fails the write with EPIPE and, unlike an IN stall, nothing on
// the host clears it. Every write would fail until the device is plugged in again, so the first
// one latches the port's failure with that advice, logged once, and the command ends there instead
// of writing five times per attempt; the connection check then reports the loss.
TEST(UsbHidPort, StalledOutEndpointLatchesTheFailureOnceWithAdvice) {
    std::atomic<int> writes{0};
    LogCapture log;
    OpenHid hid(64, [&](usb::HidrawOptions& options) {
        options.writer = [&writes](int, const void*, size_t) -> ssize_t {
            ++writes;
            errno = EPIPE;
            return -1;
        };
    });
    ASSERT_NE(hid.port, nullptr);
    auto* counting = new test::CountingPort(std::move(hid.port));
    const auto stats = counting->GetStats();
    VKRJ2534Class device;
    device.SetDataPort(counting);
    // A time-out far above what the failing path takes, even on a loaded machine.
    const uint32_t timeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.SendByteProtocolCommand(device::CommandCode::PING, device::kPingPattern,
                                             device::kPingPatternSize, PacketTypeSequenced, timeoutMs),
              nullptr);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(stats->writes, 1u);
    EXPECT_TRUE(stats->deleted);
    EXPECT_LT(elapsedMs, timeoutMs);
    EXPECT_EQ(log.Count("VKR-USB-HID: The OUT endpoint has stalled"), 1u) << log.All();
    EXPECT_TRUE(log.Contains("plug")) << log.All();
}

TEST(UsbHidPort, OpenFailureIsLoggedWithItsCause) {
    FakeHidSysfs sysfs;
    sysfs.AddNode(7, kBusUsb, kVid, kPid, DeviceReportDescriptor(), nullptr); // opening gives ENOENT
    LogCapture log;
    PDataPortVKRUsbHid port(0, sysfs.Factory());
    EXPECT_FALSE(port.OpenPort(kVid, kPid, 0));
    EXPECT_TRUE(log.Contains("VKR-USB-HID: Failed to open device: /dev/hidraw7 GetLastError() = 2"));
    EXPECT_TRUE(log.Contains("open(/dev/hidraw7): No such file or directory"));
    EXPECT_TRUE(log.Contains("VKR-USB-HID: USB HID device not found!"));
    EXPECT_EQ(port.GetPortIdentifier(), PWideString(u"vkrusbhid://VID_0000&PID_0000"));
}

// Held without sharing: a second open of the node is told it is in use. (A regular file stands in
// for the node here: each open of it is a file of its own, as with a device node.)
TEST(UsbHidPort, SecondPortOnTheSameNodeIsRefused) {
    FakeHidSysfs sysfs;
    sysfs.AddNode(0, kBusUsb, kVid, kPid, DeviceReportDescriptor(), nullptr);
    const std::string file = sysfs.Root() + "/node";
    { std::ofstream(file) << ""; }
    usb::HidrawOptions options = sysfs.Options();
    options.opener = [&](const std::string&, int flags) { return open(file.c_str(), flags); };
    auto factory = [&] { return usb::CreateHidrawBackend(options); };
    PDataPortVKRUsbHid first(0, factory);
    ASSERT_TRUE(first.OpenPort(kVid, kPid, 0));
    LogCapture log;
    PDataPortVKRUsbHid second(0, factory);
    EXPECT_FALSE(second.OpenPort(kVid, kPid, 0));
    EXPECT_TRUE(log.Contains("flock(/dev/hidraw0): Device or resource busy")) << log.All();
    first.ClosePort();
    EXPECT_TRUE(second.OpenPort(kVid, kPid, 0));
}

TEST(UsbHidPort, PacketExchangeWithTheSimulatedDevice) {
    OpenHid hid;
    ASSERT_NE(hid.port, nullptr);
    auto model = std::make_shared<sim::DeviceModel>();
    ASSERT_TRUE(hid.node.AttachModel(model));

    // READ_DEVICE_INFO's product information: a reply of 214 bytes, four reports.
    sim::Packet request;
    request.sequence = 3;
    request.command = device::CommandCode::READ_DEVICE_INFO;
    sim::PutU32(request.data, device::kProductInfoTag);
    const Bytes frame = sim::EncodePacket(request);
    ASSERT_TRUE(hid.port->WriteData(frame.data(), static_cast<uint32_t>(frame.size())));

    sim::StreamParser parser;
    sim::Frame reply;
    uint8_t buffer[512];
    bool got = false;
    for (int i = 0; i < 50 && !got; ++i) {
        uint32_t count = 0;
        if (!hid.port->ReadData(buffer, sizeof buffer, &count, 100)) continue;
        parser.Feed(buffer, count, 0);
        got = parser.Next(&reply, 0);
    }
    ASSERT_TRUE(got);
    EXPECT_TRUE(reply.crc_ok);
    EXPECT_EQ(reply.packet.command, device::CommandCode::READ_DEVICE_INFO);
    EXPECT_EQ(reply.packet.sequence, 3 | device::kResponseSequenceBit);
    EXPECT_GT(reply.packet.data.size(), 63u);
    EXPECT_EQ(model->CountRequests(device::CommandCode::READ_DEVICE_INFO), 1u);
    hid.node.Stop();
}

// The real hidraw path on a machine without the device: nothing is opened, and the log says so.
TEST(UsbHidPort, RealHidrawWithoutTheDeviceOpensNothing) {
    LogCapture log;
    std::vector<std::string> opened;
    usb::HidrawOptions options; // the system's sysfs and /dev
    options.opener = [&](const std::string& path, int) {
        opened.push_back(path);
        errno = EACCES;
        return -1;
    };
    PDataPortVKRUsbHid port(0, [&] { return usb::CreateHidrawBackend(options); });
    EXPECT_FALSE(port.OpenPort(kVid, kPid, 0));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(log.Contains("VKR-USB-HID: USB HID device not found!"));

    LogCapture log2;
    std::unique_ptr<PDataPort> viaFactory(CreateDataPort(Identifier(kPid, 0), 0));
    EXPECT_EQ(viaFactory, nullptr);
    EXPECT_TRUE(log2.Contains("VKR-USB-HID: USB HID device not found!"));
}
