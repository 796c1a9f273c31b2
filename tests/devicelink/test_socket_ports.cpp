// The UDP, TCP and Bluetooth data ports on loopback, against raw peers and the simulated device.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "devicelink/ports/pdataport_bluetooth.h"
#include "devicelink/ports/pdataport_tcp.h"
#include "devicelink/ports/pdataport_transports.h"
#include "devicelink/ports/pdataport_udp.h"
#include "devicelink/ports/psocket_bluetooth.h"
#include "devicelink/vkrj2534_class.h"
#include "tests/devicelink/counting_port.h"
#include "tests/devicelink/socket_test_util.h"
#include "tests/sim/sim_adapters.h"

using namespace sockettest;
namespace sim = orvane::sim;
namespace dev = orvane::device;

namespace {

// Whole milliseconds of steady-clock time since start. The steady clock cannot be moved by a
// wall-clock change, so a timing bound cannot pass or fail by accident. duration_cast truncates,
// so 999.9 ms reads as 999.
uint64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

std::unique_ptr<PDataPort> Create(const std::string& identifier, uint32_t flags = 0) {
    return std::unique_ptr<PDataPort>(CreateDataPort(Wide(identifier), flags));
}

// ---- UDP -----------------------------------------------------------------------------------------

// A port aimed at a raw peer on 127.0.0.1; after Open the peer knows the port's own address.
class UdpPort : public ::testing::Test {
protected:
    // The order is required. The peer must be bound before the port can aim at its port number.
    // The port must write before the peer can answer, because the port's own address is only
    // learned from that first datagram.
    void SetUp() override {
        peer_ = BoundUdp("127.0.0.1");
        ASSERT_GE(peer_.Get(), 0);
        ASSERT_TRUE(
            port_.OpenPort(PSocketAddress(u"127.0.0.1", LocalPort(peer_.Get()), PSocketAddressKindIPv4)));
        // The first send binds the port's socket; the peer learns where to answer.
        ASSERT_TRUE(port_.WriteBytes(reinterpret_cast<const uint8_t*>("hi"), 2));
        // The sender address of "hi" is the only way the fixture learns where the port listens.
        // Every later Answer sends to portAddress_. The 2000 ms wait keeps a broken port from
        // hanging SetUp.
        std::vector<uint8_t> hello = ReceiveDatagram(peer_.Get(), 2000, &portAddress_);
        ASSERT_EQ(hello, std::vector<uint8_t>({'h', 'i'}));
    }
    // The send is wrapped in a void helper because gtest's ASSERT_TRUE can only return from a void
    // function. A failed send ends Answer and records the failure on the test.
    void Answer(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(SendDatagram(peer_.Get(), bytes, portAddress_));
    }

    // Members are built in declaration order. The capture therefore exists before port_ opens in
    // SetUp and is destroyed after port_, so it covers everything the port logs.
    LogCapture log_;
    Fd peer_;
    sockaddr_in portAddress_{};
    // The port starts closed; SetUp opens it toward the peer.
    PDataPortUDP port_{0};
};

// A 10-byte datagram read 4 bytes at a time yields 4 (bytes 0..3), then 4 (bytes 4..7), then only
// 2 (bytes 8 and 9). The port keeps the unread remainder of one datagram and never pads a read
// from the next one.
TEST_F(UdpPort, ServesOneDatagramInPiecesThenWaitsForTheNext) {
    Answer(Pattern(10));
    uint8_t buffer[4];
    uint32_t count = 0;
    ASSERT_TRUE(port_.ReadBytes(buffer, 4, &count, 2000));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[3], 3);
    ASSERT_TRUE(port_.ReadBytes(buffer, 4, &count, 2000));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(buffer[0], 4);
    ASSERT_TRUE(port_.ReadBytes(buffer, 4, &count, 2000));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(buffer[1], 9);
    // A single log line for all 10 bytes shows that one receive fed all three reads.
    EXPECT_TRUE(log_.Contains("UDP: Received a 10 byte UDP packet from 127.0.0.1:"));

