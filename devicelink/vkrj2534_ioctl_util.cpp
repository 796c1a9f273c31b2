// Request builder, response reader and the common steps of the I/O control handlers.
#include "devicelink/vkrj2534_ioctl_util.h"

#include <cstdarg>
#include <cstring>

#include "devicelink/orvane_device_constants.h"

namespace vkrj2534 {

// Keeps only the low 32 bits of the address so that log lines can print every pointer as 0x%08x;
// on a 64-bit build the upper half does not appear in the log.
uint32_t Low32(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// ---- IoctlRequest ----------------------------------------------------------------------------------

bool IoctlRequest::PutU32(uint32_t value) {
    // Encodes big-endian: 0x12345678 is written as the bytes 12 34 56 78.
    uint8_t bytes[4];
    WriteBigEndian32(bytes, value);
    return PutBytes(bytes, 4);
}

bool IoctlRequest::PutBytes(const void* data, uint32_t length) {
    // A zero-length write returns true without touching the buffer, so an empty payload with a
    // null pointer is accepted.
    if (length == 0) return true;
    uint32_t written = 0;
    // Success needs both a PFileOk result and the full length written; a short write counts as
    // failure.
    return buffer_.Write(data, length, written) == PFileOk && written == length;
}

uint32_t IoctlRequest::Size() {
    int64_t size = 0;
    // A failing size query or a negative size reads as 0.
    if (buffer_.GetSize(size) != PFileOk || size < 0) return 0;
    return static_cast<uint32_t>(size);
}

// ---- ResponseReader --------------------------------------------------------------------------------

bool ResponseReader::U32(uint32_t* value) {
    // The size is tested first so that data_.size() - 4 cannot wrap below zero. With 10 bytes,
    // position 6 reads bytes 6..9 and position 7 fails. A failed read leaves the position
    // unchanged.
    if (data_.size() < 4 || position_ > data_.size() - 4) return false;
    *value = ReadBigEndian32(data_.data() + position_);
    position_ += 4;
    return true;
}

bool ResponseReader::Text(const char** text, uint32_t* length) {
    // A position at or past the end fails before memchr is called.
    if (position_ >= data_.size()) return false;
    const uint8_t* start = data_.data() + position_;
    // The search covers only the bytes that remain, so a text without its NUL fails instead of
    // reading past the data.
    const void* nul = std::memchr(start, 0, data_.size() - position_);
    if (!nul) return false;
    *text = reinterpret_cast<const char*>(start);
    *length = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start);
    position_ += *length + 1;
    return true;
}

// ---- IoctlHandler ----------------------------------------------------------------------------------

void IoctlHandler::Log(const PWChar* format, ...) {
    // Returns before formatting when logging is off, so a disabled log costs no formatting work.
    if (!device_.IsLogEnabled()) return;
    PWideString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    // The formatted text goes in as a %s argument, so every line starts with the handler's name
    // and "()".
    device_.LogMessage(u"%s() %s", name_, text.GetBuffer());
}

void IoctlHandler::LogEntry(uint32_t channelId, uint32_t ioctlId, const void* input, const void* output,
                            bool decimalId) {
    // Only the way the id is printed changes; both pointers are printed through Low32 in either
    // form.
    if (decimalId)
        Log(u"ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x", channelId, ioctlId,
            Low32(input), Low32(output));
    else
        Log(u"ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", channelId, ioctlId,
            Low32(input), Low32(output));
}

J2534Status IoctlHandler::CheckDevice(uint32_t channelId) {
    // The device must be open and the id must equal DeviceID. The device log line tells which of
    // the two conditions failed, and the handler's line then names the status.
    if (device_.IsOpen && channelId == device_.DeviceID) return STATUS_NOERROR;
    device_.LogMessage(device_.IsOpen ? u"Device ID mismatch!" : u"Device is not open!");
    Log(u"returning ERR_INVALID_DEVICE_ID.");
    return ERR_INVALID_DEVICE_ID;
}

J2534Status IoctlHandler::CheckChannel(uint32_t channelId) {
    // The open check comes first, so a closed device reports ERR_INVALID_DEVICE_ID whatever
    // channel id is passed.
    if (!device_.IsOpen) {
        device_.LogMessage(u"Device is not open!");
        Log(u"returning ERR_INVALID_DEVICE_ID.");
        return ERR_INVALID_DEVICE_ID;
    }
    if (!device_.IsConnectedChannel(channelId)) {
        device_.LogMessage(u"Channel is not a connected channel id!");
        Log(u"returning ERR_INVALID_CHANNEL_ID.");
        return ERR_INVALID_CHANNEL_ID;
    }
    return STATUS_NOERROR;
}

J2534Status IoctlHandler::Refuse(const PWChar* line, J2534Status status) {
    // The line is passed as an argument to "%s", so any percent signs in it are not read as format
    // directives.
    device_.LogMessage(u"%s", line);
    // GetJ2534StatusName prints "UNKNOWN" for a status outside its table.
    Log(u"returning %s.", GetJ2534StatusName(status));
    return status;
}

const CommandPacket* IoctlHandler::Exchange(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                            J2534Status* status) {
    // The request goes out as a sequenced PASS_THRU_IOCTL command. A null result is logged as no
    // response and mapped to ERR_DEVICE_NOT_CONNECTED.
    const CommandPacket* response = device_.SendByteProtocolCommand(
        orvane::device::CommandCode::PASS_THRU_IOCTL, data, length, PacketTypeSequenced, timeoutMs);
    if (!response) {
        Log(u"No response!");
        Log(u"returning ERR_DEVICE_NOT_CONNECTED.");
        *status = ERR_DEVICE_NOT_CONNECTED;
        return nullptr;
    }
    // The first 4 bytes of the data carry the device's status, big-endian. Shorter data goes
    // through Invalid, which sets the last-error text and yields ERR_FAILED.
    if (response->Data.size() < 4) {
        *status = Invalid();
        return nullptr;
    }
    // A nonzero device status is handed back unchanged, so the handler returns exactly what the
    // device reported.
    const J2534Status deviceStatus = static_cast<J2534Status>(ReadBigEndian32(response->Data.data()));
    if (deviceStatus != STATUS_NOERROR) {
        Log(u"failed with status %d.", deviceStatus);
        Log(u"returning status %d [%s].", deviceStatus, GetJ2534StatusName(deviceStatus));
        *status = deviceStatus;
        return nullptr;
    }
    *status = STATUS_NOERROR;
    // The status word stays at the front of Data, so any reader of the payload must start past
    // those 4 bytes.
    return response;
}

J2534Status IoctlHandler::Invalid() {
    return Fail(u"Invalid response", u"Invalid response from device.");
}

J2534Status IoctlHandler::Fail(const PWChar* line, const PWChar* lastError) {
    Log(u"%s!", line);
    Log(u"returning ERR_FAILED.");
    // The last-error text is set after both log lines; the result is always ERR_FAILED.
    device_.SetLastErrorDescription(lastError);
    return ERR_FAILED;
}

void IoctlHandler::LogSuccess(uint32_t ioctlId) {
    Log(u"Successfully performed IOCTL for IoctlID = 0x%02X!", ioctlId);
}

} // namespace vkrj2534
