// The pass-thru session: open (search, synchronize, device information, ping, PASS_THRU_OPEN), close,
// read version, last error and ping.
#include <cstring>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_reflash.h"

namespace dev = orvane::device;

namespace {

// Every request in this file waits up to this long for a response; a timeout yields a null
// response, which each caller reports as no response.
const uint32_t kRequestTimeoutMs = 500;
// Each caller must supply at least this many bytes: CopyTextOutput and PassThruGetLastError zero
// all 80, even for short text.
const uint32_t kTextBufferSize = 80; // text outputs: 79 bytes and a NUL
// The three parts are formatted by PassThruReadVersion as "v%u.%u.%u", giving "v1.0.4635".
const uint32_t kLibraryVersionMajor = 1;
const uint32_t kLibraryVersionMinor = 0;
const uint32_t kLibraryBuild = 4635;

// Keeps only the low 32 bits of the pointer so it fits the %08x log fields; on a 64-bit build the
// upper half never shows in the log, and nothing else uses the result.
uint32_t Low32(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The status a device puts first in a response (the caller has checked there are 4 bytes).
J2534Status ResponseStatus(const CommandPacket* response) {
    // The status is the first four data bytes read big-endian, so bytes 00 00 00 00 give
    // STATUS_NOERROR.
    return static_cast<J2534Status>(ReadBigEndian32(response->Data.data()));
}

// The 8-bit text from offset to its NUL or the end of the data.
PNarrowString ResponseText(const CommandPacket* response, uint32_t offset) {
    const std::vector<uint8_t>& data = response->Data;
    // An offset at or past the end gives an empty string, so a response holding only its 4-byte
    // status or tag yields "".
    if (data.size() <= offset) return PNarrowString();
    const char* text = reinterpret_cast<const char*>(data.data() + offset);
    const size_t room = data.size() - offset;
    // Without a NUL the text runs to the end of the data: 10 bytes read from offset 4 give 6
    // characters.
    const void* nul = std::memchr(text, 0, room);
    return PNarrowString(text, nul ? static_cast<const char*>(nul) - text : room);
}

// Fills an 80-byte output: at most 79 bytes of text, NUL-padded. A UTF-8 sequence is never cut
// in half.
void CopyTextOutput(char* out, const char* text, uint32_t length) {
    // The whole buffer is zeroed first, so the copied text is always NUL-terminated and the unused
    // bytes after it are padding.
    std::memset(out, 0, kTextBufferSize);
    // At most 79 bytes are copied, leaving byte 79 for the terminating NUL; text that already fits
    // is copied whole with no trimming.
    uint32_t n = length < kTextBufferSize - 1 ? length : kTextBufferSize - 1;
    if (n < length) {
        // Only when text is cut: while the first dropped byte is a UTF-8 continuation byte
        // (10xxxxxx), the cut moves back. Example: a two-byte character at bytes 78 and 79 of 100
        // bytes; text[79] is a continuation so n becomes 78, text[78] is a lead byte so the loop
        // stops, and 78 bytes are copied without that character.
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, text, n);
}

// A fixed-width text field: up to its first NUL or its full width.
PNarrowString CopyFixedString(const uint8_t* field, uint32_t width) {
    // The field need not hold a NUL: a 32-byte field with its first NUL at offset 5 gives 5
    // characters, one full of text gives all 32.
    const void* nul = std::memchr(field, 0, width);
    const uint32_t length = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - field) : width;
    return PNarrowString(reinterpret_cast<const char*>(field), length);
}

} // namespace

