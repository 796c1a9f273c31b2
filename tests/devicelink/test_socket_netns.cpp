// Broadcast delivery, tested only inside a private network namespace that this test makes (as
// root: unshare -n, a veth pair with an address and a default route). Nothing here ever reaches
// the machine's own interfaces.
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "devicelink/ports/pdataport_udp.h"
#include "devicelink/ports/psocket.h"
#include "tests/common/private_netns.h"
#include "tests/devicelink/socket_test_util.h"
#include "tests/sim/sim_adapters.h"

using namespace sockettest;
namespace sim = orvane::sim;
namespace dev = orvane::device;

namespace {

const char kInsideVariable[] = "ORVANE_TEST_INSIDE_PRIVATE_NETNS";

TEST(BroadcastInPrivateNamespace, DiscoveryBroadcastReachesTheDevice) {
    ORVANE_RUN_IN_PRIVATE_NETNS(kInsideVariable, "InsidePrivateNamespace.DISABLED_Broadcast");
}

// Run by the test above in the namespace it made; refuses to run anywhere else.
TEST(InsidePrivateNamespace, DISABLED_Broadcast) {
    ORVANE_ENTER_PRIVATE_NETNS(kInsideVariable, "10.213.7.1/24");

    auto model = std::make_shared<sim::DeviceModel>();
    sim::SocketOptions options;
    options.bind_address = "0.0.0.0";
    sim::UdpSim device(model, options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;

    PSocketAddressArray addresses, netmasks, broadcasts;
    PStringArray names;
    ASSERT_EQ(EnumNetworkInterfaces(addresses, names, netmasks, broadcasts), 0);
    uint32_t veth = 0;
    ASSERT_TRUE(names.Find(u"orv0", &veth));
    EXPECT_EQ(Narrow(addresses.GetAt(veth)->GetHost()), "10.213.7.1");
    EXPECT_EQ(Narrow(netmasks.GetAt(veth)->GetHost()), "255.255.255.0");
    ASSERT_EQ(Narrow(broadcasts.GetAt(veth)->GetHost()), "10.213.7.255");

    sim::Packet discover;
    discover.sequence = 0;
    discover.destination = dev::kAddressBroadcast;
    discover.command = dev::CommandCode::DISCOVER;
    sim::PutU32(discover.data, 1);
    const sim::Bytes wire = sim::EncodePacket(discover);

    PSocket s;
    ASSERT_EQ(s.Create(PSocketKindUDP, PSocketFlagNonBlocking | PSocketFlagRetrySend), PSocketOk);
    const PSocketAddress subnet(broadcasts.GetAt(veth)->GetHost(), device.Port(), PSocketAddressKindIPv4);
    uint32_t sent = 0;
    // Without the broadcast option the kernel refuses (EACCES, an unmapped send error).
    EXPECT_EQ(s.SendTo(wire.data(), static_cast<uint32_t>(wire.size()), sent, subnet), PSocketErrorSend);
    ASSERT_TRUE(s.SetBroadcast(true));

    const PSocketAddress limited(u"255.255.255.255", device.Port(), PSocketAddressKindIPv4);
    for (const PSocketAddress* target : {&subnet, &limited}) {
        ASSERT_EQ(s.SendTo(wire.data(), static_cast<uint32_t>(wire.size()), sent, *target), PSocketOk);
        EXPECT_EQ(sent, wire.size());
        s.SetTimeout(3000);
        ASSERT_TRUE(s.IsReadable()) << "no answer to the broadcast to " << Narrow(target->GetHost());
        s.SetTimeout(0);
        uint8_t answer[1400];
        uint32_t received = 0;
        PSocketAddress sender;
        ASSERT_EQ(s.ReceiveFrom(answer, sizeof(answer), received, &sender), PSocketOk);
        EXPECT_EQ(sender.GetPort(), device.Port());
        sim::StreamParser parser;
        parser.Feed(answer, received, 0);
        sim::Frame frame;
        ASSERT_TRUE(parser.Next(&frame, 0));
        EXPECT_TRUE(frame.crc_ok);
        EXPECT_EQ(frame.packet.command, dev::CommandCode::DISCOVER);
        EXPECT_GE(frame.packet.data.size(), dev::kDiscoveryAnswerMinSize);
        // Broadcasts can come back twice (looped and through the veth); drop the rest.
        uint8_t scratch[1400];
        while (s.ReceiveFrom(scratch, sizeof(scratch), received, nullptr) == PSocketOk) {
        }

        // What the device search does next: a UDP port to the address that answered.
        std::unique_ptr<PDataPort> port(PDataPortUDP::CreateFromIdentifier(sender, 0));
        ASSERT_NE(port, nullptr);
        ExpectPingRoundTrip(*port, 5);
    }
}

} // namespace
