// Socket addresses, the error map, the socket wrapper on loopback, percent-encoding, the interface
// list and the Bluetooth address and device-list code.
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devicelink/ports/psocket.h"
#include "devicelink/ports/psocket_bluetooth.h"
#include "devicelink/ports/psocket_urlencode.h"
#include "runtime/psystem.h"
#include "tests/devicelink/socket_test_util.h"

using namespace sockettest;

namespace {

// ---- Addresses -----------------------------------------------------------------------------------

TEST(SocketAddress, UnspecifiedByTextAndKind) {
    struct Case {
        const char* host;
        uint32_t kind;
        bool unspecified;
    } cases[] = {
        {"0.0.0.0", PSocketAddressKindIPv4, true},
        {"0.0.0.0", PSocketAddressKindBracketed, false},
        {"", PSocketAddressKindIPv4, true},
        {"", PSocketAddressKindBracketed, true},
        {"127.0.0.1", PSocketAddressKindIPv4, false},
        {"00:00:00:00:00:00", PSocketAddressKindBluetooth, true},
        {"00:00:00:00:00:00", PSocketAddressKindIPv4, false},
        {"00:11:22:33:44:55", PSocketAddressKindBluetooth, false},
    };
    for (const Case& c : cases) {
        PSocketAddress a(Wide(c.host), 7, c.kind);
        EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.host << " kind " << c.kind;
        EXPECT_EQ(Narrow(a.GetHost()), c.host);
        EXPECT_EQ(a.GetPort(), 7);
        EXPECT_EQ(a.GetKind(), c.kind);
    }
    // A default address behaves like the {"", IPv4} row: empty host, kind IPv4, port 0, and so
    // unspecified.
    PSocketAddress empty;
    EXPECT_TRUE(empty.IsUnspecified());
    EXPECT_EQ(empty.GetKind(), PSocketAddressKindIPv4);
    EXPECT_EQ(empty.GetPort(), 0);
}

TEST(SocketAddress, ConversionToTheSystemForm) {
    // Only an IPv4 dotted quad of four parts, each from 0 to 255, converts. So does Bluetooth text
    // of exactly six two-digit hex groups joined by colons. Bracketed text and kind None never
    // convert, whatever the text.
    struct Case {
        const char* host;
        uint32_t kind;
        bool converts;
    } cases[] = {
        {"127.0.0.1", PSocketAddressKindIPv4, true},
        {"255.255.255.255", PSocketAddressKindIPv4, true},
        {"0.0.0.0", PSocketAddressKindIPv4, true}, // "any", for binding
        {"fe80::1", PSocketAddressKindBracketed, false},
        {"127.0.0.1", PSocketAddressKindBracketed, false},
        {"localhost", PSocketAddressKindIPv4, false}, // no name is resolved
        {"1.2.3", PSocketAddressKindIPv4, false},     // shorthand that inet_addr would take
        {"300.1.1.1", PSocketAddressKindIPv4, false},
        {"junk", PSocketAddressKindIPv4, false},
        {"127.0.0.1", PSocketAddressKindNone, false},
        {"00:11:22:33:44:55", PSocketAddressKindBluetooth, true},
        {"0:11:22:33:44:55", PSocketAddressKindBluetooth, false},
        {"00-11-22-33-44-55", PSocketAddressKindBluetooth, false},
        {"00:11:22:33:44:5G", PSocketAddressKindBluetooth, false},
        {"00:11:22:33:44:55:66", PSocketAddressKindBluetooth, false},
    };
    for (const Case& c : cases) {
        sockaddr_storage out;
        // The length starts at a value that no conversion produces, so a write can be told from an
        // untouched output. This loop checks only the true or false result.
        socklen_t length = 99;
        EXPECT_EQ(PSocketAddress(Wide(c.host), 1302, c.kind).ToSockaddr(out, length), c.converts)
            << c.host << " kind " << c.kind;
    }

    sockaddr_storage out;
    socklen_t length = 0;
    ASSERT_TRUE(PSocketAddress(u"10.1.2.3", 1302, PSocketAddressKindIPv4).ToSockaddr(out, length));
    ASSERT_EQ(length, sizeof(sockaddr_in));
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&out);
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(ntohs(in->sin_port), 1302);
    EXPECT_EQ(ntohl(in->sin_addr.s_addr), 0x0A010203u);
}

