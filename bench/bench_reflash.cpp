// Firmware reflash of a 1 MiB image against the simulated device over UDP on loopback, against a
// plain socket loop that sends the same 512-byte chunk packets and waits for each reply, in the same
// run. The whole reflash includes the fixed 2000 ms wait for the device's reboot and the search, so
// the download phase alone (an open device object sending the chunks) is measured as well. The
// ratios (bytes per second of the plain loop / of the device link) are printed at the end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "devicelink/orvane_device_constants.h"
#include "devicelink/ports/pdataport.h"
#include "devicelink/vkrj2534.h"
#include "devicelink/vkrj2534_class.h"
#include "devicelink/vkrj2534_library.h"
#include "devicelink/vkrj2534_reflash.h"
#include "devicelink/vkrj2534_search.h"
#include "runtime/pfile.h"
#include "tests/common/search_config.h"
#include "tests/sim/sim_adapters.h"
#include "tests/sim/sim_device.h"

namespace sim = orvane::sim;
namespace C = orvane::device::CommandCode;

namespace {

const size_t kImageSize = 1u << 20;

const std::vector<uint8_t>& Image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v(kImageSize);
        uint32_t x = 0x12345678;
        for (uint8_t& b : v) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        return v;
    }();
    return image;
}

std::vector<uint8_t> FirmwareFile() {
    std::vector<uint8_t> f(FirmwareFileHeader::Size, 0);
    const uint8_t head[] = {'E', 'H', 'X', 'F', 1};
    std::copy(head, head + sizeof head, f.begin());
    f[39] = 0x01; // type 0x00010000, little-endian at offset 37
    f.insert(f.end(), Image().begin(), Image().end());
    return f;
}

// The simulated device on a UDP port of 127.0.0.1, rebooting without a pause.
struct Device {
    std::shared_ptr<sim::DeviceModel> model;
    std::unique_ptr<sim::UdpSim> udp;
    bool ok = false;

    Device() {
        sim::DeviceConfig config;
        config.reboot_silence_ms = 0;
        model = std::make_shared<sim::DeviceModel>(config);
        udp.reset(new sim::UdpSim(model, {"127.0.0.1", 0}));
        std::string error;
        ok = udp->Start(&error);
        if (!ok) std::fprintf(stderr, "UDP simulator: %s\n", error.c_str());
    }
};

Device& Sim() {
    static Device device;
    return device;
}

// One request and its reply over a connected UDP socket; false when no reply came in a second.
bool Exchange(int fd, uint16_t sequence, uint16_t command, const uint8_t* data, size_t length) {
    sim::Packet p;
    p.sequence = sequence;
    p.command = command;
    p.data.assign(data, data + length);
    const sim::Bytes frame = sim::EncodePacket(p);
    if (send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) return false;
    uint8_t reply[1500];
    for (;;) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 1000) <= 0) return false;
        const ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (n < 14) continue;
        const uint16_t echoed = static_cast<uint16_t>((reply[4] << 8 | reply[5]) & 0x7FFF);
        const uint16_t answered = static_cast<uint16_t>(reply[10] << 8 | reply[11]);
        if (echoed == sequence) return answered == command;
    }
}

