// The bulk-pipe USB transport with its reader thread, and the (empty) driver pre-install.
#include "devicelink/ports/pdataport_winusb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "devicelink/ports/pdataport_transports.h"

using orvane::usb::UsbBulkBackend;
using orvane::usb::UsbBulkDevice;
using orvane::usb::UsbBulkDeviceInfo;
using orvane::usb::UsbError;
using orvane::usb::UsbReadCompletion;
using orvane::usb::UsbStatus;

namespace {

// How long the reader waits for its cancelled reads to come back before it gives up on them.
const uint32_t kReaderDrainMs = 2000;
// Back-off after reads could not be started or failed, so a failing device does not spin the
// reader.
const uint32_t kReaderRetryMs = 10;
// The slot size when the endpoint reports no packet size.
const uint32_t kDefaultMaxPacket = 64;

int HexValue(PWChar c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool HexRun(const PWChar* p, int digits, uint64_t* value) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexValue(p[i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

uint32_t RemainingMs(std::chrono::steady_clock::time_point start, uint32_t timeoutMs) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    return elapsed >= static_cast<long long>(timeoutMs) ? 0 : timeoutMs - static_cast<uint32_t>(elapsed);
}

} // namespace

// ---- GUID ------------------------------------------------------------------------------------------

bool ParseWinUsbInterfaceGuid(const PWChar* text, orvane::device::GuidFields* out) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (!text || PStrLen(text) != 38) return false;
    if (text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' ||
        text[24] != u'-')
        return false;
    uint64_t v;
    orvane::device::GuidFields g{};
    if (!HexRun(text + 1, 8, &v)) return false;
    g.data1 = static_cast<uint32_t>(v);
    if (!HexRun(text + 10, 4, &v)) return false;
    g.data2 = static_cast<uint16_t>(v);
    if (!HexRun(text + 15, 4, &v)) return false;
    g.data3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 2; ++i) {
        if (!HexRun(text + 20 + 2 * i, 2, &v)) return false;
        g.data4[i] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < 6; ++i) {
        if (!HexRun(text + 25 + 2 * i, 2, &v)) return false;
        g.data4[2 + i] = static_cast<uint8_t>(v);
    }
    *out = g;
    return true;
}

bool operator==(const orvane::device::GuidFields& a, const orvane::device::GuidFields& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// ---- Driver pre-install ------------------------------------------------------------------------

bool IsWinUsbPreinstallOs() {
    return false;
}

bool PreinstallWinUsbSupport(const PStringArray&, const PWideString&, const PWideString&) {
    // Access comes from the installed udev rule; there is nothing to extract or run.
    return true;
}

// ---- PDataPortWinUsb -----------------------------------------------------------------------------

PDataPortWinUsb::PDataPortWinUsb(uint32_t flags, orvane::usb::UsbBulkBackendFactory backendFactory)
    : PDataPort(flags), vendorId_(0), productId_(0), instance_(0), dataAvailable_(nullptr),
      backendFactory_(std::move(backendFactory)), stopReader_(false), readsStuck_(false) {
    dataAvailable_ = PConditionCreate(receiveLock_.GetLock());
    receiveQueue_.OpenFifo();
}

PDataPortWinUsb::~PDataPortWinUsb() {
    ClosePort();
    PConditionFree(dataAvailable_);
}

PWideString PDataPortWinUsb::GetPortIdentifier() {
    PWideString id = PWideString::FromFormat(u"winusb://VID_%04X&PID_%04X", vendorId_, productId_);
    id.Append(PWideString::FromFormat(u"&DevIntGuid_%s", interfaceGuidText_.GetBuffer()));
    if (instance_ != 0) id.Append(PWideString::FromFormat(u"&DevInst_%u", instance_));
    return id;
}

uint32_t PDataPortWinUsb::GetQueuedByteCount() {
    PLockGuard hold(receiveLock_);
    int64_t size = 0;
    receiveQueue_.GetSize(size);
    return static_cast<uint32_t>(size);
}

bool PDataPortWinUsb::ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) {
    if (count) *count = 0;
    if (!buffer || !count || maximum == 0) return false;
    // The wait is on the real clock: it is a wait for I/O, which a virtual clock would never end.
    const auto start = std::chrono::steady_clock::now();
    PLockGuard hold(receiveLock_);
    for (;;) {
        int64_t size = 0;
        receiveQueue_.GetSize(size);
        if (size > 0) break;
        // Nothing more can come from a device that is gone.
        if (HasFailed()) return false;
        const uint32_t remaining = RemainingMs(start, timeoutMs);
        if (remaining == 0) return false;
        PConditionWait(dataAvailable_, remaining);
    }
    uint32_t bytesRead = 0;
    if (receiveQueue_.Read(buffer, maximum, bytesRead) != 0 || bytesRead == 0) return false;
    *count = bytesRead;
    return true;
}

