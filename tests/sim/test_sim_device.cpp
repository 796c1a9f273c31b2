// The device model answers each command with the layouts the host reads; requests are framed by
// hand, replies taken apart by hand.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/sim/sim_device.h"
#include "tests/sim/sim_test_util.h"

using namespace orvane::sim;
using namespace orvane::sim::testutil;
namespace dev = orvane::device;

namespace {

// Channel id the model returns from the open command. Ioctl uses it as its default channel, and it
// must come back as the second word of Open's reply.
constexpr std::uint32_t kDeviceId = 0x00000A01;

// Fixture that drives one DeviceModel directly. Each helper frames a request with the test
// utilities, feeds it in as a datagram and decodes the reply, so every test starts from a fresh
// model with the clock at 1000.
class SimDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The model reads time only through this lambda, so a test moves time by assigning to now_
        // (for example now_ += 299 to stay inside a reboot window). Capturing this works because
        // the model is a member and is destroyed with the fixture.
        model_.SetClock([this] { return now_; });
    }

    // Returns every output the model produced for one datagram. An empty vector means the device
    // stayed silent, and several entries mean one reply was split into timed pieces.
    std::vector<Output> Raw(const Bytes& b) { return model_.HandleDatagram(b, Transport::Direct); }

    // Checks the shape every normal answer shares: exactly one output, a good checksum, and the
    // sequence echoed with bit 15 set (seq 5 comes back as 0x8005). It also checks that the
    // addresses are swapped to device 0x02 → host 0x01 and that flags are zero. The default
    // destination 0x02 is the device's own address; a request sent elsewhere is ignored.
    Reply Send(std::uint16_t seq, std::uint16_t cmd, const Bytes& data, std::uint8_t dst = 0x02) {
        auto outs = Raw(Request(seq, cmd, data, dst));
        EXPECT_EQ(outs.size(), 1u) << "command 0x" << std::hex << cmd;
        Reply r = Decode(Join(outs));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.seq, 0x8000 | seq);
        EXPECT_EQ(r.src, 0x02);
        EXPECT_EQ(r.dst, 0x01);
        EXPECT_EQ(r.flags, 0);
        return r;
    }
    // Numbers requests from seq_, which starts at 1 because a sequenced command carrying sequence
    // 0 is refused with 0x8011. Only discovery and synchronize are sent with 0, and they go
    // through Send directly.
    Reply Call(std::uint16_t cmd, const Bytes& data = {}) { return Send(seq_++, cmd, data); }
    // Builds the 0x005D data as 32-bit words: channel, then I/O control id, then the id's own
    // inputs. Status then reads the first reply word.
    Reply Ioctl(std::uint32_t id, const Bytes& in = {}, std::uint32_t channel = kDeviceId) {
        Bytes d = U32s({channel, id});
        d.insert(d.end(), in.begin(), in.end());
        Reply r = Call(0x005D, d);
        EXPECT_EQ(r.cmd, 0x005D);
        return r;
    }
    // The first open answers status 0 and the device id. A second open on an already open session
    // answers 14 instead, so tests call this once per session.
    void Open() {
        Reply r = Call(0x0050);
        ASSERT_EQ(r.data, U32s({0, kDeviceId}));
    }
    // Yields 0xFFFFFFFF when the reply is shorter than one word. No expected status equals that
    // value, so a missing status fails the comparison instead of reading out of range.
    static std::uint32_t Status(const Reply& r) { return r.data.size() >= 4 ? Rd32(r.data, 0) : 0xFFFFFFFF; }

    std::uint64_t now_ = 1000;
    std::uint16_t seq_ = 1;
    DeviceModel model_;
};

// Texts packed one after another, each with its NUL, from `off`.
std::vector<std::string> Texts(const Bytes& d, std::size_t off, std::size_t count,
                               std::size_t* end = nullptr) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string s;
        while (off < d.size() && d[off] != 0)
            s.push_back(static_cast<char>(d[off++]));
        // If the data ends before a NUL, this expectation fails, but off is still advanced one
        // past the end. The reported end is then size + 1, so callers that compare end with the
        // size fail as well.
        EXPECT_LT(off, d.size()) << "text without its NUL";
        ++off;
        out.push_back(s);
    }
    if (end) *end = off;
    return out;
}

// Reads a fixed-width field and cuts it at the first NUL; a field with no NUL is returned whole.
// The caller must first make sure the data is at least off + width long, which each test does with
// its size assertion.
std::string Fixed(const Bytes& d, std::size_t off, std::size_t width) {
    std::string s(d.begin() + static_cast<std::ptrdiff_t>(off),
                  d.begin() + static_cast<std::ptrdiff_t>(off + width));
    return s.substr(0, s.find('\0'));
}

} // namespace

