// Pings per second through VKRJ2534_PingDevice against the simulated device over UDP on loopback,
// against a plain socket request/response loop that sends the same PING packets to the same
// simulator in the same run; the ratio is printed at the end. As root the program also runs in a
// private network namespace of its own and times a full open (broadcast search to device id)
// against orvane-devsim on UDP port 1302, printed in plain round trips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/common/devsim_process.h"
#include "tests/common/netns_setup.h"
#include "tests/common/search_config.h"
#include "tests/sim/sim_adapters.h"

namespace sim = orvane::sim;
namespace dev = orvane::device;

namespace {

bool g_inNamespace = false;
orvane::test::DevSimProcess g_devsim;

// The simulated device on loopback, and the library's session with it.
struct LoopbackDevice {
    std::shared_ptr<sim::DeviceModel> model = std::make_shared<sim::DeviceModel>();
    std::unique_ptr<sim::UdpSim> adapter;
    uint32_t deviceId = 0;
    bool open = false;
    std::string error;

    bool Start() {
        if (adapter) return adapter->Running();
        adapter = std::make_unique<sim::UdpSim>(model);
        return adapter->Start(&error);
    }
    bool OpenLibrary() {
        if (open) return true;
        if (!Start()) return false;
        const VKRJ2534SearchConfig config = orvane::test::LoopbackSearchConfig(adapter->Port());
        VKRJ2534SetSearchConfig(&config);
        open = VKRJ2534_PassThruOpen(nullptr, &deviceId, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER) ==
               STATUS_NOERROR;
        if (!open) error = "VKRJ2534_PassThruOpen failed";
        return open;
    }
    void CloseLibrary() {
        if (open) VKRJ2534_PassThruClose(deviceId);
        open = false;
    }
};

LoopbackDevice& Device() {
    static LoopbackDevice device;
    return device;
}

void BM_PassThruPing(benchmark::State& state) {
    LoopbackDevice& device = Device();
    if (!device.OpenLibrary()) {
        state.SkipWithError(device.error.c_str());
        return;
    }
    int64_t pings = 0;
    for (auto _ : state) {
        if (VKRJ2534_PingDevice(device.deviceId) != STATUS_NOERROR) {
            state.SkipWithError("ping failed");
            break;
        }
        ++pings;
    }
    state.SetItemsProcessed(pings);
    device.model->ClearRequests();
}

// The same PING packets over a plain connected UDP socket: frame, send, wait, check the echo.
void BM_PlainSocketPing(benchmark::State& state) {
    LoopbackDevice& device = Device();
    if (!device.Start()) {
        state.SkipWithError(device.error.c_str());
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(device.adapter->Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    uint16_t sequence = 1;
    int64_t pings = 0;
    for (auto _ : state) {
        sim::Packet ping;
        ping.sequence = sequence;
        ping.command = dev::CommandCode::PING;
        ping.data.assign(dev::kPingPattern, dev::kPingPattern + dev::kPingPatternSize);
        const sim::Bytes wire = sim::EncodePacket(ping);
        if (send(fd, wire.data(), wire.size(), 0) != ssize_t(wire.size())) {
            state.SkipWithError("send failed");
            break;
        }
        pollfd p = {fd, POLLIN, 0};
        uint8_t reply[1500];
        const ssize_t n = poll(&p, 1, 500) > 0 ? recv(fd, reply, sizeof(reply), 0) : -1;
        sim::StreamParser parser;
        parser.Feed(reply, n > 0 ? size_t(n) : 0, 0);
        sim::Frame frame;
        if (!parser.Next(&frame, 0) || !frame.crc_ok || frame.packet.sequence != (sequence | 0x8000) ||
            frame.packet.data != ping.data) {
            state.SkipWithError("no valid echo");
            break;
        }
        sequence = sequence >= 0x7FFF ? 1 : sequence + 1;
        ++pings;
    }
    state.SetItemsProcessed(pings);
    close(fd);
    device.model->ClearRequests();
}

// A full open through the product's broadcast search (serial and USB off) in the private
// namespace, then a close so the next open starts from scratch.
void BM_FullOpenInNamespace(benchmark::State& state) {
    if (!g_inNamespace || !g_devsim.Running()) {
        state.SkipWithError("needs root: runs in a private network namespace with orvane-devsim");
        return;
    }
    Device().CloseLibrary();
    const VKRJ2534SearchConfig config = orvane::test::UdpSearchConfig();
    VKRJ2534SetSearchConfig(&config);
    int64_t opens = 0;
    for (auto _ : state) {
        uint32_t id = 0;
        if (VKRJ2534_PassThruOpen(nullptr, &id, VKRJ2534_TARGET_ORVANE_DISPLAY_CONTROLLER) !=
            STATUS_NOERROR) {
            state.SkipWithError("open failed");
            break;
        }
        state.PauseTiming();
        VKRJ2534_PassThruClose(id);
        state.ResumeTiming();
        ++opens;
    }
    state.SetItemsProcessed(opens);
    VKRJ2534SetSearchConfig(nullptr);
}

BENCHMARK(BM_PassThruPing)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_PlainSocketPing)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_FullOpenInNamespace)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);

// As root: a private network namespace for this process (before any thread exists), with a veth
// pair, an address and a default route, and orvane-devsim answering the broadcast on port 1302.
void EnterPrivateNamespace() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return;
    std::string output;
    if (orvane::test::SetUpPrivateNetns("10.213.11.1/24", &output) != 0) return;
    g_inNamespace = true;
    std::string said;
    g_devsim.Start(ORVANE_DEVSIM_PATH, {"--udp", "0.0.0.0:1302"}, &said);
}

} // namespace

int main(int argc, char** argv) {
    EnterPrivateNamespace();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchutil::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.Rate("BM_PlainSocketPing");
    benchutil::PrintRateRatio("VKRJ2534_PingDevice / plain socket loop", reporter.Rate("BM_PassThruPing"),
                              plain, "pings/s");
    const double opens = reporter.Rate("BM_FullOpenInNamespace");
    if (opens > 0 && plain > 0)
        std::printf("full open in the namespace: %.2f ms = %.1f plain ping round trips\n", 1000.0 / opens,
                    plain / opens);
    Device().CloseLibrary();
    VKRJ2534_ShutdownLibrary();
    Device().adapter.reset();
    g_devsim.Stop();
    benchmark::Shutdown();
    return 0;
}
