// The pass-thru library over real sockets: the discovery broadcast on loopback, two threads calling
// entry points at once, the shared library's exported symbols, and the whole search end to end in a
// private network namespace against orvane-devsim (root only).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/common/devsim_process.h"
#include "tests/common/private_netns.h"
#include "tests/common/search_config.h"
#include "tests/devicelink/passthru_test_util.h"
#include "tests/sim/sim_adapters.h"

using namespace passthrutest;
using orvane::test::LoopbackSearchConfig;
using orvane::test::UdpSearchConfig;

// Defined in the C file and compiled as C. It returns 1 only when the record sizes, the offset and
// the constants the C compiler sees all match.
extern "C" int PassThruHeaderCheckFromC(void);

namespace {

// A plain UDP socket on a loopback address (an ephemeral port unless given).
class RawUdp {
public:
    // Port 0 lets the kernel pick an ephemeral port. getsockname reads back the port actually
    // bound, so Port() always reports a real number.
    explicit RawUdp(const char* address = "127.0.0.1", uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t length = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~RawUdp() { close(fd_); }
    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }
    // One datagram within the time-out (real time), with its sender.
    bool Receive(sim::Bytes* data, sockaddr_in* from, int timeoutMs) {
        // Waits up to timeoutMs of real time, and returns false on a time-out or a poll error.
        // recvfrom truncates any datagram longer than 2048 bytes, as UDP does.
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        uint8_t buffer[2048];
        socklen_t length = sizeof(*from);
        const ssize_t n =
            recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(from), &length);
        if (n < 0) return false;
        data->assign(buffer, buffer + n);
        return true;
    }
    void SendTo(const sim::Bytes& data, const sockaddr_in& to) {
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The log sink is installed for each test. TearDown shuts the library down and clears the search
// configuration, so the next test starts with no open device and the default search.
class NetPassThruTest : public ::testing::Test {
protected:
    void SetUp() override { VKRJ2534_SetLibraryLogSink(&LockedLog::Sink, log_.UserData(), false); }
    void TearDown() override {
        VKRJ2534_ShutdownLibrary();
        VKRJ2534SetSearchConfig(nullptr);
    }
    LockedLog log_;
};

// ---- Discovery on loopback -----------------------------------------------------------------------------

TEST_F(NetPassThruTest, BroadcastSearchFindsAndOpensTheDeviceOnLoopback) {
    // UdpSim serves the model over a real loopback socket. The search configuration aims the
    // broadcast at that socket's port.
    auto model = std::make_shared<sim::DeviceModel>();
    sim::UdpSim device(model);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const VKRJ2534SearchConfig config = LoopbackSearchConfig(device.Port());
    VKRJ2534SetSearchConfig(&config);

    uint32_t id = 0;
    ASSERT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER), STATUS_NOERROR);
    EXPECT_EQ(id, model->Config().device_id);
    const std::vector<sim::RequestRecord> requests = model->Requests();
    // At least two requests are expected: the broadcast DISCOVER and the DISCOVER sent directly on
    // the data port.
    ASSERT_GE(requests.size(), 2u);
    // The broadcast (to every device), then DISCOVER on the data port to the device itself.
    EXPECT_EQ(requests[0].command, dev::CommandCode::DISCOVER);
    EXPECT_EQ(requests[0].destination, dev::kAddressBroadcast);
    EXPECT_EQ(requests[0].data, (sim::Bytes{0, 0, 0, 1}));
    EXPECT_TRUE(log_.Contains(u"PerformUdpBroadcastWorker() Found device at address 127.0.0.1!"));

    const std::u16string identifier =
        u"udp://127.0.0.1:" +
        std::u16string(PUtf8ToWideString(std::to_string(device.Port()).c_str()).GetBuffer());
    EXPECT_TRUE(log_.Contains(u"OpenUdpDataPort() Opening data port: " + identifier));
    EXPECT_EQ(VKRJ2534_PingDevice(id), STATUS_NOERROR);
    EXPECT_EQ(VKRJ2534_PassThruClose(id), STATUS_NOERROR);
}

