// Fixed values of the Orvane display controller and its command packet protocol.
// Shared by the device link and the simulated device, so both sides agree on them.
// Plain constants only: no runtime dependency, usable from any C++17 translation unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::device {

// --- USB identity -------------------------------------------------------------------------------

// Our USB vendor id. 0xF0AB lies far above the range handed out to makers so far, and matches the
// prefix of our vendor I/O control ids.
constexpr std::uint16_t kUsbVendorId = 0xF0AB;
constexpr const char* kUsbVendorIdText = "F0AB"; // four upper-case hex digits, as in identifiers

// Product ids. 0001 and 0002 are the application firmware, F000 and F001 the boot loaders;
// 0001/F000 are HID only, 0002/F001 are composite (HID plus the WinUSB interface 1).
constexpr std::uint16_t kUsbProductIdHid = 0x0001;
constexpr std::uint16_t kUsbProductIdComposite = 0x0002;
constexpr std::uint16_t kUsbProductIdBootLoaderHid = 0xF000;
constexpr std::uint16_t kUsbProductIdBootLoaderComposite = 0xF001;
constexpr std::uint8_t kWinUsbInterfaceNumber = 1;
constexpr std::size_t kUsbHidReportSize = 65; // report id, payload length, 63 payload bytes
constexpr std::size_t kUsbHidReportPayload = 63;