bool PDataPortWinUsb::WriteBytes(const uint8_t* data, uint32_t length) {
    return WritePipe(data, length, WriteTimeoutMs);
}

bool PDataPortWinUsb::WritePipe(const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    if (!device_ || (!data && length) || HasFailed()) return false;
    uint32_t written = 0;
    UsbError error;
    const UsbStatus status = device_->Write(data, length, timeoutMs, &written, &error);
    if (status == UsbStatus::NoDevice) {
        LatchDeviceGone();
        return false;
    }
    if (status == UsbStatus::Stall) {
        // This write is lost, but with the halt cleared the next one can go through.
        UsbError clearError;
        if (device_->ClearHalt(info_.outEndpoint, &clearError) == UsbStatus::Ok)
            DataPortLog(u"WinUSB: OUT pipe stalled; the halt is cleared.\n");
        else
            DataPortLog(u"WinUSB: OUT pipe stalled; clearing the halt failed. GetLastError() = %u\n",
                        clearError.code);
        return false;
    }
    if (status == UsbStatus::Timeout) {
        // The backend has cancelled the transfer before it returned.
        DataPortLog(u"WinUSB: WaitForSingleObject() failed. LengthTransferred = %u GetLastError() = %lu.\n",
                    written, static_cast<unsigned long>(error.code));
        return false;
    }
    if (status != UsbStatus::Ok) {
        DataPortLog(u"WinUSB: WinUsb_WritePipe() failed. GetLastError() = %lu.\n",
                    static_cast<unsigned long>(error.code));
        DataPortLog(u"WinUSB: %hs\n", error.text.c_str());
        return false;
    }
    if (written != length) {
        DataPortLog(
            u"WinUSB: Check failed: !Success || BytesWritten != DataCount; Success = %u BytesWritten = %u "
            u"DataCount = %u GetLastError() = %lu.\n",
            1u, written, length, 0ul);
        return false;
    }
    return true;
}

void PDataPortWinUsb::FlushPort() {
    // libusb keeps no data of its own between transfers, so the queue is all there is to empty.
    PLockGuard hold(receiveLock_);
    receiveQueue_.Clear();
}

bool PDataPortWinUsb::OpenPort(uint32_t vendorId, uint32_t productId, const PWideString& interfaceGuid,
                               uint32_t instance) {
    ClosePort();
    DataPortLog(
        u"PDataPortWinUsb::OpenPort() VendorId = 0x%04X ProductId = 0x%04X strDeviceInterfaceGuid = %s "
        u"Instance = %u",
        vendorId, productId, interfaceGuid.GetBuffer(), instance);
    if (!OpenDevice(vendorId, productId, instance, interfaceGuid)) return false;
    vendorId_ = vendorId;
    productId_ = productId;
    interfaceGuidText_ = interfaceGuid;
    instance_ = instance;
    return true;
}

bool PDataPortWinUsb::ClosePort() {
    CloseDevice();
    // The reader, which may latch the failure, has ended.
    ClearFailure();
    {
        PLockGuard hold(receiveLock_);
        receiveQueue_.Clear();
    }
    vendorId_ = 0;
    productId_ = 0;
    instance_ = 0;
    interfaceGuidText_.Clear();
    return true;
}

PDataPort* PDataPortWinUsb::CreateFromIdentifier(uint16_t vendorId, uint16_t productId,
                                                 const PWideString& interfaceGuid, uint32_t instance,
                                                 uint32_t flags) {
    return OpenNewDataPort<PDataPortWinUsb>(flags, vendorId, productId, interfaceGuid, instance);
}

PDataPort* CreateWinUsbDataPort(uint16_t vendorId, uint16_t productId, const PWideString& interfaceGuid,
                                uint32_t instance, uint32_t flags) {
    return PDataPortWinUsb::CreateFromIdentifier(vendorId, productId, interfaceGuid, instance, flags);
}