TEST_F(NetPassThruTest, BroadcastRepeatsEverySecondUntilTheSearchGivesUp) {
    // Under the virtual clock, the search's repeated waits pass without real delay. The clock is
    // uninstalled before the real-time socket reads below.
    PVirtualClock clock;
    clock.Install();
    // Two listeners on one port hear the broadcasts to their address and never answer.
    RawUdp listener;
    RawUdp second("127.0.0.2", listener.Port());
    ASSERT_EQ(second.Port(), listener.Port());
    const VKRJ2534SearchConfig config = LoopbackSearchConfig(listener.Port(), {u"127.0.0.1", u"127.0.0.2"});
    VKRJ2534SetSearchConfig(&config);
    const uint64_t start = clock.Now();
    uint32_t id = 0;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), ERR_DEVICE_NOT_CONNECTED);
    // At least 5500 ms of virtual time passes before the search reports no device.
    EXPECT_GE(clock.Now() - start, 5500u);
    clock.Uninstall();

    uint8_t expected[18];
    // Each datagram received must equal this 18-byte discovery broadcast.
    BuildDiscoveryBroadcast(expected);
    // Sent at 0, 1000, ..., 5000 ms to each target.
    for (RawUdp* target : {&listener, &second}) {
        int count = 0;
        sim::Bytes datagram;
        sockaddr_in from;
        // Drains each socket with waits of 200 ms. The cap of 100 stops the loop even if datagrams
        // keep arriving.
        while (count < 100 && target->Receive(&datagram, &from, 200)) {
            EXPECT_EQ(datagram, sim::Bytes(expected, expected + 18));
            ++count;
        }
        EXPECT_EQ(count, 6);
    }
}

// The impostor answers every broadcast as a device would, but ignores the DISCOVER that follows on
// the data port.
TEST_F(NetPassThruTest, AResponderThatFailsDiscoverIsNotTriedAgain) {
    // Answers every broadcast, never the DISCOVER that follows on the data port.
    RawUdp impostor;
    const VKRJ2534SearchConfig config = LoopbackSearchConfig(impostor.Port());
    VKRJ2534SetSearchConfig(&config);
    std::atomic<bool> done{false};
    std::atomic<int> broadcasts{0}, discovers{0};
    std::thread answerer([&] {
        sim::Packet answer;
        answer.sequence = 0x8000;
        answer.source = dev::kAddressDevice;
        answer.destination = dev::kAddressHost;
        answer.command = dev::CommandCode::DISCOVER;
        sim::PutU32(answer.data, 1);
        sim::PutU32(answer.data, 0x1F);
        sim::PutU32(answer.data, dev::kDeviceTypeDisplayController);
        const sim::Bytes wire = sim::EncodePacket(answer);
        // Up to 2000 waits of 20 ms each, about 40 s at most. The loop ends sooner once the open
        // has returned.
        for (int round = 0; round < 2000 && !done; ++round) {
            sim::Bytes datagram;
            sockaddr_in from;
            if (!impostor.Receive(&datagram, &from, 20)) continue;
            // Byte 9 of the encoded packet is compared with the broadcast address. That is how a
            // broadcast is told apart from the direct DISCOVER.
            if (datagram.size() > 9 && datagram[9] == dev::kAddressBroadcast) {
                ++broadcasts;
                impostor.SendTo(wire, from);
                impostor.SendTo(wire, from); // a second answer from the same address
            } else {
                ++discovers;
            }
        }
    });
    uint32_t id = 0;
    EXPECT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), ERR_DEVICE_NOT_CONNECTED);
    done = true;
    answerer.join();
    // Broadcasts keep coming, and each gets two answers. Yet only three DISCOVERs reach the
    // impostor, and "Found device" is logged once, so an address that failed is never tried again.
    EXPECT_GE(broadcasts.load(), 5);
    EXPECT_EQ(discovers.load(), 3); // one DISCOVER, three attempts
    EXPECT_EQ(log_.Count(u"PerformUdpBroadcastWorker() Found device at address 127.0.0.1!"), 1u);
}

// ---- Two threads ---------------------------------------------------------------------------------------