// Discovery accepts sequence 0. The 108-byte reply holds words at offsets 0 and 8, followed by
// three 32-byte text fields at 12, 44 and 76 (12 + 3 × 32 = 108).
TEST_F(SimDevice, DiscoverOutOfBandAndBroadcast) {
    Reply r = Send(0, 0x0001, U32s({1, 0x101}));
    EXPECT_EQ(r.cmd, 0x0001);
    ASSERT_EQ(r.data.size(), 108u);
    EXPECT_EQ(Rd32(r.data, 0), 1u);
    EXPECT_EQ(Rd32(r.data, 8), 0x101u);
    EXPECT_EQ(Fixed(r.data, 12, 32), "ODC-300");
    EXPECT_EQ(Fixed(r.data, 44, 32), "OV3-0012-4635");
    EXPECT_EQ(Fixed(r.data, 76, 32), "Orvane Display Controller");

    // The 18-byte broadcast; the answer must pass the host's acceptance rule.
    Bytes bc = {0xA5, 0x5A, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x01,
                0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xAC, 0x2C};
    Bytes ans = Join(Raw(bc));
    // Bytes 4-5 carry the sequence (0x8000, i.e. 0 with bit 15 set) and bytes 10-11 carry command
    // 0x0001. The last two bytes are the big-endian checksum of everything before them.
    ASSERT_GE(ans.size(), 24u);
    EXPECT_EQ(ans[0], 0xA5);
    EXPECT_EQ(ans[1], 0x5A);
    EXPECT_EQ(ans[4], 0x80);
    EXPECT_EQ(ans[5], 0x00);
    EXPECT_EQ(ans[10], 0x00);
    EXPECT_EQ(ans[11], 0x01);
    EXPECT_EQ(NibbleCrc(ans, ans.size() - 2), (ans[ans.size() - 2] << 8) | ans.back());

    // A broadcast with a broken checksum gets no answer at all.
    bc[17] ^= 1;
    // Flipping one bit of the trailing checksum byte makes the datagram fail its check, and the
    // model returns no output at all rather than an error frame.
    EXPECT_TRUE(Raw(bc).empty());
}

// Synchronize echoes the revision the model is set to. Raising that revision to 2 while a session
// is open also closes the session.
TEST_F(SimDevice, SynchronizeRevisionAndSessionEnd) {
    Reply r = Send(0, 0x0002, U32s({1}));
    EXPECT_EQ(r.data, U32s({1}));
    Open();
    EXPECT_TRUE(model_.SessionOpen());
    model_.SetSyncRevision(2);
    r = Send(0, 0x0002, U32s({1}));
    EXPECT_EQ(r.data, U32s({2}));
    EXPECT_FALSE(model_.SessionOpen());
    // Bad request data is a command error carrying the request's sequence number.
    r = Send(0, 0x0002, U32s({7}));
    EXPECT_EQ(r.cmd, 0x8006);
}

// The reply data must equal the request's 12 pattern bytes exactly.
TEST_F(SimDevice, PingEchoesPattern) {
    Bytes pattern(dev::kPingPattern, dev::kPingPattern + 12);
    Reply r = Call(0x0003, pattern);
    EXPECT_EQ(r.cmd, 0x0003);
    EXPECT_EQ(r.data, pattern);
}

// Info tag 1 answers the tag word followed by a NUL-terminated version text. The product tag
// answers a fixed 200-byte layout: tag, a 64-byte field at 4, four 32-byte fields from 68, and a
// final word at 196 (4 + 64 + 4 × 32 = 196). An unknown tag gives 0x800B with no data, still in a
// normal frame that echoes sequence 42.
TEST_F(SimDevice, ReadDeviceInfo) {
    Reply r = Call(0x0010, U32s({1}));
    Bytes expect = U32s({1});
    Bytes t = Text("2.1.7");
    expect.insert(expect.end(), t.begin(), t.end());
    EXPECT_EQ(r.data, expect);

    r = Call(0x0010, U32s({dev::kProductInfoTag}));
    ASSERT_EQ(r.data.size(), 200u);
    EXPECT_EQ(Rd32(r.data, 0), dev::kProductInfoTag);
    EXPECT_EQ(Fixed(r.data, 4, 64), "Orvane Electronics");
    EXPECT_EQ(Fixed(r.data, 68, 32), "Orvane Display Controller");
    EXPECT_EQ(Fixed(r.data, 100, 32), "ODC-300");
    EXPECT_EQ(Fixed(r.data, 132, 32), "OV3-0012-4635");
    EXPECT_EQ(Fixed(r.data, 164, 32), "ODC-300 rev C");
    EXPECT_EQ(Rd32(r.data, 196), 0x101u);

    r = Send(42, 0x0010, U32s({0x1234}));
    EXPECT_EQ(r.cmd, 0x800B);
    EXPECT_TRUE(r.data.empty());
}

