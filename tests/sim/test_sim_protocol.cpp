// Wire codec of the simulated device: CRC, framing limits, stream parser.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim/sim_protocol.h"
#include "tests/sim/sim_test_util.h"

using namespace orvane::sim;
using namespace orvane::sim::testutil;
namespace dev = orvane::device;

// Each vector is checked against both Crc16 and the test-side NibbleCrc. This ensures the helper
// that other tests use to build frames agrees with the codec.
TEST(SimCrc, GoldenVectors) {
    struct Case {
        const char* text;
        std::uint16_t crc;
    } cases[] = {{"123456789", 0x31C3}, {"A", 0x58E5}, {"", 0x0000}, {"\xA5", 0xE54F}};
    for (const auto& c : cases) {
        auto n = std::strlen(c.text);
        EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(c.text), n), c.crc) << c.text;
        std::vector<std::uint8_t> v(c.text, c.text + n);
        EXPECT_EQ(NibbleCrc(v, n), c.crc) << "test helper disagrees for " << c.text;
    }
    // The discovery broadcast exactly as it travels.
    Bytes bc = {0xA5, 0x5A, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00,
                0x01, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
    // The result over these 16 bytes equals 0xAC2C, the final two bytes of the 18-byte broadcast
    // used in the device and tool tests.
    EXPECT_EQ(Crc16(bc), 0xAC2C);
}

TEST(SimFraming, EncodesTheWireLayout) {
    Packet p;
    p.sequence = 0x8001;
    p.source = 0x02;
    p.destination = 0x01;
    p.command = 0x0003;
    p.data.assign(dev::kPingPattern, dev::kPingPattern + dev::kPingPatternSize);
    // The layout is: A5 5A, then length 0x001A = 26 (12 header + 12 data + 2 CRC), sequence
    // 0x8001, two zero flag bytes, source 0x02, destination 0x01 and command 0x0003. The 12 data
    // bytes follow, then the big-endian CRC.
    Bytes expected = {0xA5, 0x5A, 0x00, 0x1A, 0x80, 0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03, 0x4F,
                      0x52, 0x56, 0x00, 0xFF, 0x55, 0xAA, 0x5A, 0xA5, 0x01, 0x80, 0x7F, 0x29, 0xB3};
    EXPECT_EQ(EncodePacket(p), expected);
}

TEST(SimFraming, SizeLimit) {
    Packet p;
    // 8178 data bytes plus 12 header and 2 CRC bytes give the 8192-byte maximum, written in the
    // length field as 0x2000.
    p.data.assign(8178, 0x11);
    Bytes max = EncodePacket(p);
    ASSERT_EQ(max.size(), 8192u);
    EXPECT_EQ(max[2], 0x20);
    EXPECT_EQ(max[3], 0x00);
    p.data.push_back(0x11);
    // One more byte makes EncodePacket refuse with an empty result. EncodePacketUnchecked still
    // builds the 8193-byte frame, which is how oversize frames can be produced.
    EXPECT_TRUE(EncodePacket(p).empty());
    EXPECT_EQ(EncodePacketUnchecked(p).size(), 8193u);
}

TEST(SimFraming, ResponseEchoesSequenceWithBit15) {
    Packet req;
    req.sequence = 0x7FFF;
    req.command = 0x0010;
    // The response sets bit 15 on the request's sequence, turning 0x7FFF into 0xFFFF, and sends
    // from device 0x02 to host 0x01.
    Packet r = MakeResponse(req, {1, 2});
    EXPECT_EQ(r.sequence, 0xFFFF);
    EXPECT_EQ(r.source, 0x02);
    EXPECT_EQ(r.destination, 0x01);
    EXPECT_EQ(r.command, 0x0010);
    Packet e = MakeErrorResponse(req, 0x8006);
    EXPECT_EQ(e.command, 0x8006);
    EXPECT_EQ(e.sequence, 0xFFFF);
    EXPECT_TRUE(e.data.empty());
}

namespace {
Bytes PingRequest(std::uint16_t seq) {
    return Request(seq, 0x0003, Bytes(dev::kPingPattern, dev::kPingPattern + dev::kPingPatternSize));
}
} // namespace

// The two leading bytes are counted as junk, the frame comes back byte for byte in raw, and
// nothing remains buffered.
TEST(SimParser, JunkBeforeFrameIsSkipped) {
    StreamParser p;
    Bytes in = {0x00, 0x11};
    Bytes req = PingRequest(1);
    in.insert(in.end(), req.begin(), req.end());
    p.Feed(in, 0);
    Frame f;
    ASSERT_TRUE(p.Next(&f, 0));
    EXPECT_EQ(p.JunkBytes(), 2u);
    EXPECT_TRUE(f.crc_ok);
    EXPECT_EQ(f.packet.sequence, 1);
    EXPECT_EQ(f.packet.command, 3);
    EXPECT_EQ(f.raw, req);
    EXPECT_EQ(p.Buffered(), 0u);
}