TEST(SocketAddress, FromSystemAddresses) {
    sockaddr_in any = Loopback("0.0.0.0", 1302);
    PSocketAddress a(reinterpret_cast<sockaddr*>(&any), sizeof(any));
    EXPECT_EQ(a.GetKind(), PSocketAddressKindIPv4);
    EXPECT_TRUE(a.GetHost().IsEmpty());
    EXPECT_EQ(a.GetPort(), 1302);
    EXPECT_TRUE(a.IsUnspecified());

    sockaddr_in one = Loopback("192.168.7.9", 80);
    PSocketAddress b(reinterpret_cast<sockaddr*>(&one), sizeof(one));
    EXPECT_EQ(Narrow(b.GetHost()), "192.168.7.9");
    EXPECT_EQ(b.GetPort(), 80);
    EXPECT_FALSE(b.IsUnspecified());

    // Too short, or a family this layer does not know: kind 0, specified.
    PSocketAddress shortened(reinterpret_cast<sockaddr*>(&one), sizeof(one) - 1);
    EXPECT_EQ(shortened.GetKind(), PSocketAddressKindNone);
    EXPECT_FALSE(shortened.IsUnspecified());
    // An IPv6 address is a family this layer does not read. Nothing is taken from it, so the host
    // stays empty and the port stays 0.
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    PSocketAddress v6(reinterpret_cast<sockaddr*>(&six), sizeof(six));
    EXPECT_EQ(v6.GetKind(), PSocketAddressKindNone);
    EXPECT_TRUE(v6.GetHost().IsEmpty());
    EXPECT_EQ(v6.GetPort(), 0);
}