// After the already-open check, the version call answers status 0 plus the same text as info tag
// 1. Closing with a wrong id answers 26 and leaves the session open; the last-error call then
// returns status 0 and the error text. Only closing with kDeviceId ends the session.
TEST_F(SimDevice, PassThruSession) {
    Open();
    EXPECT_EQ(Call(0x0050).data, U32s({14})); // already open
    Reply v = Call(0x005B);
    Bytes expect = U32s({0});
    Bytes t = Text("2.1.7");
    expect.insert(expect.end(), t.begin(), t.end());
    EXPECT_EQ(v.data, expect);
    EXPECT_EQ(Call(0x0051, U32s({0x1234})).data, U32s({26}));
    Reply e = Call(0x005C);
    ASSERT_GE(e.data.size(), 5u);
    EXPECT_EQ(Status(e), 0u);
    EXPECT_EQ(Texts(e.data, 4, 1)[0], "Invalid device ID.");
    EXPECT_TRUE(model_.SessionOpen());
    EXPECT_EQ(Call(0x0051, U32s({kDeviceId})).data, U32s({0}));
    EXPECT_FALSE(model_.SessionOpen());
    // Vehicle-bus calls are not supported by a display controller.
    EXPECT_EQ(Call(0x0052, U32s({5, 0, 500000})).data, U32s({1}));
}

// Order matters here. The first call runs before Open, so its 26 comes from the closed session;
// after Open, channel 0 gives the same 26 because it is not the open device id. Ids 0x06 and
// 0xF0AB000E answer 15, 0x01 and 0xF0AB0008 answer 2, and 0x03 and 0x0E answer status 0 with one
// value word.
TEST_F(SimDevice, IoctlDispatchAndDeviceId) {
    EXPECT_EQ(Status(Ioctl(0xF0AB0009)), 26u); // not open
    Open();
    EXPECT_EQ(Status(Ioctl(0xF0AB0009, {}, 0)), 26u); // another id
    EXPECT_EQ(Status(Ioctl(0x06)), 15u);
    EXPECT_EQ(Status(Ioctl(0xF0AB000E)), 15u);
    EXPECT_EQ(Status(Ioctl(0x01, U32s({1, 0}))), 2u); // channel level: no channel is connected
    EXPECT_EQ(Status(Ioctl(0xF0AB0008)), 2u);
    EXPECT_EQ(Ioctl(0x03).data, U32s({0, 12650}));
    EXPECT_EQ(Ioctl(0x0E).data, U32s({0, 0}));
    // Too short for its inputs: the device rejects the command data.
    Reply r = Call(0x005D, U32s({kDeviceId}));
    EXPECT_EQ(r.cmd, 0x8006);
}

// The info reply is: status, a fixed word, 1, five NUL-terminated texts, then one last word right
// after the texts, which must end the reply. The 0xF0AB0009 reply is status plus the words 7 and
// 40; the next test uses the second word as the number of PIDs.
TEST_F(SimDevice, DeviceAndOrvaneInfo) {
    Open();
    Reply r = Ioctl(0xF0AB0001);
    EXPECT_EQ(Status(r), 0u);
    EXPECT_EQ(Rd32(r.data, 4), 0x4F52564Eu);
    EXPECT_EQ(Rd32(r.data, 8), 1u);
    std::size_t end = 0;
    auto texts = Texts(r.data, 12, 5, &end);
    EXPECT_EQ(texts, (std::vector<std::string>{"Orvane Electronics", "Orvane Display Controller", "ODC-300",
                                               "OV3-0012-4635", "ODC-300 rev C"}));
    ASSERT_EQ(r.data.size(), end + 4);
    EXPECT_EQ(Rd32(r.data, end), 0x101u);

    r = Ioctl(0xF0AB0009);
    ASSERT_EQ(r.data.size(), 12u);
    EXPECT_EQ(Rd32(r.data, 4), 7u);
    EXPECT_EQ(Rd32(r.data, 8), 40u);
}

