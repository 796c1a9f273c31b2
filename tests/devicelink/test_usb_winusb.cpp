// The bulk-pipe transport through a fake bus fed by the simulated device.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/pdataport_winusb.h"
#include "tests/common/scoped_env.h"
#include "tests/devicelink/usb_fakes.h"

using namespace orvane;
using namespace orvane::usbtest;

namespace {

const PWChar kGuid[] = u"{4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a37}";
const uint16_t kVid = device::kUsbVendorId;
const uint16_t kPid = device::kUsbProductIdComposite;

// Installs a fake bus for ports made by CreateDataPort, and removes it again.
class FakeBus {
public:
    explicit FakeBus(std::vector<std::shared_ptr<FakeBulkDevice>> devices) {
        usb::SetUsbBulkBackendFactory(FakeBulkFactory(std::move(devices)));
    }
    ~FakeBus() { usb::SetUsbBulkBackendFactory({}); }
};

PWideString Identifier(uint16_t pid, uint32_t instance, const PWChar* guid = kGuid) {
    PWideString id = PWideString::FromFormat(u"winusb://VID_%04X&PID_%04X&DevIntGuid_%s", kVid, pid, guid);
    if (instance) id.Append(PWideString::FromFormat(u"&DevInst_%u", instance));
    return id;
}

std::unique_ptr<PDataPortWinUsb> OpenPort(const std::shared_ptr<FakeBulkDevice>& device) {
    auto port = std::make_unique<PDataPortWinUsb>(0, FakeBulkFactory({device}));
    if (!port->OpenPort(kVid, kPid, PWideString(kGuid), 0)) return nullptr;
    return port;
}

// Reads until `want` bytes came or a read times out.
Bytes ReadAll(PDataPort* port, size_t want, uint32_t timeoutMs = 2000) {
    Bytes got;
    uint8_t buffer[4096];
    while (got.size() < want) {
        uint32_t count = 0;
        if (!port->ReadBytes(buffer, sizeof buffer, &count, timeoutMs)) break;
        got.insert(got.end(), buffer, buffer + count);
    }
    return got;
}

bool WaitQueued(PDataPortWinUsb* port, uint32_t bytes) {
    for (int i = 0; i < 2000; ++i) {
        if (port->GetQueuedByteCount() >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

// Instance order is bus, then port path, over the devices with both bulk pipes; only the chosen
// device is opened.
TEST(UsbBulkPort, InstancesFollowBusAndPortOrderAndSkipDevicesWithoutBothPipes) {
    auto later = FakeBulkDevice::Make(kVid, kPid, 1, {2});
    auto first = FakeBulkDevice::Make(kVid, kPid, 1, {1, 3});
    auto noOut = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    noOut->info.outEndpoint = 0;
    auto noIn = FakeBulkDevice::Make(kVid, kPid, 1, {1, 1});
    noIn->info.inEndpoint = 0;
    auto otherProduct = FakeBulkDevice::Make(kVid, 0x0001, 0, {1});
    auto otherVendor = FakeBulkDevice::Make(0x1234, kPid, 0, {1});
    FakeBus bus({later, otherVendor, noOut, first, noIn, otherProduct});
    LogCapture log;

    struct Case {
        uint32_t instance;
        FakeBulkDevice* expected;
    } cases[] = {{0, first.get()}, {1, later.get()}};
    for (const Case& c : cases) {
        std::unique_ptr<PDataPort> port(CreateDataPort(Identifier(kPid, c.instance), 0));
        ASSERT_NE(port, nullptr) << "instance " << c.instance << "\n" << log.All();
        EXPECT_EQ(c.expected->Opens(), 1u);
        EXPECT_TRUE(c.expected->IsOpen());
        EXPECT_EQ(port->GetPortType(), DataPortTypeWinUsb);
        EXPECT_EQ(PWideString(port->GetPortName()), PWideString(u"WinUSB"));
        EXPECT_EQ(port->GetPortIdentifier(), Identifier(kPid, c.instance)) << c.instance;
    }
    EXPECT_FALSE(first->IsOpen());

    std::unique_ptr<PDataPort> third(CreateDataPort(Identifier(kPid, 2), 0));
    EXPECT_EQ(third, nullptr);
    EXPECT_TRUE(log.Contains("WinUSB: USB device not found!"));
    for (const auto& d : {noOut, noIn, otherProduct, otherVendor})
        EXPECT_EQ(d->Opens(), 0u);
    EXPECT_EQ(first->Opens(), 1u);
    EXPECT_EQ(later->Opens(), 1u);
    EXPECT_TRUE(log.Contains("WinUSB: Found WinUSB device! DeviceInstance: 1 Device path: usb:1-2"));
}

TEST(UsbBulkPort, OpenClaimsInterfaceOneAndResetsBothPipes) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {4});
    FakeBulkBackend* backend = nullptr;
    PDataPortWinUsb port(0, [&](usb::UsbError*) {
        auto made = std::make_unique<FakeBulkBackend>(std::vector<std::shared_ptr<FakeBulkDevice>>{device});
        backend = made.get();
        return std::unique_ptr<usb::UsbBulkBackend>(std::move(made));
    });
    ASSERT_TRUE(port.OpenPort(kVid, kPid, PWideString(kGuid), 0));
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->LastInterfaceNumber(), 1);
    EXPECT_EQ(device->ClearedHalts(), (std::vector<uint8_t>{0x81, 0x02}));
    EXPECT_EQ(PWideString(port.GetDevicePath()), PWideString(u"usb:1-4"));
    // Every slot holds 50 packets of the IN endpoint.
    EXPECT_TRUE(device->WaitForPendingReads(PDataPortWinUsb::ReaderSlotCount, 2000));
    EXPECT_EQ(device->PendingReads(), PDataPortWinUsb::ReaderSlotCount);
}

TEST(UsbBulkPort, GuidIsCheckedBeforeAnyDeviceIsTouched) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    FakeBus bus({device});
    LogCapture log;
    struct Case {
        const PWChar* guid;
        const char* logged;
    } cases[] = {
        {u"4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a37", "WinUSB: IIDFromString() returned failure!"},
        {u"{4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a3}", "WinUSB: IIDFromString() returned failure!"},
        {u"{4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a3g}", "WinUSB: IIDFromString() returned failure!"},
        {u"{4f8a1c62+7d3e-4b95-a0c1-5e6f2d8b9a37}", "WinUSB: IIDFromString() returned failure!"},
        {u"", "WinUSB: IIDFromString() returned failure!"},
        {u"{00000000-0000-0000-0000-000000000000}", "WinUSB: USB device not found!"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PDataPort> port(CreateDataPort(Identifier(kPid, 0, c.guid), 0));
        EXPECT_EQ(port, nullptr);
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
    }
    EXPECT_EQ(device->Opens(), 0u);
    // Either case of hex digits is the same GUID.
    std::unique_ptr<PDataPort> upper(
        CreateDataPort(Identifier(kPid, 0, u"{4F8A1C62-7D3E-4B95-A0C1-5E6F2D8B9A37}"), 0));
    EXPECT_NE(upper, nullptr);
}

TEST(UsbBulkPort, OpenFailureOfTheChosenDeviceIsLoggedWithItsCause) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    device->openFails = true;
    FakeBus bus({device});
    LogCapture log;
    std::unique_ptr<PDataPort> port(CreateDataPort(Identifier(kPid, 0), 0));
    EXPECT_EQ(port, nullptr);
    EXPECT_TRUE(log.Contains("WinUSB: Failed to open device: usb:1-1 GetLastError() = 3"));
    EXPECT_TRUE(log.Contains("LIBUSB_ERROR_ACCESS"));
    EXPECT_TRUE(log.Contains("WinUSB: USB device not found!"));
}

