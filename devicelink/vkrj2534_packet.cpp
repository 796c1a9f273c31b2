// Command packet codec: CRC, framing, name tables and the receive rules.
#include "devicelink/vkrj2534_packet.h"

#include <cstring>

namespace {

// Entry v: the register v << 12 shifted through four steps of polynomial 0x1021.
constexpr uint16_t MakeCrcEntry(uint16_t v) {
    // Nibble v is placed in the top 4 bits and shifted out most significant bit first, with 0x1021
    // XORed in whenever the top bit is set. For v = 1: 0x1000, 0x2000, 0x4000, then 0x8000, whose
    // set top bit gives (0x10000 ^ 0x1021) truncated to 0x1021, matching the assert below.
    uint16_t crc = static_cast<uint16_t>(v << 12);
    for (int i = 0; i < 4; ++i)
        crc = static_cast<uint16_t>((crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1));
    return crc;
}

// Built at compile time. With 16 entries, ComputeCrc16 handles four bits per lookup instead of one
// bit per step.
constexpr uint16_t kCrcTable[16] = {MakeCrcEntry(0),  MakeCrcEntry(1),  MakeCrcEntry(2),  MakeCrcEntry(3),
                                    MakeCrcEntry(4),  MakeCrcEntry(5),  MakeCrcEntry(6),  MakeCrcEntry(7),
                                    MakeCrcEntry(8),  MakeCrcEntry(9),  MakeCrcEntry(10), MakeCrcEntry(11),
                                    MakeCrcEntry(12), MakeCrcEntry(13), MakeCrcEntry(14), MakeCrcEntry(15)};
static_assert(kCrcTable[1] == 0x1021, "nibble table");

struct CodeName {
    uint32_t code;
    const PWChar* name;
};

// Looked up linearly by code, so the order does not matter, but each code must appear only once.
const CodeName kCommandNames[] = {
    {0x0001, u"DISCOVER"},
    {0x0002, u"SYNCHRONIZE"},
    {0x0003, u"PING"},
    {0x0010, u"READ_DEVICE_INFO"},
    {0x0011, u"WRITE_DEVICE_INFO"},
    {0x0020, u"ENTER_BOOTLOADER_MODE"},
    {0x0021, u"EXIT_BOOTLOADER_MODE"},
    {0x0022, u"GET_BOOTLOADER_MODE"},
    {0x0023, u"BEGIN_FIRMWARE_REFLASH"},
    {0x0024, u"DOWNLOAD_FIRMWARE_FLASH_HEX"},
    {0x0025, u"END_FIRMWARE_REFLASH"},
    {0x0026, u"DEVICE_REBOOT"},
    {0x0050, u"PASS_THRU_OPEN"},
    {0x0051, u"PASS_THRU_CLOSE"},
    {0x0052, u"PASS_THRU_CONNECT"},
    {0x0053, u"PASS_THRU_DISCONNECT"},
    {0x0054, u"PASS_THRU_READ_MSGS"},
    {0x0055, u"PASS_THRU_WRITE_MSGS"},
    {0x0056, u"PASS_THRU_START_PERIODIC_MSG"},
    {0x0057, u"PASS_THRU_STOP_PERIODIC_MSG"},
    {0x0058, u"PASS_THRU_START_MSG_FILTER"},
    {0x0059, u"PASS_THRU_STOP_MSG_FILTER"},
    {0x005A, u"PASS_THRU_SET_PROGRAMMING_VOLTAGE"},
    {0x005B, u"PASS_THRU_READ_VERSION"},
    {0x005C, u"PASS_THRU_GET_LAST_ERROR"},
    {0x005D, u"PASS_THRU_IOCTL"},
};

// Indexed directly by the status value: entry n names status n, so inserting or reordering an
// entry shifts every later name.
const PWChar* const kStatusNames[] = {
    u"STATUS_NOERROR",           u"ERR_NOT_SUPPORTED",
    u"ERR_INVALID_CHANNEL_ID",   u"ERR_INVALID_PROTOCOL_ID",
    u"ERR_NULL_PARAMETER",       u"ERR_INVALID_IOCTL_VALUE",
    u"ERR_INVALID_FLAGS",        u"ERR_FAILED",
    u"ERR_DEVICE_NOT_CONNECTED", u"ERR_TIMEOUT",
    u"ERR_INVALID_MSG",          u"ERR_INVALID_TIME_INTERVAL",
    u"ERR_EXCEEDED_LIMIT",       u"ERR_INVALID_MSG_ID",
    u"ERR_DEVICE_IN_USE",        u"ERR_INVALID_IOCTL_ID",
    u"ERR_BUFFER_EMPTY",         u"ERR_BUFFER_FULL",
    u"ERR_BUFFER_OVERFLOW",      u"ERR_PIN_INVALID",
    u"ERR_CHANNEL_IN_USE",       u"ERR_MSG_PROTOCOL_ID",
    u"ERR_INVALID_FILTER_ID",    u"ERR_NO_FLOW_CONTROL",
    u"ERR_NOT_UNIQUE",           u"ERR_INVALID_BAUDRATE",
    u"ERR_INVALID_DEVICE_ID",
};

// A start marker whose length field, once readable, fits the protocol's limit.
bool IsPacketStart(const uint8_t* data, uint32_t size, uint32_t at) {
    // Reads data[at + 1], so the caller must ensure at + 1 < size; the scan loop in
    // ScanReceiveQueue does.
    if (data[at] != orvane::device::kStartOfFrame0 || data[at + 1] != orvane::device::kStartOfFrame1)
        return false;
    // While the length field is not fully received, the marker alone counts as a start. A partial
    // header at the tail is therefore kept rather than dropped as junk.
    if (at + 4 > size) return true;
    // A length above the limit marks a false start, so the scan moves on by one byte.
    return ReadBigEndian16(data + at + 2) <= CommandPacketMaxSize;
}

} // namespace