// Walks every PID by index 0..count-1. Each reply echoes the index and carries a PID number, a
// value at offset 12 no greater than 6, and three texts that must end the reply exactly. Index
// count itself is out of range and answers 5.
TEST_F(SimDevice, DisplaysPidsAndDefaultPagesAreConsistent) {
    Open();
    std::set<std::uint32_t> pid_numbers;
    std::uint32_t count = Rd32(Ioctl(0xF0AB0009).data, 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        Reply r = Ioctl(0xF0AB000B, U32s({i}));
        ASSERT_EQ(Status(r), 0u) << i;
        EXPECT_EQ(Rd32(r.data, 4), i);
        pid_numbers.insert(Rd32(r.data, 8));
        EXPECT_LE(Rd32(r.data, 12), 6u);
        std::size_t end = 0;
        auto t = Texts(r.data, 16, 3, &end);
        EXPECT_EQ(end, r.data.size());
        EXPECT_FALSE(t[0].empty());
        EXPECT_LE(t[0].size(), 19u); // fits the host's fields uncut
        EXPECT_LE(t[1].size(), 29u);
        EXPECT_LE(t[2].size(), 99u);
    }
    EXPECT_EQ(pid_numbers.size(), count) << "PID numbers are unique";
    // PID numbers 20000 to 20007 must all be present. The page texts below are checked against
    // this set.
    for (std::uint32_t n = 20000; n < 20008; ++n)
        EXPECT_TRUE(pid_numbers.count(n)) << n;
    EXPECT_EQ(Status(Ioctl(0xF0AB000B, U32s({count}))), 5u);

    // For display bits 1, 2 and 4, page numbers 1..8 are all valid, but only pages 1..pages carry
    // text; later pages answer status 0 with an empty text. Page 0, page 9 and display 8 answer 5.
    for (std::uint32_t bit : {1u, 2u, 4u}) {
        Reply d = Ioctl(0xF0AB000A, U32s({bit}));
        ASSERT_EQ(d.data.size(), 20u);
        EXPECT_EQ(Rd32(d.data, 4), bit);
        std::uint32_t pages = Rd32(d.data, 8), lines = Rd32(d.data, 12);
        EXPECT_GE(pages, 1u);
        EXPECT_LE(pages, 8u);
        EXPECT_GT(Rd32(d.data, 16), 0u);
        for (std::uint32_t page = 1; page <= 8; ++page) {
            Reply p = Ioctl(0xF0AB000C, U32s({bit, page}));
            ASSERT_EQ(Status(p), 0u);
            EXPECT_EQ(Rd32(p.data, 4), bit);
            EXPECT_EQ(Rd32(p.data, 8), page);
            std::size_t end = 0;
            std::string text = Texts(p.data, 12, 1, &end)[0];
            EXPECT_EQ(end, p.data.size());
            EXPECT_EQ(text.empty(), page > pages) << bit << "/" << page;
            // At most `lines` lines, and every live field names a known PID.
            EXPECT_LE(static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1, lines);
            // Each '{' must be followed by a decimal PID number. stoul stops at the first
            // non-digit, so "{20003}" yields 20003.
            for (std::size_t b = text.find('{'); b != std::string::npos; b = text.find('{', b + 1))
                EXPECT_TRUE(pid_numbers.count(std::stoul(text.substr(b + 1)))) << text;
        }
        EXPECT_EQ(Status(Ioctl(0xF0AB000C, U32s({bit, 9}))), 5u);
        EXPECT_EQ(Status(Ioctl(0xF0AB000C, U32s({bit, 0}))), 5u);
    }
    EXPECT_EQ(Status(Ioctl(0xF0AB000A, U32s({8}))), 5u);
    // With supported_displays set to 1, display bit 2, which was accepted above, now answers 5.
    model_.Configure([](DeviceConfig& c) { c.supported_displays = 1; });
    EXPECT_EQ(Status(Ioctl(0xF0AB000A, U32s({2}))), 5u);
}

