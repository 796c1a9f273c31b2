// A full connect as the user triggers it: the connect task (device search, open, version) and the
// reads the connection change asks for (storage statistics, device, displays, PIDs, default pages,
// 123 items), through the worker thread and the main thread's run loop, against the simulated
// device over UDP on loopback. Beside it, in the same run, the same number of request/response
// round trips over a plain UDP socket to the same simulator; the ratio of the two times is printed.
// The connect is timed until its work is done; a second figure adds the main window's wait, whose
// fixed 100 ms slice dominates it.
//
// Both figures are medians of several runs. The first connect of the process is reported apart:
// it is several times slower than the rest (first use of code and sockets, and the simulator's
// thread waking on another CPU than the worker). The simulated device answers on a thread of its
// own; no thread is pinned to a CPU (the worker, the main thread, the plain client and the
// simulator go where the scheduler puts them), the same for both figures.
//
// Run as root it re-runs itself inside a private network namespace (only loopback there); otherwise
// it stays on the machine's loopback. The search is pointed at 127.0.0.1 either way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_log.h"
#include "app/core/device_cache.h"
#include "app/core/worker.h"
#include "devicelink/orvane_device_constants.h"
#include "devicelink/vkrj2534_search.h"
#include "tests/app/worker_test_util.h"
#include "tests/common/search_config.h"
#include "tests/sim/sim_adapters.h"

namespace sim = orvane::sim;
namespace dev = orvane::device;