    // Nothing left: a read with time-out 0 fails at once, a waiting read takes the next datagram.
    EXPECT_FALSE(port_.ReadBytes(buffer, 4, &count, 0));
    // A failed read still writes the count, here 0.
    EXPECT_EQ(count, 0u);
    // The datagram is sent 50 ms later, so the 5000 ms read is already blocked when it arrives.
    // This checks that a waiting read wakes on arrival instead of running out its time.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SendDatagram(peer_.Get(), Pattern(6, 40), portAddress_);
    });
    // The result is kept and the thread joined before any ASSERT can return. Destroying a
    // still-joinable std::thread calls std::terminate.
    const bool read = port_.ReadBytes(buffer, 4, &count, 5000);
    late.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(buffer[0], 40);
    uint8_t byte = 0;
    // A zero time-out works here because bytes 44 and 45 of the 6-byte datagram are already held
    // by the port.
    ASSERT_TRUE(port_.ReadByte(&byte, 0));
    EXPECT_EQ(byte, 44);
}

// 1401 bytes is one over the 1400-byte limit named in the log. The 1400-byte datagram that follows
// is delivered whole, so the limit is inclusive. Neither a dropped nor an empty datagram blocks
// the datagram after it.
TEST_F(UdpPort, OversizedAndEmptyDatagramsGiveNothing) {
    Answer(Pattern(1401));
    uint8_t buffer[2000];
    uint32_t count = 0;
    EXPECT_FALSE(port_.ReadBytes(buffer, sizeof(buffer), &count, 2000));
    EXPECT_TRUE(log_.Contains("Dropped a UDP packet larger than 1400 bytes. Status = 17."));
    Answer({});
    EXPECT_FALSE(port_.ReadBytes(buffer, sizeof(buffer), &count, 2000));
    EXPECT_TRUE(log_.Contains("Received a 0 byte UDP packet"));
    Answer(Pattern(1400, 1));
    ASSERT_TRUE(port_.ReadBytes(buffer, sizeof(buffer), &count, 2000));
    EXPECT_EQ(count, 1400u);
    EXPECT_EQ(buffer[0], 1);
}

TEST_F(UdpPort, TakesDatagramsOnlyFromTheTargetAddress) {
    Fd stranger = BoundUdp("127.0.0.2");
    ASSERT_GE(stranger.Get(), 0);
    Fd sameHostOtherPort = BoundUdp("127.0.0.1");
    ASSERT_GE(sameHostOtherPort.Get(), 0);
    ASSERT_TRUE(SendDatagram(stranger.Get(), Pattern(5, 100), portAddress_));
    uint8_t buffer[64];
    uint32_t count = 0;
    // Waiting for readability first makes sure the stranger's datagram has arrived. The
    // zero-time-out read that follows then proves it was taken and dropped, not merely still in
    // flight.
    ASSERT_TRUE(WaitReadable(port_.GetSocket().GetHandle(), 2000));
    EXPECT_FALSE(port_.ReadBytes(buffer, sizeof(buffer), &count, 0));
    EXPECT_TRUE(log_.Contains("UDP: Dropped a 5 byte UDP packet from 127.0.0.2:"));

    // The device may answer from another source port of its address.
    ASSERT_TRUE(SendDatagram(stranger.Get(), Pattern(5, 100), portAddress_));
    // The stranger's datagram is queued ahead of this one. The read must skip it and return the 3
    // bytes starting at 200.
    ASSERT_TRUE(SendDatagram(sameHostOtherPort.Get(), Pattern(3, 200), portAddress_));
    ASSERT_TRUE(port_.ReadBytes(buffer, sizeof(buffer), &count, 2000));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[0], 200);
    // The last sender records the actual source port, which differs from the peer port the fixture
    // opened toward.
    EXPECT_EQ(port_.GetLastSender().GetPort(), LocalPort(sameHostOtherPort.Get()));
}