// ---- Open --------------------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruOpen(const void* pName, uint32_t* pDeviceID, uint32_t TargetDeviceType) {
    LogMessage(u"PassThruOpen() pName = 0x%08x pDeviceID = 0x%08x TargetDeviceType = 0x%08x", Low32(pName),
               Low32(pDeviceID), TargetDeviceType);
    // A null output pointer is refused before anything is checked or sent, and any session already
    // open is left as it is.
    if (!pDeviceID) {
        LogMessage(u"pDeviceID is NULL!");
        LogMessage(u"PassThruOpen() returning ERR_NULL_PARAMETER.");
        return ERR_NULL_PARAMETER;
    }
    // A second open while a session is open returns ERR_DEVICE_IN_USE without calling
    // ResetSession, so the open session keeps running.
    if (IsOpen) {
        LogMessage(u"Device is already open!");
        LogMessage(u"PassThruOpen() returning ERR_DEVICE_IN_USE.");
        return ERR_DEVICE_IN_USE;
    }
    // The steps run in a fixed order: search, synchronize, device information, ping, then
    // PASS_THRU_OPEN. Every failure from here on calls ResetSession before returning, so a failed
    // open leaves no session behind.
    if (!FindDataPortWithDiscoverableDevice(true, TargetDeviceType)) {
        LogMessage(u"Device is not connected!");
        LogMessage(u"PassThruOpen() returning ERR_DEVICE_NOT_CONNECTED.");
        ResetSession();
        return ERR_DEVICE_NOT_CONNECTED;
    }
    // Synchronization must come before any sequenced command, because it resets the sequence
    // number that the later commands use.
    if (!SynchronizeDevice()) {
        LogMessage(u"Device synchronization failed!");
        LogMessage(u"PassThruOpen() returning ERR_FAILED.");
        ResetSession();
        SetLastErrorDescription(u"Device synchronization error.");
        return ERR_FAILED;
    }
    // Failing to read device information is only logged; the open goes on, and the fields it would
    // have filled keep their earlier values.
    if (!CollectDeviceInformation()) LogMessage(u"Failed to read device info!");
    // The bool ping is used because IsOpen and DeviceID are not set yet, and PingDevice would
    // refuse with ERR_INVALID_DEVICE_ID.
    if (!InternalPingDevice()) {
        LogMessage(u"Device ping failed!");
        LogMessage(u"PassThruOpen() returning ERR_FAILED.");
        ResetSession();
        SetLastErrorDescription(u"Device ping error.");
        return ERR_FAILED;
    }

    LogMessage(u"PassThruOpen() Sending PASS_THRU_OPEN command...");
    // The request carries no data; the response must start with a status and then hold the device
    // ID.
    const CommandPacket* response = SendByteProtocolCommand(dev::CommandCode::PASS_THRU_OPEN, nullptr, 0,
                                                            PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"PassThruOpen() No response!");
        // A device in its boot loader answers the search, the synchronization and the ping but
        // refuses the session: say so, since only a firmware upgrade brings it out.
        const bool inBootLoader = AnswersFromBootLoader();
        LogMessage(u"PassThruOpen() returning ERR_FAILED.");
        ResetSession();
        SetLastErrorDescription(inBootLoader ? PWideString(u"" VKRJ2534_ERROR_TEXT_IN_BOOT_LOADER)
                                             : PWideString(u"No response from device."));
        return ERR_FAILED;
    }
    const uint32_t length = static_cast<uint32_t>(response->Data.size());
    // A status is trusted only when 4 bytes are present. A 4-to-7-byte response with an error
    // status returns that status; a response under 4 bytes, or one with STATUS_NOERROR but under 8
    // bytes, is reported as invalid.
    if (length >= 4 && ResponseStatus(response) != STATUS_NOERROR) {
        const J2534Status status = ResponseStatus(response);
        LogMessage(u"PassThruOpen() failed with status %d.", status);
        LogMessage(u"PassThruOpen() returning status %d [%s].", status, GetJ2534StatusName(status));
        ResetSession();
        return status;
    }
    // Eight bytes are needed: the status at offset 0 and the device ID at offset 4.
    if (length < 8) {
        LogMessage(u"PassThruOpen() Invalid response!");
        LogMessage(u"PassThruOpen() returning ERR_FAILED.");
        ResetSession();
        SetLastErrorDescription(u"Invalid response from device.");
        return ERR_FAILED;
    }
    // The device chooses the ID; PassThruClose, PassThruReadVersion and PingDevice all compare
    // their deviceId argument with it.
    const uint32_t deviceId = ReadBigEndian32(response->Data.data() + 4);
    LogMessage(u"PassThruOpen() Successfully opened J2534 device! DeviceID = 0x%08X", deviceId);
    DeviceID = deviceId;
    *pDeviceID = deviceId;
    // IsOpen is set only after every step has succeeded, so PassThruOpen is the only path here
    // that opens a session.
    IsOpen = true;
    return STATUS_NOERROR;
}

