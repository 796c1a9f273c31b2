// The USB HID transport: packets in 65-byte reports over a UsbHidBackend.
#include "devicelink/ports/pdataport_usbhid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "devicelink/ports/pdataport_transports.h"
#include "runtime/psystem.h"

using orvane::usb::UsbError;
using orvane::usb::UsbHidNodeInfo;
using orvane::usb::UsbStatus;

namespace {

// Milliseconds left of timeoutMs since start, never below zero: a 100 ms time-out after 30 ms
// leaves 70, after 120 ms it leaves 0.
uint32_t RemainingMs(std::chrono::steady_clock::time_point start, uint32_t timeoutMs) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    return elapsed >= static_cast<long long>(timeoutMs) ? 0 : timeoutMs - static_cast<uint32_t>(elapsed);
}

} // namespace

// An empty backendFactory leaves the choice of backend to OpenDevice; the receive queue is opened
// here and opened again there if it is not open.
PDataPortVKRUsbHid::PDataPortVKRUsbHid(uint32_t flags, orvane::usb::UsbHidBackendFactory backendFactory)
    : PDataPort(flags), vendorId_(0), productId_(0), instance_(0),
      backendFactory_(std::move(backendFactory)) {
    receiveQueue_.OpenFifo();
}

PDataPortVKRUsbHid::~PDataPortVKRUsbHid() {
    ClosePort();
}

PWideString PDataPortVKRUsbHid::GetPortIdentifier() {
    PWideString id = PWideString::FromFormat(u"vkrusbhid://VID_%04X&PID_%04X", vendorId_, productId_);
    if (instance_ != 0) id.Append(PWideString::FromFormat(u"&DevInst_%u", instance_));
    return id;
}

uint32_t PDataPortVKRUsbHid::GetQueuedByteCount() {
    int64_t size = 0;
    receiveQueue_.GetSize(size);
    return static_cast<uint32_t>(size);
}

bool PDataPortVKRUsbHid::ReadInputReport(uint32_t timeoutMs) {
    // Only a report whose payload reached the queue counts; a time-out, an empty or oversized
    // report and a failure all give false.
    return ReadOneReport(timeoutMs) == ReportResult::Added;
}

PDataPortVKRUsbHid::ReportResult PDataPortVKRUsbHid::ReadOneReport(uint32_t timeoutMs) {
    // A latched failure ends every later read at once, without touching the device.
    if (!device_ || HasFailed()) return ReportResult::Failed;
    // Room for one byte more than a report, so an oversized one shows instead of being cut to fit.
    uint8_t report[ReportSize + 1];
    uint32_t length = 0;
    UsbError error;
    // The device wait is the time-out plus ReadSlackMs, saturating at 0xFFFFFFFF where the sum
    // would overflow; a zero time-out still waits ReadSlackMs.
    const uint32_t waitMs = timeoutMs > 0xFFFFFFFFu - ReadSlackMs ? 0xFFFFFFFFu : timeoutMs + ReadSlackMs;
    const UsbStatus status = device_->ReadReport(report, sizeof report, &length, waitMs, &error);
    // A time-out cancels the pending read and latches nothing, so the next read tries the device
    // again.
    if (status == UsbStatus::Timeout) {
        DataPortLog(u"ReadFile() timeout. GetLastError() = %lu.\n", static_cast<unsigned long>(ETIMEDOUT));
        device_->Cancel();
        return ReportResult::TimedOut;
    }
    if (status != UsbStatus::Ok) {
        // A node fails a read only when it cannot be used any more (an unplugged device fails
        // every read at once): latched, and logged this once.
        if (LatchFailure()) {
            DataPortLog(u"ReadFile() failed. GetLastError() = %lu.\n",
                        static_cast<unsigned long>(error.code));
            DataPortLog(u"VKR-USB-HID: %hs\n", error.text.c_str());
        }
        return ReportResult::Failed;
    }
    // A length of ReportSize + 1 can only be an oversized report; it and an empty one are skipped
    // rather than treated as failures.
    if (length == 0 || length > ReportSize) return ReportResult::Empty;
    // hidraw leaves out the report id of a device that uses none, and hands over a short report as
    // short as it came, where other systems pad it to the report length: put the id back and read
    // the missing tail as zeros.
    if (length < ReportSize) {
        // memmove because the ranges overlap: a 10-byte report moves to bytes 1 through 10, byte 0
        // becomes the id 0, and the ReportSize - 11 bytes from 11 through ReportSize - 1 are
        // zeroed.
        std::memmove(report + 1, report, length);
        report[0] = 0;
        std::memset(report + 1 + length, 0, ReportSize - 1 - length);
        length = ReportSize;
    }
    // Byte 1 holds the payload length and the payload starts at byte 2; a length of 0 or above
    // ReportPayload marks a report with nothing to take.
    const uint32_t payload = report[1];
    if (payload == 0 || payload > ReportPayload) return ReportResult::Empty;
    uint32_t written = 0;
    // A full queue loses the report's bytes; the read fails without latching, so later reads can
    // go on once the queue drains.
    if (receiveQueue_.Write(report + 2, payload, written) != 0 || written != payload) {
        DataPortLog(u"VKR-USB-HID: Receive queue full: %u bytes lost.\n", payload - written);
        return ReportResult::Failed;
    }
    return ReportResult::Added;
}

