// The windowed program against the smallest wx program with one frame, both under one Xvfb started
// here, with no device: CPU time over wall time while idle, and the time from launch until the
// main window is shown. Printed as ratios; the goal is no more than the minimal frame.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "tests/common/xvfb_process.h"

namespace {

const char kOrvaneTitle[] = "Orvane Display Controller Configuration Utility";
const char kMinimalTitle[] = "Minimal wx frame";

using Clock = std::chrono::steady_clock;

// Forks and execs path with no arguments. Returns the child's pid, or -1 when fork fails.
pid_t Spawn(const char* path, bool quiet) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child is killed if the benchmark process dies, so no program outlives the run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (quiet) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(path, path, static_cast<char*>(nullptr));
        // Reached only when exec fails; the exit status 127 makes the parent see an ended child.
        _exit(127);
    }
    return pid;
}

// One Xvfb for the whole run, on a display of its own choosing.
class Display {
public:
    // If Xvfb does not start, display_ stays null and Ok() is false. The environment is set before
    // any program is spawned, so every child inherits it.
    Display() {
        std::string why;
        pid_ = orvane::test::StartXvfb(&name_, &why);
        if (pid_ < 0) return;
        setenv("NO_AT_BRIDGE", "1", 1);
        display_ = XOpenDisplay(name_.c_str());
    }
    ~Display() {
        if (display_) XCloseDisplay(display_);
        orvane::test::StopXvfb(pid_);
    }
    bool Ok() const { return display_ != nullptr; }

    // A viewable top-level window with this title exists.
    bool HasWindow(const char* title) {
        // XQueryTree overwrites root and lists only the root's direct children, so only top-level
        // windows are checked.
        Window root = DefaultRootWindow(display_), parent, *children = nullptr;
        unsigned count = 0;
        bool found = false;
        // The children list exists, and is freed, only when the query succeeds.
        if (XQueryTree(display_, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i)
                found = Matches(children[i], title);
            XFree(children);
        }
        return found;
    }

private:
    bool Matches(Window window, const char* title) {
        XWindowAttributes attributes;
        // IsViewable requires the window and all its ancestors to be mapped, so a matching window
        // that is not yet shown does not count.
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
            return false;
        XTextProperty name;
        bool same = false;
        if (XGetWMName(display_, window, &name) && name.value) {
            same = std::strcmp(reinterpret_cast<const char*>(name.value), title) == 0;
            XFree(name.value);
        }
        return same;
    }

    pid_t pid_ = -1;
    std::string name_;
    ::Display* display_ = nullptr;
};

// Xvfb starts on first use, not at program start, and is stopped when statics are destroyed after
// main returns.
Display& TheDisplay() {
    static Display display;
    return display;
}

void Stop(pid_t pid) {
    // Ignores -1, the value LaunchAndWait leaves after it has reaped the child. waitpid reaps a
    // stopped child so it leaves no zombie.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Launches the program and waits until its window is shown; seconds, -1 after 30 s, or -2 when the
// program ended first (then *pid is -1: it has been reaped).
double LaunchAndWait(const char* path, const char* title, pid_t* pid) {
    // The clock starts before the fork, so the start-up time includes spawning the program.
    const auto start = Clock::now();
    *pid = Spawn(path, true);
    if (*pid <= 0) return -2;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (TheDisplay().HasWindow(title)) return std::chrono::duration<double>(Clock::now() - start).count();
        // A non-blocking check: a child that exited is reaped here, and the wait ends at once with
        // -2.
        if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
            *pid = -1;
            return -2;
        }
        // Polls every 2 ms, which bounds how finely start-up time is resolved.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // On timeout the program is still running; the caller must Stop it.
    return -1;
}

const char* NoWindow(double launched) {
    return launched == -2 ? "the program ended before its window appeared"
                          : "the window did not appear within 30 s";
}

// utime + stime of the process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces or ')', so the last ')' is used. Skipping
    // ") " makes the first token field 3. An unreadable file gives empty text and -1.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        // Fields 14 and 15 are utime and stime in clock ticks; for example, 250 ticks at 100 ticks
        // per second are 2.5 s.
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int IdleSeconds() {
    const char* value = std::getenv("ORVANE_BENCH_IDLE_SECONDS");
    // An unset value, a non-number (atoi gives 0) or a value of zero or less all give 10 s.
    const int seconds = value ? std::atoi(value) : 10;
    return seconds > 0 ? seconds : 10;
}

