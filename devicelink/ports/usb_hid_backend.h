// HID reports of a USB HID device, as the USB HID data port needs them: find the nodes of a vendor
// and product, open one, read and write one report at a time with a time limit.
//
// The port calls only this interface. usb_hid_hidraw.cpp provides it over Linux hidraw: devices
// are matched from sysfs before anything is opened (no other HID device is ever opened), the
// capabilities come from the report descriptor in sysfs. The sysfs root, the device folder and the
// call that opens a node can be replaced, so tests put a socket pair where the hidraw node would be.
//
// hidraw hands over input reports without the report-id byte when the device uses no report ids,
// and takes output reports with it (0). ReadReport returns what the node gave; the port puts the
// bytes into the report layout.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/ports/usb_bulk_backend.h"

namespace orvane::usb {

// What the report descriptor says, in the terms the port logs (the fields of the system's HID
// capability record). Report byte lengths count the report-id byte, also when the device uses no
// ids, so a device with 64-byte reports has lengths of 65; a kind of report the device lacks has 0.
// Cap and data-index counts are one per data main item (a 1-bit field or an array is a button
// cap, anything else a value cap; a variable item has report-count indices, an array one per usage).
struct UsbHidCapabilities {
    uint16_t usage = 0;
    uint16_t usagePage = 0;
    uint16_t inputReportByteLength = 0;
    uint16_t outputReportByteLength = 0;
    uint16_t featureReportByteLength = 0;
    uint16_t numberLinkCollectionNodes = 0;
    uint16_t numberInputButtonCaps = 0;
    uint16_t numberInputValueCaps = 0;
    uint16_t numberInputDataIndices = 0;
    uint16_t numberOutputButtonCaps = 0;
    uint16_t numberOutputValueCaps = 0;
    uint16_t numberOutputDataIndices = 0;
    uint16_t numberFeatureButtonCaps = 0;
    uint16_t numberFeatureValueCaps = 0;
    uint16_t numberFeatureDataIndices = 0;
};

// Parses a report descriptor (outside input: bounded, never reads past size). False with a reason
// for a malformed one (cut-short item, unbalanced collection or push/pop, report id 0, a report
// longer than 65535 bytes); *caps is then all zero.
bool ParseHidReportDescriptor(const uint8_t* data, size_t size, UsbHidCapabilities* caps, std::string* error);

// Reads "HID_ID=bbbb:vvvvvvvv:pppppppp" (bus, vendor, product in hex) from a sysfs uevent text.
bool ParseHidUevent(const std::string& text, uint16_t* bus, uint16_t* vendorId, uint16_t* productId);

struct UsbHidNodeInfo {
    std::string name;       // "hidraw3"
    uint32_t number = 0;    // 3
    std::string devicePath; // "/dev/hidraw3"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

class UsbHidDevice {
public:
    virtual ~UsbHidDevice() = default;

    // From the report descriptor; all zero when it could not be read (CapabilitiesError says why).
    virtual const UsbHidCapabilities& Capabilities() const = 0;
    virtual const std::string& CapabilitiesError() const = 0;

    // One input report (up to size bytes). Ok with *length, Timeout when none came in time, else a
    // failure: NoDevice once the node is gone (it hung up, or reads fail with EIO or end of file).
    // timeoutMs 0 takes one that is already there.
    virtual UsbStatus ReadReport(uint8_t* buffer, uint32_t size, uint32_t* length, uint32_t timeoutMs,
                                 UsbError* error) = 0;
    // One output report, report id first. Timeout when the transfer timed out (hidraw: after the
    // kernel's USB time-out of 5 s; a write may take that long) or the node would not take it
    // within timeoutMs.
    virtual UsbStatus WriteReport(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written,
                                  UsbError* error) = 0;
    // Ends a read or write in progress on another thread (none is: the port reads and writes on
    // its caller's thread); kept so a backend with its own I/O thread can be cancelled.
    virtual void Cancel() = 0;
    // Drops input reports the node holds and nobody has read; returns how many.
    virtual uint32_t DiscardInput() = 0;
};

class UsbHidBackend {
public:
    virtual ~UsbHidBackend() = default;

    // The nodes of the vendor and product, in instance order. False only when the nodes cannot be
    // listed at all (error says why); none present is not a failure.
    virtual bool Enumerate(uint16_t vendorId, uint16_t productId, std::vector<UsbHidNodeInfo>* out,
                           UsbError* error) = 0;
    virtual std::unique_ptr<UsbHidDevice> Open(const UsbHidNodeInfo& node, UsbError* error) = 0;
};

struct HidrawOptions {
    std::string sysfsRoot = "/sys/class/hidraw";
    std::string deviceRoot = "/dev";
    // Opens a node: the file descriptor, or -1 with errno set. Empty: open(2).
    std::function<int(const std::string& path, int flags)> opener;
    // Stand-ins for poll(2) and write(2) on an open node, so tests can play kernels that behave
    // differently. Empty: the system calls.
    std::function<int(pollfd* fds, nfds_t count, int timeoutMs)> poller;
    std::function<ssize_t(int fd, const void* data, size_t length)> writer;
};

// hidraw, in the order of the node numbers; only nodes on the USB bus (bus 0003) match.
std::unique_ptr<UsbHidBackend> CreateHidrawBackend(HidrawOptions options = HidrawOptions());

// Where the USB HID ports made by CreateDataPort get their backend. Empty (the default) means
// hidraw with the default options. Test seam: set before such ports are made, clear afterwards.
typedef std::function<std::unique_ptr<UsbHidBackend>()> UsbHidBackendFactory;
void SetUsbHidBackendFactory(UsbHidBackendFactory factory);
UsbHidBackendFactory GetUsbHidBackendFactory();

} // namespace orvane::usb
