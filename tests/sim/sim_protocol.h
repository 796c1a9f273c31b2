// Pure wire codec of the simulated device: CRC, framing and a stream parser. No I/O, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/orvane_device_constants.h"

namespace orvane::sim {

using Bytes = std::vector<std::uint8_t>;

// J2534 status values that the device puts first in pass-thru responses.
namespace status {
constexpr std::uint32_t kNoError = 0;
constexpr std::uint32_t kNotSupported = 1;
constexpr std::uint32_t kInvalidChannelId = 2;
constexpr std::uint32_t kNullParameter = 4;
constexpr std::uint32_t kInvalidIoctlValue = 5;
constexpr std::uint32_t kFailed = 7;
constexpr std::uint32_t kDeviceNotConnected = 8;
constexpr std::uint32_t kTimeout = 9;
constexpr std::uint32_t kExceededLimit = 12;
constexpr std::uint32_t kDeviceInUse = 14;
constexpr std::uint32_t kInvalidIoctlId = 15;
constexpr std::uint32_t kBufferEmpty = 16;
constexpr std::uint32_t kBufferFull = 17;
constexpr std::uint32_t kInvalidDeviceId = 26;
} // namespace status

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final xor), bitwise on purpose: the
// device link uses a nibble table, so the two implementations check each other.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t n);
inline std::uint16_t Crc16(const Bytes& b) {
    return Crc16(b.data(), b.size());
}

// Big-endian helpers.
void PutU16(Bytes& out, std::uint16_t v);
void PutU32(Bytes& out, std::uint32_t v);
void PutText(Bytes& out, const std::string& text);                         // bytes plus one NUL
void PutFixedText(Bytes& out, const std::string& text, std::size_t width); // NUL padded, cut to width
std::uint16_t GetU16(const std::uint8_t* p);
std::uint32_t GetU32(const std::uint8_t* p);

// One command packet as it travels (all fields except StartOfFrame, length and checksum).
struct Packet {
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;
    std::uint8_t source = device::kAddressHost;
    std::uint8_t destination = device::kAddressDevice;
    std::uint16_t command = 0;
    Bytes data;
};

// Frames a packet: A5 5A, length, sequence, flags, source, destination, command, data, CRC.
// Returns an empty vector when the packet would exceed the 8192-byte limit.
Bytes EncodePacket(const Packet& p);
// Same, without the size limit (to build oversized frames for tests of the receive side).
Bytes EncodePacketUnchecked(const Packet& p);

// A packet taken off a byte stream, with what the receiver noticed about it.
struct Frame {
    Packet packet;
    std::uint16_t length_field = 0; // PacketLength as received
    std::uint16_t checksum = 0;     // Checksum as received
    bool crc_ok = false;
    bool length_invalid = false; // PacketLength below 14: taken as 14 bytes with no data
    Bytes raw;                   // the bytes the frame was cut from
};

// Cuts frames out of a byte stream with the receive rules of the device link:
//  - junk before the first A5 5A is skipped; without any A5 5A all but the last byte go;
//  - a frame is complete with at least 14 bytes and at least PacketLength bytes;
//  - a PacketLength below 14 is taken as 14 (empty data, CRC over the 12 header bytes);
//  - an unfinished frame that got no new bytes for more than stale_ms is dropped.
// Bytes may arrive in any split. Frames with a bad CRC are returned too (crc_ok false).
class StreamParser {
public:
    explicit StreamParser(std::uint32_t stale_ms = device::kStaleReceiveMs) : stale_ms_(stale_ms) {}

    void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms);
    void Feed(const Bytes& b, std::uint64_t now_ms) { Feed(b.data(), b.size(), now_ms); }
    // Takes the next complete frame off the queue; false when none is complete.
    bool Next(Frame* out, std::uint64_t now_ms);

    std::size_t Buffered() const { return queue_.size(); }
    std::uint64_t JunkBytes() const { return junk_bytes_; }
    std::uint64_t StaleDrops() const { return stale_drops_; }
    void Clear() { queue_.clear(); }

private:
    void SkipJunk();

    Bytes queue_;
    std::uint32_t stale_ms_;
    std::uint64_t last_feed_ms_ = 0;
    std::uint64_t junk_bytes_ = 0;
    std::uint64_t stale_drops_ = 0;
};

// Builds the response a device sends to a request: sequence with bit 15, source device,
// destination host, the same command.
Packet MakeResponse(const Packet& request, Bytes data);
// An error response (command with bit 15 set) carrying the given sequence number's low 15 bits.
Packet MakeErrorResponse(const Packet& request, std::uint16_t error_code);

const char* CommandName(std::uint16_t code);

} // namespace orvane::sim
