// The bulk-pipe USB transport ("winusb://", name "WinUSB"): interface 1 of the composite device,
// its first bulk IN and OUT endpoints, reached through a UsbBulkBackend (libusb by default).
//
// A reader thread keeps ReaderSlotCount reads of ReaderPacketsPerSlot IN packets outstanding and
// appends every completed read, once and in completion order, to the receive queue under the
// receive lock; ReadBytes waits on a condition for data with a deadline. A write is one transfer
// that must finish within WriteTimeoutMs. Closing cancels the reads, waits until they have all
// completed and joins the reader before the device is let go.
//
// A stalled pipe is cleared: on IN after the queued reads were cancelled and have all come back,
// on OUT after the write that met it (which fails). A device that is gone latches the port's
// failure (HasFailed): reads and writes then fail at once.
//
// The instance is the position among the matching devices (vendor and product id, both bulk
// endpoints) ordered by bus number and port path, so it stays the same from one open to the next
// while nothing is re-plugged. Only the selected device is opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport.h"
#include "devicelink/ports/usb_bulk_backend.h"
#include "runtime/pcontainers.h"
#include "runtime/pfile.h"
#include "runtime/psystem.h"

class PDataPortWinUsb : public PDataPort {
public:
    static constexpr uint32_t ReaderSlotCount = 4;
    static constexpr uint32_t ReaderPacketsPerSlot = 50;
    static constexpr uint32_t WriteTimeoutMs = 500;

    // An empty factory takes the one set with SetUsbBulkBackendFactory, else libusb.
    explicit PDataPortWinUsb(uint32_t flags, orvane::usb::UsbBulkBackendFactory backendFactory = {});
    ~PDataPortWinUsb() override;

    DataPortType GetPortType() override { return DataPortTypeWinUsb; }
    const PWChar* GetPortName() override { return u"WinUSB"; }
    PWideString GetPortIdentifier() override;
    bool ReadBytes(uint8_t* buffer, uint32_t maximum, uint32_t* count, uint32_t timeoutMs) override;
    bool WriteBytes(const uint8_t* data, uint32_t length) override;
    // Empties the receive queue.
    void FlushPort() override;

    // Closes first; stores the four values only when the open succeeds.
    virtual bool OpenPort(uint32_t vendorId, uint32_t productId, const PWideString& interfaceGuid,
                          uint32_t instance);
    virtual bool ClosePort();

    // A new open port, or null (the port is deleted when the open fails).
    static PDataPort* CreateFromIdentifier(uint16_t vendorId, uint16_t productId,
                                           const PWideString& interfaceGuid, uint32_t instance,
                                           uint32_t flags);

    bool IsOpen() const { return device_ != nullptr; }
    // Received and not yet read.
    uint32_t GetQueuedByteCount();
    const PWideString& GetDevicePath() const { return devicePath_; }
    const orvane::usb::UsbBulkDeviceInfo& GetDeviceInfo() const { return info_; }

protected:
    // Starts the reader thread running body. False with *error when the thread cannot be had.
    virtual bool StartReaderThread(std::thread* thread, std::function<void()> body, std::string* error);

private:
    bool OpenDevice(uint32_t vendorId, uint32_t productId, uint32_t instance, const PWideString& guidText);
    void CloseDevice();
    bool WritePipe(const uint8_t* data, uint32_t length, uint32_t timeoutMs);
    void ReaderMain();
    void AppendReceived(const uint8_t* data, uint32_t length);
    // Latches the port's failure, logs it once and ends a read that waits for data.
    void LatchDeviceGone();

    uint32_t vendorId_;
    uint32_t productId_;
    uint32_t instance_;
    PWideString interfaceGuidText_;
    PLockOwner receiveLock_;
    PCondition* dataAvailable_; // over receiveLock_: broadcast whenever bytes are appended
    PFileMemoryBuffer receiveQueue_;
    orvane::usb::UsbBulkBackendFactory backendFactory_;
    std::unique_ptr<orvane::usb::UsbBulkBackend> backend_;
    std::unique_ptr<orvane::usb::UsbBulkDevice> device_;
    orvane::usb::UsbBulkDeviceInfo info_;
    PWideString devicePath_;
    std::thread reader_;
    std::atomic<bool> stopReader_;
    std::atomic<bool> readsStuck_; // the reader could not get its reads back; the device must not be freed
};

// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits of either case). False for any other
// form.
bool ParseWinUsbInterfaceGuid(const PWChar* text, orvane::device::GuidFields* out);
bool operator==(const orvane::device::GuidFields& a, const orvane::device::GuidFields& b);

// Prepares the system for the WinUSB interface. Only Windows Vista and 7 needed a driver package
// installed; on this system access to the device comes from the udev rule that is installed with
// the program, so this does nothing, writes nothing and returns true.
bool PreinstallWinUsbSupport(const PStringArray& hardwareIds, const PWideString& keyPath,
                             const PWideString& valueName);
// Whether this system needs the driver pre-install: never.
bool IsWinUsbPreinstallOs();