bool VKRJ2534Class::AnswersFromBootLoader() {
    // Any failure here, whether no data port, no answer to the mode query or a mode that is not
    // the boot loader, counts as not in the boot loader, and the caller falls back to the generic
    // no-response text.
    if (!dataPort_) return false;
    uint8_t mode = 0, major = 0, minor = 0;
    if (!GetBootLoaderMode(&mode, &major, &minor)) return false;
    if (!IsBootLoaderMode(mode)) return false;
    LogMessage(u"PassThruOpen() The device is in its boot loader (mode 0x%02x, v%u.%u).", mode, major, minor);
    return true;
}

bool VKRJ2534Class::SynchronizeDevice() {
    LogMessage(u"SynchronizeDevice()");
    uint8_t request[4];
    // The request offers protocol revision 1, and the device must answer with that same revision.
    WriteBigEndian32(request, 1);
    const CommandPacket* response = SendByteProtocolCommand(
        dev::CommandCode::SYNCHRONIZE, request, sizeof(request), PacketTypeOutOfBand, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"SynchronizeDevice() No response!");
        return false;
    }
    if (response->Data.size() < 4) {
        LogMessage(u"SynchronizeDevice() Response too short!");
        return false;
    }
    // The revision is the first four response bytes read big-endian; any value other than 1 fails
    // the open.
    const uint32_t revision = ReadBigEndian32(response->Data.data());
    if (revision != 1) {
        LogMessage(u"SynchronizeDevice() Invalid protocol revision!");
        return false;
    }
    LogMessage(u"SynchronizeDevice() Synchronized with protocol revision %u!", revision);
    ProtocolRevision = revision;
    // ProtocolRevision is stored and the sequence counter restarted only after a valid answer, so
    // a failed synchronization leaves both unchanged.
    SetNextSequenceNumber(FirstSequenceNumber);
    return true;
}

bool VKRJ2534Class::CollectDeviceInformation() {
    LogMessage(u"CollectDeviceInformation()");
    // Firmware version is read first and product information second; a failure in the first skips
    // the second.
    if (!ReadDeviceInfo_FirmwareVersion(FirmwareVersion)) {
        LogMessage(u"CollectDeviceInformation() Failed to read firmware version!");
        return false;
    }
    if (!ReadDeviceInfo_ProductInfo(ManufacturerName, ProductName, ModelNumber, SerialNumber, HardwareId,
                                    DeviceType)) {
        LogMessage(u"CollectDeviceInformation() Failed to read product info!");
        return false;
    }
    LogMessage(u"CollectDeviceInformation() Successfully read device info!");
    return true;
}

bool VKRJ2534Class::ReadDeviceInfo_FirmwareVersion(PNarrowString& firmwareVersion) {
    LogMessage(u"ReadDeviceInfo_FirmwareVersion()");
    LogMessage(u"ReadDeviceInfo_FirmwareVersion() Sending READ_DEVICE_INFO command...");
    uint8_t request[4];
    // The request is just the tag, and the device echoes that tag as the first four response
    // bytes.
    WriteBigEndian32(request, dev::kDeviceInfoTagFirmwareVersion);
    const CommandPacket* response = SendByteProtocolCommand(
        dev::CommandCode::READ_DEVICE_INFO, request, sizeof(request), PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"ReadDeviceInfo_FirmwareVersion() No response!");
        return false;
    }
    if (response->Data.size() < 4) {
        LogMessage(u"ReadDeviceInfo_FirmwareVersion() Invalid response data length!");
        return false;
    }
    // Checking the echoed tag stops the answer to some other READ_DEVICE_INFO request from being
    // taken as the firmware version.
    if (ReadBigEndian32(response->Data.data()) != dev::kDeviceInfoTagFirmwareVersion) {
        LogMessage(u"ReadDeviceInfo_FirmwareVersion() Invalid response data type!");
        return false;
    }
    // The version text follows the tag at offset 4; a response of exactly 4 bytes, or one whose
    // text starts with NUL, gives an empty string and fails.
    const PNarrowString text = ResponseText(response, 4);
    if (text.IsEmpty()) {
        LogMessage(u"ReadDeviceInfo_FirmwareVersion() Invalid firmware version string!");
        return false;
    }
    firmwareVersion = text;
    LogMessage(u"ReadDeviceInfo_FirmwareVersion() Successfully read device info!");
    LogMessage(u"ReadDeviceInfo_FirmwareVersion() FirmwareVersion = %s",
               PLatin1ToWideString(text.GetBuffer()).GetBuffer());
    return true;
}