TEST_F(UdpPort, FlushDropsWhatWaitsAndEndsUnderAFlood) {
    Answer(Pattern(10));
    Answer(Pattern(10));
    Answer(Pattern(10));
    uint8_t buffer[16];
    uint32_t count = 0;
    // Reading 2 bytes leaves 8 held inside the port, plus two whole datagrams still queued in the
    // socket. The flush has to drop both kinds.
    ASSERT_TRUE(port_.ReadBytes(buffer, 2, &count, 2000)); // part of the first datagram stays unread
    port_.FlushPort();
    EXPECT_FALSE(port_.ReadBytes(buffer, sizeof(buffer), &count, 0));

    std::atomic<bool> stop{false};
    // The flood is bounded by a count and by the stop flag, so the thread always ends. That holds
    // even if the flush returns late or never drains the socket.
    std::thread flood([&] {
        const std::vector<uint8_t> d = Pattern(100);
        for (int i = 0; i < 2000000 && !stop.load(); ++i)
            SendDatagram(peer_.Get(), d, portAddress_);
    });
    // The 20 ms head start lets datagrams arrive steadily before the flush starts. Without it the
    // flush could find the socket empty and prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    port_.FlushPort();
    const uint64_t spent = ElapsedMs(start);
    // The flag is set only after the timing is taken, so the flood runs for the whole flush.
    stop = true;
    flood.join();
    EXPECT_LT(spent, 1000u) << "a flush must stop draining after about 50 ms";
}

// Each identifier parses but names a target the UDP port refuses. The logged text shows host and
// port joined as host:port, without IPv6 brackets.
TEST(UdpPortOpen, UnusableTargetsFailToOpen) {
    struct Case {
        const char* identifier;
        const char* logged;
    } cases[] = {
        {"udp://[fe80::1]:1302", "Invalid UDP target address fe80::1:1302. Status = 12."},
        {"udp://0.0.0.0:1302", "Invalid UDP target address 0.0.0.0:1302. Status = 12."},
        {"udp://:1302", "Invalid UDP target address :1302. Status = 12."},
        {"udp://localhost:1302", "Invalid UDP target address localhost:1302. Status = 12."},
        {"udp://127.1:1302", "Invalid UDP target address 127.1:1302. Status = 12."},
    };
    // A fresh capture per case keeps one case's log from satisfying the next case's checks.
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(Create(c.identifier), nullptr) << c.identifier;
        EXPECT_TRUE(log.Contains(c.logged)) << log.All();
        EXPECT_FALSE(log.Contains("Successfully created")) << c.identifier;
    }
}

TEST(UdpPortOpen, IdentifierTypeAndName) {
    LogCapture log;
    std::unique_ptr<PDataPort> port = Create("udp://127.0.0.1:1302");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetPortType(), DataPortTypeUDP);
    EXPECT_EQ(Narrow(port->GetPortName()), "UDP");
    EXPECT_EQ(Narrow(port->GetPortIdentifier()), "udp://127.0.0.1:1302");
    EXPECT_TRUE(log.Contains("Successfully created UDP socket for target address 127.0.0.1:1302!\n"));
    EXPECT_TRUE(log.Contains("Socket local address is "));
    // Reopening replaces the socket.
    PDataPortUDP* udp = static_cast<PDataPortUDP*>(port.get());
    EXPECT_TRUE(udp->OpenPort(PSocketAddress(u"127.0.0.3", 9, PSocketAddressKindIPv4)));
    EXPECT_EQ(Narrow(port->GetPortIdentifier()), "udp://127.0.0.3:9");
}

// Two round trips with sequence numbers 1 and 2. The model then counts exactly two PINGs, so each
// request reached the device once.
TEST(UdpPortSim, CarriesPacketsToTheSimulatedDevice) {
    auto model = std::make_shared<sim::DeviceModel>();
    sim::UdpSim device(model);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    std::unique_ptr<PDataPort> port = Create("udp://127.0.0.1:" + std::to_string(device.Port()));
    ASSERT_NE(port, nullptr);
    ExpectPingRoundTrip(*port, 1);
    ExpectPingRoundTrip(*port, 2);
    EXPECT_EQ(model->CountRequests(dev::CommandCode::PING), 2u);
}

// ---- TCP -----------------------------------------------------------------------------------------