namespace {

struct Shared {
    std::shared_ptr<sim::DeviceModel> model;
    std::unique_ptr<sim::UdpSim> device;
    double firstConnectSeconds = 0; // the first connect of the process
    double connectSeconds = 0;      // median of the full connects after the first
    double baselineSeconds = 0;     // median of runs of the same number of plain round trips
    size_t connects = 0;            // connects in the median
    size_t roundTrips = 0;          // of one full connect
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Shared& Bench() {
    static Shared shared;
    return shared;
}

bool StartDevice() {
    Shared& s = Bench();
    if (s.device) return true;
    s.model = std::make_shared<sim::DeviceModel>();
    s.device.reset(new sim::UdpSim(s.model));
    std::string error;
    if (!s.device->Start(&error)) {
        std::fprintf(stderr, "bench_worker: cannot start the simulated device: %s\n", error.c_str());
        s.device.reset();
        return false;
    }
    const VKRJ2534SearchConfig search = orvane::test::LoopbackSearchConfig(s.device->Port());
    VKRJ2534SetSearchConfig(&search);
    return true;
}

// Requests the device answered (retries and discovery included).
size_t AnsweredRequests() {
    size_t n = 0;
    for (const sim::RequestRecord& r : Bench().model->Requests())
        if (r.reply_command) ++n;
    return n;
}

// Argument 0: the time until the work is done. Argument 1: the main window's wait (10 ms slices
// while the connect runs, one 100 ms slice, then 10 ms slices until the worker is idle).
void BM_WorkerFullConnect(benchmark::State& state) {
    const bool windowWait = state.range(0) == 1;
    if (!StartDevice()) {
        state.SkipWithError("no simulated device");
        return;
    }
    workertest::MainThreadStandIn main; // posts the reads after the connection change
    if (!StartWorker() || !WaitForWorkerRunLoop(20000)) {
        state.SkipWithError("the worker did not start");
        return;
    }
    size_t roundTrips = 0;
    std::vector<double> seconds;
    for (auto _ : state) {
        state.PauseTiming();
        Bench().model->ClearRequests();
        main.posts.clear();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        PostWorkerTask(WorkerTaskConnectToDevice);
        if (windowWait) {
            WaitForWorker(main.Loop(), WorkerTaskConnectToDevice, nullptr, nullptr);
        } else {
            // The main thread serves its loop as its idle events do, until the worker and the main
            // thread's own tasks are all done.
            while (HasWorkerPendingWork(PRunLoopPendingAll) ||
                   main.Loop()->HasPendingWork(PRunLoopPendingAll))
                main.Loop()->RunUntilIdle(1, true, PRunLoopModeDefault, PRunLoopSourceAll);
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        state.PauseTiming();
        if (!IsDeviceConnected() || GetPidInfoCount() == 0) {
            state.SkipWithError("the connect did not fill the cache");
            break;
        }
        roundTrips = AnsweredRequests();
        PostWorkerTask(WorkerTaskDisconnectFromDevice);
        WaitForWorker(main.Loop(), WorkerTaskDisconnectFromDevice, nullptr, nullptr);
        state.ResumeTiming();
    }
    StopWorker();
    WaitForWorkerStop(60000);
    SetWorkerTaskPoster(nullptr, nullptr);
    ResetDeviceDataCache();
    if (seconds.size() > 1 && !windowWait) {
        Bench().firstConnectSeconds = seconds.front();
        Bench().connectSeconds = Median(std::vector<double>(seconds.begin() + 1, seconds.end()));
        Bench().connects = seconds.size() - 1;
        Bench().roundTrips = roundTrips;
    }
    state.counters["median_ms"] = Median(seconds) * 1e3;
    state.counters["round_trips"] = static_cast<double>(roundTrips);
}

// One PING request and its answer over a plain connected UDP socket.
class PlainPinger {
public:
    explicit PlainPinger(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{2, 0};
        ok_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
    }
    ~PlainPinger() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return ok_; }
    bool RoundTrip() {
        sim::Packet ping;
        ping.sequence = sequence_;
        sequence_ = static_cast<uint16_t>(sequence_ % 0x7FFF + 1);
        ping.command = dev::CommandCode::PING;
        ping.data.assign(dev::kPingPattern, dev::kPingPattern + dev::kPingPatternSize);
        const sim::Bytes frame = sim::EncodePacket(ping);
        if (send(fd_, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) return false;
        uint8_t answer[2048];
        return recv(fd_, answer, sizeof answer, 0) > 0;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t sequence_ = 1;
};

void BM_PlainSocketRoundTrips(benchmark::State& state) {
    if (!StartDevice() || Bench().roundTrips == 0) {
        state.SkipWithError("no full connect measured");
        return;
    }
    PlainPinger pinger(Bench().device->Port());
    if (!pinger.Ok()) {
        state.SkipWithError("no plain socket");
        return;
    }
    const size_t n = Bench().roundTrips;
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
            if (!pinger.RoundTrip()) {
                state.SkipWithError("the simulated device did not answer");
                return;
            }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    Bench().baselineSeconds = Median(seconds);
    state.counters["median_ms"] = Bench().baselineSeconds * 1e3;
    state.counters["round_trips"] = static_cast<double>(n);
}

BENCHMARK(BM_WorkerFullConnect)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(11)->UseRealTime();
BENCHMARK(BM_WorkerFullConnect)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainSocketRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

const char kInsideVariable[] = "ORVANE_BENCH_INSIDE_PRIVATE_NETNS";

// As root, the whole run moves into a private network namespace with only loopback up.
bool RunInsidePrivateNamespace(int argc, char** argv, int* exitCode) {
    if (geteuid() != 0 || std::getenv(kInsideVariable)) return false;
    if (std::system("unshare -n true > /dev/null 2>&1") != 0) return false;
    char self[4096] = {0};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return false;
    std::string command = std::string(kInsideVariable) +
                          "=1 unshare -n sh -c 'ip link set lo up && exec \"$0\" \"$@\"' '" + self + "'";
    for (int i = 1; i < argc; ++i)
        command += std::string(" '") + argv[i] + "'";
    const int status = std::system(command.c_str());
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    if (RunInsidePrivateNamespace(argc, argv, &exitCode)) return exitCode;
    if (std::getenv(kInsideVariable)) std::printf("(inside a private network namespace, on its loopback)\n");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Shared& s = Bench();
    if (s.connectSeconds > 0 && s.baselineSeconds > 0) {
        std::printf("simulated device: its own thread, not pinned; no thread is pinned to a CPU\n");
        std::printf("first connect of the process: %.1f ms (not in the median)\n",
                    s.firstConnectSeconds * 1e3);
        std::printf(
            "full connect: %.1f ms (median of %zu) for %zu round trips; the same number of plain socket "
            "round trips: %.1f ms (median); ratio %.2f (goal: at most 2.5)\n",
            s.connectSeconds * 1e3, s.connects, s.roundTrips, s.baselineSeconds * 1e3,
            s.connectSeconds / s.baselineSeconds);
    } else
        std::printf("full connect: no ratio (a benchmark was skipped)\n");
    Bench().device.reset();
    return 0;
}