bool PDataPortWinUsb::OpenDevice(uint32_t vendorId, uint32_t productId, uint32_t instance,
                                 const PWideString& guidText) {
    if (!receiveQueue_.IsOpen() && receiveQueue_.OpenFifo() != 0) {
        DataPortLog(u"WinUSB: Failed to open the receive queue!");
        return false;
    }
    orvane::device::GuidFields guid;
    if (!ParseWinUsbInterfaceGuid(guidText.GetBuffer(), &guid)) {
        DataPortLog(u"WinUSB: IIDFromString() returned failure!");
        return false;
    }
    if (DataPortLogEnabled()) DataPortLog(u"WinUSB: Device GUID: %s", guidText.GetBuffer());

    UsbError error;
    orvane::usb::UsbBulkBackendFactory factory = backendFactory_;
    if (!factory) factory = orvane::usb::GetUsbBulkBackendFactory();
    backend_ = factory ? factory(&error) : orvane::usb::CreateLibUsbBulkBackend(&error);
    if (!backend_) {
        DataPortLog(u"WinUSB: USB is not available: %hs", error.text.c_str());
        DataPortLog(u"WinUSB: USB device not found!");
        return false;
    }

    // Only the device's own interface carries its GUID; no device offers another one.
    std::vector<UsbBulkDeviceInfo> devices;
    if (!(guid == orvane::device::kWinUsbInterfaceGuid)) {
        DataPortLog(u"WinUSB: No USB device offers the interface %s.", guidText.GetBuffer());
    } else if (!backend_->Enumerate(static_cast<uint16_t>(vendorId), orvane::device::kWinUsbInterfaceNumber,
                                    &devices, &error)) {
        DataPortLog(u"WinUSB: Failed to list the USB devices: %hs", error.text.c_str());
    }
    std::stable_sort(devices.begin(), devices.end(), orvane::usb::UsbBulkDeviceOrderLess);

    const UsbBulkDeviceInfo* selected = nullptr;
    uint32_t counter = 0;
    for (const UsbBulkDeviceInfo& device : devices) {
        const PWideString path = PUtf8ToWideString(device.path.c_str());
        DataPortLog(u"WinUSB: USB device Vendor ID: 0x%04X Product ID: 0x%04X", device.vendorId,
                    device.productId);
        if (device.productId != productId) continue;
        if (!device.inEndpoint || !device.outEndpoint) {
            DataPortLog(u"WinUSB: Device %s lacks a bulk IN or OUT pipe on interface %u.", path.GetBuffer(),
                        static_cast<unsigned>(orvane::device::kWinUsbInterfaceNumber));
            continue;
        }
        DataPortLog(u"WinUSB: Found WinUSB device! DeviceInstance: %u Device path: %s", counter,
                    path.GetBuffer());
        if (counter == instance) {
            selected = &device;
            break;
        }
        ++counter;
    }
    if (!selected) {
        backend_.reset();
        DataPortLog(u"WinUSB: USB device not found!");
        return false;
    }

    const PWideString path = PUtf8ToWideString(selected->path.c_str());
    device_ = backend_->Open(*selected, orvane::device::kWinUsbInterfaceNumber, &error);
    if (!device_) {
        DataPortLog(u"WinUSB: Failed to open device: %s GetLastError() = %u", path.GetBuffer(), error.code);
        DataPortLog(u"WinUSB: %hs", error.text.c_str());
        backend_.reset();
        DataPortLog(u"WinUSB: USB device not found!");
        return false;
    }
    DataPortLog(u"WinUSB: Successfully opened device: %s", path.GetBuffer());
    info_ = *selected;
    devicePath_ = path;

    // Both pipes start clean; a failure here only logs.
    if (device_->ClearHalt(info_.inEndpoint, &error) != UsbStatus::Ok)
        DataPortLog(u"WinUSB: Failed to reset IN pipe. GetLastError() = %u", error.code);
    if (device_->ClearHalt(info_.outEndpoint, &error) != UsbStatus::Ok)
        DataPortLog(u"WinUSB: Failed to reset OUT pipe. GetLastError() = %u", error.code);

    stopReader_.store(false);
    readsStuck_.store(false);
    std::string why;
    if (!StartReaderThread(
            &reader_, [this] { ReaderMain(); }, &why)) {
        // Without a reader nothing would ever arrive, and a close would wait for it in vain.
        DataPortLog(u"WinUSB: Failed to start the reader thread: %hs", why.c_str());
        CloseDevice();
        return false;
    }
    return true;
}

bool PDataPortWinUsb::StartReaderThread(std::thread* thread, std::function<void()> body, std::string* error) {
    try {
        *thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        *error = e.what();
        return false;
    }
    return true;
}

