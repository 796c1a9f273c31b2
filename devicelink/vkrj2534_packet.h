// The device's command packet codec: CRC, framing, and the receive rules that cut packets out of a
// byte stream. Pure functions of bytes: no I/O, no clock, no logging, so it can be fuzzed; the
// device object adds the queue, the time rules and the log.
#pragma once

#include <cstdint>
#include <vector>

#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534_types.h"
#include "runtime/pstring.h"

// One packet as it travels (wire fields in wire order; multi-byte fields big-endian on the wire).
struct CommandPacket {
    uint16_t StartOfFrame = 0;
    uint16_t PacketLength = 0;
    uint16_t SequenceNumber = 0;
    uint16_t Flags = 0;
    uint8_t SourceAddress = 0;
    uint8_t DestinationAddress = 0;
    uint16_t Command = 0;
    std::vector<uint8_t> Data; // its size is the data length
    uint16_t Checksum = 0;
};

// Argument of a request: sequenced (the next sequence number) or out-of-band (sequence 0).
enum PacketType : uint32_t {
    PacketTypeSequenced = 0,
    PacketTypeOutOfBand = 1,
};

const uint32_t CommandPacketHeaderSize = 12; // up to and including Command
const uint32_t CommandPacketOverhead = 14;   // header and checksum
const uint32_t CommandPacketMaxSize = 8192;
const uint32_t CommandPacketMaxData = CommandPacketMaxSize - CommandPacketOverhead; // 8178

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR) by a nibble table.
uint16_t ComputeCrc16(const uint8_t* data, uint32_t length);

// Names of the command codes (low 16 bits) and of the pass-thru status values; "UNKNOWN" else.
const PWChar* GetCommandName(uint32_t code);
const PWChar* GetJ2534StatusName(int32_t status);

// Frames a request (flags 0, source host, destination device) into out, which holds outSize
// bytes. False, with nothing written, when the packet would exceed 8192 bytes or out.
bool FrameCommandPacket(uint16_t sequenceNumber, uint16_t command, const uint8_t* data, uint32_t length,
                        uint8_t* out, uint32_t outSize, uint32_t* framedLength);

// What the receive rules see in the queued bytes.
struct ReceiveQueueScan {
    uint32_t junkBytes = 0; // leading bytes that cannot begin a packet
    bool complete = false;  // after the junk, a whole packet is there
};
// Junk is everything before the first A5 5A whose length field (once readable) is at most 8192;
// without such a start all but the last byte are junk (it may begin a packet). Fewer than two bytes
// are never junk. A packet is complete with at least 14 bytes and at least PacketLength bytes.
ReceiveQueueScan ScanReceiveQueue(const uint8_t* data, uint32_t size);

enum CommandPacketCheck : uint32_t {
    CommandPacketOk = 0,
    CommandPacketIncomplete,   // fewer bytes than the packet needs: nothing decoded
    CommandPacketBadChecksum,  // the checksum differs from the computed CRC
    CommandPacketWrongAddress, // destination neither host (0x01) nor broadcast (0xFF)
};

struct DecodedPacketInfo {
    CommandPacketCheck check = CommandPacketIncomplete;
    uint32_t consumed = 0; // bytes the packet occupies (14 + data length)
    uint16_t computedCrc = 0;
    bool invalidLength = false; // PacketLength below 14: taken as 14 bytes with no data
};

// Decodes the packet at the start of data (no junk before it) into packet. The packet's bytes are
// taken whatever the check says; `consumed` is 0 only when incomplete.
DecodedPacketInfo DecodeCommandPacket(const uint8_t* data, uint32_t size, CommandPacket* packet);

// Runs the receive rules over a whole buffer: skips junk, decodes every complete packet and calls
// onPacket (may be null) for each, good or bad. Returns the number of packets decoded; *junk and
// *remaining (may be null) get the junk total and the bytes left over (an unfinished packet).
typedef void (*CommandPacketVisitor)(void* context, const CommandPacket& packet,
                                     const DecodedPacketInfo& info);
uint32_t ExtractCommandPackets(const uint8_t* data, uint32_t size, CommandPacketVisitor onPacket,
                               void* context, uint32_t* junk, uint32_t* remaining);

// Big-endian readers for response data (callers check the count first).
inline uint16_t ReadBigEndian16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadBigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void WriteBigEndian16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void WriteBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