PSocketAddress LoopbackAddress(uint16_t port) {
    return PSocketAddress(u"127.0.0.1", port, PSocketAddressKindIPv4);
}

TEST(TcpPort, RefusedConnectFailsFast) {
    // A bound socket that does not listen: the kernel refuses connections to its port.
    Fd bound(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding to port 0 lets the kernel choose a free port, which LocalPort then reads back.
    sockaddr_in a = Loopback("127.0.0.1", 0);
    ASSERT_EQ(bind(bound.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const uint16_t port = LocalPort(bound.Get());
    LogCapture log;
    PDataPortTCP tcp(0);
    const auto start = std::chrono::steady_clock::now();
    // The time-out is 10000 ms but the call must fail within 5000 ms. A refusal has to be reported
    // as soon as it happens, not waited out.
    EXPECT_FALSE(tcp.OpenPort(LoopbackAddress(port), 10000));
    EXPECT_LT(ElapsedMs(start), 5000u);
    EXPECT_TRUE(log.Contains("Opening TCP socket connection 127.0.0.1:" + std::to_string(port) + "...\n"));
    // Either message is accepted, since the refusal can surface when the connect starts or while
    // it completes.
    EXPECT_TRUE(
        log.Contains("Socket connection failed while connecting to 127.0.0.1:" + std::to_string(port)) ||
        log.Contains("Error initiating socket connection to 127.0.0.1:" + std::to_string(port)))
        << log.All();
    EXPECT_FALSE(log.Contains("timed out"));
    EXPECT_FALSE(tcp.GetSocket().IsOpen());
}

TEST(TcpPort, ConnectTimesOutAgainstAFullBacklog) {
    Fd listener = Listener(0);
    ASSERT_GE(listener.Get(), 0);
    const uint16_t port = LocalPort(listener.Get());
    // Fill the accept queue (nobody accepts) until a connect no longer completes.
    std::vector<Fd> fillers;
    bool full = false;
    // At most 16 nonblocking connects are made. Each gets 300 ms to become writable, and the first
    // that does not marks the accept queue as full.
    for (int i = 0; i < 16 && !full; ++i) {
        Fd c(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in a = Loopback("127.0.0.1", port);
        connect(c.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a));
        pollfd p{c.Get(), POLLOUT, 0};
        full = poll(&p, 1, 300) == 0;
        // The fillers stay open to the end of the test. Closing one could free a queue slot and
        // let the port connect.
        fillers.push_back(std::move(c));
    }
    ASSERT_TRUE(full) << "the accept queue never filled";
    LogCapture log;
    PDataPortTCP tcp(0);
    // The failure must be logged as a time-out, which is the case that separates this test from
    // the refused connect above.
    EXPECT_FALSE(tcp.OpenPort(LoopbackAddress(port), 300));
    EXPECT_TRUE(log.Contains(
        "Socket connection timed out while connecting to 127.0.0.1:" + std::to_string(port) + ".\n"))
        << log.All();
    EXPECT_FALSE(tcp.GetSocket().IsOpen());
}

// A port connected to a raw listener; `server_` is the accepted end.
class TcpPortPair : public ::testing::Test {
protected:
    // A backlog of 1 is enough. The connect completes against the queue before accept runs, and
    // this one thread drives both ends.
    void SetUp() override {
        Fd listener = Listener(1);
        ASSERT_GE(listener.Get(), 0);
        port_ = LocalPort(listener.Get());
        ASSERT_TRUE(tcp_.OpenPort(LoopbackAddress(port_), 5000)) << log_.All();
        // The listener closes when SetUp returns. Only the accepted end, server_, is kept.
        server_ = Fd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(server_.Get(), 0);
    }
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the test process.
    void PeerSends(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(server_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    LogCapture log_;
    PDataPortTCP tcp_{0};
    Fd server_;
    uint16_t port_ = 0;
};

TEST_F(TcpPortPair, OpenLogsReadsAndIdentifier) {
    const std::string where = "127.0.0.1:" + std::to_string(port_);
    EXPECT_TRUE(log_.Contains("Socket successfully connected to " + where + "!\n"));
    EXPECT_TRUE(log_.Contains("Socket local address is 127.0.0.1:"));
    EXPECT_EQ(Narrow(tcp_.GetPortIdentifier()), "tcp://" + where);
    EXPECT_EQ(tcp_.GetPortType(), DataPortTypeTCP);
    EXPECT_EQ(Narrow(tcp_.GetPortName()), "TCP");

    uint8_t buffer[8];
    uint32_t count = 0;
    // On an idle connection, reads with time-outs of 0 and 20 ms both fail without blocking beyond
    // their limits.
    EXPECT_FALSE(tcp_.ReadBytes(buffer, sizeof(buffer), &count, 0));
    EXPECT_FALSE(tcp_.ReadBytes(buffer, sizeof(buffer), &count, 20));
    PeerSends(Pattern(5, 10));
    ASSERT_TRUE(WaitReadable(tcp_.GetSocket().GetHandle(), 2000));
    // The five bytes 10..14 come back as 3, then 1, then only the 1 left when 8 are asked for. A
    // read returns what is available rather than waiting to fill the buffer.
    ASSERT_TRUE(tcp_.ReadBytes(buffer, 3, &count, 1000));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer[0], 10);
    uint8_t byte = 0;
    ASSERT_TRUE(tcp_.ReadByte(&byte, 1000));
    EXPECT_EQ(byte, 13);
    ASSERT_TRUE(tcp_.ReadBytes(buffer, sizeof(buffer), &count, 1000));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 14);

    ASSERT_TRUE(tcp_.WriteBytes(reinterpret_cast<const uint8_t*>("abc"), 3));
    ASSERT_TRUE(tcp_.WriteByte('d'));
    char got[8] = {0};
    ASSERT_TRUE(WaitReadable(server_.Get(), 2000));
    size_t total = 0;
    // TCP may split "abcd" across segments, so up to 20 receives gather the 4 bytes. The size
    // minus 1 keeps the final zero in place for EXPECT_STREQ.
    for (int i = 0; i < 20 && total < 4; ++i) {
        if (!WaitReadable(server_.Get(), 1000)) break;
        ssize_t n = recv(server_.Get(), got + total, sizeof(got) - 1 - total, 0);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    EXPECT_STREQ(got, "abcd");
}

// A peer that has closed ends the connection for good: the read that finds the end of the stream
// latches the port's failure and logs it once; later reads and writes fail at once and quietly.
TEST_F(TcpPortPair, PeerCloseLatchesTheFailureOnce) {
    // Closing the accepted end ends the stream the port reads from.
    server_.Reset();
    uint8_t buffer[8];
    // The count starts at 99 so that the failed read is seen to reset it to 0.
    uint32_t count = 99;
    EXPECT_FALSE(tcp_.ReadBytes(buffer, sizeof(buffer), &count, 2000));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(tcp_.HasFailed());
    EXPECT_FALSE(tcp_.ReadBytes(buffer, sizeof(buffer), &count, 2000));
    EXPECT_FALSE(tcp_.WriteBytes(reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_EQ(log_.Count("TCP: The peer has closed the connection.\n"), 1u) << log_.All();
    EXPECT_EQ(log_.Count("Socket send failed"), 0u) << log_.All();
    // Closing clears the latch with the socket.
    EXPECT_TRUE(tcp_.ClosePort());
    // After ClosePort the failure latch reads clear.
    EXPECT_FALSE(tcp_.HasFailed());
}

// How a peer ends the link after it has taken a request.
enum class PeerEnd { Close, Reset, HalfClose };

// The name becomes the readable test-name suffix through the lambda in INSTANTIATE_TEST_SUITE_P.
struct PeerEndCase {
    const char* name;
    PeerEnd end;
};

class TcpPeerEnds : public ::testing::TestWithParam<PeerEndCase> {};

// The device takes a PING (26 bytes) and then ends the connection. The command ends at once with a
// handful of reads instead of reading end of stream in a loop until its time-out, the port logs the
// failure once and dumps nothing, and the device object drops the port, so the next command fails
// at once too.
TEST_P(TcpPeerEnds, CommandEndsAtOnceAndThePortIsDropped) {
    Fd listener = Listener(1);
    ASSERT_GE(listener.Get(), 0);
    LogCapture log;
    // The TCP port is made with new because ownership moves on. CountingPort takes it in a
    // unique_ptr, and the device takes the counting port. The stats handle is fetched first and
    // read after the device has deleted the port.
    auto* tcp = new PDataPortTCP(0);
    ASSERT_TRUE(tcp->OpenPort(LoopbackAddress(LocalPort(listener.Get())), 5000)) << log.All();
    Fd server(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server.Get(), 0);
    auto* counting = new orvane::test::CountingPort(std::unique_ptr<PDataPort>(tcp));
    const auto stats = counting->GetStats();
    VKRJ2534Class device;
    device.SetDataPort(counting);

    // The peer waits up to 50 times 100 ms for the 26-byte request, then ends the link as the case
    // chooses.
    std::thread peer([&] {
        std::vector<uint8_t> request(26);
        size_t got = 0;
        for (int i = 0; i < 50 && got < request.size(); ++i) {
            if (!WaitReadable(server.Get(), 100)) continue;
            const ssize_t n = recv(server.Get(), request.data() + got, request.size() - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        switch (GetParam().end) {
            case PeerEnd::Close:
                server.Reset();
                break;
            case PeerEnd::Reset: {
                // Linger on with a zero time makes close send a reset instead of an orderly close.
                linger hard{1, 0};
                setsockopt(server.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                server.Reset();
                break;
            }
            case PeerEnd::HalfClose:
                // Only the peer's sending side is shut. The socket stays open until server is
                // destroyed at the end of the test.
                shutdown(server.Get(), SHUT_WR);
                break;
        }
    });
    const uint32_t timeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    const CommandPacket* reply = device.SendByteProtocolCommand(
        dev::CommandCode::PING, dev::kPingPattern, dev::kPingPatternSize, PacketTypeSequenced, timeoutMs);
    const uint64_t elapsedMs = ElapsedMs(start);
    peer.join();

    EXPECT_EQ(reply, nullptr);
    // Half the time-out bounds the command, so the failure must end it long before 5000 ms.
    EXPECT_LT(elapsedMs, timeoutMs / 2);
    // At most 10 reads shows the port did not keep rereading the end of the stream.
    EXPECT_LE(stats->reads, 10u);
    EXPECT_EQ(stats->writes, 1u);
    EXPECT_TRUE(stats->deleted);
    EXPECT_EQ(device.GetDataPort(), nullptr);
    // The failure may be logged as a peer close or as a receive failure depending on the case, but
    // exactly one such line must appear in total.
    const size_t failures = log.Count("The peer has closed the connection.") + log.Count("receive failed");
    EXPECT_EQ(failures, 1u) << log.All();
    // No received-data dump lines may appear for the failed reads.
    EXPECT_EQ(log.Count("RECV"), 0u) << log.All();

    // After a half-close the link is not used again either.
    EXPECT_EQ(device.SendByteProtocolCommand(dev::CommandCode::PING, dev::kPingPattern, dev::kPingPatternSize,
                                             PacketTypeSequenced, timeoutMs),
              nullptr);
    // This is measured from the first command's start, so both commands together must finish
    // within 2500 ms.
    EXPECT_LT(ElapsedMs(start), timeoutMs / 2);
}

INSTANTIATE_TEST_SUITE_P(Ends, TcpPeerEnds,
                         ::testing::Values(PeerEndCase{"Close", PeerEnd::Close},
                                           PeerEndCase{"Reset", PeerEnd::Reset},
                                           PeerEndCase{"HalfClose", PeerEnd::HalfClose}),
                         [](const ::testing::TestParamInfo<PeerEndCase>& info) { return info.param.name; });

// A peer that stays connected but stops reading: once the socket buffers are full a request's
// write stalls. The stalled write latches the failure, so the command is not written again (four
// more stalls, and a second packet after whatever part of the first went out).
TEST(TcpPortStall, StalledWriteLatchesTheFailure) {
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.Get(), 0);
    // Small buffers on both ends let the path fill after a few kilobytes.
    const int small = 4096;
    // The receive buffer is set on the listener before listen so the accepted socket inherits it.
    setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a = Loopback("127.0.0.1", 0);
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener.Get(), 1), 0);
    LogCapture log;
    auto* tcp = new PDataPortTCP(0);
    ASSERT_TRUE(tcp->OpenPort(LoopbackAddress(LocalPort(listener.Get())), 5000)) << log.All();
    Fd server(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server.Get(), 0);
    const int handle = tcp->GetSocket().GetHandle();
    setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const uint32_t stallMs = 200;
    // The 200 ms stall limit bounds how long a blocked write may wait.
    tcp->GetSocket().SetRetryStallMs(stallMs);
    // Fill the path until the kernel takes no more (bounded).
    std::vector<uint8_t> filler(4096, 0x55);
    bool full = false;
    // Up to 4096 sends of 4096 bytes each are made, without blocking, until the kernel answers
    // EAGAIN. The server never reads, so the path stays full.
    for (int i = 0; i < 4096 && !full; ++i)
        full = send(handle, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    ASSERT_TRUE(full);

    auto* counting = new orvane::test::CountingPort(std::unique_ptr<PDataPort>(tcp));
    const auto stats = counting->GetStats();
    VKRJ2534Class device;
    device.SetDataPort(counting);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.SendByteProtocolCommand(dev::CommandCode::PING, dev::kPingPattern, dev::kPingPatternSize,
                                             PacketTypeSequenced, 500),
              nullptr);
    const uint64_t elapsedMs = ElapsedMs(start);
    // Exactly one write, and the device deleted the port. The command was not written again after
    // the stall.
    EXPECT_EQ(stats->writes, 1u);
    EXPECT_TRUE(stats->deleted);
    // 600 ms leaves room for one 200 ms stall plus slack, while five stalls would take 1000 ms.
    EXPECT_LT(elapsedMs, 3 * stallMs);
    // The stalled send is logged once.
    EXPECT_EQ(log.Count("Socket send failed"), 1u) << log.All();
}

TEST_F(TcpPortPair, FlushDropsPendingInput) {
    PeerSends(Pattern(3000));
    ASSERT_TRUE(WaitReadable(tcp_.GetSocket().GetHandle(), 2000));
    // The sleep lets all 3000 bytes reach the port's socket, so the flush sees them rather than a
    // part.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let every segment land
    tcp_.FlushPort();
    uint8_t buffer[8];
    uint32_t count = 0;
    EXPECT_FALSE(tcp_.ReadBytes(buffer, sizeof(buffer), &count, 0));
    // A byte sent after the flush is read normally, so the flush drops data without ending the
    // connection.
    PeerSends({7});
    ASSERT_TRUE(tcp_.ReadBytes(buffer, sizeof(buffer), &count, 2000));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 7);
}

TEST(TcpPortOpen, AddressesThatCannotBeConnected) {
    struct Case {
        const char* identifier;
        const char* logged;
    } cases[] = {
        {"tcp://[::1]:80", "Error initiating socket connection to ::1:80. Status = 12."},
        {"tcp://0.0.0.0:80", "Error initiating socket connection to 0.0.0.0:80. Status = 12."},
        {"tcp://1.2.3.4", "Error initiating socket connection to :1. Status = 12."},
        {"tcp://nowhere.example:80",
         "Error initiating socket connection to nowhere.example:80. Status = 12."},
    };
    // Creation fails for each case, and the log carries the host and port as the factory parsed
    // them, with the same status.
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(Create(c.identifier), nullptr) << c.identifier;
        EXPECT_TRUE(log.Contains(c.logged)) << log.All();
    }
}

TEST(TcpPortSim, CarriesPacketsToTheSimulatedDevice) {
    auto model = std::make_shared<sim::DeviceModel>();
    sim::TcpSim device(model);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const std::string identifier = "tcp://127.0.0.1:" + std::to_string(device.Port());
    std::unique_ptr<PDataPort> port = Create(identifier);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(Narrow(port->GetPortIdentifier()), identifier);
    ExpectPingRoundTrip(*port, 1);
    ExpectPingRoundTrip(*port, 2);
    EXPECT_EQ(model->CountRequests(dev::CommandCode::PING), 2u);
}

// ---- Bluetooth -----------------------------------------------------------------------------------

TEST(BluetoothPort, AddressesThatCannotBeConnected) {
    struct Case {
        const char* identifier;
        const char* logged;
    } cases[] = {
        {"bluetoothsocket://garbage", "Error initiating socket connection to garbage. Status = 12."},
        {"bluetoothsocket://00:00:00:00:00:00",
         "Error initiating socket connection to 00:00:00:00:00:00. Status = 12."},
        {"bluetoothsocket://00:11:22:33:44",
         "Error initiating socket connection to 00:11:22:33:44. Status = 12."},
    };
    // The absence of "Socket creation failed" shows each address is refused before any socket is
    // made.
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(Create(c.identifier), nullptr) << c.identifier;
        EXPECT_TRUE(log.Contains(c.logged)) << log.All();
        EXPECT_FALSE(log.Contains("Socket creation failed")) << "no socket for an unusable address";
    }
}

TEST(BluetoothPort, CreateFailsWhereTheKernelHasNoBluetooth) {
    // The test is skipped where Bluetooth sockets exist, so it never starts a real connection.
    if (PBluetoothSocketsAvailable())
        GTEST_SKIP() << "this kernel offers Bluetooth sockets; a connect would go on the air";
    for (const char* identifier :
         {"bluetoothsocket://00:11:22:33:44:55", "androidbluetooth://00:11:22:33:44:55"}) {
        LogCapture log;
        // The same flag is passed for both schemes, and both reach socket creation for the same
        // address.
        EXPECT_EQ(Create(identifier, DataPortFlagAndroidBluetooth), nullptr);
        EXPECT_TRUE(log.Contains("Opening Bluetooth socket connection 00:11:22:33:44:55...\n")) << log.All();
        EXPECT_TRUE(log.Contains("Socket creation failed. Status = 6.\n")) << log.All();
    }
    // Without a kernel to ask, the name lookup returns the generic "BluetoothDevice".
    EXPECT_EQ(Narrow(PDataPortBluetoothSocket::LookupDeviceName(u"00:11:22:33:44:55")), "BluetoothDevice");
}

// ---- Every socket port, closed -------------------------------------------------------------------

TEST(SocketPortsClosed, FailQuietlyAndCloseTwice) {
    // None of these ports is ever opened.
    std::unique_ptr<PDataPort> ports[] = {std::unique_ptr<PDataPort>(new PDataPortUDP(0)),
                                          std::unique_ptr<PDataPort>(new PDataPortTCP(0)),
                                          std::unique_ptr<PDataPort>(new PDataPortBluetoothSocket(0))};
    for (auto& port : ports) {
        uint8_t buffer[4];
        // The count starts at 7 so the failed read is seen to reset it to 0.
        uint32_t count = 7;
        EXPECT_FALSE(port->ReadBytes(buffer, sizeof(buffer), &count, 10));
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(port->ReadByte(buffer, 0));
        EXPECT_FALSE(port->WriteBytes(buffer, sizeof(buffer)));
        EXPECT_FALSE(port->WriteByte(1));
        port->FlushPort();
    }
    // ClosePort returns true even on a port that was never opened.
    EXPECT_TRUE(static_cast<PDataPortUDP*>(ports[0].get())->ClosePort());
    EXPECT_TRUE(static_cast<PDataPortTCP*>(ports[1].get())->ClosePort());
    EXPECT_TRUE(static_cast<PDataPortBluetoothSocket*>(ports[2].get())->ClosePort());
    EXPECT_EQ(Narrow(ports[2]->GetPortName()), "BluetoothDevice");
    EXPECT_EQ(ports[2]->GetPortType(), DataPortTypeBluetooth);
    // An unopened Bluetooth port reports its scheme with no address.
    EXPECT_EQ(Narrow(ports[2]->GetPortIdentifier()), "bluetoothsocket://");
}

} // namespace