void PDataPortWinUsb::CloseDevice() {
    if (reader_.joinable()) {
        stopReader_.store(true);
        device_->Wake();
        reader_.join();
    }
    if (readsStuck_.load()) {
        // Reads the system never gave back still point into the slots; leaving the device and its
        // backend allocated is the only safe thing left.
        device_.release();
        backend_.release();
        readsStuck_.store(false);
    }
    device_.reset();
    backend_.reset();
    info_ = UsbBulkDeviceInfo();
    devicePath_.Clear();
}

void PDataPortWinUsb::LatchDeviceGone() {
    // Latched before anything is logged: the reader and the writer may meet the unplug at the same
    // time, and the one that does not log must already see the port failed when it returns (a
    // writer that did not would sleep and write again). Only the thread that latched logs.
    if (!LatchFailure()) return;
    DataPortLog(u"WinUSB: The device is gone; reads stop until the port closes.\n");
    // A read waiting for data ends now: nothing more can come.
    PLockGuard hold(receiveLock_);
    PConditionBroadcast(dataAvailable_);
}

void PDataPortWinUsb::AppendReceived(const uint8_t* data, uint32_t length) {
    uint32_t written = 0;
    bool ok;
    {
        PLockGuard hold(receiveLock_);
        ok = receiveQueue_.Write(data, length, written) == 0 && written == length;
        PConditionBroadcast(dataAvailable_);
    }
    // Logged outside the lock: the sink is someone else's code.
    if (!ok) DataPortLog(u"WinUSB: Receive queue full: %u of %u bytes lost.\n", length - written, length);
}