// An item write takes id, declared size and bytes. A read answers status, size and bytes, and the
// size query answers status and size alone.
TEST_F(SimDevice, UserDataStore) {
    Open();
    // Reads the six words after the status word; the reply must be exactly 28 bytes (7 × 4).
    auto stats = [&] {
        Reply r = Ioctl(0xF0AB0002);
        EXPECT_EQ(r.data.size(), 28u);
        std::vector<std::uint32_t> v;
        for (std::size_t i = 4; i + 4 <= r.data.size(); i += 4)
            v.push_back(Rd32(r.data, i));
        return v; // total, free, used, reserved, bad, items
    };
    // In the empty store, free is the total minus the 8 reserved blocks.
    EXPECT_EQ(stats(), (std::vector<std::uint32_t>{2048, 2040, 0, 8, 0, 0}));

    Bytes big(1024);
    // Filling with i * 7, truncated to a byte, makes the readback catch any shifted or reordered
    // bytes.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes w = U32s({0x1111, 1024});
    w.insert(w.end(), big.begin(), big.end());
    EXPECT_EQ(Ioctl(0xF0AB0005, w).data, U32s({0}));
    // One 1024-byte item takes 17 blocks: free drops from 2040 to 2023 and used rises to 17.
    EXPECT_EQ(stats(), (std::vector<std::uint32_t>{2048, 2023, 17, 8, 0, 1}));
    EXPECT_EQ(Ioctl(0xF0AB0003, U32s({0x1111})).data, U32s({0, 1024}));
    Reply rd = Ioctl(0xF0AB0004, U32s({0x1111}));
    ASSERT_EQ(rd.data.size(), 8u + 1024u);
    EXPECT_EQ(Rd32(rd.data, 4), 1024u);
    EXPECT_EQ(Bytes(rd.data.begin() + 8, rd.data.end()), big);

    // Declared size and carried bytes must agree.
    EXPECT_EQ(Call(0x005D, U32s({kDeviceId, 0xF0AB0005, 0x1111, 3, 0})).cmd, 0x8006);
    // The rejected write leaves the stored 1024 bytes untouched.
    EXPECT_EQ(model_.Items().at(0x1111), big);

    // Overwrite with a short item: blocks shrink.
    Bytes w3 = U32s({0x1111, 3});
    w3.insert(w3.end(), {0x41, 0x42, 0x00});
    EXPECT_EQ(Ioctl(0xF0AB0005, w3).data, U32s({0}));
    // The 3-byte item now occupies a single block instead of 17.
    EXPECT_EQ(stats()[2], 1u);
    // The raw bytes show that words are big-endian: size 3 appears as 00 00 00 03 after the zero
    // status.
    EXPECT_EQ(Ioctl(0xF0AB0004, U32s({0x1111})).data, (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0x41, 0x42, 0x00}));

    // Absent items: ERR_FAILED with a device-side description.
    EXPECT_EQ(Ioctl(0xF0AB0004, U32s({0x2305})).data, U32s({7}));
    EXPECT_EQ(Ioctl(0xF0AB0003, U32s({0x2305})).data, U32s({7}));
    Reply le = Call(0x005C);
    EXPECT_EQ(Texts(le.data, 4, 1)[0], "Data item 0x2305 not found.");

    // Limits.
    EXPECT_EQ(Ioctl(0xF0AB0005, U32s({0x1112, 1025})).data, U32s({12}));
    // Item ids 0 here and 0x10000 on the next line both answer 5.
    EXPECT_EQ(Ioctl(0xF0AB0004, U32s({0})).data, U32s({5}));
    EXPECT_EQ(Ioctl(0xF0AB0004, U32s({0x10000})).data, U32s({5}));

    // Erase; erasing again still succeeds.
    EXPECT_EQ(Ioctl(0xF0AB0006, U32s({0x1111})).data, U32s({0}));
    EXPECT_EQ(Ioctl(0xF0AB0006, U32s({0x1111})).data, U32s({0}));
    // After the erase, the stats return to the empty-store values.
    EXPECT_EQ(stats(), (std::vector<std::uint32_t>{2048, 2040, 0, 8, 0, 0}));
}

// Usable blocks here are 40 − 4 reserved − 2 bad = 34, so two 1024-byte items of 17 blocks each
// fill the store exactly.
TEST_F(SimDevice, StorageFullAndReformat) {
    model_.Configure([](DeviceConfig& c) {
        c.total_blocks = 40;
        c.reserved_blocks = 4;
        c.bad_blocks = 2;
    });
    Open();
    Bytes w = U32s({0x1201, 1024});
    w.resize(w.size() + 1024, 0x55);
    EXPECT_EQ(Status(Ioctl(0xF0AB0005, w)), 0u); // 17 of 34 usable blocks
    // Byte 3 is the low byte of the big-endian item id, so this turns 0x1201 into 0x1202, a second
    // distinct item.
    w[3] = 0x02;
    EXPECT_EQ(Status(Ioctl(0xF0AB0005, w)), 0u); // 34 of 34
    w[3] = 0x03;
    EXPECT_EQ(Status(Ioctl(0xF0AB0005, w)), 17u); // full
    EXPECT_EQ(model_.Items().size(), 2u);
    // Rewriting an existing item in place still fits.
    w[3] = 0x02;
    // A same-size write under an existing id reuses that item's blocks, so it succeeds even though
    // no block is free.
    EXPECT_EQ(Status(Ioctl(0xF0AB0005, w)), 0u);
    EXPECT_EQ(model_.Storage().free, 0u);

    // Reformat drops every item and frees all 34 usable blocks, but the 2 bad blocks stay marked
    // bad.
    EXPECT_EQ(Ioctl(0xF0AB000D).data, U32s({0}));
    EXPECT_TRUE(model_.Items().empty());
    StorageStats s = model_.Storage();
    EXPECT_EQ(s.free, 34u);
    EXPECT_EQ(s.bad, 2u);
    EXPECT_EQ(s.items, 0u);

    // A slow reformat answers late.
    model_.Configure([](DeviceConfig& c) { c.reformat_ms = 1500; });
    // With reformat_ms set, the model still answers within this call; it marks its single output
    // with delay_ms 1500.
    auto outs = Raw(Request(seq_++, 0x005D, U32s({kDeviceId, 0xF0AB000D})));
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].delay_ms, 1500u);
}