// Without a start byte, the parser discards all but the last byte, because that byte could begin a
// frame. So 2 of the 3 bytes are counted as junk and 1 stays buffered.
TEST(SimParser, JunkWithoutStartKeepsLastByte) {
    StreamParser p;
    p.Feed(Bytes{0x00, 0x11, 0x22}, 0);
    Frame f;
    EXPECT_FALSE(p.Next(&f, 0));
    EXPECT_EQ(p.JunkBytes(), 2u);
    EXPECT_EQ(p.Buffered(), 1u);
    // A lone A5 at the end may begin a frame: it survives, and the frame completes.
    StreamParser q;
    Bytes req = PingRequest(2);
    q.Feed(Bytes{0x33, 0xA5}, 0);
    EXPECT_FALSE(q.Next(&f, 0));
    EXPECT_EQ(q.Buffered(), 1u);
    q.Feed(Bytes(req.begin() + 1, req.end()), 1);
    ASSERT_TRUE(q.Next(&f, 1));
    EXPECT_TRUE(f.crc_ok);
    EXPECT_EQ(f.packet.sequence, 2);
}

// The stream is one junk byte followed by three 26-byte pings, 79 bytes in all. Chunk sizes 1, 4,
// 7 and so on up to 79 must all yield sequences 1, 2, 3 with good checksums, draining Next after
// each Feed.
TEST(SimParser, AnySplitGivesTheSameFrames) {
    Bytes stream = {0x99};
    for (std::uint16_t s = 1; s <= 3; ++s) {
        Bytes r = PingRequest(s);
        stream.insert(stream.end(), r.begin(), r.end());
    }
    for (std::size_t chunk = 1; chunk <= stream.size(); chunk += 3) {
        StreamParser p;
        std::vector<std::uint16_t> seqs;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            p.Feed(stream.data() + i, std::min(chunk, stream.size() - i), 0);
            Frame f;
            while (p.Next(&f, 0)) {
                EXPECT_TRUE(f.crc_ok);
                seqs.push_back(f.packet.sequence);
            }
        }
        EXPECT_EQ(seqs, (std::vector<std::uint16_t>{1, 2, 3})) << "chunk " << chunk;
    }
}

// A partial frame survives when exactly 2000 ms have passed since it was fed and is dropped after
// any longer wait. Here it is fed at 1000, kept at 3000, and dropped at 3001, which StaleDrops
// counts.
TEST(SimParser, StaleRuleAt2000Ms) {
    Bytes req = PingRequest(1);
    Bytes half(req.begin(), req.begin() + 10);
    Frame f;
    {
        StreamParser p;
        p.Feed(half, 1000);
        EXPECT_FALSE(p.Next(&f, 3000)); // exactly 2000 ms: kept
        EXPECT_EQ(p.Buffered(), half.size());
        p.Feed(Bytes(req.begin() + 10, req.end()), 3000);
        EXPECT_TRUE(p.Next(&f, 3000));
    }
    {
        StreamParser p;
        p.Feed(half, 1000);
        EXPECT_FALSE(p.Next(&f, 3001));
        EXPECT_EQ(p.Buffered(), 0u);
        EXPECT_EQ(p.StaleDrops(), 1u);
    }
}

TEST(SimParser, BadCrcAndShortLength) {
    StreamParser p;
    Bytes bad = PingRequest(1);
    // Byte 14 is a data byte, so the header's length stays intact. The frame is returned with
    // crc_ok false and consumed whole, and the good frame behind it parses next.
    bad[14] ^= 0x01;
    Bytes good = PingRequest(2);
    p.Feed(bad, 0);
    p.Feed(good, 0);
    Frame f;
    ASSERT_TRUE(p.Next(&f, 0));
    EXPECT_FALSE(f.crc_ok);
    EXPECT_EQ(f.packet.sequence, 1); // consumed by its length
    ASSERT_TRUE(p.Next(&f, 0));
    EXPECT_TRUE(f.crc_ok);
    EXPECT_EQ(f.packet.sequence, 2);

    // PacketLength 5: taken as 14 bytes with no data, CRC over the 12 header bytes.
    Bytes shorty = {0xA5, 0x5A, 0x00, 0x05, 0x00, 0x07, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03};
    // The CRC of the 12 header bytes is added after them, so the frame is 14 bytes long. The
    // parser flags the length as invalid, yet accepts the checksum and consumes all 14 bytes.
    Be16(shorty, NibbleCrc(shorty, 12));
    p.Feed(shorty, 0);
    ASSERT_TRUE(p.Next(&f, 0));
    EXPECT_TRUE(f.length_invalid);
    EXPECT_TRUE(f.crc_ok);
    EXPECT_TRUE(f.packet.data.empty());
    EXPECT_EQ(p.Buffered(), 0u);
}
