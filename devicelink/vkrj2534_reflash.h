// Firmware reflash: the firmware file's header, the boot loader modes and the reflash worker that
// finds the device, switches it into its boot loader, sends the image and brings it back out.
//
// The file carries no checksum and the reflash flashes whichever device answers the search first:
// that is the device's protocol. Reflash over a direct link or a trusted network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_class.h"
#include "runtime/pfile.h"
#include "runtime/pstring.h"

// The first byte of a GET_BOOTLOADER_MODE reply. The device is in a boot loader for 0x01 (the
// main one) and 0x81; anything else means it runs its application.
enum BootLoaderMode : uint8_t {
    BootLoaderModeApplication = 0x00,
    BootLoaderModeMain = 0x01,
    BootLoaderModeSecondary = 0x81,
};
// The byte of ENTER_BOOTLOADER_MODE.
enum : uint8_t {
    EnterAnyBootLoader = 0x00,
    EnterMainBootLoader = 0x01,
};
inline bool IsBootLoaderMode(uint8_t mode) {
    return mode == BootLoaderModeMain || mode == BootLoaderModeSecondary;
}

// The first 128 bytes of a firmware file (*.ehx), as read: the texts made NUL-terminated, the
// type taken little-endian from its unaligned offset. The image follows the header unchanged.
struct FirmwareFileHeader {
    enum : uint32_t {
        Size = 128,
        MagicOffset = 0,
        MagicSize = 4,
        FormatVersionOffset = 4,
        ModelNumberOffset = 5,
        FirmwareTypeOffset = 37,
        VersionTextOffset = 41,
        TextSize = 32,
        SupportedFormatVersion = 1,
    };
    // The high 16 bits of FirmwareType.
    enum : uint16_t {
        TypeClassFirmware = 0x0001,
        TypeClassNeedsMainBootLoader = 0x0002,
    };

    uint8_t Magic[MagicSize];
    uint8_t FormatVersion;
    char ModelNumber[TextSize + 1];
    uint32_t FirmwareType;
    char VersionText[TextSize + 1];

    uint16_t TypeClass() const { return static_cast<uint16_t>(FirmwareType >> 16); }
    bool RequiresMainBootLoader() const { return TypeClass() == TypeClassNeedsMainBootLoader; }
};

enum FirmwareHeaderCheck : uint32_t {
    FirmwareHeaderOk = 0,
    FirmwareHeaderTooShort,    // fewer than 128 bytes: nothing decoded
    FirmwareHeaderInvalid,     // magic not "EHXF" or format version not 1
    FirmwareHeaderTypeInvalid, // type class neither 0x0001 nor 0x0002
};

// Decodes and checks a header. With at least 128 bytes every field is filled, whatever the
// check says, so the caller can log what the file claims. Pure: fuzzed.
FirmwareHeaderCheck ParseFirmwareFileHeader(const uint8_t* bytes, size_t size, FirmwareFileHeader* header);

// Limits and pacing of the reflash.
enum : uint32_t {
    FirmwareChunkSize = 512,           // image bytes per DOWNLOAD_FIRMWARE_FLASH_HEX
    BootLoaderCommandTimeoutMs = 500,  // every boot loader command but the download
    FirmwareDownloadTimeoutMs = 10000, // one chunk
    ReflashRebootWaitMs = 2000,        // after ENTER_BOOTLOADER_MODE, before the first reopen
    ReflashReopenRetryMs = 1000,       // between reopen attempts
    ReflashReopenWindowMs = 10000,     // reopen attempts start within this long
    BannerWidth = 106,                 // dashes above and below every worker log line
};
// Files of this size or more are refused.
const uint64_t FirmwareFileSizeLimit = uint64_t(1) << 32;

// Logs the formatted line between two lines of 106 dashes.
void LogBannerMessage(VKRJ2534Class& device, const PWChar* format, ...);

// Reads the header from the file's current position (its start), checks it, logs what it claims
// and reads the file's size, all before the device is touched. On failure the worker's log line
// is written, *result holds its text and false comes back. On success *imageLength is the number
// of bytes after the header.
bool ReadFirmwareFileHeaderAndSize(VKRJ2534Class& device, PFile* file, FirmwareFileHeader* header,
                                   uint64_t* imageLength, PWideString* result);

// The reflash on the given device object: every step, its log lines and its result text. The
// caller holds the library lock. The session is reset before the device is searched and again
// before each reopen; the caller resets it once more afterwards.
bool VKRJ2534_PerformFirmwareReflashWorker(VKRJ2534Class& device, PFile* file, PWideString* result,
                                           ReflashProgressCallback callback, uintptr_t userData);

// The entry point's body on a given device object, without the library lock: clears the last
// error, logs the ENTER and EXIT lines, copies the result (when asked) and resets the session.
bool PerformFirmwareReflashOn(VKRJ2534Class& device, PFile* file, PWideString* strResultDescription,
                              ReflashProgressCallback callback, uintptr_t userData);

// The entry point VKRJ2534_CheckFirmwareFile on a given device object, without the library lock.
bool CheckFirmwareFileOn(VKRJ2534Class& device, PFile* file, PWideString* strResultDescription);