TEST(UsbBulkPort, ReadWithTimeoutZeroTakesOnlyWhatIsQueued) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    uint8_t buffer[64];
    uint32_t count = 99;
    EXPECT_FALSE(port->ReadBytes(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(count, 0u);

    device->DeviceSend({1, 2, 3, 4, 5});
    ASSERT_TRUE(WaitQueued(port.get(), 5));
    ASSERT_TRUE(port->ReadBytes(buffer, 3, &count, 0));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{1, 2, 3}));
    uint8_t b = 0;
    ASSERT_TRUE(port->ReadByte(&b, 0));
    EXPECT_EQ(b, 4);
    ASSERT_TRUE(port->ReadBytes(buffer, sizeof buffer, &count, 0));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{5}));
    EXPECT_FALSE(port->ReadByte(&b, 0));
}

TEST(UsbBulkPort, ReadWaitsForDataThatArrivesLater) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(device->WaitForPendingReads(PDataPortWinUsb::ReaderSlotCount, 2000));
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        device->DeviceSend({0xA5, 0x5A});
    });
    uint8_t buffer[16];
    uint32_t count = 0;
    const bool ok = port->ReadBytes(buffer, sizeof buffer, &count, 5000);
    sender.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0xA5, 0x5A}));
}

TEST(UsbBulkPort, WriteIsOneTransferAndFailsWhenShortOrNotOpen) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    LogCapture log;
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    Bytes packet(300);
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(port->WriteBytes(packet.data(), static_cast<uint32_t>(packet.size())));
    ASSERT_EQ(device->HostWrites().size(), 1u);
    EXPECT_EQ(device->HostWrites()[0], packet);
    EXPECT_EQ(device->LastWriteTimeoutMs(), PDataPortWinUsb::WriteTimeoutMs);

    device->shortWriteBy = 1;
    EXPECT_FALSE(port->WriteBytes(packet.data(), 10));
    EXPECT_TRUE(log.Contains("WinUSB: Check failed: !Success || BytesWritten != DataCount; Success = 1 "
                             "BytesWritten = 9 DataCount = 10"));

    port->ClosePort();
    EXPECT_FALSE(port->WriteBytes(packet.data(), 10));
    EXPECT_EQ(device->HostWrites().size(), 2u);
}