// The requests below are recorded in order: 0 bad CRC, 1 sequence 0, 2 unknown command, 3
// factory-only command, 4 foreign destination, 5 oversize frame.
TEST_F(SimDevice, ProtocolErrors) {
    // Bad CRC: ERROR_BAD_CRC with the request's sequence number.
    Bytes req = Request(9, 0x0003, {1, 2, 3});
    // Byte 13 is the second data byte, so the header stays readable and only the checksum check
    // fails. The error still echoes sequence 9 as 0x8009.
    req[13] ^= 0xFF;
    Reply r = Decode(Join(Raw(req)));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.cmd, 0x8001);
    EXPECT_EQ(r.seq, 0x8009);
    // Sequenced command with sequence number 0.
    EXPECT_EQ(Send(0, 0x0003, {1}).cmd, 0x8011);
    // Unknown and factory-only commands.
    EXPECT_EQ(Call(0x0099).cmd, 0x8005);
    EXPECT_EQ(Call(0x0011, {1, 2}).cmd, 0x8005);
    // Foreign destination: silence.
    EXPECT_TRUE(Raw(Request(10, 0x0003, {1}, 0x05)).empty());
    // A frame larger than the device's buffer.
    Bytes huge(8179, 0);
    // 8179 data bytes plus 14 framing bytes make 8193, one over 8192. The model answers 0x8003 and
    // echoes sequence 11 as 0x800B.
    r = Decode(Join(Raw(Request(11, 0x0003, huge))));
    EXPECT_EQ(r.cmd, 0x8003);
    EXPECT_EQ(r.seq, 0x800B);

    auto rec = model_.Requests();
    ASSERT_EQ(rec.size(), 6u);
    EXPECT_FALSE(rec[0].crc_ok);
    // The foreign-destination request is dropped silently but still recorded, flagged as ignored.
    EXPECT_TRUE(rec[4].ignored);
    EXPECT_EQ(rec[4].destination, 0x05);
}

// Each record holds the command, sequence, data, the clock value at arrival and the reply command.
// An I/O control record exposes its id, and a failed read of an absent item still counts as one
// 0x005D request.
TEST_F(SimDevice, RecordKeepsEveryRequest) {
    now_ = 5000;
    Call(0x0003, {9, 8, 7});
    now_ = 5100;
    Send(0, 0x0002, U32s({1}));
    Open();
    Ioctl(0xF0AB0004, U32s({0x1201}));
    auto rec = model_.Requests();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[0].command, 0x0003);
    EXPECT_EQ(rec[0].sequence, 1);
    EXPECT_EQ(rec[0].data, (Bytes{9, 8, 7}));
    EXPECT_EQ(rec[0].time_ms, 5000u);
    EXPECT_EQ(rec[0].reply_command, 0x0003);
    EXPECT_EQ(rec[1].sequence, 0);
    EXPECT_EQ(rec[1].time_ms, 5100u);
    EXPECT_EQ(rec[3].IoctlId(), 0xF0AB0004u);
    EXPECT_EQ(model_.CountRequests(0x005D), 1u);
    model_.ClearRequests();
    EXPECT_EQ(model_.RequestCount(), 0u);
}