bool PDataPortVKRUsbHid::ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) {
    if (count) *count = 0;
    if (!buffer || !count || maximum == 0) return false;
    // Report reads wait with poll on the real clock, so the time-out is measured on it too.
    const auto start = std::chrono::steady_clock::now();
    // Reports are read only while the queue is empty; bytes left from an earlier report are
    // returned without touching the device.
    while (GetQueuedByteCount() == 0) {
        const ReportResult result = ReadOneReport(RemainingMs(start, timeoutMs));
        // A node that fails (unplugged, closed) fails again at once: waiting out the time-out
        // would only spin and fill the log.
        if (result == ReportResult::Failed) return false;
        // After a time-out or a skipped report, PSleep(0) runs before the next try, unless the
        // caller gave no time-out.
        if (result != ReportResult::Added && timeoutMs != 0) PSleep(0);
        // Checked after every report: one that came with the time-out used up stays queued for the
        // next read.
        if (RemainingMs(start, timeoutMs) == 0) return false;
    }
    uint32_t bytesRead = 0;
    // At most maximum bytes leave the queue; any rest of the reports already read stays for the
    // next call.
    if (receiveQueue_.Read(buffer, maximum, bytesRead) != 0 || bytesRead == 0) return false;
    *count = bytesRead;
    return true;
}

bool PDataPortVKRUsbHid::WriteBytes(const uint8_t* data, uint32_t length) {
    // A zero length sends no report and returns true.
    if (!data && length) return false;
    // The data goes out in reports of ReportPayload bytes and a shorter last one; were
    // ReportPayload 63, a 100-byte write would send 63 then 37 bytes. The first failed report ends
    // the write, with the earlier reports already sent.
    for (uint32_t offset = 0; offset < length; offset += ReportPayload) {
        if (!WriteOutputReport(data + offset, std::min(ReportPayload, length - offset))) return false;
    }
    return true;
}