void IdleCpu(benchmark::State& state, const char* path, const char* title) {
    if (!TheDisplay().Ok()) return state.SkipWithError("no Xvfb");
    for (auto _ : state) {
        pid_t pid;
        const double seconds = LaunchAndWait(path, title, &pid);
        // Stop covers both failures: it kills a program still running after the timeout and
        // ignores -1 for one already reaped.
        if (seconds < 0) {
            Stop(pid);
            return state.SkipWithError(NoWindow(seconds));
        }
        // Start-up work is over once the window shows; give it one more second to settle.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpuBefore = CpuSeconds(pid);
        const auto wallBefore = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds()));
        const double cpu = CpuSeconds(pid) - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        Stop(pid);
        // CPU seconds per wall second while idle; for example, 0.05 s over 10 s gives 0.005.
        state.counters["cpu_per_wall"] = cpu / wall;
    }
}

void Startup(benchmark::State& state, const char* path, const char* title) {
    if (!TheDisplay().Ok()) return state.SkipWithError("no Xvfb");
    for (auto _ : state) {
        pid_t pid;
        const double seconds = LaunchAndWait(path, title, &pid);
        Stop(pid);
        if (seconds < 0) return state.SkipWithError(NoWindow(seconds));
        // Only the time measured by LaunchAndWait is reported. Stopping the program is never
        // counted, because the runs use manual time.
        state.SetIterationTime(seconds);
    }
}

void BM_IdleCpuOrvane(benchmark::State& state) {
    IdleCpu(state, ORVANE_CONFIG_PATH, kOrvaneTitle);
}
void BM_IdleCpuMinimalFrame(benchmark::State& state) {
    IdleCpu(state, MINIMAL_FRAME_PATH, kMinimalTitle);
}
void BM_StartupOrvane(benchmark::State& state) {
    Startup(state, ORVANE_CONFIG_PATH, kOrvaneTitle);
}
void BM_StartupMinimalFrame(benchmark::State& state) {
    Startup(state, MINIMAL_FRAME_PATH, kMinimalTitle);
}

// Each idle run takes at least IdleSeconds() + 1 s, hence a single iteration each.
BENCHMARK(BM_IdleCpuMinimalFrame)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpuOrvane)->Iterations(1)->Unit(benchmark::kSecond);
// Reports the mean of five start-up times set by SetIterationTime.
BENCHMARK(BM_StartupMinimalFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupOrvane)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Also keeps the CPU share counter of each run.
class GuiReporter : public benchutil::FigureReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        // Keyed by the plain function name, which main looks up. Failed runs are left out, so
        // their share reads as missing.
        FigureReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            const auto share = run.counters.find("cpu_per_wall");
            if (!run.error_occurred && share != run.counters.end())
                cpuShare[run.run_name.function_name] = share->second.value;
        }
    }
    std::map<std::string, double> cpuShare;
};

void PrintRatio(const char* label, double measured, double baseline, const char* unit, double scale) {
    // A negative measured value marks a missing run. A baseline of zero or less is skipped so the
    // division stays defined.
    if (measured < 0 || baseline <= 0) return;
    std::printf("ratio %s: %.3f (%.4f vs %.4f %s)\n", label, measured / baseline, measured * scale,
                baseline * scale, unit);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GuiReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto share = [&](const char* name) {
        const auto found = reporter.cpuShare.find(name);
        // -1 means no usable run under that name.
        return found == reporter.cpuShare.end() ? -1.0 : found->second;
    };
    // A share of 0 (no tick in the whole window) counts as one tick, so the ratio stays defined.
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / IdleSeconds();
    const double minimal = share("BM_IdleCpuMinimalFrame");
    PrintRatio("idle CPU orvane-config / minimal wx frame", share("BM_IdleCpuOrvane"),
               minimal >= 0 ? std::max(minimal, tick) : -1, "CPU s per s", 1.0);
    PrintRatio("start-up orvane-config / minimal wx frame", reporter.Seconds("BM_StartupOrvane"),
               reporter.Seconds("BM_StartupMinimalFrame"), "ms", 1000.0);
    return 0;
}
