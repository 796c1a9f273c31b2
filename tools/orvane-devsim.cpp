// orvane-devsim: the simulated Orvane display controller on real transports, until SIGINT or
// SIGTERM. Prints one line per transport ("pty /dev/pts/N", "tcp 127.0.0.1:PORT",
// "udp 127.0.0.1:PORT"), then "ready". With --control PATH it also takes test commands (see
// tests/sim/sim_control.h) on a Unix socket at PATH, one line per connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/sim_adapters.h"
#include "tests/sim/sim_control.h"

using namespace orvane::sim;

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: orvane-devsim [options]\n"
                 "  --pty                 serve a pseudo-terminal (prints its slave path)\n"
                 "  --pty-link PATH       also make a symbolic link to the slave at PATH\n"
                 "  --tcp ADDR:PORT       listen on TCP (port 0: ephemeral)\n"
                 "  --udp ADDR:PORT       serve UDP, the discovery broadcast included (port 0: ephemeral)\n"
                 "  --firmware-version T  firmware version text\n"
                 "  --sync-revision N     protocol revision reported by SYNCHRONIZE\n"
                 "  --reboot-ms N         silence after entering or leaving the boot loader\n"
                 "  --control PATH        take test commands on a Unix socket at PATH\n"
                 "  --verbose             log every request to stderr\n");
}

// The control socket: serves one command line per connection until the wake pipe is written.
class ControlServer {
public:
    // Stop tolerates repeat calls, because it checks joinable() and resets each descriptor to -1,
    // so running it again here after main has already called it does nothing harmful.
    ~ControlServer() { Stop(); }

    // A path of sizeof(sun_path) bytes or more is rejected, because the copy below also needs room
    // for the terminating NUL. On any failure no thread is started, and any descriptor already
    // opened stays in its field until Stop closes it.
    bool Start(const std::string& path, std::shared_ptr<DeviceModel> model, std::string* error) {
        sockaddr_un address{};
        if (path.size() >= sizeof(address.sun_path)) {
            *error = "control path too long";
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The || chain stops at the first call that fails, so errno in the message belongs to that
        // call.
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listen_, 4) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
            *error = std::string("control socket: ") + std::strerror(errno);
            return false;
        }
        path_ = path;
        model_ = std::move(model);
        // The thread starts only after the socket, the pipe and model_ are ready, since Run reads
        // all three.
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // Writing one byte to the pipe wakes the poll in Run and makes it return. The join comes
    // before the closes so that Run never polls a closed descriptor.
    void Stop() {
        if (thread_.joinable()) {
            const char byte = 1;
            (void)!::write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    // Clients are handled one after another on this thread, so a client that stalls holds up later
    // ones for up to the 2 s limit.
    void Run() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A failed poll, for example one interrupted by a signal, is simply retried.
            if (::poll(p, 2, -1) < 0) continue;
            // Any event on the wake pipe ends the loop before a pending connection is accepted.
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string line;
            // A command is short; a client that does not finish its line within 2 s is dropped.
            for (int waited = 0;
                 waited < 2000 && line.find('\n') == std::string::npos && line.size() < 4096;) {
                pollfd c = {client, POLLIN, 0};
                if (::poll(&c, 1, 100) <= 0) {
                    waited += 100;
                    continue;
                }
                char chunk[512];
                const ssize_t n = ::read(client, chunk, sizeof(chunk));
                // End of stream or a read error stops reading. A line without a newline then gets
                // no reply, and the connection is just closed.
                if (n <= 0) break;
                line.append(chunk, size_t(n));
            }
            const auto end = line.find('\n');
            // Only the text before the first newline is passed on, and any bytes after it are
            // discarded.
            if (end != std::string::npos) {
                const std::string reply = HandleControlCommand(*model_, line.substr(0, end)) + "\n";
                (void)!::write(client, reply.data(), reply.size());
            }
            ::close(client);
        }
    }

    int listen_ = -1;
    // wake_[0] is the read end that Run polls, and wake_[1] is the write end that Stop writes to.
    int wake_[2] = {-1, -1};
    std::string path_;
    std::shared_ptr<DeviceModel> model_;
    std::thread thread_;
};

bool SplitHostPort(const std::string& text, SocketOptions* out) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    char* end = nullptr;
    std::string port = text.substr(colon + 1);
    unsigned long p = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || p > 65535) return false;
    out->bind_address = text.substr(0, colon);
    out->port = static_cast<std::uint16_t>(p);
    return !out->bind_address.empty();
}