TEST(UsbBulkPort, WriteThatNeverCompletesFailsAfterItsLimitAndIsCancelled) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    device->writeNeverCompletes = true;
    LogCapture log;
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    const uint8_t data[3] = {1, 2, 3};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port->WriteBytes(data, sizeof data));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(device->LastWriteTimeoutMs(), 500u);
    EXPECT_EQ(device->CancelledWrites(), 1u);
    EXPECT_GE(elapsed, 450);
    EXPECT_TRUE(log.Contains("WinUSB: WaitForSingleObject() failed. LengthTransferred = 0"));
}

TEST(UsbBulkPort, FlushEmptiesTheQueue) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    device->DeviceSend(Bytes(100, 7));
    ASSERT_TRUE(WaitQueued(port.get(), 100));
    port->FlushPort();
    EXPECT_EQ(port->GetQueuedByteCount(), 0u);
    uint8_t b;
    EXPECT_FALSE(port->ReadByte(&b, 0));
    // Bytes that come after the flush are read as usual.
    device->DeviceSend({9});
    ASSERT_TRUE(port->ReadByte(&b, 2000));
    EXPECT_EQ(b, 9);
}

// What the device sends while nobody reads is queued in arrival order, also when several reads
// complete together in an order other than their slots' (reads complete in submission order, and
// a slot issued again goes to the back).
TEST(UsbBulkPort, DataArrivingWhileNobodyReadsStaysInOrder) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(device->WaitForPendingReads(4, 2000));
    Bytes expected;
    uint8_t next = 0;
    auto chunk = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = next++;
        expected.insert(expected.end(), b.begin(), b.end());
        return b;
    };
    // Slot 0 completes and is issued again behind slots 1 to 3.
    device->DeviceSend(chunk(10));
    ASSERT_TRUE(WaitQueued(port.get(), 10));
    ASSERT_TRUE(device->WaitForPendingReads(4, 2000));
    // Four reads complete together: slots 1, 2, 3, then 0.
    device->HoldCompletions(true);
    for (size_t n : {11, 12, 13, 14})
        device->DeviceSend(chunk(n));
    device->HoldCompletions(false);
    // Then many more, some larger than one read (3200 bytes), none read yet.
    for (int i = 0; i < 200; ++i)
        device->DeviceSend(chunk(1 + (i * 37) % 5000));
    ASSERT_TRUE(WaitQueued(port.get(), static_cast<uint32_t>(expected.size())));
    EXPECT_EQ(ReadAll(port.get(), expected.size()), expected);
}

