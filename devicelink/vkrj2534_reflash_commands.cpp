// The device object's boot loader commands: one sequenced request each.
#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_reflash.h"

namespace C = orvane::device::CommandCode;

namespace {

// The log texts of one command: its name leads each line.
struct BootLoaderCommandTexts {
    // Every text goes to LogMessage as its format string.
    const PWChar* sending;
    const PWChar* success;
    const PWChar* noResponse;
};

bool SendBootLoaderCommand(VKRJ2534Class& device, uint16_t command, const uint8_t* data, uint32_t length,
                           uint32_t timeoutMs, const BootLoaderCommandTexts& texts) {
    // Logged before sending, so the log shows an attempt even when the send hangs until its
    // timeout.
    device.LogMessage(texts.sending);
    // The returned response is used only as a yes or no: null means no response within timeoutMs,
    // and any reply data is ignored. Each command goes as a sequenced request.
    if (!device.SendByteProtocolCommand(command, data, length, PacketTypeSequenced, timeoutMs)) {
        device.LogMessage(texts.noResponse);
        return false;
    }
    device.LogMessage(texts.success);
    return true;
}

} // namespace

// The one data byte is the requested boot loader, 0x00 for any or 0x01 for the main one.
bool VKRJ2534Class::EnterBootLoaderMode(uint8_t bootLoaderMode) {
    LogMessage(u"EnterBootLoaderMode() BootLoaderMode = 0x%02x", bootLoaderMode);
    return SendBootLoaderCommand(*this, C::ENTER_BOOTLOADER_MODE, &bootLoaderMode, 1,
                                 BootLoaderCommandTimeoutMs,
                                 {u"EnterBootLoaderMode() Sending ENTER_BOOTLOADER_MODE command...",
                                  u"EnterBootLoaderMode() Successfully sent enter boot loader command!",
                                  u"EnterBootLoaderMode() No response!"});
}

// No data; it uses the short boot loader timeout, like every command in this file except the
// download.
bool VKRJ2534Class::ExitBootLoaderMode() {
    LogMessage(u"ExitBootLoaderMode()");
    return SendBootLoaderCommand(*this, C::EXIT_BOOTLOADER_MODE, nullptr, 0, BootLoaderCommandTimeoutMs,
                                 {u"ExitBootLoaderMode() Sending EXIT_BOOTLOADER_MODE command...",
                                  u"ExitBootLoaderMode() Successfully sent exit boot loader command!",
                                  u"ExitBootLoaderMode() No response!"});
}

bool VKRJ2534Class::BeginFirmwareReflash() {
    LogMessage(u"BeginFirmwareReflash()");
    return SendBootLoaderCommand(*this, C::BEGIN_FIRMWARE_REFLASH, nullptr, 0, BootLoaderCommandTimeoutMs,
                                 {u"BeginFirmwareReflash() Sending BEGIN_FIRMWARE_REFLASH command...",
                                  u"BeginFirmwareReflash() Successful!",
                                  u"BeginFirmwareReflash() No response!"});
}

// The only command here with the 10000 ms timeout, because each call carries up to one 512-byte
// image chunk.
bool VKRJ2534Class::DownloadFirmwareFlashHex(const uint8_t* data, uint32_t length) {
    LogMessage(u"DownloadFirmwareFlashHex()");
    return SendBootLoaderCommand(
        *this, C::DOWNLOAD_FIRMWARE_FLASH_HEX, data, length, FirmwareDownloadTimeoutMs,
        {u"DownloadFirmwareFlashHex() Sending DOWNLOAD_FIRMWARE_FLASH_HEX command...",
         u"DownloadFirmwareFlashHex() Successful!", u"DownloadFirmwareFlashHex() No response!"});
}

bool VKRJ2534Class::EndFirmwareReflash() {
    LogMessage(u"EndFirmwareReflash()");
    return SendBootLoaderCommand(*this, C::END_FIRMWARE_REFLASH, nullptr, 0, BootLoaderCommandTimeoutMs,
                                 {u"EndFirmwareReflash() Sending END_FIRMWARE_REFLASH command...",
                                  u"EndFirmwareReflash() Successful!", u"EndFirmwareReflash() No response!"});
}

// Sends GET_BOOTLOADER_MODE and reads the reply bytes. All three outputs are cleared first, so
// after a failure each reads 0.
bool VKRJ2534Class::GetBootLoaderMode(uint8_t* mode, uint8_t* majorVersion, uint8_t* minorVersion) {
    // Stands in for null outputs, so every write below has a valid target.
    uint8_t ignored[3];
    if (!mode) mode = &ignored[0];
    if (!majorVersion) majorVersion = &ignored[1];
    if (!minorVersion) minorVersion = &ignored[2];
    *mode = 0;
    *majorVersion = 0;
    *minorVersion = 0;
    LogMessage(u"GetBootLoaderMode()");
    LogMessage(u"GetBootLoaderMode() Sending GET_BOOTLOADER_MODE command...");
    const CommandPacket* response = SendByteProtocolCommand(C::GET_BOOTLOADER_MODE, nullptr, 0,
                                                            PacketTypeSequenced, BootLoaderCommandTimeoutMs);
    if (!response) {
        LogMessage(u"GetBootLoaderMode() No response!");
        return false;
    }
    const std::vector<uint8_t>& data = response->Data;
    // Example: a one-byte reply 00 is valid (application, versions 0), but a one-byte reply 81 is
    // rejected, because a boot loader mode must be followed by a major and a minor version byte.
    if (data.empty() || (IsBootLoaderMode(data[0]) && data.size() < 3)) {
        LogMessage(u"GetBootLoaderMode() Invalid response!");
        return false;
    }
    *mode = data[0];
    // Example: a reply of 81 02 05 gives mode 0x81 and version 2.5. In application mode the
    // versions stay 0, even when the reply has more bytes.
    if (IsBootLoaderMode(data[0])) {
        *majorVersion = data[1];
        *minorVersion = data[2];
    }
    LogMessage(u"GetBootLoaderMode() Successfully received the boot loader mode! BootLoaderMode = 0x%02x "
               u"BootLoaderMajorVersion = %u BootLoaderMinorVersion = %u",
               *mode, *majorVersion, *minorVersion);
    return true;
}