void PDataPortWinUsb::ReaderMain() {
    struct Slot {
        std::vector<uint8_t> buffer;
        bool pending = false;
        uint64_t token = 0;
    };
    const uint32_t maxPacket = info_.inMaxPacket ? info_.inMaxPacket : kDefaultMaxPacket;
    // Owned by the heap, not the stack: when reads cannot be got back the slots must outlive us.
    Slot* slots = new Slot[ReaderSlotCount];
    for (uint32_t i = 0; i < ReaderSlotCount; ++i)
        slots[i].buffer.resize(static_cast<size_t>(ReaderPacketsPerSlot) * maxPacket);
    uint64_t nextToken = 0;
    bool deviceGone = false;
    bool submitFailing = false; // log a run of failed submits once, not once per attempt
    bool readsFailing = false;  // the same for reads that complete with a failure
    bool inStalled = false;     // the IN pipe stalled and no read has succeeded since
    // After failed reads no new ones are issued before this time.
    std::chrono::steady_clock::time_point pauseUntil = std::chrono::steady_clock::now();
    std::vector<UsbReadCompletion> done;

    auto pendingCount = [&] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < ReaderSlotCount; ++i)
            n += slots[i].pending ? 1 : 0;
        return n;
    };
    struct Outcome {
        bool failed = false;
        bool stalled = false;
    };
    // Takes finished reads in the order they completed; a completion that does not belong to a
    // pending slot's current read (a repeat, or a stale one) is ignored, so nothing is added twice.
    auto takeCompletions = [&](bool append) {
        Outcome outcome;
        for (const UsbReadCompletion& c : done) {
            if (c.slot >= ReaderSlotCount) continue;
            Slot& slot = slots[c.slot];
            if (!slot.pending || slot.token != c.token) continue;
            slot.pending = false;
            const uint32_t length = std::min<uint32_t>(c.length, static_cast<uint32_t>(slot.buffer.size()));
            // Bytes that came before a read was cancelled or failed are kept too.
            if (append && length > 0) AppendReceived(slot.buffer.data(), length);
            if (!append) continue;
            switch (c.status) {
                case UsbStatus::Ok:
                    readsFailing = false;
                    inStalled = false;
                    break;
                case UsbStatus::Cancelled:
                case UsbStatus::Timeout:
                    break;
                case UsbStatus::Stall:
                    outcome.stalled = true;
                    break;
                case UsbStatus::NoDevice:
                    deviceGone = true;
                    LatchDeviceGone();
                    break;
                default:
                    if (!readsFailing)
                        DataPortLog(u"WinUsb_ReadPipe(),WinUsb_GetOverlappedResult() failed. BytesRead = %u "
                                    u"GetLastError() "
                                    u"= %lu.\n",
                                    c.length, static_cast<unsigned long>(c.code));
                    readsFailing = true;
                    outcome.failed = true;
                    break;
            }
        }
        done.clear();
        return outcome;
    };
    // A halted IN pipe. The reads still queued are cancelled and waited for before the halt is
    // cleared: clearing it under queued reads can leave the data toggle out of step, so that data
    // is dropped or every later transfer fails. The main loop then issues the reads again.
    auto clearInStall = [&] {
        device_->CancelReads();
        const auto start = std::chrono::steady_clock::now();
        while (pendingCount() > 0) {
            const uint32_t remaining = RemainingMs(start, kReaderDrainMs);
            if (remaining == 0) break;
            device_->WaitReads(&done, remaining);
            takeCompletions(true);
        }
        if (pendingCount() > 0)
            DataPortLog(u"WinUSB: %u reads did not come back after the IN pipe stalled.\n", pendingCount());
        UsbError error;
        const UsbStatus cleared = device_->ClearHalt(info_.inEndpoint, &error);
        // One line per run of stalls: an endpoint that halts again after every clear would
        // otherwise log each round.
        if (!inStalled) {
            if (cleared == UsbStatus::Ok)
                DataPortLog(u"WinUSB: IN pipe stalled; the halt is cleared.\n");
            else
                DataPortLog(u"WinUSB: Failed to clear the IN pipe stall. GetLastError() = %u\n", error.code);
        }
    };

    while (!stopReader_.load()) {
        const auto now = std::chrono::steady_clock::now();
        const bool paused = now < pauseUntil;
        if (!deviceGone && !paused) {
            for (uint32_t i = 0; i < ReaderSlotCount && !stopReader_.load(); ++i) {
                Slot& slot = slots[i];
                if (slot.pending) continue;
                slot.token = ++nextToken;
                UsbError error;
                const UsbStatus status = device_->SubmitRead(
                    i, slot.token, slot.buffer.data(), static_cast<uint32_t>(slot.buffer.size()), &error);
                if (status == UsbStatus::Ok) {
                    slot.pending = true;
                    submitFailing = false;
                    continue;
                }
                if (status == UsbStatus::NoDevice) {
                    deviceGone = true;
                    LatchDeviceGone();
                    break;
                }
                if (!submitFailing) {
                    DataPortLog(u"WinUsb_ReadPipe() failed. GetLastError() = %lu.\n",
                                static_cast<unsigned long>(error.code));
                    submitFailing = true;
                }
            }
        }
        uint32_t waitMs = PWaitInfinite;
        if (!deviceGone && paused)
            waitMs = std::max<uint32_t>(
                1, static_cast<uint32_t>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(pauseUntil - now).count()));
        else if (!deviceGone && pendingCount() == 0)
            waitMs = kReaderRetryMs;
        device_->WaitReads(&done, waitMs);
        const Outcome outcome = takeCompletions(true);
        if (outcome.stalled && !deviceGone) {
            // The first stall is cleared at once. An endpoint that halts again before any read
            // came through is cleared again only after a pause, as failing reads are retried,
            // instead of in a busy loop of clears and resubmits.
            if (inStalled) {
                const auto pauseStart = std::chrono::steady_clock::now();
                for (uint32_t left = kReaderRetryMs; left > 0 && !stopReader_.load();
                     left = RemainingMs(pauseStart, kReaderRetryMs))
                    device_->WaitReads(&done, left); // a close wakes it
                takeCompletions(true);
            }
            if (!stopReader_.load()) clearInStall();
            inStalled = true;
        } else if (outcome.failed) {
            // A failed read cancels the others; they come back in later passes. A device on its
            // way out fails reads at once (protocol errors before the hub notices the unplug), so
            // reading pauses briefly instead of spinning.
            device_->CancelReads();
            pauseUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReaderRetryMs);
        }
    }

    // Stop: cancel every read and wait until each has come back, so no transfer is left writing
    // into the slots when the device is freed.
    device_->CancelReads();
    const auto start = std::chrono::steady_clock::now();
    while (pendingCount() > 0) {
        const uint32_t remaining = RemainingMs(start, kReaderDrainMs);
        if (remaining == 0) break;
        device_->WaitReads(&done, remaining);
        takeCompletions(false);
    }
    if (pendingCount() > 0) {
        DataPortLog(u"WinUSB: %u reads did not come back after cancelling; the device stays allocated.\n",
                    pendingCount());
        readsStuck_.store(true);
        return; // the slots are left to the reads that still hold them
    }
    delete[] slots;
}
