// Pieces shared by the I/O control handlers: the request builder, the response reader and the steps
// of the common handler sequence (checks, exchange, failure lines).
#pragma once

#include <cstdint>

#include "devicelink/vkrj2534_class.h"
#include "runtime/pfile.h"

namespace vkrj2534 {

uint32_t Low32(const void* pointer);

// A PASS_THRU_IOCTL request built in a FIFO memory buffer (big-endian values).
class IoctlRequest {
public:
    // False when the buffer cannot be opened.
    bool Open() { return buffer_.OpenFifo() == PFileOk; }
    // False on a short write.
    bool PutU32(uint32_t value);
    bool PutBytes(const void* data, uint32_t length);
    bool PutByte(uint8_t value) { return PutBytes(&value, 1); }
    const uint8_t* Data() const { return buffer_.GetData(); }
    uint32_t Size();
    PFileMemoryBuffer& Buffer() { return buffer_; }

private:
    PFileMemoryBuffer buffer_;
};

// Reads a response's data from a position; every read checks the room first.
class ResponseReader {
public:
    ResponseReader(const CommandPacket& packet, uint32_t position)
        : data_(packet.Data), position_(position) {}
    bool U32(uint32_t* value);
    // A NUL-terminated text: its start and length (without the NUL); false when the NUL lies beyond
    // the data. The position moves past the NUL.
    bool Text(const char** text, uint32_t* length);
    uint32_t Position() const { return position_; }

private:
    const std::vector<uint8_t>& data_;
    uint32_t position_;
};

// The common sequence of one I/O control handler named H: every line begins with H and "()".
class IoctlHandler {
public:
    IoctlHandler(VKRJ2534Class& device, const PWChar* name) : device_(device), name_(name) {}

    const PWChar* Name() const { return name_; }
    VKRJ2534Class& Device() { return device_; }

    // H + "() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x"; with decimalId
    // the id is printed "IoctlID = %u".
    void LogEntry(uint32_t channelId, uint32_t ioctlId, const void* input, const void* output,
                  bool decimalId = false);
    // The device must be open under this id: STATUS_NOERROR or ERR_INVALID_DEVICE_ID (logged).
    J2534Status CheckDevice(uint32_t channelId);
    // The device must be open and the channel connected: STATUS_NOERROR, ERR_INVALID_DEVICE_ID or
    // ERR_INVALID_CHANNEL_ID (logged).
    J2534Status CheckChannel(uint32_t channelId);
    // Logs the argument line and H + "() returning <name>.", returns the status.
    J2534Status Refuse(const PWChar* line, J2534Status status);
    // Sends the request and checks the response's presence, length (4) and status. Null with
    // *status set (and logged) when the handler must return; else the response with status 0.
    const CommandPacket* Exchange(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                  J2534Status* status);
    // H + "() Invalid response!", "returning ERR_FAILED.", last-error "Invalid response from device.".
    J2534Status Invalid();
    // H + "() <what>!" and "returning ERR_FAILED." with the given last-error text.
    J2534Status Fail(const PWChar* line, const PWChar* lastError);
    // H + "() Successfully performed IOCTL for IoctlID = 0x%02X!"
    void LogSuccess(uint32_t ioctlId);
    // H + "() " + the formatted text.
    void Log(const PWChar* format, ...);

private:
    VKRJ2534Class& device_;
    const PWChar* name_;
};

} // namespace vkrj2534