bool PDataPortVKRUsbHid::WriteOutputReport(const uint8_t* data, uint32_t length) {
    if (length > ReportPayload || (!data && length) || !device_ || HasFailed()) return false;
    // Reports are always built at ReportSize bytes, so a device whose output report has another
    // length is refused on every write.
    if (caps_.outputReportByteLength != ReportSize) {
        DataPortLog(u"pCapabilities->OutputReportByteLength does not match sizeof(UsbReport)! "
                    u"pCapabilities->OutputReportByteLength = %u sizeof(UsbReport) = %u",
                    static_cast<unsigned>(caps_.outputReportByteLength), ReportSize);
        return false;
    }
    // Layout: byte 0 the report id 0, byte 1 the payload length, then the payload; the rest stays
    // zero.
    uint8_t report[ReportSize] = {};
    report[0] = 0;
    report[1] = static_cast<uint8_t>(length);
    if (length) std::memcpy(report + 2, data, length);
    uint32_t written = 0;
    UsbError error;
    const UsbStatus status = device_->WriteReport(report, ReportSize, WriteTimeoutMs, &written, &error);
    if (status == UsbStatus::Timeout) {
        // The device did not take the report in time; it may still take the next one.
        DataPortLog(u"VKR-USB-HID: WaitForSingleObject() failed. BytesWritten = %u GetLastError() = %lu.\n",
                    written, static_cast<unsigned long>(ETIMEDOUT));
        device_->Cancel();
        return false;
    }
    if (status == UsbStatus::Stall) {
        // Nothing on the host can clear a halted OUT endpoint of a HID device, so every later
        // write would fail too: latched, so the command ends here and the connection check reports
        // the loss instead of each command retrying its writes.
        if (LatchFailure())
            DataPortLog(u"VKR-USB-HID: The OUT endpoint has stalled (%hs); writes fail until the device is "
                        u"unplugged and plugged in again.\n",
                        error.text.c_str());
        return false;
    }
    // A vanished device latches the failure; only the first such write goes on to be logged below,
    // and later ones return quietly.
    if (status == UsbStatus::NoDevice && !LatchFailure()) return false;
    if (status != UsbStatus::Ok) {
        DataPortLog(u"VKR-USB-HID: WriteFile() failed. BytesWritten = %u GetLastError() = %lu.\n", written,
                    static_cast<unsigned long>(error.code));
        DataPortLog(u"VKR-USB-HID: %hs\n", error.text.c_str());
        return false;
    }
    // A write that took fewer bytes than the output report length fails without latching.
    if (written != caps_.outputReportByteLength) {
        DataPortLog(u"VKR-USB-HID: WriteFile() took %u of %u bytes.\n", written,
                    static_cast<unsigned>(caps_.outputReportByteLength));
        return false;
    }
    return true;
}

void PDataPortVKRUsbHid::FlushPort() {
    // Both the bytes already queued and whatever input the device side still holds are dropped.
    receiveQueue_.Clear();
    if (device_) device_->DiscardInput();
}

bool PDataPortVKRUsbHid::OpenPort(uint32_t vendorId, uint32_t productId, uint32_t instance) {
    // Closing first releases any device, clears a latched failure and empties the queue.
    ClosePort();
    DataPortLog(u"PDataPortVKRUsbHid::OpenPort() VendorId = 0x%04X ProductId = 0x%04X Instance = %u",
                vendorId, productId, instance);
    if (!OpenDevice(vendorId, productId, instance)) return false;
    vendorId_ = vendorId;
    productId_ = productId;
    instance_ = instance;
    return true;
}

bool PDataPortVKRUsbHid::ClosePort() {
    CloseDevice();
    // The failure is cleared after the device is gone, so a reopened port starts usable.
    ClearFailure();
    receiveQueue_.Clear();
    vendorId_ = 0;
    productId_ = 0;
    instance_ = 0;
    return true;
}

PDataPort* PDataPortVKRUsbHid::CreateFromIdentifier(uint16_t vendorId, uint16_t productId, uint32_t instance,
                                                    uint32_t flags) {
    return OpenNewDataPort<PDataPortVKRUsbHid>(flags, vendorId, productId, instance);
}

PDataPort* CreateUsbHidDataPort(uint16_t vendorId, uint16_t productId, uint32_t instance, uint32_t flags) {
    return PDataPortVKRUsbHid::CreateFromIdentifier(vendorId, productId, instance, flags);
}