// A completion that is reported twice is taken once.
TEST(UsbBulkPort, CompletedTransferIsAppendedOnce) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    device->duplicateCompletions = true;
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    Bytes expected;
    for (uint8_t i = 0; i < 20; ++i) {
        Bytes b(5, i);
        device->DeviceSend(b);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    ASSERT_TRUE(WaitQueued(port.get(), static_cast<uint32_t>(expected.size())));
    // Give repeated completions time to arrive; none may add bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(port->GetQueuedByteCount(), expected.size());
    EXPECT_EQ(ReadAll(port.get(), expected.size(), 0), expected);
}

// Close cancels the outstanding reads, waits for them and joins the reader before it lets go of
// the device; repeated, with data still flowing.
TEST(UsbBulkPort, CloseWithReadsOutstandingReturnsAndJoins) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    for (int round = 0; round < 20; ++round) {
        auto port = OpenPort(device);
        ASSERT_NE(port, nullptr);
        ASSERT_TRUE(device->WaitForPendingReads(4, 2000));
        std::thread sender([&] {
            for (int i = 0; i < 50; ++i)
                device->DeviceSend(Bytes(17, static_cast<uint8_t>(i)));
        });
        if (round % 2) port->FlushPort();
        EXPECT_TRUE(port->ClosePort());
        sender.join();
        EXPECT_FALSE(device->IsOpen());
        EXPECT_FALSE(device->DestroyedWithPendingReads());
        EXPECT_GE(device->CancelCalls(), 1u);
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(port->GetQueuedByteCount(), 0u);
        EXPECT_TRUE(port->ClosePort()); // a closed port closes again harmlessly
        port.reset();
    }
}

// An unplugged device latches the port's failure: a read waiting for data ends at once instead of
// waiting out its time-out, writes fail, and the loss is logged once.
TEST(UsbBulkPort, UnpluggedDeviceFailsReadsAtOnceAndWritesFail) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    LogCapture log;
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(device->WaitForPendingReads(4, 2000));
    device->Unplug();
    uint8_t b;
    const uint32_t timeoutMs = 20000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port->ReadByte(&b, timeoutMs));
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LT(elapsedMs, timeoutMs);
    EXPECT_TRUE(port->HasFailed());
    EXPECT_FALSE(port->WriteByte(1));
    EXPECT_EQ(log.Count("WinUSB: The device is gone"), 1u);
    EXPECT_TRUE(port->ClosePort());
    EXPECT_FALSE(port->HasFailed());
    EXPECT_FALSE(device->DestroyedWithPendingReads());
}

// A stall on the IN pipe: the reads still queued are cancelled and waited for before the halt is
// cleared (clearing it under queued reads leaves the data toggle out of step, and data is lost),
// then the reads are issued again and what the device sends afterwards arrives whole and in order.
TEST(UsbBulkPort, InStallIsClearedWithNoReadPendingAndReadingGoesOn) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(device->WaitForPendingReads(4, 2000));
    Bytes expected;
    uint8_t next = 0;
    auto chunk = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = next++;
        expected.insert(expected.end(), b.begin(), b.end());
        return b;
    };
    device->DeviceSend(chunk(10));
    ASSERT_TRUE(WaitQueued(port.get(), 10));
    ASSERT_TRUE(device->WaitForPendingReads(4, 2000));

    const size_t clearsAtOpen = device->PendingReadsAtInClears().size();
    device->StallIn();
    for (int i = 0; i < 2000 && device->PendingReadsAtInClears().size() == clearsAtOpen; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<size_t> clears = device->PendingReadsAtInClears();
    ASSERT_EQ(clears.size(), clearsAtOpen + 1);
    EXPECT_EQ(clears.back(), 0u);
    EXPECT_GE(device->CancelCalls(), 1u);
    EXPECT_TRUE(device->WaitForPendingReads(PDataPortWinUsb::ReaderSlotCount, 2000));

    for (size_t n : {7, 64, 3000, 1})
        device->DeviceSend(chunk(n));
    EXPECT_EQ(ReadAll(port.get(), expected.size()), expected);
    EXPECT_FALSE(port->HasFailed());
}

