/*
 * Implements the wire codec declared in sim_protocol.h: big-endian field writers and readers, a
 * bitwise CRC-16, packet encoding, a stream parser that cuts frames out of a byte queue, and
 * builders for replies. EncodePacket lays out start bytes, header, data and a CRC over everything
 * before it, and StreamParser::Next reads the same layout back, checking received frames with the
 * same Crc16. Feed only appends bytes and stamps the time, while Next does junk skipping, frame
 * cutting and stale dropping, so a caller feeds bytes and then calls Next until it returns false.
 * MakeResponse and MakeErrorResponse derive a reply header from the request.
 */
#include "tests/sim/sim_protocol.h"

#include <algorithm>

namespace orvane::sim {

namespace dev = orvane::device;

// Processes each byte most significant bit first: the byte is xored into the high half, then eight
// shifts each xor in 0x1021 when the top bit falls out. With n == 0 the result is the initial
// value 0.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// High byte first, and PutU32 builds on it, so 0x12345678 goes out as 12 34 56 78.
void PutU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutU32(Bytes& out, std::uint32_t v) {
    PutU16(out, static_cast<std::uint16_t>(v >> 16));
    PutU16(out, static_cast<std::uint16_t>(v));
}

void PutText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Always appends exactly width bytes: "ab" with width 4 gives 'a' 'b' 0 0, while "abcdef" with
// width 4 keeps "abcd" and leaves no terminating NUL.
void PutFixedText(Bytes& out, const std::string& text, std::size_t width) {
    std::size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

// The caller must make sure p points at two readable bytes; there is no bounds check here or in
// GetU32.
std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The length field counts the whole frame, start bytes, header and CRC included, so 4 data bytes
// give a field of 4 + kPacketOverhead.
Bytes EncodePacketUnchecked(const Packet& p) {
    Bytes out;
    out.reserve(p.data.size() + dev::kPacketOverhead);
    out.push_back(dev::kStartOfFrame0);
    out.push_back(dev::kStartOfFrame1);
    PutU16(out, static_cast<std::uint16_t>(p.data.size() + dev::kPacketOverhead));
    PutU16(out, p.sequence);
    PutU16(out, p.flags);
    out.push_back(p.source);
    out.push_back(p.destination);
    PutU16(out, p.command);
    out.insert(out.end(), p.data.begin(), p.data.end());
    // The CRC covers every byte written so far, start-of-frame included, and is appended high byte
    // first.
    PutU16(out, Crc16(out.data(), out.size()));
    return out;
}

// An empty result signals an oversized packet; callers must check for it, since an empty vector is
// not a frame.
Bytes EncodePacket(const Packet& p) {
    if (p.data.size() > dev::kMaxPacketDataSize) return {};
    return EncodePacketUnchecked(p);
}

// An empty feed returns before touching last_feed_ms_, so it does not refresh the staleness timer
// of a partial frame.
void StreamParser::Feed(const std::uint8_t* data, std::size_t n, std::uint64_t now_ms) {
    if (n == 0) return;
    queue_.insert(queue_.end(), data, data + n);
    last_feed_ms_ = now_ms;
}

// Drops everything before the first start pair and counts it in junk_bytes_. Without a pair the
// last byte stays, since it may be the first start byte of a frame still arriving: a queue of 00
// 11 A5 loses two bytes and keeps A5.
void StreamParser::SkipJunk() {
    // Fewer than two bytes cannot hold a start pair, and a lone byte would be kept anyway.
    if (queue_.size() < 2) return;
    std::size_t k = queue_.size() - 1; // not found: keep the last byte, it may begin a frame
    for (std::size_t i = 0; i + 1 < queue_.size(); ++i) {
        if (queue_[i] == dev::kStartOfFrame0 && queue_[i + 1] == dev::kStartOfFrame1) {
            k = i;
            break;
        }
    }
    if (k > 0) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(k));
        junk_bytes_ += k;
    }
}