bool VKRJ2534Class::ReadDeviceInfo_ProductInfo(PNarrowString& manufacturerName, PNarrowString& productName,
                                               PNarrowString& modelNumber, PNarrowString& serialNumber,
                                               PNarrowString& hardwareId, uint32_t& deviceType) {
    LogMessage(u"ReadDeviceInfo_ProductInfo()");
    LogMessage(u"ReadDeviceInfo_ProductInfo() Sending READ_DEVICE_INFO command...");
    uint8_t request[4];
    WriteBigEndian32(request, dev::kProductInfoTag);
    const CommandPacket* response = SendByteProtocolCommand(
        dev::CommandCode::READ_DEVICE_INFO, request, sizeof(request), PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"ReadDeviceInfo_ProductInfo() No response!");
        return false;
    }
    const uint8_t* data = response->Data.data();
    // The whole fixed-size response is required before any field is read; a short response fails
    // without changing any output.
    if (response->Data.size() < dev::kProductInfoResponseSize) {
        LogMessage(u"ReadDeviceInfo_ProductInfo() Invalid response data length!");
        return false;
    }
    if (ReadBigEndian32(data) != dev::kProductInfoTag) {
        LogMessage(u"ReadDeviceInfo_ProductInfo() Invalid response data type!");
        return false;
    }
    // The fields are packed one after another: tag at 0, manufacturer 64 bytes at 4, then four
    // 32-byte fields at 68, 100, 132 and 164, and the device type at 196, so the fields end at
    // byte 200.
    manufacturerName = CopyFixedString(data + 4, 64);
    productName = CopyFixedString(data + 68, 32);
    modelNumber = CopyFixedString(data + 100, 32);
    serialNumber = CopyFixedString(data + 132, 32);
    hardwareId = CopyFixedString(data + 164, 32);
    // The device type is a big-endian 32-bit value, unlike the text fields before it.
    deviceType = ReadBigEndian32(data + 196);
    LogMessage(u"ReadDeviceInfo_ProductInfo() Successfully read device info!");
    LogMessage(u"ReadDeviceInfo_ProductInfo() ManufacturerName = %s",
               PLatin1ToWideString(manufacturerName.GetBuffer()).GetBuffer());
    LogMessage(u"ReadDeviceInfo_ProductInfo() ProductName = %s",
               PLatin1ToWideString(productName.GetBuffer()).GetBuffer());
    LogMessage(u"ReadDeviceInfo_ProductInfo() ModelNumber = %s",
               PLatin1ToWideString(modelNumber.GetBuffer()).GetBuffer());
    LogMessage(u"ReadDeviceInfo_ProductInfo() SerialNumber = %s",
               PLatin1ToWideString(serialNumber.GetBuffer()).GetBuffer());
    LogMessage(u"ReadDeviceInfo_ProductInfo() HardwareId = %s",
               PLatin1ToWideString(hardwareId.GetBuffer()).GetBuffer());
    LogMessage(u"ReadDeviceInfo_ProductInfo() DeviceType = 0x%08X", deviceType);
    return true;
}

