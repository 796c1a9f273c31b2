// HID report descriptors and sysfs uevent texts: both come from the device or the kernel, never
// from us. The parser must stay inside the bytes and give either capabilities or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devicelink/ports/usb_hid_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvane::usb::UsbHidCapabilities caps;
    std::string error;
    const bool ok = orvane::usb::ParseHidReportDescriptor(data, size, &caps, &error);
    if (!ok && error.empty()) __builtin_trap();
    if (!ok && caps.outputReportByteLength != 0) __builtin_trap();

    uint16_t bus = 0, vendor = 0, product = 0;
    orvane::usb::ParseHidUevent(std::string(reinterpret_cast<const char*>(data), size), &bus, &vendor,
                                &product);
    return 0;
}