// Entering the boot loader with {0x00}, waiting past the 100 ms silence and beginning a reflash
// makes each 0x0024 chunk append to the flashed image. A second execution of the same chunk would
// therefore show up as duplicate bytes.
TEST_F(SimDevice, ReplayCacheAnswersRetriesWithoutExecuting) {
    // Enter the boot loader and start a reflash, so chunk writes show any double execution.
    model_.Configure([](DeviceConfig& c) { c.reboot_silence_ms = 100; });
    EXPECT_EQ(Call(0x0020, {0x00}).cmd, 0x0020);
    now_ += 101;
    EXPECT_EQ(Call(0x0023).cmd, 0x0023);

    Fault lose;
    lose.command = 0x0024;
    lose.times = 1;
    lose.drop_reply = true;
    model_.AddFault(lose);
    Bytes chunk(512, 0xAB);
    Bytes req = Request(50, 0x0024, chunk);
    // The fault drops the first 0x0024 reply after the chunk has been written. The identical retry
    // is answered from the cache, with sequence 50 coming back as 0x8032, and only that second
    // record is marked replayed.
    EXPECT_TRUE(Raw(req).empty());    // executed, reply lost
    Reply r = Decode(Join(Raw(req))); // the host's retry: same bytes
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.cmd, 0x0024);
    EXPECT_EQ(r.seq, 0x8032);
    auto rec = model_.Requests();
    EXPECT_TRUE(rec.back().replayed);
    EXPECT_FALSE(rec[rec.size() - 2].replayed);

    // The same sequence number with other contents is a new request.
    Raw(Request(50, 0x0024, Bytes(3, 0xCD)));
    // Sequence 50 with three 0xCD bytes is executed as a new request. The image ends as 512 0xAB
    // bytes then 3 0xCD bytes, so the retried chunk appears only once.
    EXPECT_FALSE(model_.Requests().back().replayed);
    EXPECT_EQ(Call(0x0025).cmd, 0x0025);
    Bytes expect = chunk;
    expect.insert(expect.end(), 3, 0xCD);
    EXPECT_EQ(model_.FlashedImage(), expect);

    // SYNCHRONIZE clears the cache: the same request is executed again.
    Bytes ping = Request(60, 0x0003, {1});
    Raw(ping);
    Raw(ping);
    EXPECT_TRUE(model_.Requests().back().replayed);
    Send(0, 0x0002, U32s({1}));
    Raw(ping);
    EXPECT_FALSE(model_.Requests().back().replayed);
}

// In the application, 0x0022 answers {0x00} and reflash begin answers 0x8010. After 0x0020 with
// {0x01}, requests arriving up to 299 ms later are ignored and recorded as such. At 300 ms the
// device answers again and reports {0x01, 1, 4}.
TEST_F(SimDevice, FirmwareReflashInMainBootLoader) {
    model_.Configure([](DeviceConfig& c) { c.reboot_silence_ms = 300; });
    EXPECT_EQ(Call(0x0022).data, (Bytes{0x00}));
    EXPECT_EQ(Call(0x0023).cmd, 0x8010); // not in a boot loader
    EXPECT_EQ(Call(0x0020, {0x01}).cmd, 0x0020);
    // Rebooting: silent.
    now_ += 299;
    EXPECT_TRUE(Raw(Request(seq_++, 0x0003, {1})).empty());
    EXPECT_TRUE(model_.Requests().back().ignored);
    now_ += 1;
    EXPECT_EQ(Call(0x0022).data, (Bytes{0x01, 1, 4}));
    EXPECT_EQ(Call(0x0050).cmd, 0x8005);      // application commands are gone
    EXPECT_EQ(Call(0x0024, {1}).cmd, 0x8010); // download before begin
    EXPECT_EQ(Call(0x0023).cmd, 0x0023);
    // A 513-byte chunk is refused with 0x800E, while the 512-byte chunks below are accepted.
    EXPECT_EQ(Call(0x0024, Bytes(513, 1)).cmd, 0x800E);
    Bytes image;
    for (std::size_t n : {512u, 512u, 1u}) {
        Bytes c(n);
        for (auto& b : c)
            b = static_cast<std::uint8_t>(image.size() + (&b - c.data()));
        image.insert(image.end(), c.begin(), c.end());
        EXPECT_EQ(Call(0x0024, c).cmd, 0x0024);
    }
    EXPECT_EQ(Call(0x0025).cmd, 0x0025);
    EXPECT_EQ(model_.FlashedImage(), image);
    EXPECT_EQ(model_.FlashedChunks(), (std::vector<std::size_t>{512, 512, 1}));
    EXPECT_EQ(model_.ReflashCount(), 1u);
    // 0x0021 reboots to the application. After the 300 ms silence the version query reports {0x00}
    // again and a session opens normally.
    EXPECT_EQ(Call(0x0021).cmd, 0x0021);
    now_ += 300;
    EXPECT_EQ(Call(0x0022).data, (Bytes{0x00}));
    Open();
}