bool PDataPortVKRUsbHid::OpenDevice(uint32_t vendorId, uint32_t productId, uint32_t instance) {
    if (!receiveQueue_.IsOpen() && receiveQueue_.OpenFifo() != 0) {
        DataPortLog(u"VKR-USB-HID: Failed to open the receive queue!");
        return false;
    }
    // Backend choice: the port's own factory, else the process-wide one from
    // GetUsbHidBackendFactory, else the hidraw backend when neither is set.
    orvane::usb::UsbHidBackendFactory factory = backendFactory_;
    if (!factory) factory = orvane::usb::GetUsbHidBackendFactory();
    backend_ = factory ? factory() : orvane::usb::CreateHidrawBackend();
    if (!backend_) {
        DataPortLog(u"VKR-USB-HID: USB HID device not found!");
        return false;
    }

    std::vector<UsbHidNodeInfo> nodes;
    UsbError error;
    // A failed enumeration is only logged; with no nodes listed the search below finds nothing and
    // the open fails as not found.
    if (!backend_->Enumerate(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId), &nodes,
                             &error))
        DataPortLog(u"VKR-USB-HID: Failed to list the HID devices: %hs", error.text.c_str());

    const UsbHidNodeInfo* selected = nullptr;
    uint32_t counter = 0;
    // instance counts matching nodes only, from 0: with nodes A (other ids), B and C (matching),
    // instance 1 selects C. Every node is logged on the way.
    for (const UsbHidNodeInfo& node : nodes) {
        const PWideString path = PUtf8ToWideString(node.devicePath.c_str());
        DataPortLog(u"VKR-USB-HID: HID device Vendor ID: 0x%04X Product ID: 0x%04X", node.vendorId,
                    node.productId);
        if (node.vendorId != vendorId || node.productId != productId) continue;
        DataPortLog(u"VKR-USB-HID: Found VKR USB HID device! DeviceInstance: %u Device path: %s", counter,
                    path.GetBuffer());
        if (counter == instance) {
            // The pointer into nodes stays valid because the vector lives until the function
            // returns.
            selected = &node;
            break;
        }
        ++counter;
    }
    if (selected) {
        const PWideString path = PUtf8ToWideString(selected->devicePath.c_str());
        device_ = backend_->Open(*selected, &error);
        if (!device_) {
            DataPortLog(u"VKR-USB-HID: Failed to open device: %s GetLastError() = %u", path.GetBuffer(),
                        error.code);
            DataPortLog(u"VKR-USB-HID: %hs", error.text.c_str());
        } else {
            DataPortLog(u"VKR-USB-HID: Successfully opened device: %s", path.GetBuffer());
            devicePath_ = path;
        }
    }
    // No selected node and a failed open end the same way: the backend is released and the device
    // reported as not found.
    if (!device_) {
        backend_.reset();
        DataPortLog(u"VKR-USB-HID: USB HID device not found!");
        return false;
    }

    // The capabilities are kept for the length checks in WriteOutputReport; a descriptor error is
    // logged but does not fail the open.
    caps_ = device_->Capabilities();
    if (!device_->CapabilitiesError().empty())
        DataPortLog(u"VKR-USB-HID: Failed to read the report descriptor: %hs",
                    device_->CapabilitiesError().c_str());
    // The capability dump is built only when logging is on.
    if (DataPortLogEnabled()) {
        DataPortLog(u"VKR-USB-HID: %s%X", u"Usage Page: ", static_cast<unsigned>(caps_.usagePage));
        const struct {
            const PWChar* name;
            uint16_t value;
        } lines[] = {
            {u"Input Report Byte Length: ", caps_.inputReportByteLength},
            {u"Output Report Byte Length: ", caps_.outputReportByteLength},
            {u"Feature Report Byte Length: ", caps_.featureReportByteLength},
            {u"Number of Link Collection Nodes: ", caps_.numberLinkCollectionNodes},
            {u"Number of Input Button Caps: ", caps_.numberInputButtonCaps},
            {u"Number of InputValue Caps: ", caps_.numberInputValueCaps},
            {u"Number of InputData Indices: ", caps_.numberInputDataIndices},
            {u"Number of Output Button Caps: ", caps_.numberOutputButtonCaps},
            {u"Number of Output Value Caps: ", caps_.numberOutputValueCaps},
            {u"Number of Output Data Indices: ", caps_.numberOutputDataIndices},
            {u"Number of Feature Button Caps: ", caps_.numberFeatureButtonCaps},
            {u"Number of Feature Value Caps: ", caps_.numberFeatureValueCaps},
            {u"Number of Feature Data Indices: ", caps_.numberFeatureDataIndices},
        };
        for (const auto& line : lines)
            DataPortLog(u"VKR-USB-HID: %s%d", line.name, static_cast<int>(line.value));
    }
    return true;
}

void PDataPortVKRUsbHid::CloseDevice() {
    // The device is released before the backend that opened it, then the cached capabilities and
    // path are reset.
    device_.reset();
    backend_.reset();
    caps_ = orvane::usb::UsbHidCapabilities();
    devicePath_.Clear();
}