// ---- Close -------------------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruClose(uint32_t deviceId) {
    LogMessage(u"PassThruClose() DeviceID = 0x%08x", deviceId);
    // Close calls ResetSession on every return path, including errors, so after any call the local
    // session is cleared.
    if (!IsOpen) {
        LogMessage(u"Device is not open!");
        LogMessage(u"PassThruClose() returning ERR_DEVICE_NOT_CONNECTED.");
        ResetSession();
        return ERR_DEVICE_NOT_CONNECTED;
    }
    // An unknown ID still calls ResetSession, so a close with the wrong ID also ends the open
    // session here.
    if (deviceId != DeviceID) {
        LogMessage(u"Device ID mismatch!");
        LogMessage(u"PassThruClose() returning ERR_INVALID_DEVICE_ID.");
        ResetSession();
        return ERR_INVALID_DEVICE_ID;
    }
    uint8_t request[4];
    WriteBigEndian32(request, deviceId);
    // The device ID is sent back to the device big-endian, and only the 4-byte status of its
    // answer is read.
    const CommandPacket* response = SendByteProtocolCommand(
        dev::CommandCode::PASS_THRU_CLOSE, request, sizeof(request), PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"PassThruClose() No response!");
        LogMessage(u"PassThruClose() returning ERR_FAILED.");
        ResetSession();
        SetLastErrorDescription(u"No response from device.");
        return ERR_FAILED;
    }
    if (response->Data.size() < 4) {
        LogMessage(u"PassThruClose() Invalid response!");
        LogMessage(u"PassThruClose() returning ERR_FAILED.");
        ResetSession();
        SetLastErrorDescription(u"Invalid response from device.");
        return ERR_FAILED;
    }
    const J2534Status status = ResponseStatus(response);
    if (status != STATUS_NOERROR) {
        LogMessage(u"PassThruClose() failed with status %d.", status);
        LogMessage(u"PassThruClose() returning status %d [%s].", status, GetJ2534StatusName(status));
        ResetSession();
        return status;
    }
    LogMessage(u"PassThruClose() Successfully closed J2534 device! DeviceID = 0x%08X", deviceId);
    // A successful close ends with the same ResetSession as the failure paths, which clears IsOpen
    // so PassThruOpen can run again.
    ResetSession();
    return STATUS_NOERROR;
}