uint16_t ComputeCrc16(const uint8_t* data, uint32_t length) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // Two table steps are taken per byte, high nibble first. The register starts at 0 and gets
        // no final XOR, so empty input gives 0.
        crc = static_cast<uint16_t>(kCrcTable[(crc >> 12) ^ (data[i] >> 4)] ^ (crc << 4));
        crc = static_cast<uint16_t>(kCrcTable[(crc >> 12) ^ (data[i] & 0x0F)] ^ (crc << 4));
    }
    return crc;
}

const PWChar* GetCommandName(uint32_t code) {
    // Only the low 16 bits are compared, so 0x1005D also names PASS_THRU_IOCTL.
    const uint32_t low = code & 0xFFFF;
    for (const CodeName& entry : kCommandNames)
        if (entry.code == low) return entry.name;
    return u"UNKNOWN";
}

const PWChar* GetJ2534StatusName(int32_t status) {
    // A negative status, or one beyond the table, gives "UNKNOWN".
    if (status < 0 || status >= static_cast<int32_t>(sizeof kStatusNames / sizeof kStatusNames[0]))
        return u"UNKNOWN";
    return kStatusNames[status];
}

bool FrameCommandPacket(uint16_t sequenceNumber, uint16_t command, const uint8_t* data, uint32_t length,
                        uint8_t* out, uint32_t outSize, uint32_t* framedLength) {
    // The data limit is checked before the total is formed, and the total is then checked against
    // the room in out.
    if (length > CommandPacketMaxData) return false;
    const uint32_t total = length + CommandPacketOverhead;
    if (total > outSize) return false;
    out[0] = orvane::device::kStartOfFrame0;
    out[1] = orvane::device::kStartOfFrame1;
    // The length field holds the whole frame size, not just the data size.
    WriteBigEndian16(out + 2, static_cast<uint16_t>(total));
    WriteBigEndian16(out + 4, sequenceNumber);
    // Flags are always sent as zero; the source is the host and the destination is the device.
    WriteBigEndian16(out + 6, 0);
    out[8] = orvane::device::kAddressHost;
    out[9] = orvane::device::kAddressDevice;
    WriteBigEndian16(out + 10, command);
    if (length) std::memcpy(out + CommandPacketHeaderSize, data, length);
    // The CRC covers every byte from the start marker through the data and is written big-endian
    // right after the data.
    WriteBigEndian16(out + CommandPacketHeaderSize + length,
                     ComputeCrc16(out, CommandPacketHeaderSize + length));
    *framedLength = total;
    return true;
}

