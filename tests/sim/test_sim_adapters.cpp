// Each adapter exchanges packets over its real transport (loopback only).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/sim/sim_adapters.h"
#include "tests/sim/sim_test_util.h"

using namespace orvane::sim;
using namespace orvane::sim::testutil;
namespace dev = orvane::device;

namespace {

// The ping payload from the device constants; ExpectPingReply compares the echoed data with it.
Bytes Pattern() {
    return Bytes(dev::kPingPattern, dev::kPingPattern + dev::kPingPatternSize);
}

// Steady-clock milliseconds, used both for read deadlines and as the parser's clock, so staleness
// follows real time.
std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Loops over partial writes until every byte is out; a zero or negative return, an interrupted
// call included, ends it with false.
bool WriteAll(int fd, const Bytes& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads from a stream descriptor until one whole frame arrived; returns its bytes (empty on
// time-out).
Bytes ReadFrame(int fd, std::uint32_t timeout_ms) {
    // The parser is tried before each poll, so a frame already buffered by an earlier read returns
    // without waiting.
    StreamParser parser;
    std::uint64_t deadline = NowMs() + timeout_ms;
    for (;;) {
        Frame f;
        if (parser.Next(&f, NowMs())) return f.raw;
        std::uint64_t now = NowMs();
        if (now >= deadline) return {};
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or error loops back to the deadline check instead of failing at once.
        if (::poll(&p, 1, static_cast<int>(deadline - now)) <= 0) continue;
        std::uint8_t buf[1024];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a read error gives up early with an empty result, the same as a time-out.
        if (n <= 0) return {};
        parser.Feed(buf, static_cast<std::size_t>(n), NowMs());
    }
}

// Decodes with the test helper's own decoder and expects bit 15 on the sequence, the command
// 0x0003 echoed and the pattern as data. A failing ASSERT_TRUE only leaves this helper, so the
// calling test keeps running.
void ExpectPingReply(const Bytes& raw, std::uint16_t seq) {
    Reply r = Decode(raw);
    ASSERT_TRUE(r.ok) << "no well-formed reply";
    EXPECT_EQ(r.seq, 0x8000 | seq);
    EXPECT_EQ(r.cmd, 0x0003);
    EXPECT_EQ(r.data, Pattern());
}

// Returns -1 after closing the socket when the loopback connection fails.
int ConnectTcp(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One UDP exchange from a loopback client socket; returns the answer and its sender port.
Bytes UdpExchange(int fd, std::uint16_t port, const Bytes& out, std::uint16_t* from_port,
                  std::uint32_t timeout_ms) {
    // Sends one datagram and waits for one reply; a short send, a time-out or an empty receive all
    // give an empty vector, and replies over 2048 bytes are cut. from_port may be null.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(out.size()))
        return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_ms)) <= 0) return {};
    Bytes buf(2048);
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n <= 0) return {};
    if (from_port) *from_port = ntohs(from.sin_port);
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Binds to loopback with port 0 so the kernel picks a free port, giving the sim a sender address
// to answer.
int UdpClient() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Sent as is; the UDP test expects the model to record it with destination 0xFF and to answer the
// sender.
const Bytes kBroadcast = {0xA5, 0x5A, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x01,
                          0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xAC, 0x2C};

} // namespace

// Two junk bytes go first and the frame is written a byte at a time, so the adapter must skip junk
// and reassemble the frame across many reads.
TEST(SimPipe, RequestInAnySplitAndSplitReply) {
    auto model = std::make_shared<DeviceModel>();
    PipeSim sim(model);
    std::string err;
    ASSERT_TRUE(sim.Start(&err)) << err;

    // Byte by byte, with junk first.
    Bytes req = Request(1, 0x0003, Pattern());
    // 0x5A without a preceding A5 is no start pair, so both bytes count as junk.
    req.insert(req.begin(), {0x00, 0x5A});
    for (std::uint8_t b : req)
        ASSERT_TRUE(sim.HostWrite({b}));
    Frame f;
    ASSERT_TRUE(sim.HostReadFrame(&f, 3000));
    ExpectPingReply(f.raw, 1);
    EXPECT_EQ(model->Requests().at(0).transport, Transport::Pipe);

    // A reply split with a gap arrives in two pieces that make one frame.
    Fault split;
    split.command = 0x0003;
    split.split_at = 7;
    split.split_gap_ms = 300;
    model->AddFault(split);
    ASSERT_TRUE(sim.HostWrite(Request(2, 0x0003, Pattern())));
    Bytes first = sim.HostRead(4096, 3000);
    EXPECT_EQ(first.size(), 7u);
    Bytes rest = sim.HostRead(4096, 3000);
    first.insert(first.end(), rest.begin(), rest.end());
    ExpectPingReply(first, 2);
}

TEST(SimPipe, StopEndsAPendingLateReply) {
    auto model = std::make_shared<DeviceModel>();
    PipeSim sim(model);
    ASSERT_TRUE(sim.Start());
    // With no command set this fault delays every request by a minute, so no reply is expected
    // within the test.
    Fault late;
    late.delay_ms = 60000;
    model->AddFault(late);
    ASSERT_TRUE(sim.HostWrite(Request(1, 0x0003, Pattern())));
    // Confirms the model got the ping before the short read shows that nothing came back yet.
    ASSERT_TRUE(model->WaitForRequests(1, 3000));
    EXPECT_TRUE(sim.HostRead(64, 100).empty());
    sim.Stop(); // must not wait for the late reply
    EXPECT_FALSE(sim.Running());
}

