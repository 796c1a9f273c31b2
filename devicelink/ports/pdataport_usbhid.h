// The USB HID transport ("vkrusbhid://", name "VKR-USB"): command packets cut into 65-byte
// reports [report id 0, payload length 1..63, payload], reached through a UsbHidBackend (hidraw
// by default). No thread and no lock: reports are read and written on the caller's thread.
//
// The instance is the position among the matching nodes in node-number order; only the selected
// node is opened, and it is held without sharing while the port is open.
#pragma once

#include <cstdint>
#include <memory>

#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/usb_hid_backend.h"
#include "runtime/pfile.h"

class PDataPortVKRUsbHid : public PDataPort {
public:
    static constexpr uint32_t ReportSize = 65; // report id, payload length, 63 payload bytes
    static constexpr uint32_t ReportPayload = 63;
    // How long a report write waits for a node that cannot take it now. hidraw never says so: its
    // write is synchronous and fails only after the kernel's USB time-out of 5 s.
    static constexpr uint32_t WriteTimeoutMs = 50;
    static constexpr uint32_t ReadSlackMs = 50; // a report read waits this much past the time-out

    // An empty factory takes the one set with SetUsbHidBackendFactory, else hidraw.
    explicit PDataPortVKRUsbHid(uint32_t flags, orvane::usb::UsbHidBackendFactory backendFactory = {});
    ~PDataPortVKRUsbHid() override;

    DataPortType GetPortType() override { return DataPortTypeUsbHid; }
    const PWChar* GetPortName() override { return u"VKR-USB"; }
    PWideString GetPortIdentifier() override;
    // Reads reports until the queue holds bytes or the time-out is used up (at least one report
    // read, also with time-out 0). A failure other than a time-out ends the read at once and is
    // latched (HasFailed): the node is gone.
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override;
    // 63-byte reports; stops at the first that fails. 0 bytes send nothing and succeed.
    bool WriteBytes(const uint8_t* data, uint32_t length) override;
    // Empties the receive queue and drops the input reports the node holds.
    void FlushPort() override;

    // Closes first; stores the three values only when the open succeeds.
    virtual bool OpenPort(uint32_t vendorId, uint32_t productId, uint32_t instance);
    virtual bool ClosePort();

    // One report each.
    bool ReadInputReport(uint32_t timeoutMs);
    bool WriteOutputReport(const uint8_t* data, uint32_t length);

    // A new open port, or null (the port is deleted when the open fails).
    static PDataPort* CreateFromIdentifier(uint16_t vendorId, uint16_t productId, uint32_t instance,
                                           uint32_t flags);

    bool IsOpen() const { return device_ != nullptr; }
    const orvane::usb::UsbHidCapabilities& GetCapabilities() const { return caps_; }
    const PWideString& GetDevicePath() const { return devicePath_; }
    uint32_t GetQueuedByteCount();

private:
    enum class ReportResult { Added, Empty, TimedOut, Failed };

    bool OpenDevice(uint32_t vendorId, uint32_t productId, uint32_t instance);
    void CloseDevice();
    ReportResult ReadOneReport(uint32_t timeoutMs);

    uint32_t vendorId_;
    uint32_t productId_;
    uint32_t instance_;
    PFileMemoryBuffer receiveQueue_;
    orvane::usb::UsbHidBackendFactory backendFactory_;
    std::unique_ptr<orvane::usb::UsbHidBackend> backend_;
    std::unique_ptr<orvane::usb::UsbHidDevice> device_;
    orvane::usb::UsbHidCapabilities caps_;
    PWideString devicePath_;
};