// A stall on the OUT pipe fails that write and is cleared, so the next write goes through.
TEST(UsbBulkPort, OutStallFailsTheWriteAndIsClearedForTheNext) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    LogCapture log;
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    const uint8_t data[3] = {1, 2, 3};
    device->StallOut();
    EXPECT_FALSE(port->WriteBytes(data, sizeof data));
    EXPECT_EQ(device->ClearedHalts(), (std::vector<uint8_t>{0x81, 0x02, 0x02}));
    EXPECT_TRUE(log.Contains("WinUSB: OUT pipe stalled")) << log.All();
    ASSERT_TRUE(port->WriteBytes(data, sizeof data));
    EXPECT_EQ(device->HostWrites(), (std::vector<Bytes>{{1, 2, 3}}));
    EXPECT_FALSE(port->HasFailed());
}

// Reads that fail at once (protocol errors while a device is going away, before the hub notices)
// are issued again after a short pause, not in a busy loop, and the run of failures is logged once.
TEST(UsbBulkPort, ReadsThatKeepFailingAreRetriedAfterAPause) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    device->readsFailWithProtocolError = true;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t submitted = device->SubmittedReads();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    port->ClosePort();
    // At most one round of reads per pause of 10 ms.
    const uint64_t bound = PDataPortWinUsb::ReaderSlotCount * (static_cast<uint64_t>(elapsedMs) / 10 + 2);
    EXPECT_GE(submitted, PDataPortWinUsb::ReaderSlotCount);
    EXPECT_LE(submitted, bound);
    EXPECT_EQ(log.Count("WinUsb_ReadPipe(),WinUsb_GetOverlappedResult() failed."), 1u);
    EXPECT_FALSE(port->HasFailed());
}

// An IN pipe that halts again as soon as reads are issued after a clear is not cleared in a busy
// loop: after the first clear, clears follow a pause, and the run of stalls is logged once.
TEST(UsbBulkPort, InPipeThatHaltsAgainIsClearedAfterPausesAndLoggedOnce) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    device->inHaltsOnEveryRead = true;
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    port->ClosePort();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    size_t inClears = 0;
    for (uint8_t endpoint : device->ClearedHalts())
        inClears += endpoint == 0x81;
    // The reset at open, then at most one clear per pause of 10 ms.
    EXPECT_GE(inClears, 2u);
    EXPECT_LE(inClears, static_cast<size_t>(elapsedMs) / 10 + 3);
    EXPECT_EQ(log.Count("IN pipe stalled"), 1u) << log.All();
}

namespace {

// A data-port sink that holds the reader thread inside its "device is gone" line until released.
struct HeldGoneLine {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    static void Sink(uintptr_t self, const char16_t* text) {
        auto* held = reinterpret_cast<HeldGoneLine*>(self);
        if (std::u16string(text).find(u"The device is gone") == std::u16string::npos) return;
        std::unique_lock<std::mutex> lock(held->mutex);
        held->entered = true;
        held->changed.notify_all();
        held->changed.wait_for(lock, std::chrono::seconds(5), [held] { return held->released; });
    }
};

} // namespace

// The reader meets the unplug first and is still logging it when a write meets it too: the write
// must already see the port failed, or the caller sleeps and writes again.
TEST(UsbBulkPort, WriteThatMeetsAnUnplugWhileTheReaderLogsItSeesThePortFailed) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(device->WaitForPendingReads(4, 2000));
    HeldGoneLine held;
    SetDataPortLogSink(&HeldGoneLine::Sink, reinterpret_cast<uintptr_t>(&held));
    device->Unplug();
    {
        std::unique_lock<std::mutex> lock(held.mutex);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(5), [&] { return held.entered; }));
    }
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_FALSE(port->WriteBytes(data, sizeof data));
    EXPECT_TRUE(port->HasFailed());
    {
        std::lock_guard<std::mutex> lock(held.mutex);
        held.released = true;
        held.changed.notify_all();
    }
    port->ClosePort();
    SetDataPortLogSink(nullptr, 0);
}