ReceiveQueueScan ScanReceiveQueue(const uint8_t* data, uint32_t size) {
    ReceiveQueueScan scan;
    // Fewer than 2 bytes cannot hold a marker, so nothing is counted as junk.
    if (size >= 2) {
        uint32_t k = 0;
        while (k + 1 < size && !IsPacketStart(data, size, k))
            ++k;
        // When no offset qualifies, everything except the last byte is junk, because that byte may
        // be the first half of a marker. For example, 5 bytes with no marker give 4 junk bytes and
        // keep 1.
        scan.junkBytes = (k + 1 < size) ? k : size - 1;
    }
    const uint32_t left = size - scan.junkBytes;
    if (left >= CommandPacketOverhead) {
        const uint32_t length = ReadBigEndian16(data + scan.junkBytes + 2);
        // A length field smaller than the overhead still counts as complete; decoding then flags
        // invalidLength and consumes only the overhead.
        scan.complete = left >= length;
    }
    return scan;
}

DecodedPacketInfo DecodeCommandPacket(const uint8_t* data, uint32_t size, CommandPacket* packet) {
    DecodedPacketInfo info;
    // Too few bytes: returns the default info and leaves packet untouched.
    if (size < CommandPacketOverhead) return info;
    const uint16_t length = ReadBigEndian16(data + 2);
    uint32_t dataLength = 0;
    if (length >= CommandPacketOverhead)
        dataLength = length - CommandPacketOverhead;
    else
        info.invalidLength = true;
    // The frame is not fully present, so the function returns without writing to packet.
    if (size < CommandPacketOverhead + dataLength) {
        info.invalidLength = false;
        return info;
    }
    packet->StartOfFrame = ReadBigEndian16(data);
    packet->PacketLength = length;
    packet->SequenceNumber = ReadBigEndian16(data + 4);
    packet->Flags = ReadBigEndian16(data + 6);
    packet->SourceAddress = data[8];
    packet->DestinationAddress = data[9];
    packet->Command = ReadBigEndian16(data + 10);
    // assign replaces whatever a previous decode left in the reused packet.
    packet->Data.assign(data + CommandPacketHeaderSize, data + CommandPacketHeaderSize + dataLength);
    packet->Checksum = ReadBigEndian16(data + CommandPacketHeaderSize + dataLength);
    info.computedCrc = ComputeCrc16(data, CommandPacketHeaderSize + dataLength);
    // The whole frame counts as consumed whatever the check result, so a bad frame is skipped in
    // full rather than rescanned.
    info.consumed = CommandPacketOverhead + dataLength;
    // The checksum is tested before the address, so a frame with both faults reports a bad
    // checksum. The destination must be the host or broadcast.
    if (packet->Checksum != info.computedCrc)
        info.check = CommandPacketBadChecksum;
    else if (packet->DestinationAddress != orvane::device::kAddressHost &&
             packet->DestinationAddress != orvane::device::kAddressBroadcast)
        info.check = CommandPacketWrongAddress;
    else
        info.check = CommandPacketOk;
    return info;
}

uint32_t ExtractCommandPackets(const uint8_t* data, uint32_t size, CommandPacketVisitor onPacket,
                               void* context, uint32_t* junk, uint32_t* remaining) {
    uint32_t packets = 0;
    uint32_t junkTotal = 0;
    uint32_t at = 0;
    CommandPacket packet;
    for (;;) {
        // Each scan runs on the unconsumed tail, and the junk before every packet adds to the
        // total.
        ReceiveQueueScan scan = ScanReceiveQueue(data + at, size - at);
        at += scan.junkBytes;
        junkTotal += scan.junkBytes;
        // An incomplete tail ends the loop, and *remaining then tells the caller how many trailing
        // bytes to keep for the next receive.
        if (!scan.complete) break;
        DecodedPacketInfo info = DecodeCommandPacket(data + at, size - at, &packet);
        if (info.consumed == 0) break; // cannot happen after a complete scan; never loop on it
        at += info.consumed;
        ++packets;
        // Called for every decoded frame, including those with a bad checksum or wrong address, so
        // the visitor must test info.check. The same packet object is reused, so the visitor must
        // copy anything it keeps past the call.
        if (onPacket) onPacket(context, packet, info);
    }
    // Both counters are optional; a null pointer skips that output.
    if (junk) *junk = junkTotal;
    if (remaining) *remaining = size - at;
    return packets;
}