// A second thread reads the record and changes the config through the model's lock while the
// adapter thread serves 40 pings; each exchange must stay intact and all 40 be recorded.
TEST(SimPipe, RecordAndKnobsWhileRunning) {
    auto model = std::make_shared<DeviceModel>();
    PipeSim sim(model);
    ASSERT_TRUE(sim.Start());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            auto rec = model->Requests();
            (void)model->Storage();
            model->Configure([](DeviceConfig& c) { c.vbatt_mv += 1; });
            if (!rec.empty()) {
                EXPECT_EQ(rec.front().command, 0x0003);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (std::uint16_t s = 1; s <= 40; ++s) {
        ASSERT_TRUE(sim.HostWrite(Request(s, 0x0003, Pattern())));
        Frame f;
        ASSERT_TRUE(sim.HostReadFrame(&f, 3000));
        ExpectPingReply(f.raw, s);
    }
    done = true;
    reader.join();
    EXPECT_EQ(model->CountRequests(0x0003), 40u);
}

TEST(SimPty, ExchangesOverTheSlave) {
    auto model = std::make_shared<DeviceModel>();
    // The sim's link goes into a fresh temporary directory, which is removed at the end once the
    // sim has deleted the link.
    char dir[] = "/tmp/orvane-sim-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "/ttyORV0";
    {
        PtySim sim(model, link);
        std::string err;
        ASSERT_TRUE(sim.Start(&err)) << err;
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(sim.SlavePath(), target);

        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios tio;
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
        // Bytes that a cooked line would mangle (CR, NUL, 0x7F) travel unchanged.
        Bytes data = {0x0D, 0x0A, 0x00, 0x7F, 0x03, 0x11, 0x13};
        ASSERT_TRUE(WriteAll(fd, Request(3, 0x0003, data)));
        Reply r = Decode(ReadFrame(fd, 3000));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.data, data);
        ASSERT_TRUE(WriteAll(fd, Request(4, 0x0003, Pattern())));
        ExpectPingReply(ReadFrame(fd, 3000), 4);
        ::close(fd);
        // The host may close and open the port again.
        fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, Request(5, 0x0003, Pattern())));
        ExpectPingReply(ReadFrame(fd, 3000), 5);
        ::close(fd);
        EXPECT_EQ(model->Requests().at(0).transport, Transport::Pty);
    }
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "link removed on stop";
    ::rmdir(dir);
}

// Two clients are connected at once and b is read first; each gets its own reply, so replies go
// back to the connection that sent the request.
TEST(SimTcp, ServesClientsAndRestarts) {
    auto model = std::make_shared<DeviceModel>();
    TcpSim sim(model);
    std::string err;
    ASSERT_TRUE(sim.Start(&err)) << err;
    ASSERT_NE(sim.Port(), 0);
    int a = ConnectTcp(sim.Port());
    int b = ConnectTcp(sim.Port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(WriteAll(a, Request(1, 0x0003, Pattern())));
    ASSERT_TRUE(WriteAll(b, Request(9, 0x0003, Pattern())));
    ExpectPingReply(ReadFrame(b, 3000), 9);
    ExpectPingReply(ReadFrame(a, 3000), 1);
    EXPECT_EQ(sim.Accepted(), 2u);
    ::close(a);
    ::close(b);

    // Stop then Start on the same object must accept a new client; Port() is read again after the
    // restart.
    sim.Stop();
    ASSERT_TRUE(sim.Start(&err)) << err;
    int c = ConnectTcp(sim.Port());
    ASSERT_GE(c, 0);
    ASSERT_TRUE(WriteAll(c, Request(2, 0x0003, Pattern())));
    ExpectPingReply(ReadFrame(c, 3000), 2);
    ::close(c);

    // An unparsable address must make Start fail with an error text that names it.
    TcpSim bad(model, {"not-an-address", 0});
    EXPECT_FALSE(bad.Start(&err));
    EXPECT_NE(err.find("not-an-address"), std::string::npos);
}

// The reply to the broadcast comes from the sim's port; bytes 4, 5 and 11 are the sequence with
// only bit 15 set and the low byte of command 0x0001, and the CRC is checked with the helper's
// nibble-table version.
TEST(SimUdp, AnswersDiscoveryAndRequestsToTheSender) {
    auto model = std::make_shared<DeviceModel>();
    UdpSim sim(model);
    std::string err;
    ASSERT_TRUE(sim.Start(&err)) << err;
    ASSERT_NE(sim.Port(), 0);
    int fd = UdpClient();
    std::uint16_t from = 0;
    Bytes ans = UdpExchange(fd, sim.Port(), kBroadcast, &from, 3000);
    ASSERT_GE(ans.size(), 24u);
    EXPECT_EQ(from, sim.Port());
    EXPECT_EQ(ans[4], 0x80);
    EXPECT_EQ(ans[5], 0x00);
    EXPECT_EQ(ans[11], 0x01);
    EXPECT_EQ(NibbleCrc(ans, ans.size() - 2), (ans[ans.size() - 2] << 8) | ans.back());

    ExpectPingReply(UdpExchange(fd, sim.Port(), Request(1, 0x0003, Pattern()), nullptr, 3000), 1);
    auto rec = model->Requests();
    // Both the broadcast and the ping are recorded, the first with destination 0xFF and transport
    // Udp.
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].destination, 0xFF);
    EXPECT_EQ(rec[0].transport, Transport::Udp);
    ::close(fd);
}