// After SkipJunk the queue begins with a start pair or is a lone trailing byte. One complete frame
// is cut per call; callers loop until false.
bool StreamParser::Next(Frame* out, std::uint64_t now_ms) {
    SkipJunk();
    if (queue_.size() >= dev::kPacketOverhead) {
        std::size_t length = GetU16(&queue_[2]);
        // A length field below the overhead passes this check at once, since the outer test
        // already required kPacketOverhead bytes.
        if (queue_.size() >= length) {
            Frame f;
            f.length_field = static_cast<std::uint16_t>(length);
            std::size_t data_len = 0;
            // A short length field counts as zero data bytes: the CRC is then read right after the
            // header and the frame consumes kPacketHeaderSize + 2 bytes, whatever the field said,
            // e.g. a field of 5 still takes 14 bytes.
            if (length >= dev::kPacketOverhead)
                data_len = length - dev::kPacketOverhead;
            else
                f.length_invalid = true;
            f.packet.sequence = GetU16(&queue_[4]);
            f.packet.flags = GetU16(&queue_[6]);
            f.packet.source = queue_[8];
            f.packet.destination = queue_[9];
            f.packet.command = GetU16(&queue_[10]);
            auto data_begin = queue_.begin() + static_cast<std::ptrdiff_t>(dev::kPacketHeaderSize);
            f.packet.data.assign(data_begin, data_begin + static_cast<std::ptrdiff_t>(data_len));
            std::size_t body = dev::kPacketHeaderSize + data_len;
            f.checksum = GetU16(&queue_[body]);
            // The CRC is checked over the start bytes and header as received; a mismatch is only
            // flagged, and the frame is still returned and removed.
            f.crc_ok = Crc16(queue_.data(), body) == f.checksum;
            // raw is copied before the erase below, so it holds exactly the bytes this frame
            // consumed.
            f.raw.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(body + 2));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(body + 2));
            *out = std::move(f);
            return true;
        }
    }
    // Reached only when no frame is complete; a stale queue is cleared whole, including a lone
    // trailing byte kept by SkipJunk.
    if (!queue_.empty()) {
        // 2000 ms exactly still waits; a clock that went backwards counts as stale.
        if (now_ms < last_feed_ms_ || now_ms - last_feed_ms_ > stale_ms_) {
            queue_.clear();
            ++stale_drops_;
        }
    }
    return false;
}

// Only the request's sequence bits under kSequenceNumberMask survive, with the response bit set on
// top. Flags are zero and the addresses are always device to host, whatever the request carried,
// so a broadcast request is answered from the device address.
Packet MakeResponse(const Packet& request, Bytes data) {
    Packet r;
    r.sequence =
        static_cast<std::uint16_t>(dev::kResponseSequenceBit | (request.sequence & dev::kSequenceNumberMask));
    r.flags = 0;
    r.source = dev::kAddressDevice;
    r.destination = dev::kAddressHost;
    r.command = request.command;
    r.data = std::move(data);
    return r;
}

// The error code replaces the command field entirely, and the data is empty.
Packet MakeErrorResponse(const Packet& request, std::uint16_t error_code) {
    Packet r = MakeResponse(request, {});
    r.command = error_code;
    return r;
}

// Codes not listed map to "UNKNOWN"; each returned string is a literal with static lifetime.
const char* CommandName(std::uint16_t code) {
    namespace C = dev::CommandCode;
    switch (code) {
        case C::DISCOVER:
            return "DISCOVER";
        case C::SYNCHRONIZE:
            return "SYNCHRONIZE";
        case C::PING:
            return "PING";
        case C::READ_DEVICE_INFO:
            return "READ_DEVICE_INFO";
        case C::WRITE_DEVICE_INFO:
            return "WRITE_DEVICE_INFO";
        case C::ENTER_BOOTLOADER_MODE:
            return "ENTER_BOOTLOADER_MODE";
        case C::EXIT_BOOTLOADER_MODE:
            return "EXIT_BOOTLOADER_MODE";
        case C::GET_BOOTLOADER_MODE:
            return "GET_BOOTLOADER_MODE";
        case C::BEGIN_FIRMWARE_REFLASH:
            return "BEGIN_FIRMWARE_REFLASH";
        case C::DOWNLOAD_FIRMWARE_FLASH_HEX:
            return "DOWNLOAD_FIRMWARE_FLASH_HEX";
        case C::END_FIRMWARE_REFLASH:
            return "END_FIRMWARE_REFLASH";
        case C::DEVICE_REBOOT:
            return "DEVICE_REBOOT";
        case C::PASS_THRU_OPEN:
            return "PASS_THRU_OPEN";
        case C::PASS_THRU_CLOSE:
            return "PASS_THRU_CLOSE";
        case C::PASS_THRU_CONNECT:
            return "PASS_THRU_CONNECT";
        case C::PASS_THRU_DISCONNECT:
            return "PASS_THRU_DISCONNECT";
        case C::PASS_THRU_READ_MSGS:
            return "PASS_THRU_READ_MSGS";
        case C::PASS_THRU_WRITE_MSGS:
            return "PASS_THRU_WRITE_MSGS";
        case C::PASS_THRU_START_PERIODIC_MSG:
            return "PASS_THRU_START_PERIODIC_MSG";
        case C::PASS_THRU_STOP_PERIODIC_MSG:
            return "PASS_THRU_STOP_PERIODIC_MSG";
        case C::PASS_THRU_START_MSG_FILTER:
            return "PASS_THRU_START_MSG_FILTER";
        case C::PASS_THRU_STOP_MSG_FILTER:
            return "PASS_THRU_STOP_MSG_FILTER";
        case C::PASS_THRU_SET_PROGRAMMING_VOLTAGE:
            return "PASS_THRU_SET_PROGRAMMING_VOLTAGE";
        case C::PASS_THRU_READ_VERSION:
            return "PASS_THRU_READ_VERSION";
        case C::PASS_THRU_GET_LAST_ERROR:
            return "PASS_THRU_GET_LAST_ERROR";
        case C::PASS_THRU_IOCTL:
            return "PASS_THRU_IOCTL";
        default:
            return "UNKNOWN";
    }
}

} // namespace orvane::sim