// A connected UDP socket to the simulator, or -1.
int ConnectToSim(const Device& device) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(device.udp->Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Pings for a while before the first measurement, so neither side pays for a cold start.
void WarmUp() {
    Device& device = Sim();
    if (!device.ok) return;
    const int fd = ConnectToSim(device);
    if (fd < 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (uint16_t sequence = 1; std::chrono::steady_clock::now() < until && sequence < 0x7FFF; ++sequence)
        if (!Exchange(fd, sequence, C::PING, orvane::device::kPingPattern, orvane::device::kPingPatternSize))
            break;
    close(fd);
    device.model->ClearRequests();
}

// Baseline: the boot loader exchange and every 512-byte chunk as plain datagrams, one in flight.
void BM_PlainSocketLoop(benchmark::State& state) {
    Device& device = Sim();
    if (!device.ok) return state.SkipWithError("no simulator");
    const int fd = ConnectToSim(device);
    if (fd < 0) return state.SkipWithError("socket");
    const std::vector<uint8_t>& image = Image();
    uint16_t sequence = 0;
    auto next = [&] { return sequence = static_cast<uint16_t>(sequence % 0x7FFF + 1); };
    for (auto _ : state) {
        const uint8_t any = 0;
        bool ok = Exchange(fd, next(), C::ENTER_BOOTLOADER_MODE, &any, 1) &&
                  Exchange(fd, next(), C::BEGIN_FIRMWARE_REFLASH, nullptr, 0);
        for (size_t at = 0; ok && at < image.size(); at += FirmwareChunkSize)
            ok = Exchange(fd, next(), C::DOWNLOAD_FIRMWARE_FLASH_HEX, image.data() + at, FirmwareChunkSize);
        ok = ok && Exchange(fd, next(), C::END_FIRMWARE_REFLASH, nullptr, 0) &&
             Exchange(fd, next(), C::EXIT_BOOTLOADER_MODE, nullptr, 0);
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
        state.PauseTiming();
        device.model->ClearRequests();
        state.ResumeTiming();
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

// The device link's download phase: an open device object in the boot loader sends the chunks.
void BM_DeviceLinkDownload(benchmark::State& state) {
    Device& device = Sim();
    if (!device.ok) return state.SkipWithError("no simulator");
    VKRJ2534Class link;
    PWideString id;
    id.Format(u"udp://127.0.0.1:%u", static_cast<unsigned>(device.udp->Port()));
    PDataPort* port = CreateDataPort(id, 0);
    if (!port) return state.SkipWithError("udp data port");
    link.SetDataPort(port);
    const std::vector<uint8_t>& image = Image();
    for (auto _ : state) {
        bool ok = link.EnterBootLoaderMode(EnterAnyBootLoader) && link.BeginFirmwareReflash();
        for (size_t at = 0; ok && at < image.size(); at += FirmwareChunkSize)
            ok = link.DownloadFirmwareFlashHex(image.data() + at, FirmwareChunkSize);
        ok = ok && link.EndFirmwareReflash() && link.ExitBootLoaderMode();
        if (!ok || device.model->FlashedImage().size() != kImageSize) {
            state.SkipWithError("download failed");
            break;
        }
        state.PauseTiming();
        device.model->ClearRequests();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

// The whole reflash through the entry point: header checks, search over loopback only, boot
// loader entry with its fixed reboot wait, reopen, download, end and exit.
void BM_WholeReflash(benchmark::State& state) {
    Device& device = Sim();
    if (!device.ok) return state.SkipWithError("no simulator");
    const VKRJ2534SearchConfig config = orvane::test::LoopbackSearchConfig(device.udp->Port());
    VKRJ2534SetSearchConfig(&config);
    const std::vector<uint8_t> firmware = FirmwareFile();
    for (auto _ : state) {
        PFileMemoryBuffer file;
        file.Attach(firmware.data(), firmware.size());
        PWideString result;
        if (!VKRJ2534_PerformFirmwareReflash(&file, &result, nullptr, 0) ||
            device.model->FlashedImage().size() != kImageSize) {
            state.SkipWithError("reflash failed");
            break;
        }
        state.PauseTiming();
        device.model->ClearRequests();
        state.ResumeTiming();
    }
    VKRJ2534SetSearchConfig(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

BENCHMARK(BM_PlainSocketLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceLinkDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeReflash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchutil::FigureReporter reporter;
    WarmUp();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    {
        VKRJ2534LibraryLockHolder hold;
        VKRJ2534DeleteLibraryObject();
    }
    Sim().udp->Stop();

    const double base = reporter.Seconds("BM_PlainSocketLoop");
    if (base <= 0) return 0;
    std::printf("1 MiB image; plain socket loop: %.2f MB/s\n", kImageSize / base / 1e6);
    const char* const measured[][2] = {
        {"download phase of the device link", "BM_DeviceLinkDownload"},
        {"whole reflash (with its 2000 ms reboot wait)", "BM_WholeReflash"},
    };
    for (const auto& m : measured) {
        const double seconds = reporter.Seconds(m[1]);
        if (seconds <= 0) continue;
        std::printf("ratio %s / plain socket loop (bytes per second): %.3f (%.2f vs %.2f MB/s)\n", m[0],
                    base / seconds, kImageSize / seconds / 1e6, kImageSize / base / 1e6);
    }
    return 0;
}