// With stays_in_other_boot_loader, the device reports {0x81, 2, 1} even though boot loader 0x01
// was requested. With never_comes_back, the 0x0021 reboot is permanent: an hour later the model is
// still silent, even to discovery with sequence 0.
TEST_F(SimDevice, BootLoaderKnobs) {
    model_.Configure([](DeviceConfig& c) {
        c.reboot_silence_ms = 10;
        c.stays_in_other_boot_loader = true;
    });
    Call(0x0020, {0x01});
    now_ += 10;
    EXPECT_EQ(Call(0x0022).data, (Bytes{0x81, 2, 1}));
    model_.Configure([](DeviceConfig& c) {
        c.stays_in_other_boot_loader = false;
        c.never_comes_back = true;
    });
    Call(0x0021);
    now_ += 3600 * 1000;
    EXPECT_TRUE(model_.Silent());
    EXPECT_TRUE(Raw(Request(seq_++, 0x0003, {1})).empty());
    EXPECT_TRUE(Raw(Request(0, 0x0001, U32s({1}))).empty());
}

TEST_F(SimDevice, FaultKnobs) {
    Bytes pattern(dev::kPingPattern, dev::kPingPattern + 12);
    // Error response with the request's sequence number, and one carrying another number.
    model_.AddFault(Fault::Error(0x0010, 0x8FEE));
    Reply r = Send(77, 0x0010, U32s({1}));
    EXPECT_EQ(r.cmd, 0x8FEE);
    model_.ClearFaults();
    Fault other = Fault::Error(0x0010, 0x8006);
    other.reply_sequence = 0x8000 | 5;
    model_.AddFault(other);
    Reply o = Decode(Join(Raw(Request(78, 0x0010, U32s({1})))));
    EXPECT_EQ(o.seq, 0x8005);
    model_.ClearFaults();

    // Wrong ping echo.
    model_.AddFault(Fault::WrongPingEcho());
    Reply p = Call(0x0003, pattern);
    ASSERT_EQ(p.data.size(), 12u);
    EXPECT_NE(p.data, pattern);
    model_.ClearFaults();

    // Silence for the 2nd request from now on (counting every request).
    model_.AddFault(Fault::SilenceNth(2));
    // Counting starts when the fault is added: the first request is answered, the second gets no
    // output, and the third is answered again.
    EXPECT_EQ(Raw(Request(seq_++, 0x0003, pattern)).size(), 1u);
    EXPECT_TRUE(Raw(Request(seq_++, 0x0003, pattern)).empty());
    EXPECT_EQ(Raw(Request(seq_++, 0x0003, pattern)).size(), 1u);
    model_.ClearFaults();

    // Bad CRC, junk, split with a gap, late reply: all on one reply.
    Fault mess;
    mess.command = 0x0003;
    mess.junk_before = {0x00, 0x11, 0xA5};
    mess.split_at = 5;
    mess.split_gap_ms = 40;
    mess.delay_ms = 250;
    mess.bad_crc = true;
    model_.AddFault(mess);
    auto outs = Raw(Request(seq_++, 0x0003, pattern));
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].delay_ms, 250u);
    EXPECT_EQ(outs[1].delay_ms, 40u);
    EXPECT_EQ(outs[0].bytes.size(), 3u + 5u);
    Bytes all = Join(outs);
    Reply m = Decode(Bytes(all.begin() + 3, all.end()));
    EXPECT_FALSE(m.ok); // framed right, checksum wrong
    EXPECT_EQ(m.data, pattern);
    model_.ClearFaults();

    // A chosen status for a chosen I/O control, a short reply for a chosen command.
    Open();
    // The status override applies only to 0xF0AB0002; 0xF0AB0009 keeps its normal 12-byte reply.
    model_.AddFault(Fault::IoctlStatus(0xF0AB0002, 9));
    EXPECT_EQ(Ioctl(0xF0AB0002).data, U32s({9}));
    EXPECT_EQ(Ioctl(0xF0AB0009).data.size(), 12u);
    Fault shorty;
    shorty.command = 0x0050;
    shorty.truncate_data = 4;
    model_.AddFault(shorty);
    // Synchronize closes the session opened above, so the next open succeeds. truncate_data 4 then
    // keeps only the status word and drops the device id.
    Send(0, 0x0002, U32s({1}));
    EXPECT_EQ(Call(0x0050).data, U32s({0}));
    // Replacement data (a PID reply whose last text lacks its NUL).
    Fault bad_pid;
    bad_pid.command = 0x005D;
    bad_pid.ioctl_id = 0xF0AB000B;
    // reply_data replaces the whole reply data, but only for I/O control 0xF0AB000B. The request's
    // record is marked faulted.
    bad_pid.reply_data = U32s({0, 0, 4, 1});
    bad_pid.reply_data->insert(bad_pid.reply_data->end(), {'L', 0, '%', 0, 'N'});
    model_.AddFault(bad_pid);
    EXPECT_EQ(Ioctl(0xF0AB000B, U32s({0})).data, *bad_pid.reply_data);
    EXPECT_TRUE(model_.Requests().back().faulted);
}