// ---- Read version --------------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruReadVersion(uint32_t deviceId, char* pFirmwareVersion, char* pDllVersion,
                                               char* pApiVersion) {
    LogMessage(u"PassThruReadVersion() DeviceID = 0x%08x pFirmwareVersion = 0x%02X pDllVersion = 0x%08X "
               u"pApiVersion = 0x%08x",
               deviceId, Low32(pFirmwareVersion), Low32(pDllVersion), Low32(pApiVersion));
    // This check comes before the null checks, so a call on a closed session returns
    // ERR_INVALID_DEVICE_ID even with null outputs; no failure path here calls ResetSession.
    if (!IsOpen || deviceId != DeviceID) {
        LogMessage(!IsOpen ? u"Device is not open!" : u"Device ID mismatch!");
        LogMessage(u"PassThruReadVersion() returning ERR_INVALID_DEVICE_ID.");
        return ERR_INVALID_DEVICE_ID;
    }
    // All three outputs are required, and each must hold 80 bytes.
    if (!pFirmwareVersion || !pDllVersion || !pApiVersion) {
        LogMessage(u"pFirmwareVersion or pDllVersion or pApiVersion is NULL!");
        LogMessage(u"PassThruReadVersion() returning ERR_NULL_PARAMETER.");
        return ERR_NULL_PARAMETER;
    }
    LogMessage(u"PassThruReadVersion() Sending PASS_THRU_READ_VERSION command...");
    const CommandPacket* response = SendByteProtocolCommand(dev::CommandCode::PASS_THRU_READ_VERSION, nullptr,
                                                            0, PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"PassThruReadVersion() No response!");
        LogMessage(u"PassThruReadVersion() returning ERR_DEVICE_NOT_CONNECTED.");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    const uint32_t length = static_cast<uint32_t>(response->Data.size());
    // Under 4 bytes no status can be read, and the placeholder STATUS_NOERROR only routes the
    // response into the invalid branch.
    const J2534Status status = length >= 4 ? ResponseStatus(response) : STATUS_NOERROR;
    // A bare 4-byte STATUS_NOERROR carries no version text and is invalid; a 4-byte error status
    // passes on to be returned as it is.
    if (length < 4 || (length == 4 && status == STATUS_NOERROR)) {
        LogMessage(u"PassThruReadVersion() Invalid response!");
        LogMessage(u"PassThruReadVersion() returning ERR_FAILED.");
        SetLastErrorDescription(u"Invalid response from device.");
        return ERR_FAILED;
    }
    if (status != STATUS_NOERROR) {
        LogMessage(u"PassThruReadVersion() failed with status %d.", status);
        LogMessage(u"PassThruReadVersion() returning status %d [%s].", status, GetJ2534StatusName(status));
        return status;
    }
    const PNarrowString firmware = ResponseText(response, 4);
    LogMessage(u"PassThruReadVersion() Successfully read firmware version! FirmwareVersion = %s",
               PUtf8ToWideString(firmware.GetBuffer()).GetBuffer());
    // The firmware and library versions are written before the revision check below, so they stay
    // filled even when that check returns ERR_FAILED.
    CopyTextOutput(pFirmwareVersion, firmware.GetBuffer(), firmware.GetLength());
    PNarrowString dllVersion;
    // The library version comes from the constants above, not from the device.
    dllVersion.Format("v%u.%u.%u", kLibraryVersionMajor, kLibraryVersionMinor, kLibraryBuild);
    CopyTextOutput(pDllVersion, dllVersion.GetBuffer(), dllVersion.GetLength());
    // ProtocolRevision is the value stored by SynchronizeDevice; only revision 1 has an API
    // version to report.
    if (ProtocolRevision != 1) {
        LogMessage(u"PassThruReadVersion() Unknown API version for protocol revision!");
        LogMessage(u"PassThruReadVersion() returning ERR_FAILED.");
        SetLastErrorDescription(u"Unknown API version for protocol revision.");
        return ERR_FAILED;
    }
    // The API version is a fixed 5-byte string, well under the 79-byte limit.
    CopyTextOutput(pApiVersion, "04.04", 5);
    return STATUS_NOERROR;
}

// ---- Last error ----------------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PassThruGetLastError(char* pErrorDescription) {
    LogMessage(u"PassThruGetLastError() pErrorDescription = 0x%08x", Low32(pErrorDescription));
    if (!pErrorDescription) {
        LogMessage(u"pErrorDescription is NULL!");
        LogMessage(u"PassThruGetLastError() returning ERR_NULL_PARAMETER.");
        return ERR_NULL_PARAMETER;
    }
    // Zeroing first means every error return below leaves an empty string in the caller's buffer.
    std::memset(pErrorDescription, 0, kTextBufferSize);
    // A description stored locally takes precedence and is returned even when no session is open;
    // the device is asked only when none is stored.
    if (!GetLastErrorDescription().IsEmpty()) {
        LogMessage(u"We already have an error description: %s", GetLastErrorDescription().GetBuffer());
        const PNarrowString text = PWideToUtf8String(GetLastErrorDescription().GetBuffer());
        CopyTextOutput(pErrorDescription, text.GetBuffer(), text.GetLength());
        LogMessage(u"PassThruGetLastError() returning STATUS_NOERROR.");
        return STATUS_NOERROR;
    }
    LogMessage(u"PassThruGetLastError() we don't have a last error description - asking device for one.");
    // Asking the device needs an open session, but unlike the other calls no device ID is checked.
    if (!IsOpen) {
        LogMessage(u"Device is not open!");
        LogMessage(u"PassThruGetLastError() returning ERR_INVALID_DEVICE_ID.");
        return ERR_INVALID_DEVICE_ID;
    }
    LogMessage(u"PassThruGetLastError() Sending PASS_THRU_GET_LAST_ERROR command...");
    const CommandPacket* response = SendByteProtocolCommand(
        dev::CommandCode::PASS_THRU_GET_LAST_ERROR, nullptr, 0, PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"PassThruGetLastError() No response!");
        LogMessage(u"PassThruGetLastError() returning ERR_DEVICE_NOT_CONNECTED.");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    // The length is checked before the status is read.
    const uint32_t length = static_cast<uint32_t>(response->Data.size());
    // A device-reported error is returned as its status, and nothing is written to the buffer.
    if (length >= 4 && ResponseStatus(response) != STATUS_NOERROR) {
        const J2534Status status = ResponseStatus(response);
        LogMessage(u"PassThruGetLastError() failed with status %d.", status);
        LogMessage(u"PassThruGetLastError() returning status %d [%s].", status, GetJ2534StatusName(status));
        return status;
    }
    // Four bytes or fewer with STATUS_NOERROR carry no text, and neither does a response under 4
    // bytes; both are invalid.
    if (length <= 4) {
        LogMessage(u"PassThruGetLastError() Invalid response!");
        LogMessage(u"PassThruGetLastError() returning ERR_FAILED.");
        SetLastErrorDescription(u"Invalid response from device.");
        return ERR_FAILED;
    }
    const PNarrowString text = ResponseText(response, 4);
    LogMessage(u"PassThruGetLastError() Successfully read last error from device! ErrorDescription = %s",
               PUtf8ToWideString(text.GetBuffer()).GetBuffer());
    // The device's text is treated as UTF-8 and cut to 79 bytes on a character boundary.
    CopyTextOutput(pErrorDescription, text.GetBuffer(), text.GetLength());
    return STATUS_NOERROR;
}

