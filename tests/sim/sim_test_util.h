// Helpers of the sim's own tests. Requests are framed here byte by byte with a CRC of our own
// (nibble table, the way the host computes it), so the tests do not lean on the sim's encoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/sim/sim_device.h"

namespace orvane::sim::testutil {

inline std::uint16_t NibbleCrc(const std::vector<std::uint8_t>& b, std::size_t n) {
    static const std::uint16_t table[16] = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
                                            0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(table[(crc >> 12) ^ (b[i] >> 4)] ^ (crc << 4));
        crc = static_cast<std::uint16_t>(table[(crc >> 12) ^ (b[i] & 0x0F)] ^ (crc << 4));
    }
    return crc;
}

inline void Be16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
inline void Be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Be16(v, x >> 16);
    Be16(v, x & 0xFFFF);
}
inline std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> xs) {
    std::vector<std::uint8_t> v;
    for (auto x : xs)
        Be32(v, x);
    return v;
}
inline std::uint32_t Rd32(const std::vector<std::uint8_t>& v, std::size_t off) {
    return (std::uint32_t(v.at(off)) << 24) | (std::uint32_t(v.at(off + 1)) << 16) |
           (std::uint32_t(v.at(off + 2)) << 8) | v.at(off + 3);
}

// A request as the host frames it: A5 5A, length, sequence, flags 0, source 1, destination,
// command, data, CRC.
inline std::vector<std::uint8_t> Request(std::uint16_t seq, std::uint16_t cmd,
                                         const std::vector<std::uint8_t>& data, std::uint8_t dst = 0x02) {
    std::vector<std::uint8_t> v = {0xA5, 0x5A};
    Be16(v, static_cast<std::uint32_t>(data.size() + 14));
    Be16(v, seq);
    Be16(v, 0);
    v.push_back(0x01);
    v.push_back(dst);
    Be16(v, cmd);
    v.insert(v.end(), data.begin(), data.end());
    Be16(v, NibbleCrc(v, v.size()));
    return v;
}

// A reply taken apart by hand; `ok` says the frame was well formed with a correct CRC.
struct Reply {
    bool ok = false;
    std::uint16_t seq = 0, flags = 0, cmd = 0;
    std::uint8_t src = 0, dst = 0;
    std::vector<std::uint8_t> data;
};

inline Reply Decode(const std::vector<std::uint8_t>& b) {
    Reply r;
    if (b.size() < 14 || b[0] != 0xA5 || b[1] != 0x5A) return r;
    std::size_t len = (std::size_t(b[2]) << 8) | b[3];
    if (len != b.size()) return r;
    r.seq = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    r.flags = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    r.src = b[8];
    r.dst = b[9];
    r.cmd = static_cast<std::uint16_t>((b[10] << 8) | b[11]);
    r.data.assign(b.begin() + 12, b.end() - 2);
    std::uint16_t crc = static_cast<std::uint16_t>((b[len - 2] << 8) | b[len - 1]);
    r.ok = crc == NibbleCrc(b, len - 2);
    return r;
}

// Joins every output piece (ignoring delays).
inline std::vector<std::uint8_t> Join(const std::vector<Output>& outs) {
    std::vector<std::uint8_t> all;
    for (const auto& o : outs)
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    return all;
}

inline std::vector<std::uint8_t> Text(const std::string& s, bool nul = true) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    if (nul) v.push_back(0);
    return v;
}

} // namespace orvane::sim::testutil