TEST_F(NetPassThruTest, TwoThreadsAreServedOneRequestAtATime) {
    auto model = std::make_shared<sim::DeviceModel>();
    sim::UdpSim device(model);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const VKRJ2534SearchConfig config = LoopbackSearchConfig(device.Port());
    VKRJ2534SetSearchConfig(&config);
    uint32_t id = 0;
    ASSERT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, 0x101), STATUS_NOERROR);
    model->ClearRequests();

    const int kCalls = 40;
    std::atomic<int> failures{0};
    // One thread pings and the other reads the display controller record. Any status other than
    // STATUS_NOERROR counts as a failure.
    auto work = [&](bool pings) {
        for (int i = 0; i < kCalls; ++i) {
            J2534Status status;
            if (pings) {
                status = VKRJ2534_PingDevice(id);
            } else {
                OrvaneInfo info;
                status = VKRJ2534_PassThruIoctl(id, VKR_IOCTL_GET_ORVANE_INFO, nullptr, &info);
            }
            if (status != STATUS_NOERROR) ++failures;
        }
    };
    std::thread a(work, true), b(work, false);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);

    // One request at a time: each request has its own sequence number, issued in order, and was
    // answered before the next went out (no retries, no repeats).
    const std::vector<sim::RequestRecord> requests = model->Requests();
    // Exactly 80 requests, 40 from each thread, means nothing was resent. Consecutive sequence
    // numbers mean the requests never overlapped.
    ASSERT_EQ(requests.size(), 2u * kCalls);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].sequence, requests[i - 1].sequence + 1) << i;
    EXPECT_EQ(model->CountRequests(dev::CommandCode::PING), size_t(kCalls));
    EXPECT_EQ(VKRJ2534_PassThruClose(id), STATUS_NOERROR);
}

// ---- The shared library --------------------------------------------------------------------------------