bool ParseUnsigned(const char* text, std::uint32_t* out) {
    char* end = nullptr;
    // Base 0 accepts the 0x and leading-0 prefixes, so "0x10" gives 16 and "010" gives 8.
    unsigned long v = std::strtoul(text, &end, 0);
    if (*text == '\0' || *end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool want_pty = false;
    std::string pty_link;
    std::vector<SocketOptions> tcp, udp;
    bool verbose = false;
    std::string control_path;
    auto model = std::make_shared<DeviceModel>();

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The lambda consumes the next argument, or ends the process with status 2 when none is
        // left.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "orvane-devsim: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        std::uint32_t n = 0;
        if (a == "--pty") {
            want_pty = true;
        } else if (a == "--pty-link") {
            want_pty = true;
            pty_link = value("--pty-link");
        } else if (a == "--tcp" || a == "--udp") {
            SocketOptions o;
            if (!SplitHostPort(value(a.c_str()), &o)) {
                std::fprintf(stderr, "orvane-devsim: %s wants ADDR:PORT\n", a.c_str());
                return 2;
            }
            (a == "--tcp" ? tcp : udp).push_back(o);
        } else if (a == "--firmware-version") {
            std::string v = value("--firmware-version");
            model->Configure([&](DeviceConfig& c) { c.firmware_version = v; });
        } else if (a == "--sync-revision" && ParseUnsigned(value("--sync-revision"), &n)) {
            model->SetSyncRevision(n);
        } else if (a == "--reboot-ms" && ParseUnsigned(value("--reboot-ms"), &n)) {
            model->Configure([&](DeviceConfig& c) { c.reboot_silence_ms = n; });
        } else if (a == "--control") {
            control_path = value("--control");
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "orvane-devsim: bad argument %s\n", a.c_str());
            Usage();
            return 2;
        }
    }
    // At least one transport is required; --control alone is not enough.
    if (!want_pty && tcp.empty() && udp.empty()) {
        Usage();
        return 2;
    }
    if (verbose)
        model->SetLog([](const std::string& line) { std::fprintf(stderr, "devsim: %s\n", line.c_str()); });

    // Signals are taken by sigwait below; block them before any adapter thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // New threads inherit this mask, so the adapter and control threads never receive these
    // signals, and sigwait on the main thread takes them instead.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::vector<std::unique_ptr<SimAdapter>> adapters;
    std::string error;
    if (want_pty) {
        auto p = std::make_unique<PtySim>(model, pty_link);
        if (!p->Start(&error)) {
            std::fprintf(stderr, "orvane-devsim: pty: %s\n", error.c_str());
            return 1;
        }
        // Each transport line is printed before "ready", so a reader that waits for "ready"
        // already has every path and port.
        std::printf("pty %s\n", p->SlavePath().c_str());
        adapters.push_back(std::move(p));
    }
    for (const auto& o : tcp) {
        auto t = std::make_unique<TcpSim>(model, o);
        if (!t->Start(&error)) {
            std::fprintf(stderr, "orvane-devsim: tcp: %s\n", error.c_str());
            return 1;
        }
        // The address and port printed come from the started adapter, not from the parsed options.
        std::printf("tcp %s:%u\n", t->Address().c_str(), t->Port());
        adapters.push_back(std::move(t));
    }
    for (const auto& o : udp) {
        auto u = std::make_unique<UdpSim>(model, o);
        if (!u->Start(&error)) {
            std::fprintf(stderr, "orvane-devsim: udp: %s\n", error.c_str());
            return 1;
        }
        std::printf("udp %s:%u\n", u->Address().c_str(), u->Port());
        adapters.push_back(std::move(u));
    }
    ControlServer control;
    if (!control_path.empty()) {
        if (!control.Start(control_path, model, &error)) {
            std::fprintf(stderr, "orvane-devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("control %s\n", control_path.c_str());
    }
    std::printf("ready\n");
    // Without the flush, stdout sent to a pipe would hold these lines in its buffer while the
    // process blocks in sigwait.
    std::fflush(stdout);

    int sig = 0;
    // sigwait returns once SIGINT or SIGTERM is pending and stores which one in sig.
    sigwait(&set, &sig);
    // The control server is stopped before the adapters, and all of them are stopped before the
    // final request count is read from the model.
    control.Stop();
    for (auto& a : adapters)
        a->Stop();
    std::fprintf(stderr, "orvane-devsim: stopped by signal %d after %zu requests\n", sig,
                 model->RequestCount());
    return 0;
}