// WinUSB device interface GUID {4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a37}.
constexpr const char* kWinUsbInterfaceGuidText = "{4f8a1c62-7d3e-4b95-a0c1-5e6f2d8b9a37}";
struct GuidFields {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
constexpr GuidFields kWinUsbInterfaceGuid = {
    0x4f8a1c62, 0x7d3e, 0x4b95, {0xa0, 0xc1, 0x5e, 0x6f, 0x2d, 0x8b, 0x9a, 0x37}};

// --- Device identity ----------------------------------------------------------------------------

// Target and device types.
constexpr std::uint32_t kTargetAnyDevice = 0x000;
constexpr std::uint32_t kTargetAnyMakerDevice = 0x100;
constexpr std::uint32_t kDeviceTypeDisplayController = 0x101;

// READ_DEVICE_INFO tags. The product information tag spells "PROD".
constexpr std::uint32_t kDeviceInfoTagFirmwareVersion = 1;
constexpr std::uint32_t kProductInfoTag = 0x50524F44;
constexpr std::size_t kProductInfoResponseSize = 200;

// The fixed PING pattern; the device echoes it unchanged. It mixes all-zero, all-one, alternating
// and high-bit bytes so a mangled transport shows.
constexpr std::size_t kPingPatternSize = 12;
constexpr std::uint8_t kPingPattern[kPingPatternSize] = {0x4F, 0x52, 0x56, 0x00, 0xFF, 0x55,
                                                         0xAA, 0x5A, 0xA5, 0x01, 0x80, 0x7F};

// --- Command packets ----------------------------------------------------------------------------

constexpr std::uint8_t kStartOfFrame0 = 0xA5;
constexpr std::uint8_t kStartOfFrame1 = 0x5A;
constexpr std::uint16_t kStartOfFrame = 0xA55A;
constexpr std::size_t kPacketHeaderSize = 12; // up to and including Command
constexpr std::size_t kPacketOverhead = 14;   // header plus checksum
constexpr std::size_t kMaxPacketSize = 8192;
constexpr std::size_t kMaxPacketDataSize = kMaxPacketSize - kPacketOverhead; // 8178
constexpr std::uint16_t kResponseSequenceBit = 0x8000;
constexpr std::uint16_t kSequenceNumberMask = 0x7FFF;

constexpr std::uint8_t kAddressHost = 0x01;
constexpr std::uint8_t kAddressDevice = 0x02;
constexpr std::uint8_t kAddressBroadcast = 0xFF;

// PacketType of a request.
constexpr std::uint32_t kPacketTypeSequenced = 0;
constexpr std::uint32_t kPacketTypeOutOfBand = 1;

// Receive side: bytes of an unfinished packet are dropped after this long without new input.
constexpr std::uint32_t kStaleReceiveMs = 2000;

// Response time-outs and retries of the host.
constexpr std::uint32_t kResponseTimeoutMs = 500;
constexpr std::uint32_t kFirmwareChunkTimeoutMs = 10000;
constexpr std::uint32_t kReformatTimeoutMs = 15500;
constexpr std::uint32_t kRequestAttempts = 3;

// UDP discovery.
constexpr std::uint16_t kDiscoveryUdpPort = 1302;
constexpr std::size_t kDiscoveryBroadcastSize = 18;
constexpr std::size_t kDiscoveryAnswerMinSize = 24;
constexpr std::size_t kUdpMaxDatagram = 1400;

namespace CommandCode {
constexpr std::uint16_t DISCOVER = 0x0001;
constexpr std::uint16_t SYNCHRONIZE = 0x0002;
constexpr std::uint16_t PING = 0x0003;
constexpr std::uint16_t READ_DEVICE_INFO = 0x0010;
constexpr std::uint16_t WRITE_DEVICE_INFO = 0x0011;
constexpr std::uint16_t ENTER_BOOTLOADER_MODE = 0x0020;
constexpr std::uint16_t EXIT_BOOTLOADER_MODE = 0x0021;
constexpr std::uint16_t GET_BOOTLOADER_MODE = 0x0022;
constexpr std::uint16_t BEGIN_FIRMWARE_REFLASH = 0x0023;
constexpr std::uint16_t DOWNLOAD_FIRMWARE_FLASH_HEX = 0x0024;
constexpr std::uint16_t END_FIRMWARE_REFLASH = 0x0025;
constexpr std::uint16_t DEVICE_REBOOT = 0x0026;
constexpr std::uint16_t PASS_THRU_OPEN = 0x0050;
constexpr std::uint16_t PASS_THRU_CLOSE = 0x0051;
constexpr std::uint16_t PASS_THRU_CONNECT = 0x0052;
constexpr std::uint16_t PASS_THRU_DISCONNECT = 0x0053;
constexpr std::uint16_t PASS_THRU_READ_MSGS = 0x0054;
constexpr std::uint16_t PASS_THRU_WRITE_MSGS = 0x0055;
constexpr std::uint16_t PASS_THRU_START_PERIODIC_MSG = 0x0056;
constexpr std::uint16_t PASS_THRU_STOP_PERIODIC_MSG = 0x0057;
constexpr std::uint16_t PASS_THRU_START_MSG_FILTER = 0x0058;
constexpr std::uint16_t PASS_THRU_STOP_MSG_FILTER = 0x0059;
constexpr std::uint16_t PASS_THRU_SET_PROGRAMMING_VOLTAGE = 0x005A;
constexpr std::uint16_t PASS_THRU_READ_VERSION = 0x005B;
constexpr std::uint16_t PASS_THRU_GET_LAST_ERROR = 0x005C;
constexpr std::uint16_t PASS_THRU_IOCTL = 0x005D;
} // namespace CommandCode

// A response whose Command has bit 15 set.
constexpr std::uint16_t kErrorResponseBit = 0x8000;
namespace ErrorResponseCode {
constexpr std::uint16_t ERROR_BAD_CRC = 0x8001;
constexpr std::uint16_t ERROR_RECEIVE_TIMEOUT = 0x8002;
constexpr std::uint16_t ERROR_RECEIVE_BUFFER_OVERFLOW = 0x8003;
constexpr std::uint16_t ERROR_SEND_BUFFER_OVERFLOW = 0x8004;
constexpr std::uint16_t ERROR_INVALID_COMMAND = 0x8005;
constexpr std::uint16_t ERROR_INVALID_COMMAND_DATA = 0x8006;
constexpr std::uint16_t ERROR_COMMAND_DATA_TOO_LARGE = 0x8007;
constexpr std::uint16_t ERROR_UNSUPPORTED_FLATTEN_TYPE = 0x8008;
constexpr std::uint16_t ERROR_PASSTHRU_MSG_TOO_LARGE = 0x8009;
constexpr std::uint16_t ERROR_INVALID_DATA_IO = 0x800A;
constexpr std::uint16_t ERROR_DEVICE_INFO_INVALID = 0x800B;
constexpr std::uint16_t ERROR_FIRMWARE_UPGRADE_MISMATCH = 0x800C;
constexpr std::uint16_t ERROR_FIRMWARE_UPGRADE_INVALID_ADDRESS = 0x800D;
constexpr std::uint16_t ERROR_FIRMWARE_UPGRADE_INVALID_DATA = 0x800E;
constexpr std::uint16_t ERROR_FIRMWARE_UPGRADE_BAD_CRC = 0x800F;
constexpr std::uint16_t ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT = 0x8010;
constexpr std::uint16_t ERROR_INVALID_SEQUENCE_NUMBER = 0x8011;
constexpr std::uint16_t ERROR_INTERNAL_FAULT = 0x8FEE;
constexpr std::uint16_t ERROR_HARDWARE_FAULT = 0x8FEF;
} // namespace ErrorResponseCode

// What the host does with an error response.
enum class ErrorClass { Transmission, Command, Sequence, Unknown };

constexpr ErrorClass ClassifyErrorResponse(std::uint16_t code) {
    using namespace ErrorResponseCode;
    switch (code) {
        case ERROR_BAD_CRC:
        case ERROR_RECEIVE_TIMEOUT:
        case ERROR_RECEIVE_BUFFER_OVERFLOW:
        case ERROR_INVALID_DATA_IO:
            return ErrorClass::Transmission;
        case ERROR_SEND_BUFFER_OVERFLOW:
        case ERROR_INVALID_COMMAND:
        case ERROR_INVALID_COMMAND_DATA:
        case ERROR_COMMAND_DATA_TOO_LARGE:
        case ERROR_UNSUPPORTED_FLATTEN_TYPE:
        case ERROR_PASSTHRU_MSG_TOO_LARGE:
        case ERROR_DEVICE_INFO_INVALID:
        case ERROR_FIRMWARE_UPGRADE_MISMATCH:
        case ERROR_FIRMWARE_UPGRADE_INVALID_ADDRESS:
        case ERROR_FIRMWARE_UPGRADE_INVALID_DATA:
        case ERROR_FIRMWARE_UPGRADE_BAD_CRC:
        case ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT:
        case ERROR_INTERNAL_FAULT:
        case ERROR_HARDWARE_FAULT:
            return ErrorClass::Command;
        case ERROR_INVALID_SEQUENCE_NUMBER:
            return ErrorClass::Sequence;
        default:
            return ErrorClass::Unknown;
    }
}

// --- Pass-thru I/O controls ---------------------------------------------------------------------
// Spelled in k-style so they never collide with the VKR_IOCTL_* / J2534 names of the public header.
namespace IoctlId {
constexpr std::uint32_t kGetConfig = 0x01;
constexpr std::uint32_t kSetConfig = 0x02;
constexpr std::uint32_t kReadVBatt = 0x03;
constexpr std::uint32_t kFiveBaudInit = 0x04;
constexpr std::uint32_t kFastInit = 0x05;
constexpr std::uint32_t kClearTxBuffer = 0x07;
constexpr std::uint32_t kClearRxBuffer = 0x08;
constexpr std::uint32_t kClearPeriodicMsgs = 0x09;
constexpr std::uint32_t kClearMsgFilters = 0x0A;
constexpr std::uint32_t kClearFunctMsgLookupTable = 0x0B;
constexpr std::uint32_t kAddToFunctMsgLookupTable = 0x0C;
constexpr std::uint32_t kDeleteFromFunctMsgLookupTable = 0x0D;
constexpr std::uint32_t kReadProgVoltage = 0x0E;
constexpr std::uint32_t kVkrGetDeviceInfo = 0xF0AB0001;          // VKR_IOCTL_GET_DEVICE_INFO
constexpr std::uint32_t kVkrGetUserDataStorageInfo = 0xF0AB0002; // VKR_IOCTL_GET_USER_DATA_STORAGE_INFO
constexpr std::uint32_t kVkrGetUserDataItemSize = 0xF0AB0003;    // VKR_IOCTL_GET_USER_DATA_ITEM_SIZE
constexpr std::uint32_t kVkrReadUserDataItem = 0xF0AB0004;       // VKR_IOCTL_READ_USER_DATA_ITEM
constexpr std::uint32_t kVkrWriteUserDataItem = 0xF0AB0005;      // VKR_IOCTL_WRITE_USER_DATA_ITEM
constexpr std::uint32_t kVkrEraseUserDataItem = 0xF0AB0006;      // VKR_IOCTL_ERASE_USER_DATA_ITEM
constexpr std::uint32_t kVkrGetJ1850Stats = 0xF0AB0007;          // VKR_IOCTL_GET_J1850_STATS
constexpr std::uint32_t kVkrGetCanStats = 0xF0AB0008;            // VKR_IOCTL_GET_CAN_STATS
constexpr std::uint32_t kVkrGetOrvaneInfo = 0xF0AB0009;          // VKR_IOCTL_GET_ORVANE_INFO
constexpr std::uint32_t kVkrGetOrvaneDisplayInfo = 0xF0AB000A;   // VKR_IOCTL_GET_ORVANE_DISPLAY_INFO
constexpr std::uint32_t kVkrGetOrvanePidInfo = 0xF0AB000B;       // VKR_IOCTL_GET_ORVANE_PID_INFO
constexpr std::uint32_t kVkrGetOrvaneDefaultPageDefinition = 0xF0AB000C; // ..._DEFAULT_PAGE_DEFINITION
constexpr std::uint32_t kVkrReformatUserDataStorageArea = 0xF0AB000D; // ..._REFORMAT_USER_DATA_STORAGE_AREA
constexpr std::uint32_t kVkrFirst = 0xF0AB0001;
constexpr std::uint32_t kVkrLast = 0xF0AB000D;
} // namespace IoctlId

// --- Records carried by the vendor I/O controls -------------------------------------------------

constexpr std::size_t kMaxUserDataItemSize = 1024;
constexpr std::uint32_t kDisplayHud = 1;
constexpr std::uint32_t kDisplayDic = 2;
constexpr std::uint32_t kDisplayRadio = 4;
constexpr std::uint32_t kMaxDefaultPages = 8;

// Boot loader modes: the ENTER_BOOTLOADER_MODE byte and the first GET_BOOTLOADER_MODE byte.
constexpr std::uint8_t kEnterAnyBootLoader = 0x00;
constexpr std::uint8_t kEnterMainBootLoader = 0x01;
constexpr std::uint8_t kBootLoaderModeApplication = 0x00;
constexpr std::uint8_t kBootLoaderModeMain = 0x01;
constexpr std::uint8_t kBootLoaderModeSecondary = 0x81;
constexpr std::size_t kMaxFirmwareChunk = 512;

} // namespace orvane::device