// Names of the defined global symbols in an ELF file's dynamic symbol table.
std::vector<std::string> DynamicSymbols(const std::string& path) {
    // A missing or unreadable file gives an empty image and so an empty list. The same happens for
    // anything that is not a 64-bit ELF file.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    // An index pointing past the image yields a zeroed header. Its type is SHT_NULL, so the loop
    // below skips it.
    auto section = [&](size_t index) {
        Elf64_Shdr s = {};
        const size_t at = header.e_shoff + index * header.e_shentsize;
        if (at + sizeof(s) <= image.size()) std::memcpy(&s, image.data() + at, sizeof(s));
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        // sh_link of the dynamic symbol table names its string table.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + at, sizeof(symbol));
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined symbols (imports) and local symbols are skipped. Only defined global and
            // weak symbols are kept.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            // The name's offset must lie inside the image. The name is then read up to its NUL.
            if (strings.sh_offset + symbol.st_name >= image.size()) continue;
            names.emplace_back(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(SharedLibrary, ExportsOnlyTheEntryPoints) {
    const std::vector<std::string> symbols = DynamicSymbols(ORVANE_VKRJ2534_LIBRARY_PATH);
    ASSERT_FALSE(symbols.empty()) << ORVANE_VKRJ2534_LIBRARY_PATH;
    const std::set<std::string> exported(symbols.begin(), symbols.end());
    // rfind with position 0 is a prefix test. Every exported name must start with "VKRJ2534_", and
    // each of the ten listed entry points must be there.
    for (const std::string& name : exported)
        EXPECT_EQ(name.rfind("VKRJ2534_", 0), 0u) << "exported: " << name;
    for (const char* name :
         {"VKRJ2534_SetLibraryLogSink", "VKRJ2534_ShutdownLibrary", "VKRJ2534_PassThruOpen",
          "VKRJ2534_PassThruClose", "VKRJ2534_PassThruReadVersion", "VKRJ2534_PassThruGetLastError",
          "VKRJ2534_PassThruIoctl", "VKRJ2534_PingDevice", "VKRJ2534_PerformFirmwareReflash",
          "VKRJ2534_CheckFirmwareFile"})
        EXPECT_EQ(exported.count(name), 1u) << name;

    // The entry points are resolved through dlsym rather than by linking. With no device open, id
    // 1 is refused and ioctl 0x06 is unknown, as the ioctl tests expect.
    void* library = dlopen(ORVANE_VKRJ2534_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto ping = reinterpret_cast<J2534Status (*)(uint32_t)>(dlsym(library, "VKRJ2534_PingDevice"));
    auto ioctl = reinterpret_cast<J2534Status (*)(uint32_t, uint32_t, void*, void*)>(
        dlsym(library, "VKRJ2534_PassThruIoctl"));
    auto shutdown = reinterpret_cast<int (*)()>(dlsym(library, "VKRJ2534_ShutdownLibrary"));
    ASSERT_TRUE(ping && ioctl && shutdown);
    EXPECT_EQ(ping(1), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(ioctl(1, 0x06, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
    EXPECT_EQ(shutdown(), 0);
    // Internal helpers must not be resolvable from outside the library.
    EXPECT_EQ(dlsym(library, "VKRJ2534GetLibraryLock"), nullptr);
    EXPECT_EQ(dlsym(library, "CreateDataPort"), nullptr);
}

TEST(SharedLibrary, HeaderIsPlainC) {
    // A C translation unit of this test includes the header; it reports the record sizes it sees.
    EXPECT_EQ(PassThruHeaderCheckFromC(), 1);
}

// ---- End to end in a private network namespace ----------------------------------------------------------

const char kInsideVariable[] = "ORVANE_PASSTHRU_INSIDE_PRIVATE_NETNS";

TEST(PassThruInPrivateNamespace, BroadcastSearchOpensTheSimulatorEndToEnd) {
    // Runs the disabled test below inside a new private network namespace. kInsideVariable marks
    // the child run.
    ORVANE_RUN_IN_PRIVATE_NETNS(kInsideVariable, "InsidePrivateNamespacePassThru.DISABLED_EndToEnd");
}

// Run by the test above in the namespace it made; refuses to run anywhere else.
TEST(InsidePrivateNamespacePassThru, DISABLED_EndToEnd) {
    ORVANE_ENTER_PRIVATE_NETNS(kInsideVariable, "10.213.9.1/24");

    orvane::test::DevSimProcess devsim;
    std::string error;
    // The simulator listens on every address at port 1302, with firmware version 9.8.7.
    // PassThruReadVersion must return that version.
    ASSERT_TRUE(
        devsim.Start(ORVANE_DEVSIM_PATH, {"--udp", "0.0.0.0:1302", "--firmware-version", "9.8.7"}, &error))
        << error;

    // The product's search with serial ports and USB switched off: the limited broadcast and every
    // interface's broadcast address, port 1302.
    const VKRJ2534SearchConfig config = UdpSearchConfig();
    VKRJ2534SetSearchConfig(&config);
    LockedLog log;
    VKRJ2534_SetLibraryLogSink(&LockedLog::Sink, log.UserData(), false);

    uint32_t id = 0;
    ASSERT_EQ(VKRJ2534_PassThruOpen(nullptr, &id, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER), STATUS_NOERROR);
    EXPECT_TRUE(log.Contains(u"SendUdpBroadcastPacket() Broadcast packet sent."));
    EXPECT_TRUE(log.Contains(u"orv0 - Address: 10.213.9.1 Netmask: 255.255.255.0 Broadcast: 10.213.9.255"));
    EXPECT_TRUE(log.Contains(u":1302"));
    // The version texts are written into these 100-character buffers.
    char firmware[100], dll[100], api[100];
    ASSERT_EQ(VKRJ2534_PassThruReadVersion(id, firmware, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(firmware, "9.8.7");
    EXPECT_EQ(VKRJ2534_PingDevice(id), STATUS_NOERROR);
    UserDataStorageInfo storage = {};
    EXPECT_EQ(VKRJ2534_PassThruIoctl(id, VKR_IOCTL_GET_USER_DATA_STORAGE_INFO, nullptr, &storage),
              STATUS_NOERROR);
    EXPECT_GT(storage.TotalBlockCount, 0u);
    EXPECT_EQ(VKRJ2534_PassThruClose(id), STATUS_NOERROR);
    // With no fixture here, the library shutdown and the search reset are done inline.
    VKRJ2534_ShutdownLibrary();
    VKRJ2534SetSearchConfig(nullptr);
}

} // namespace
