// Report descriptors and sysfs uevent texts: outside input, read without trust.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicelink/ports/usb_bulk_backend.h"
#include "devicelink/ports/usb_hid_backend.h"
#include "tests/devicelink/usb_fakes.h"

using namespace orvane;
using orvane::usbtest::Bytes;

namespace {

usb::UsbHidCapabilities Parse(const Bytes& d, bool* ok, std::string* error = nullptr) {
    usb::UsbHidCapabilities caps;
    std::string why;
    *ok = usb::ParseHidReportDescriptor(d.data(), d.size(), &caps, &why);
    if (error) *error = why;
    return caps;
}

} // namespace

TEST(HidReportDescriptor, TheDevicesDescriptorGives65ByteReports) {
    bool ok = false;
    const usb::UsbHidCapabilities caps = Parse(usbtest::DeviceReportDescriptor(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(caps.usagePage, 0xFF00);
    EXPECT_EQ(caps.usage, 1);
    EXPECT_EQ(caps.inputReportByteLength, 65);
    EXPECT_EQ(caps.outputReportByteLength, 65);
    EXPECT_EQ(caps.featureReportByteLength, 0);
    EXPECT_EQ(caps.numberLinkCollectionNodes, 1);
    EXPECT_EQ(caps.numberInputValueCaps, 1);
    EXPECT_EQ(caps.numberInputButtonCaps, 0);
    EXPECT_EQ(caps.numberInputDataIndices, 64);
    EXPECT_EQ(caps.numberOutputDataIndices, 64);
}

// A mouse-like descriptor with report ids: lengths are per longest report, plus the id byte; the
// global state survives push and pop; long items are skipped.
TEST(HidReportDescriptor, ReportIdsButtonsAndPushPop) {
    const Bytes d = {
        0x05, 0x01,                   // Usage Page (generic desktop)
        0x09, 0x02,                   // Usage (mouse)
        0xA1, 0x01,                   // Collection (application)
        0x85, 0x01,                   //   Report ID 1
        0x05, 0x09,                   //   Usage Page (buttons)
        0x19, 0x01,                   //   Usage Minimum 1
        0x29, 0x03,                   //   Usage Maximum 3
        0x75, 0x01,                   //   Report Size 1
        0x95, 0x03,                   //   Report Count 3
        0x81, 0x02,                   //   Input (data, variable): 3 buttons
        0x75, 0x05,                   //   Report Size 5
        0x95, 0x01,                   //   Report Count 1
        0x81, 0x01,                   //   Input (constant): padding
        0xA4,                         //   Push
        0x75, 0x10,                   //   Report Size 16
        0x95, 0x02,                   //   Report Count 2
        0x09, 0x30,                   //   Usage X
        0x09, 0x31,                   //   Usage Y
        0x81, 0x06,                   //   Input (data, variable, relative)
        0xB4,                         //   Pop: size 5, count 1 again
        0xFE, 0x02, 0x10, 0xAA, 0xBB, // a long item
        0x85, 0x02,                   //   Report ID 2
        0x95, 0x08,                   //   Report Count 8
        0x75, 0x08,                   //   Report Size 8
        0x81, 0x00,                   //   Input (data, array): 8 bytes
        0x95, 0x01,                   //   Report Count 1
        0xB1, 0x02,                   //   Feature (data, variable): 1 byte
        0xC0,                         // End Collection
    };
    bool ok = false;
    std::string why;
    const usb::UsbHidCapabilities caps = Parse(d, &ok, &why);
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(caps.usagePage, 0x0001);
    EXPECT_EQ(caps.usage, 0x0002);
    // Report 1: 3 + 5 + 32 bits = 5 bytes; report 2: 8 bytes. Longest 8, plus the id.
    EXPECT_EQ(caps.inputReportByteLength, 9);
    EXPECT_EQ(caps.outputReportByteLength, 0);
    EXPECT_EQ(caps.featureReportByteLength, 2);
    EXPECT_EQ(caps.numberInputButtonCaps, 2); // the 1-bit buttons and the array
    EXPECT_EQ(caps.numberInputValueCaps, 1);
    EXPECT_EQ(caps.numberInputDataIndices, 3 + 2 + 1);
    EXPECT_EQ(caps.numberFeatureValueCaps, 1);
}

TEST(HidReportDescriptor, MalformedDescriptorsAreRejected) {
    struct Case {
        const char* what;
        Bytes d;
    } cases[] = {
        {"empty", {}},
        {"cut-short item", {0x06, 0x00}},
        {"cut-short 4-byte item", {0x07, 0x00, 0xFF, 0x00}},
        {"cut-short long item", {0xFE, 0x05, 0x10, 0x01}},
        {"end without collection", {0xC0}},
        {"collection not ended", {0xA1, 0x01, 0x75, 0x08}},
        {"report id 0", {0xA1, 0x01, 0x85, 0x00, 0xC0}},
        {"report id above 255", {0xA1, 0x01, 0x86, 0x00, 0x01, 0xC0}},
        {"pop without push", {0xB4}},
        // Report size and count of 2^32 - 1 each: the product does not fit.
        {"huge report", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}},
        // 1024 items of 8 x 255 bytes: over 65535 bytes in one report.
        {"report grows past 65535 bytes",
         [] {
             Bytes b = {0x75, 0x08, 0x96, 0xFF, 0x00};
             for (int i = 0; i < 40; ++i) {
                 b.push_back(0x81);
                 b.push_back(0x02);
             }
             for (int i = 0; i < 10; ++i) {
                 b.insert(b.end(), {0x96, 0xFF, 0x00});
                 for (int k = 0; k < 30; ++k)
                     b.insert(b.end(), {0x81, 0x02});
             }
             return b;
         }()},
    };
    for (const Case& c : cases) {
        bool ok = true;
        std::string why;
        const usb::UsbHidCapabilities caps = Parse(c.d, &ok, &why);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(caps.outputReportByteLength, 0) << c.what;
    }
    // Nested pushes are bounded.
    Bytes deep(100, 0xA4);
    bool ok = true;
    Parse(deep, &ok);
    EXPECT_FALSE(ok);
}

TEST(HidUevent, HidIdIsReadStrictly) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t bus, vendor, product;
    } cases[] = {
        {"DRIVER=hid-generic\nHID_ID=0003:0000F0AB:00000001\nHID_NAME=x\n", true, 3, 0xF0AB, 0x0001},
        {"HID_ID=0005:0000f0ab:0000F001", true, 5, 0xF0AB, 0xF001},
        {"HID_NAME=HID_ID=0003:0000F0AB:00000001\n", false, 0, 0, 0}, // not at a line start
        {"HID_ID=0003:0001F0AB:00000001\n", false, 0, 0, 0},          // vendor above 16 bits
        {"HID_ID=0003:0000F0AB\n", false, 0, 0, 0},
        {"HID_ID=0003:0000F0AB:\n", false, 0, 0, 0},
        {"HID_ID=0003:0000F0AB:0000000G\n", false, 0, 0, 0},
        {"HID_ID=0003:000000000F0AB:00000001\n", false, 0, 0, 0}, // too many digits
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint16_t bus = 0, vendor = 0, product = 0;
        EXPECT_EQ(usb::ParseHidUevent(c.text, &bus, &vendor, &product), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(bus, c.bus);
        EXPECT_EQ(vendor, c.vendor);
        EXPECT_EQ(product, c.product);
    }
}

TEST(UsbBulkOrder, BusThenPortPath) {
    auto make = [](uint8_t bus, std::vector<uint8_t> ports) {
        usb::UsbBulkDeviceInfo info;
        info.busNumber = bus;
        info.portPath = std::move(ports);
        return info;
    };
    EXPECT_TRUE(usb::UsbBulkDeviceOrderLess(make(1, {9}), make(2, {1})));
    EXPECT_TRUE(usb::UsbBulkDeviceOrderLess(make(1, {1}), make(1, {1, 1})));
    EXPECT_TRUE(usb::UsbBulkDeviceOrderLess(make(1, {1, 9}), make(1, {2})));
    EXPECT_FALSE(usb::UsbBulkDeviceOrderLess(make(1, {2}), make(1, {2})));
    EXPECT_EQ(usb::UsbBusPortPathText(3, {1, 4, 2}), "usb:3-1.4.2");
}
