// Bulk pipes of a USB interface, as the WinUSB data port needs them: find the devices of a vendor,
// open one with its interface claimed, keep reads outstanding, write with a time limit.
//
// The port calls only this interface. usb_bulk_libusb.cpp provides it over libusb-1.0; tests give
// a fake. What an implementation must provide:
//
//   UsbBulkBackend::Enumerate  every device of the vendor that is present, with the first bulk IN
//                              and the first bulk OUT endpoint of alternate setting 0 of the given
//                              interface (0 when missing). Opens nothing.
//   UsbBulkBackend::Open       opens one enumerated device and claims the interface (a kernel
//                              driver bound to it is detached).
//   UsbBulkDevice reads        SubmitRead starts a read into a caller's buffer; its completion is
//                              reported once by WaitReads, in the order the reads completed,
//                              carrying the slot and token it was started with. CancelReads ends
//                              every outstanding read; each still completes (status Cancelled, or
//                              with whatever it had received). Wake makes a WaitReads return now
//                              or, when none is waiting, the next one.
//   UsbBulkDevice::Write       one transfer, done or failed within the time limit (a transfer that
//                              is not done in time is cancelled before Write returns).
//
// Reads and Wake may run on another thread than Write and ClearHalt; the implementation makes that
// safe. The device is destroyed only after every read it started has completed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::usb {

// Outcome of a USB call or transfer.
enum class UsbStatus {
    Ok,
    Timeout,
    Cancelled,
    Stall,    // the endpoint is halted
    NoDevice, // unplugged
    Overflow, // the device sent more than asked for
    Error,
};

const char* UsbStatusName(UsbStatus status);

// Why a call failed: a number for the "GetLastError() = %u" style lines and a text naming the call.
struct UsbError {
    uint32_t code = 0;
    std::string text;
};

struct UsbBulkDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t busNumber = 0;
    std::vector<uint8_t> portPath; // port numbers from the root hub down
    uint8_t inEndpoint = 0;        // endpoint address (bit 7 set); 0 when the interface has none
    uint8_t outEndpoint = 0;       // 0 when the interface has none
    uint16_t inMaxPacket = 0;
    uint16_t outMaxPacket = 0;
    std::string path; // "usb:<bus>-<port>.<port>..." for the log
    size_t key = 0;   // the backend's handle on the device, for Open
};

// Stable instance order: bus number, then port path.
bool UsbBulkDeviceOrderLess(const UsbBulkDeviceInfo& a, const UsbBulkDeviceInfo& b);
std::string UsbBusPortPathText(uint8_t bus, const std::vector<uint8_t>& ports);

struct UsbReadCompletion {
    uint32_t slot = 0;
    uint64_t token = 0;
    UsbStatus status = UsbStatus::Ok;
    uint32_t length = 0; // bytes placed in the buffer (also for a cancelled or failed read)
    uint32_t code = 0;   // the platform's status number when not Ok
};

class UsbBulkDevice {
public:
    virtual ~UsbBulkDevice() = default;

    virtual UsbStatus SubmitRead(uint32_t slot, uint64_t token, uint8_t* buffer, uint32_t size,
                                 UsbError* error) = 0;
    // Appends finished reads to *out. True when it appended any; false after the time-out or a
    // Wake. timeoutMs 0xFFFFFFFF waits without limit.
    virtual bool WaitReads(std::vector<UsbReadCompletion>* out, uint32_t timeoutMs) = 0;
    virtual void CancelReads() = 0;
    virtual void Wake() = 0;

    virtual UsbStatus Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written,
                            UsbError* error) = 0;
    virtual UsbStatus ClearHalt(uint8_t endpoint, UsbError* error) = 0;
};

class UsbBulkBackend {
public:
    virtual ~UsbBulkBackend() = default;

    // False only when the bus cannot be looked at (error says why); no device is not a failure.
    virtual bool Enumerate(uint16_t vendorId, uint8_t interfaceNumber, std::vector<UsbBulkDeviceInfo>* out,
                           UsbError* error) = 0;
    virtual std::unique_ptr<UsbBulkDevice> Open(const UsbBulkDeviceInfo& device, uint8_t interfaceNumber,
                                                UsbError* error) = 0;
};

// The libusb-1.0 backend; null with *error set when libusb cannot be started.
std::unique_ptr<UsbBulkBackend> CreateLibUsbBulkBackend(UsbError* error);

// Where the WinUSB ports made by CreateDataPort get their backend. An empty factory (the default)
// means libusb. Test seam: set it before such ports are made, clear it afterwards.
typedef std::function<std::unique_ptr<UsbBulkBackend>(UsbError* error)> UsbBulkBackendFactory;
void SetUsbBulkBackendFactory(UsbBulkBackendFactory factory);
UsbBulkBackendFactory GetUsbBulkBackendFactory();

} // namespace orvane::usb