// ---- Ping ----------------------------------------------------------------------------------------------

J2534Status VKRJ2534Class::PingDevice(uint32_t deviceId) {
    LogMessage(u"PingDevice() DeviceID = 0x%08x", deviceId);
    // Unlike InternalPingDevice, this public ping needs an open session and a matching ID, and it
    // returns a J2534 status.
    if (!IsOpen || deviceId != DeviceID) {
        LogMessage(!IsOpen ? u"Device is not open!" : u"Device ID mismatch!");
        LogMessage(u"PingDevice() returning ERR_INVALID_DEVICE_ID.");
        return ERR_INVALID_DEVICE_ID;
    }
    LogMessage(u"PingDevice() Sending PING command...");
    const CommandPacket* response =
        SendByteProtocolCommand(dev::CommandCode::PING, dev::kPingPattern, dev::kPingPatternSize,
                                PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"PingDevice() No response!");
        LogMessage(u"PingDevice() returning ERR_DEVICE_NOT_CONNECTED.");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    // The device must echo the pattern exactly, with the same length and the same bytes; a longer
    // or shorter echo fails too.
    if (response->Data.size() != dev::kPingPatternSize ||
        std::memcmp(response->Data.data(), dev::kPingPattern, dev::kPingPatternSize) != 0) {
        LogMessage(u"PingDevice() Invalid response!");
        LogMessage(u"PingDevice() returning ERR_FAILED.");
        SetLastErrorDescription(u"Invalid response from device.");
        return ERR_FAILED;
    }
    LogMessage(u"PingDevice() Successful!");
    return STATUS_NOERROR;
}

// Used during PassThruOpen before IsOpen is set: it checks neither IsOpen nor the device ID, sets
// no error description and reports only success or failure.
bool VKRJ2534Class::InternalPingDevice() {
    LogMessage(u"InternalPingDevice()");
    LogMessage(u"InternalPingDevice() Sending PING command...");
    const CommandPacket* response =
        SendByteProtocolCommand(dev::CommandCode::PING, dev::kPingPattern, dev::kPingPatternSize,
                                PacketTypeSequenced, kRequestTimeoutMs);
    if (!response) {
        LogMessage(u"InternalPingDevice() No response!");
        return false;
    }
    // The same exact-echo rule as PingDevice; the caller, PassThruOpen, sets the error description
    // and resets the session.
    if (response->Data.size() != dev::kPingPatternSize ||
        std::memcmp(response->Data.data(), dev::kPingPattern, dev::kPingPatternSize) != 0) {
        LogMessage(u"InternalPingDevice() Invalid response!");
        return false;
    }
    LogMessage(u"InternalPingDevice() Successful!");
    return true;
}