namespace {

// A port whose reader thread cannot be started.
class NoThreadPort : public PDataPortWinUsb {
public:
    using PDataPortWinUsb::PDataPortWinUsb;

protected:
    bool StartReaderThread(std::thread*, std::function<void()>, std::string* error) override {
        *error = "Resource temporarily unavailable";
        return false;
    }
};

} // namespace

TEST(UsbBulkPort, ReaderThreadThatCannotStartFailsTheOpen) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    LogCapture log;
    NoThreadPort port(0, FakeBulkFactory({device}));
    EXPECT_FALSE(port.OpenPort(kVid, kPid, PWideString(kGuid), 0));
    EXPECT_TRUE(log.Contains("WinUSB: Failed to start the reader thread: Resource temporarily unavailable"));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_TRUE(port.ClosePort()); // returns at once: there is no reader to wait for
    EXPECT_EQ(port.GetPortIdentifier(), PWideString(u"winusb://VID_0000&PID_0000&DevIntGuid_"));
}

TEST(UsbBulkPort, PacketExchangeWithTheSimulatedDevice) {
    auto device = FakeBulkDevice::Make(kVid, kPid, 1, {1});
    auto model = std::make_shared<sim::DeviceModel>();
    device->AttachModel(model);
    auto port = OpenPort(device);
    ASSERT_NE(port, nullptr);

    sim::Packet ping;
    ping.sequence = 7;
    ping.command = device::CommandCode::PING;
    ping.data.assign(device::kPingPattern, device::kPingPattern + device::kPingPatternSize);
    const Bytes frame = sim::EncodePacket(ping);
    ASSERT_TRUE(port->WriteData(frame.data(), static_cast<uint32_t>(frame.size())));

    sim::StreamParser parser;
    sim::Frame reply;
    uint8_t buffer[512];
    bool got = false;
    for (int i = 0; i < 50 && !got; ++i) {
        uint32_t count = 0;
        if (!port->ReadData(buffer, sizeof buffer, &count, 100)) continue;
        parser.Feed(buffer, count, 0);
        got = parser.Next(&reply, 0);
    }
    ASSERT_TRUE(got);
    EXPECT_TRUE(reply.crc_ok);
    EXPECT_EQ(reply.packet.command, device::CommandCode::PING);
    EXPECT_EQ(reply.packet.sequence, 7 | device::kResponseSequenceBit);
    EXPECT_EQ(reply.packet.data, ping.data);
    EXPECT_EQ(model->CountRequests(device::CommandCode::PING), 1u);
}

// The real libusb path on a machine without the device: nothing opens, and the log says why.
TEST(UsbBulkPort, RealBackendWithoutTheDeviceOpensNothing) {
    LogCapture log;
    std::unique_ptr<PDataPort> port(CreateDataPort(Identifier(kPid, 0), 0));
    EXPECT_EQ(port, nullptr);
    EXPECT_TRUE(log.Contains("PDataPortWinUsb::OpenPort() VendorId = 0xF0AB ProductId = 0x0002"));
    EXPECT_TRUE(log.Contains("WinUSB: USB device not found!")) << log.All();
}

TEST(UsbBulkPort, PreinstallDoesNothingAndSucceeds) {
    char templ[] = "/tmp/orvane-preinstall-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    {
        orvane::test::ScopedEnv tmpdir("TMPDIR", templ);
        LogCapture log;
        PStringArray ids;
        ids.Append(u"USB\\VID_F0AB&PID_0002&MI_01");
        ids.Append(u"USB\\VID_F0AB&PID_F001&MI_01");
        EXPECT_TRUE(PreinstallWinUsbSupport(ids, PWideString(u"SOFTWARE\\Orvane\\DriverInstall"),
                                            PWideString(u"USB_VID_F0AB_PID_0002_PID_F001_MI_01")));
        EXPECT_FALSE(IsWinUsbPreinstallOs());
        EXPECT_TRUE(std::filesystem::is_empty(templ));
        EXPECT_TRUE(log.Lines().empty());
    }
    std::filesystem::remove_all(templ);
}