TEST(SocketAddress, BluetoothTextIsMostSignificantByteFirst) {
    PSockaddrRfcomm rc{};
    rc.family = PAfBluetooth;
    // The raw form holds the six address bytes least significant first, and the text prints them
    // reversed. Stored 55 44 33 22 11 A0 therefore reads "A0:11:22:33:44:55", and the channel
    // comes back through GetChannel.
    const uint8_t stored[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0xA0}; // least significant first
    std::memcpy(rc.address, stored, 6);
    rc.channel = 4;
    PSocketAddress a(reinterpret_cast<sockaddr*>(&rc), sizeof(rc));
    EXPECT_EQ(a.GetKind(), PSocketAddressKindBluetooth);
    EXPECT_EQ(Narrow(a.GetHost()), "A0:11:22:33:44:55");
    EXPECT_EQ(a.GetChannel(), 4);
    EXPECT_FALSE(a.IsUnspecified());

    // Only the family is set and the other bytes are zeroed. The text becomes six "00" groups,
    // which the Bluetooth rule treats as unspecified.
    PSockaddrRfcomm zero{};
    zero.family = PAfBluetooth;
    PSocketAddress z(reinterpret_cast<sockaddr*>(&zero), sizeof(zero));
    EXPECT_EQ(Narrow(z.GetHost()), "00:00:00:00:00:00");
    EXPECT_TRUE(z.IsUnspecified());

    // Back again: lower-case text parses, the bytes come out reversed, channel 0 becomes 1.
    sockaddr_storage out;
    socklen_t length = 0;
    ASSERT_TRUE(PSocketAddress(u"a0:11:22:33:44:55", 0, PSocketAddressKindBluetooth).ToSockaddr(out, length));
    ASSERT_EQ(length, sizeof(PSockaddrRfcomm));
    const PSockaddrRfcomm* back = reinterpret_cast<const PSockaddrRfcomm*>(&out);
    EXPECT_EQ(back->family, PAfBluetooth);
    EXPECT_EQ(std::memcmp(back->address, stored, 6), 0);
    EXPECT_EQ(back->channel, 1);
    // The port given to the constructor is what ToSockaddr writes as the channel: 7 gives 7, and
    // only 0 is raised to 1.
    ASSERT_TRUE(PSocketAddress(u"A0:11:22:33:44:55", 7, PSocketAddressKindBluetooth).ToSockaddr(out, length));
    EXPECT_EQ(reinterpret_cast<const PSockaddrRfcomm*>(&out)->channel, 7);

    // The bytes are prefilled with non-zero values so the check below can tell a cleared buffer
    // from an untouched one. For null text only the false result is checked.
    uint8_t parsed[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(PBluetoothAddressFromText(u"A0:11:22:33:44", parsed));
    EXPECT_EQ(std::memcmp(parsed, "\0\0\0\0\0\0", 6), 0); // a failed parse leaves zeros
    EXPECT_FALSE(PBluetoothAddressFromText(nullptr, parsed));
}

// ---- Error map -----------------------------------------------------------------------------------

TEST(SocketErrorMap, ErrnoValues) {
    // Each row gives an errno, a fallback status and the status expected back. Known errno values
    // map to their own status, and several share one. EAGAIN and EWOULDBLOCK both become
    // WouldBlock, EINPROGRESS and EALREADY become InProgress, and ECONNRESET and EPIPE become
    // ConnectionReset. Any other value, 0 included, returns the fallback unchanged.
    struct Case {
        int error;
        PSocketStatus fallback;
        PSocketStatus expected;
    } cases[] = {
        {EAGAIN, 15, PSocketErrorWouldBlock},
        {EWOULDBLOCK, 14, PSocketErrorWouldBlock},
        {EINPROGRESS, 1, PSocketErrorInProgress},
        {EALREADY, 1, PSocketErrorInProgress},
        {EMSGSIZE, 15, PSocketErrorMessageTooLong},
        {ECONNABORTED, 15, PSocketErrorConnectionAborted},
        {ECONNRESET, 14, PSocketErrorConnectionReset},
        {EPIPE, 14, PSocketErrorConnectionReset},
        {ENOTCONN, 15, PSocketErrorNotConnected},
        {ETIMEDOUT, 15, 15},
        {ECONNREFUSED, 14, 14},
        {EACCES, 1, 1},
        {0, 15, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapWsaErrorToPSocketStatus(c.error, c.fallback), c.expected) << strerror(c.error);
}

// ---- The socket wrapper --------------------------------------------------------------------------

TEST(Socket, CreateCloseAndModes) {
    PSocket s;
    EXPECT_FALSE(s.IsOpen());
    // Kinds 0 and 4 are refused before any socket exists, and IsOpen stays false afterwards.
    EXPECT_EQ(s.Create(4, 0), PSocketErrorBadKind);
    EXPECT_EQ(s.Create(0, 0), PSocketErrorBadKind);
    EXPECT_FALSE(s.IsOpen());

    ASSERT_EQ(s.Create(PSocketKindUDP, 0), PSocketOk);
    // A fresh UDP socket starts blocking. SetBlocking(false) sets PSocketFlagNonBlocking, which
    // the check shows is the bit with value 1.
    EXPECT_TRUE(s.IsBlocking());
    EXPECT_TRUE(s.SetBlocking(false));
    EXPECT_FALSE(s.IsBlocking());
    EXPECT_EQ(s.GetFlags() & PSocketFlagNonBlocking, 1u);
    EXPECT_TRUE(s.SetBroadcast(true));

    // A second Create replaces the socket; Close resets everything and may be repeated.
    ASSERT_EQ(s.Create(PSocketKindTCP, PSocketFlagNonBlocking | PSocketFlagRetrySend), PSocketOk);
    // Flags given to Create take effect at once: the socket is non-blocking without any call to
    // SetBlocking.
    EXPECT_FALSE(s.IsBlocking());
    EXPECT_EQ(s.GetKind(), PSocketKindTCP);
    EXPECT_TRUE(s.SetNoDelay(true));
    s.SetTimeout(30);
    // Close clears the kind, the flags and the timeout set just above, and leaves each at 0.
    EXPECT_EQ(s.Close(), PSocketOk);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.GetKind(), 0u);
    EXPECT_EQ(s.GetFlags(), 0u);
    EXPECT_EQ(s.GetTimeout(), 0u);
    EXPECT_EQ(s.Close(), PSocketOk);
}

TEST(Socket, TargetsThatCannotBeUsedAreRefused) {
    PSocket s;
    ASSERT_EQ(s.Create(PSocketKindUDP, PSocketFlagNonBlocking), PSocketOk);
    const uint8_t byte = 1;
    // The count starts at 99 so the check below shows that a refused SendTo still writes 0 to it.
    uint32_t sent = 99;
    // Unspecified or empty would reach this machine; invalid text must not become 255.255.255.255.
    EXPECT_EQ(s.SendTo(&byte, 1, sent, PSocketAddress(u"0.0.0.0", 9, PSocketAddressKindIPv4)),
              PSocketErrorAddress);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(s.SendTo(&byte, 1, sent, PSocketAddress(u"", 9, PSocketAddressKindIPv4)), PSocketErrorAddress);
    EXPECT_EQ(s.SendTo(&byte, 1, sent, PSocketAddress(u"999.1.1.1", 9, PSocketAddressKindIPv4)),
              PSocketErrorAddress);
    EXPECT_EQ(s.SendTo(&byte, 1, sent, PSocketAddress(u"::1", 9, PSocketAddressKindBracketed)),
              PSocketErrorAddress);

    // Connect refuses the same targets. Afterwards IsConnecting is false, so no attempt was left
    // running.
    PSocket t;
    ASSERT_EQ(t.Create(PSocketKindTCP, PSocketFlagNonBlocking), PSocketOk);
    EXPECT_EQ(t.Connect(PSocketAddress(u"0.0.0.0", 9, PSocketAddressKindIPv4), false), PSocketErrorAddress);
    EXPECT_EQ(t.Connect(PSocketAddress(u"::1", 9, PSocketAddressKindBracketed), false), PSocketErrorAddress);
    EXPECT_FALSE(t.IsConnecting());
}

TEST(Socket, DatagramsOverTheBufferGiveMessageTooLong) {
    // The peer is a raw UDP socket on a port chosen by the kernel. The first SendTo from s gives s
    // its own local port, and the peer learns that port in `from` so it can send back to it.
    Fd peer = BoundUdp("127.0.0.1");
    ASSERT_GE(peer.Get(), 0);
    PSocket s;
    ASSERT_EQ(s.Create(PSocketKindUDP, PSocketFlagNonBlocking), PSocketOk);
    const PSocketAddress peerAddress(u"127.0.0.1", LocalPort(peer.Get()), PSocketAddressKindIPv4);
    uint32_t sent = 0;
    const uint8_t hello = 0x42;
    ASSERT_EQ(s.SendTo(&hello, 1, sent, peerAddress), PSocketOk);
    EXPECT_EQ(sent, 1u);
    sockaddr_in from{};
    ASSERT_EQ(ReceiveDatagram(peer.Get(), 2000, &from).size(), 1u);

    uint8_t buffer[1400];
    uint32_t received = 0;
    // Nothing is queued yet, so a non-blocking ReceiveFrom reports WouldBlock rather than 0 bytes.
    EXPECT_EQ(s.ReceiveFrom(buffer, sizeof(buffer), received, nullptr), PSocketErrorWouldBlock);

    // Two datagrams are queued: 1401 bytes, one more than the 1400-byte buffer, and then exactly
    // 1400 bytes. The oversized one gives MessageTooLong with 0 received and is used up. The next
    // call then gets the second datagram whole.
    ASSERT_TRUE(SendDatagram(peer.Get(), Pattern(1401), from));
    ASSERT_TRUE(SendDatagram(peer.Get(), Pattern(1400, 7), from));
    // The timeout gives IsReadable time to wait for the datagrams to arrive.
    s.SetTimeout(2000);
    ASSERT_TRUE(s.IsReadable());
    EXPECT_EQ(s.ReceiveFrom(buffer, sizeof(buffer), received, nullptr), PSocketErrorMessageTooLong);
    EXPECT_EQ(received, 0u);
    ASSERT_TRUE(s.IsReadable());
    PSocketAddress sender;
    ASSERT_EQ(s.ReceiveFrom(buffer, sizeof(buffer), received, &sender), PSocketOk);
    EXPECT_EQ(received, 1400u);
    EXPECT_EQ(buffer[0], 7);
    // The last byte expected is 7 + 1399 = 1406, which as an 8-bit value is 126.
    EXPECT_EQ(buffer[1399], static_cast<uint8_t>(7 + 1399));
    EXPECT_EQ(Narrow(sender.GetHost()), "127.0.0.1");
    EXPECT_EQ(sender.GetPort(), LocalPort(peer.Get()));
}

// A connected pair on loopback: `client` is the PSocket, `server` the accepted raw socket.
struct TcpPair {
    PSocket client;
    Fd server;
    // Open makes a listener with a backlog of 1, then connects with wait set under a temporary
    // timeout. It puts the timeout back to 0 so each test starts without one. Any failed step
    // returns false, and the tests assert on that result.
    bool Open(uint32_t flags) {
        Fd listener = Listener(1);
        if (listener.Get() < 0) return false;
        if (client.Create(PSocketKindTCP, flags) != PSocketOk) return false;
        client.SetTimeout(2000);
        PSocketStatus status = client.Connect(
            PSocketAddress(u"127.0.0.1", LocalPort(listener.Get()), PSocketAddressKindIPv4), true);
        client.SetTimeout(0);
        if (status != PSocketOk) return false;
        // Connect has already succeeded, so the connection is queued and accept4 returns it at
        // once. The listener is needed only until this call.
        server = Fd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        return server.Get() >= 0;
    }
};

TEST(Socket, ConnectWithWaitAndAddresses) {
    TcpPair pair;
    ASSERT_TRUE(pair.Open(PSocketFlagNonBlocking));
    EXPECT_FALSE(pair.client.IsConnecting());
    EXPECT_EQ(pair.client.WaitForConnect(), PSocketOk); // connected: writable
    // Both ends are on loopback. The local port is non-zero because the kernel assigned one during
    // connect.
    PSocketAddress local, peer;
    ASSERT_EQ(pair.client.GetLocalAddress(local), PSocketOk);
    ASSERT_EQ(pair.client.GetPeerAddress(peer), PSocketOk);
    EXPECT_EQ(Narrow(local.GetHost()), "127.0.0.1");
    EXPECT_NE(local.GetPort(), 0);
    EXPECT_EQ(Narrow(peer.GetHost()), "127.0.0.1");

    // A socket that never connected makes WaitForConnect and GetPeerAddress both report
    // NotConnected instead of waiting.
    PSocket unconnected;
    ASSERT_EQ(unconnected.Create(PSocketKindTCP, PSocketFlagNonBlocking), PSocketOk);
    EXPECT_EQ(unconnected.WaitForConnect(), PSocketErrorNotConnected);
    EXPECT_EQ(unconnected.GetPeerAddress(peer), PSocketErrorNotConnected);
}

TEST(Socket, RetriedReceiveStopsAtAClosedPeer) {
    TcpPair pair;
    // With PSocketFlagRetryReceive, Receive keeps reading toward a full buffer. The server sends
    // 10 bytes and then closes, so the client sees 10 bytes followed by the end of the stream.
    ASSERT_TRUE(pair.Open(PSocketFlagNonBlocking | PSocketFlagRetryReceive));
    const std::vector<uint8_t> ten = Pattern(10);
    ASSERT_EQ(send(pair.server.Get(), ten.data(), ten.size(), MSG_NOSIGNAL), 10);
    pair.server.Reset();
    uint8_t buffer[100];
    uint32_t received = 0;
    // Without the stop at 0 bytes this would wait for 90 bytes that can never come.
    EXPECT_EQ(pair.client.Receive(buffer, sizeof(buffer), received), PSocketOk);
    EXPECT_EQ(received, 10u);
    EXPECT_EQ(std::memcmp(buffer, ten.data(), 10), 0);
    // Once the stream has ended, a further Receive returns Ok with 0 bytes, not an error.
    EXPECT_EQ(pair.client.Receive(buffer, sizeof(buffer), received), PSocketOk);
    EXPECT_EQ(received, 0u);
}

TEST(Socket, SendToAClosedPeerGivesResetWithoutSignal) {
    TcpPair pair;
    ASSERT_TRUE(pair.Open(PSocketFlagNonBlocking | PSocketFlagRetrySend));
    pair.server.Reset();
    uint8_t buffer[16];
    uint32_t received = 99;
    pair.client.SetTimeout(2000);
    // The client first sees the end of the stream as a readable socket that gives a 0-byte
    // Receive.
    ASSERT_TRUE(pair.client.IsReadable());
    EXPECT_EQ(pair.client.Receive(buffer, sizeof(buffer), received), PSocketOk);
    EXPECT_EQ(received, 0u);
    // The first send may still be taken by the kernel; the peer's reset fails a later one. The
    // default SIGPIPE action would end this test program.
    PSocketStatus status = PSocketOk;
    // At most 100 sends are tried, with a pause between them. The loop stops at the first status
    // other than Ok. EPIPE and ECONNRESET both map to ConnectionReset, so either kernel result
    // passes.
    for (int i = 0; i < 100 && status == PSocketOk; ++i) {
        uint32_t sent = 0;
        status = pair.client.Send("ping", 4, sent);
        if (status == PSocketOk) PSleep(5);
    }
    EXPECT_EQ(status, PSocketErrorConnectionReset);
}

TEST(Socket, RetriedSendGivesUpWhenThePeerStopsReading) {
    TcpPair pair;
    ASSERT_TRUE(pair.Open(PSocketFlagNonBlocking | PSocketFlagRetrySend));
    // The send and receive buffers are shrunk so the kernel cannot take 16 MiB while the server
    // never reads. The setsockopt results are not checked.
    int small = 4096;
    setsockopt(pair.client.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(pair.server.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    // SetRetryStallMs limits how long the retrying Send waits without progress. When that limit is
    // reached, Send returns WouldBlock and reports a partial count, which lies strictly between 0
    // and the full length.
    pair.client.SetRetryStallMs(200);
    std::vector<uint8_t> lots(16 * 1024 * 1024, 0x5A);
    uint32_t sent = 0;
    EXPECT_EQ(pair.client.Send(lots.data(), static_cast<uint32_t>(lots.size()), sent),
              PSocketErrorWouldBlock);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, lots.size());
}

TEST(Socket, RetriedSendCompletesAgainstASlowReader) {
    TcpPair pair;
    ASSERT_TRUE(pair.Open(PSocketFlagNonBlocking | PSocketFlagRetrySend));
    int small = 4096;
    setsockopt(pair.client.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    const std::vector<uint8_t> data = Pattern(512 * 1024, 3);
    std::vector<uint8_t> got;
    // The reader thread alone appends to `got` until join, so the comparison after join reads
    // finished data. It reads in 8192-byte chunks and stops early on a wait timeout, end of stream
    // or error, or after 20000 rounds.
    std::thread reader([&] {
        std::vector<uint8_t> chunk(8192);
        for (int i = 0; i < 20000 && got.size() < data.size(); ++i) {
            if (!WaitReadable(pair.server.Get(), 5000)) break;
            ssize_t n = recv(pair.server.Get(), chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
    });
    uint32_t sent = 0;
    // The socket is non-blocking, yet PSocketFlagRetrySend makes Send keep going until all 512 KiB
    // are taken, because the reader keeps freeing space.
    EXPECT_EQ(pair.client.Send(data.data(), static_cast<uint32_t>(data.size()), sent), PSocketOk);
    EXPECT_EQ(sent, data.size());
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(Socket, BluetoothSocketsWhereTheKernelHasNone) {
    // The test runs only where the kernel has no Bluetooth sockets. There Create fails with
    // PSocketErrorCreate and the socket stays closed.
    if (PBluetoothSocketsAvailable()) GTEST_SKIP() << "this kernel offers Bluetooth sockets";
    PSocket s;
    EXPECT_EQ(s.Create(PSocketKindBluetooth, PSocketFlagNonBlocking), PSocketErrorCreate);
    EXPECT_FALSE(s.IsOpen());
    PStringArray addresses, names;
    addresses.Append(u"stale");
    names.Append(u"stale");
    // The stale entries show that EnumBluetoothDevices empties both arrays even when it returns
    // NotSupported.
    EXPECT_EQ(EnumBluetoothDevices(addresses, names), PSocketErrorNotSupported);
    EXPECT_EQ(addresses.GetCount(), 0u);
    EXPECT_EQ(names.GetCount(), 0u);
}

// ---- Percent-encoding ----------------------------------------------------------------------------

TEST(UrlEncode, KeptAndEncodedCharacters) {
    // Letters, digits and -_.!~*'() are kept. Every other character is sent as its UTF-8 bytes in
    // upper-case %XX form. For example ä (U+00E4) gives C3 A4, and the four-byte emoji comes from
    // a surrogate pair in the 16-bit text.
    struct Case {
        const PWChar* text;
        const char* expected;
    } cases[] = {
        {u" ", "%20"},
        {u"\u00e4", "%C3%A4"},
        {u"-_.!~*'()", "-_.!~*'()"},
        {u"AZaz09", "AZaz09"},
        {u"Page 1/2: 50%", "Page%201%2F2%3A%2050%25"},
        {u"\U0001F600", "%F0%9F%98%80"},
        {u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(PUrlEncode(c.text)), c.expected) << c.expected;

    // The third argument lists further characters to keep, so "/" survives only when it is named
    // there. A byte above 0x7F is encoded as is, and null input gives an empty result.
    EXPECT_EQ(std::string(PUrlEncodeBytes("a b/c", "abc", nullptr).GetBuffer()), "a%20b%2Fc");
    EXPECT_EQ(std::string(PUrlEncodeBytes("a b/c", "abc", "/").GetBuffer()), "a%20b/c");
    EXPECT_EQ(std::string(PUrlEncodeBytes("\xff", "", nullptr).GetBuffer()), "%FF");
    EXPECT_TRUE(PUrlEncodeBytes(nullptr, "a", nullptr).IsEmpty());
}

// ---- Interface list ------------------------------------------------------------------------------

TEST(NetworkInterfaces, ListsLoopbackWithItsBroadcast) {
    // The stale entries show that EnumNetworkInterfaces clears its outputs. On success it returns
    // 0 and fills four arrays that share one index per interface.
    PSocketAddressArray addresses, netmasks, broadcasts;
    PStringArray names;
    addresses.Append(new PSocketAddress(u"1.1.1.1", 0, PSocketAddressKindIPv4));
    names.Append(u"stale");
    ASSERT_EQ(EnumNetworkInterfaces(addresses, names, netmasks, broadcasts), 0);
    ASSERT_EQ(addresses.GetCount(), names.GetCount());
    ASSERT_EQ(netmasks.GetCount(), names.GetCount());
    ASSERT_EQ(broadcasts.GetCount(), names.GetCount());
    uint32_t lo = 0;
    ASSERT_TRUE(names.Find(u"lo", &lo)) << "no loopback interface";
    EXPECT_EQ(Narrow(addresses.GetAt(lo)->GetHost()), "127.0.0.1");
    EXPECT_EQ(Narrow(netmasks.GetAt(lo)->GetHost()), "255.0.0.0");
    EXPECT_EQ(Narrow(broadcasts.GetAt(lo)->GetHost()), "127.255.255.255");
    EXPECT_EQ(broadcasts.GetAt(lo)->GetKind(), PSocketAddressKindIPv4);
    // Each name must first be found at its own index, so no name appears twice in the list.
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        uint32_t first = 0;
        ASSERT_TRUE(names.Find(names.GetAt(i)->GetBuffer(), &first));
        EXPECT_EQ(first, i) << "each interface once";
    }
}

// ---- Stored Bluetooth devices --------------------------------------------------------------------

class StoredBluetoothDevices : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in place with a unique name and creates the directory, so every
        // test gets an empty root of its own.
        char pattern[] = "/tmp/orvane-bt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // TearDown removes the whole tree through the shell with the path in single quotes. It
        // expects the command to exit with 0.
        std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    void Write(const std::string& relative, const std::string& content) {
        std::string path = root_ + "/" + relative;
        // The search starts past root_ and its slash, so only directories under root_ are made.
        // For "A/B/info" it makes root_/A and then root_/A/B. A mkdir that fails because the
        // directory exists is ignored.
        for (size_t slash = path.find('/', root_.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0700);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    std::string root_;
};

TEST_F(StoredBluetoothDevices, NamesFromInfoFiles) {
    // The layout is root/adapter/device/info. An Alias is preferred over a Name, and CRLF lines
    // are read the same as LF. A Name outside [General] leaves the name empty while the device is
    // still listed. A device with no info file, the cache entry and the settings file are not
    // listed. The lower-case address under the second adapter merges with the first adapter's
    // entry, and the list is ordered by address text.
    Write("00:1A:7D:DA:71:13/A0:11:22:33:44:55/info", "[General]\nName=Orvane ODC\nClass=0x1f00\n");
    Write("00:1A:7D:DA:71:13/00:00:5E:00:53:01/info",
          "[General]\r\nName=Phone\r\nAlias=My phone \xc3\xa4\r\n[LinkKey]\r\nKey=00\r\n");
    Write("00:1A:7D:DA:71:13/00:00:5E:00:53:02/info", "[LinkKey]\nName=not the device name\n");
    Write("00:1A:7D:DA:71:13/00:00:5E:00:53:03/attributes", "no info file: not a known device\n");
    Write("00:1A:7D:DA:71:13/cache/00:00:5E:00:53:04", "[General]\nName=seen once\n");
    Write("00:1A:7D:DA:71:13/settings", "[General]\nDiscoverable=false\n");
    Write("5C:F3:70:00:00:01/a0:11:22:33:44:55/info", "[General]\nName=Same device, second adapter\n");

    PStringArray addresses, names;
    names.Append(u"stale");
    // names starts with a stale entry, and exactly three come back, so the function replaces the
    // arrays instead of appending to them.
    ASSERT_EQ(PEnumStoredBluetoothDevices(root_.c_str(), addresses, names), PSocketOk);
    ASSERT_EQ(addresses.GetCount(), 3u);
    ASSERT_EQ(names.GetCount(), 3u);
    EXPECT_EQ(Narrow(*addresses.GetAt(0)), "00:00:5E:00:53:01");
    EXPECT_EQ(Narrow(*names.GetAt(0)), "My phone \xc3\xa4");
    EXPECT_EQ(Narrow(*addresses.GetAt(1)), "00:00:5E:00:53:02");
    EXPECT_EQ(Narrow(*names.GetAt(1)), "");
    EXPECT_EQ(Narrow(*addresses.GetAt(2)), "A0:11:22:33:44:55");
    EXPECT_EQ(Narrow(*names.GetAt(2)), "Orvane ODC"); // the first adapter in address order
}

TEST_F(StoredBluetoothDevices, NothingStored) {
    PStringArray addresses, names;
    addresses.Append(u"stale");
    // An empty root, a missing directory and a null root all give NoBluetoothDevice, and the stale
    // address is cleared.
    EXPECT_EQ(PEnumStoredBluetoothDevices(root_.c_str(), addresses, names), PSocketErrorNoBluetoothDevice);
    EXPECT_EQ(addresses.GetCount(), 0u);
    EXPECT_EQ(PEnumStoredBluetoothDevices((root_ + "/missing").c_str(), addresses, names),
              PSocketErrorNoBluetoothDevice);
    EXPECT_EQ(PEnumStoredBluetoothDevices(nullptr, addresses, names), PSocketErrorNoBluetoothDevice);
}

} // namespace
