/*
 * Runs a DeviceModel behind real OS transports, each adapter on a thread of its own.
 * SimAdapter::Start makes a wake pipe, calls the derived Open on the caller's thread, then starts
 * a thread that runs the derived Run. Stop writes one byte to that pipe, joins the thread, drains
 * the pipe and calls Close. The socket-pair, pty and TCP adapters share StreamLoop, which polls
 * the wake descriptor, an optional listener and every StreamConn. Each StreamConn feeds bytes to
 * its StreamParser, hands complete frames to the model and queues the timed answers in an OutQueue
 * until they are due. UdpSim keeps its own loop with one datagram in and one datagram per answer
 * piece.
 */
#include "tests/sim/sim_adapters.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace orvane::sim {

namespace {

// Milliseconds on the monotonic steady clock; only differences matter, and every due time, poll
// time-out and parser timestamp in this file uses this scale.
std::uint64_t RealMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Must run straight after the failing call, before anything else can change errno; with a null
// pointer it writes nothing.
void SetError(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
}

// Keeps the existing flags and adds O_NONBLOCK; false if either fcntl call fails.
bool SetNonBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Always resets to -1, so a second call does nothing, e.g. Close after a failed Open and then
// again from a later Stop.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Accepts only a dotted IPv4 literal (inet_pton returns 1 only then); host names are not resolved.
// The port is stored in network byte order.
bool ParseIpv4(const std::string& text, std::uint16_t port, sockaddr_in* out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, text.c_str(), &out->sin_addr) == 1;
}

// Scheduled output of one peer: the device answers in order, a late piece holds back later ones.
struct OutQueue {
    struct Piece {
        // Absolute time on the RealMs scale at which these bytes may be written.
        std::uint64_t due;
        Bytes bytes;
    };
    std::deque<Piece> pieces;
    // Due time of the last piece scheduled, so a later answer never goes out before an earlier
    // one.
    std::uint64_t last_due = 0;

    void Schedule(const std::vector<Output>& outs, std::uint64_t now) {
        // Delays add up from the later of now and last_due: with last_due 1050, now 1000 and
        // delays 20 and 30, the pieces are due at 1070 and 1100, and last_due becomes 1100.
        std::uint64_t t = std::max(now, last_due);
        for (const Output& o : outs) {
            t += o.delay_ms;
            pieces.push_back({t, o.bytes});
        }
        last_due = t;
    }
    // ms until the next piece is due (0: now), or -1 when nothing waits.
    int TimeoutMs(std::uint64_t now) const {
        if (pieces.empty()) return -1;
        // A piece already overdue gives 0, so poll returns at once and Pump sends it.
        return pieces.front().due <= now ? 0 : static_cast<int>(pieces.front().due - now);
    }
};

// Merges two poll time-outs in which a negative value means no limit: the smaller non-negative one
// wins, and two negatives give a negative.
int MinTimeout(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// One byte-stream peer (pipe end, pty master, accepted TCP connection).
struct StreamConn {
    int fd = -1;
    // Only accepted TCP connections own their descriptor; the pipe and pty descriptors are closed
    // by their adapter's Close.
    bool owns_fd = false;
    // Sockets are written with send and MSG_NOSIGNAL, so a vanished peer gives an error instead of
    // SIGPIPE.
    bool is_socket = false;
    // Set on end of file or on a hard error; writing stops, and StreamLoop removes the connection.
    bool closed = false;
    StreamParser parser;
    OutQueue out;
    Bytes outbuf; // due bytes not yet written

    ~StreamConn() {
        if (owns_fd) CloseFd(fd);
    }

    // Reads until EAGAIN, which needs a non-blocking descriptor or the thread would block after
    // draining. Each chunk is fed with its arrival time, and every complete frame is answered and
    // scheduled before the next read.
    void OnReadable(DeviceModel& model, Transport t) {
        std::uint8_t buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                std::uint64_t now = RealMs();
                parser.Feed(buf, static_cast<std::size_t>(n), now);
                Frame f;
                while (parser.Next(&f, now))
                    out.Schedule(model.HandleFrame(f, t), now);
                continue;
            }
            if (n == 0) {
                closed = true; // peer closed
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                closed = true;
            }
            return;
        }
    }

    // Three steps in this order: let the parser settle buffered bytes against the current time,
    // move every due piece into outbuf in order, then write as much as the descriptor takes. What
    // is left stays in outbuf, and StreamLoop then asks poll for POLLOUT.
    void Pump(DeviceModel& model, Transport t, std::uint64_t now) {
        Frame f;
        while (parser.Buffered() > 0 && parser.Next(&f, now)) // also applies the stale rule
            out.Schedule(model.HandleFrame(f, t), now);
        while (!out.pieces.empty() && out.pieces.front().due <= now) {
            outbuf.insert(outbuf.end(), out.pieces.front().bytes.begin(), out.pieces.front().bytes.end());
            out.pieces.pop_front();
        }
        while (!outbuf.empty() && !closed) {
            ssize_t n = is_socket ? ::send(fd, outbuf.data(), outbuf.size(), MSG_NOSIGNAL)
                                  : ::write(fd, outbuf.data(), outbuf.size());
            if (n > 0) {
                // Partial write: drop the written prefix and try again with the rest.
                outbuf.erase(outbuf.begin(), outbuf.begin() + n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                // A zero-byte write or any other error counts as a lost peer; bytes left in outbuf
                // are never sent.
                closed = true;
            }
        }
    }

    // Time until this connection next needs Pump; -1 when only poll events matter.
    int TimeoutMs(std::uint64_t now) const {
        int t = out.TimeoutMs(now);
        if (parser.Buffered() > 0) t = MinTimeout(t, 100); // look again for the stale rule
        return t;
    }
};

// Serves stream peers until the wake descriptor turns readable. listen_fd < 0: no new peers.
void StreamLoop(int wake_fd, int listen_fd, std::vector<std::unique_ptr<StreamConn>>& conns,
                DeviceModel& model, Transport transport, std::atomic<std::uint32_t>* accepted) {
    // Accepted connections beyond eight are closed at once.
    constexpr std::size_t kMaxConnections = 8;
    for (;;) {
        std::uint64_t now = RealMs();
        // Rebuilt on each round: slot 0 holds the wake descriptor, slot 1 the listener when there
        // is one, then one slot per connection in conns order. The index arithmetic below relies
        // on this layout.
        std::vector<pollfd> fds;
        fds.push_back({wake_fd, POLLIN, 0});
        if (listen_fd >= 0) fds.push_back({listen_fd, POLLIN, 0});
        int timeout = -1;
        for (auto& c : conns) {
            short ev = POLLIN;
            if (!c->outbuf.empty()) ev |= POLLOUT;
            fds.push_back({c->fd, ev, 0});
            timeout = MinTimeout(timeout, c->TimeoutMs(now));
        }
        int rc = ::poll(fds.data(), fds.size(), timeout);
        // EINTR continues with rc < 0, which skips the event handling but still pumps the due
        // output.
        if (rc < 0 && errno != EINTR) return;
        // Returns at once and leaves any unsent output; Stop drains the wake byte afterwards.
        if (rc > 0 && (fds[0].revents & POLLIN)) return;
        std::size_t first = listen_fd >= 0 ? 2 : 1;
        if (rc > 0 && listen_fd >= 0 && (fds[1].revents & POLLIN)) {
            int cfd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (cfd >= 0) {
                if (conns.size() >= kMaxConnections) {
                    ::close(cfd);
                } else {
                    auto c = std::make_unique<StreamConn>();
                    c->fd = cfd;
                    c->owns_fd = true;
                    c->is_socket = true;
                    conns.push_back(std::move(c));
                    if (accepted) ++*accepted;
                }
            }
        }
        // The i < conns.size() bound matters because a connection accepted just above has no slot
        // in this round's fds; it is polled from the next round on.
        for (std::size_t i = 0; rc > 0 && i + first < fds.size() && i < conns.size(); ++i) {
            // POLLHUP and POLLERR also go to OnReadable, where read returns 0 or an error and
            // marks the connection closed.
            if (fds[i + first].revents & (POLLIN | POLLHUP | POLLERR)) conns[i]->OnReadable(model, transport);
        }
        // Time is read again after the reads, so pieces scheduled in this round are judged against
        // the current time.
        now = RealMs();
        for (auto& c : conns)
            c->Pump(model, transport, now);
        // A closed TCP peer goes away; the single pipe/pty peer stays (its loop idles).
        if (listen_fd >= 0) {
            // Erasing destroys the StreamConn, which closes an accepted socket because it owns its
            // descriptor.
            conns.erase(std::remove_if(conns.begin(), conns.end(), [](const auto& c) { return c->closed; }),
                        conns.end());
        } else {
            conns.erase(std::remove_if(conns.begin(), conns.end(), [](const auto& c) { return c->closed; }),
                        conns.end());
            if (conns.empty()) {
                // Nothing left to serve: wait for Stop().
                pollfd w{wake_fd, POLLIN, 0};
                while (::poll(&w, 1, -1) < 0 && errno == EINTR) {
                }
                return;
            }
        }
    }
}

} // namespace

// --- SimAdapter ---------------------------------------------------------------------------------

SimAdapter::SimAdapter(std::shared_ptr<DeviceModel> model) : model_(std::move(model)) {
    // A null model is replaced by a default one, so model_ is never null afterwards.
    if (!model_) model_ = std::make_shared<DeviceModel>();
}

SimAdapter::~SimAdapter() {
    // Derived destructors have stopped the thread already; this only guards the descriptors.
    if (thread_.joinable()) {
        char c = 1;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    // The wake pipe is closed only after the join, so the thread never polls a closed descriptor.
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

// Open runs on the caller's thread so its error returns here. Close after a failed Open releases
// whatever Open got partway through. The thread starts only after Open succeeds.
bool SimAdapter::Start(std::string* error) {
    if (thread_.joinable()) {
        if (error) *error = "already running";
        return false;
    }
    // The pipe is made once and reused by later Starts; it is non-blocking so the drain loop in
    // Stop ends at EAGAIN.
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        SetError(error, "pipe2");
        return false;
    }
    if (!Open(error)) {
        Close();
        return false;
    }
    // The lambda captures this, so the adapter must outlive the thread; Stop and the destructors
    // join it first.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SimAdapter::Stop() {
    // Does nothing when not running, so an explicit Stop followed by the destructor's Stop is
    // harmless.
    if (!thread_.joinable()) return;
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
    // Join before Close, so Run never has its descriptors closed under it.
    thread_.join();
    // Drain the wake byte so a later Start() runs again.
    char buf[16];
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
    Close();
}

// --- PipeSim ------------------------------------------------------------------------------------

PipeSim::~PipeSim() {
    // Called here because a base-class destructor would no longer dispatch to this class's Close.
    Stop();
}

bool PipeSim::Open(std::string* error) {
    int sv[2];
    // sv[0] becomes the device end and sv[1] the host end. Only the device end is made
    // non-blocking, so HostWrite blocks until everything is sent; HostRead uses MSG_DONTWAIT
    // instead.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        SetError(error, "socketpair");
        return false;
    }
    device_fd_ = sv[0];
    host_fd_ = sv[1];
    if (!SetNonBlocking(device_fd_)) {
        SetError(error, "fcntl");
        return false;
    }
    // Bytes left over from an earlier run must not join the frames of this one.
    host_parser_.Clear();
    return true;
}

void PipeSim::Run() {
    std::vector<std::unique_ptr<StreamConn>> conns;
    auto c = std::make_unique<StreamConn>();
    c->fd = device_fd_;
    // is_socket selects send with MSG_NOSIGNAL. owns_fd stays false because Close closes this
    // descriptor.
    c->is_socket = true;
    conns.push_back(std::move(c));
    StreamLoop(WakeFd(), -1, conns, *model_, Transport::Pipe, nullptr);
}

void PipeSim::Close() {
    CloseFd(device_fd_);
    CloseFd(host_fd_);
}

bool PipeSim::HostWrite(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(host_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte send or a hard error fails the whole write; some bytes may already have gone
        // out.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Bytes PipeSim::HostRead(std::size_t max, std::uint32_t timeout_ms) {
    pollfd p{host_fd_, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, static_cast<int>(timeout_ms))) < 0 && errno == EINTR) {
    }
    // A time-out or a poll error gives an empty result.
    if (rc <= 0) return {};
    Bytes buf(max);
    ssize_t n = ::recv(host_fd_, buf.data(), max, MSG_DONTWAIT);
    // End of file and errors also give an empty result, which callers cannot tell apart from a
    // time-out.
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

bool PipeSim::HostReadFrame(Frame* out, std::uint32_t timeout_ms) {
    std::uint64_t deadline = RealMs() + timeout_ms;
    for (;;) {
        std::uint64_t now = RealMs();
        // Frames already buffered come out before any read. Each pass reads with the time left:
        // with a 500 ms limit and a frame arriving in two halves, the first read gets one half,
        // Next fails, and the second read, with about 400 ms left, completes it.
        if (host_parser_.Next(out, now)) return true;
        if (now >= deadline) return false;
        Bytes b = HostRead(4096, static_cast<std::uint32_t>(deadline - now));
        host_parser_.Feed(b, RealMs());
    }
}

// --- PtySim -------------------------------------------------------------------------------------

PtySim::~PtySim() {
    Stop();
}

bool PtySim::Open(std::string* error) {
    // O_NOCTTY keeps the master from becoming this process's controlling terminal.
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0) {
        SetError(error, "posix_openpt");
        return false;
    }
    if (::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0) {
        SetError(error, "grantpt/unlockpt");
        return false;
    }
    char name[128];
    if (::ptsname_r(master_fd_, name, sizeof name) != 0) {
        SetError(error, "ptsname_r");
        return false;
    }
    slave_path_ = name;
    // Opened here so the raw termios settings can be applied before any host opens the slave.
    slave_keep_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keep_fd_ < 0) {
        SetError(error, "open " + slave_path_);
        return false;
    }
    // Raw line: no echo, no line editing, no CR/LF translation.
    termios tio;
    if (::tcgetattr(slave_keep_fd_, &tio) != 0) {
        SetError(error, "tcgetattr");
        return false;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave_keep_fd_, TCSANOW, &tio) != 0) {
        SetError(error, "tcsetattr");
        return false;
    }
    if (!SetNonBlocking(master_fd_)) {
        SetError(error, "fcntl");
        return false;
    }
    if (!link_path_.empty()) {
        ::unlink(link_path_.c_str());
        if (::symlink(slave_path_.c_str(), link_path_.c_str()) != 0) {
            SetError(error, "symlink " + link_path_);
            return false;
        }
        // Set only after success, so Close unlinks only a link this call made.
        link_made_ = true;
    }
    return true;
}

void PtySim::Run() {
    std::vector<std::unique_ptr<StreamConn>> conns;
    auto c = std::make_unique<StreamConn>();
    // The master is not a socket, so Pump uses write; owns_fd stays false and Close closes it.
    c->fd = master_fd_;
    conns.push_back(std::move(c));
    StreamLoop(WakeFd(), -1, conns, *model_, Transport::Pty, nullptr);
}

void PtySim::Close() {
    if (link_made_) ::unlink(link_path_.c_str());
    link_made_ = false;
    CloseFd(slave_keep_fd_);
    CloseFd(master_fd_);
}

// --- TcpSim -------------------------------------------------------------------------------------

TcpSim::~TcpSim() {
    Stop();
}

bool TcpSim::Open(std::string* error) {
    sockaddr_in addr;
    if (!ParseIpv4(options_.bind_address, options_.port, &addr)) {
        if (error) *error = "not an IPv4 address: " + options_.bind_address;
        return false;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        SetError(error, "socket");
        return false;
    }
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        SetError(error, "bind " + options_.bind_address + ":" + std::to_string(options_.port));
        return false;
    }
    if (::listen(listen_fd_, 4) != 0) {
        SetError(error, "listen");
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Reads back the real port, which matters when port 0 asked for an ephemeral one.
    port_ = ntohs(addr.sin_port);
    return true;
}

void TcpSim::Run() {
    std::vector<std::unique_ptr<StreamConn>> conns;
    // conns is local to Run, so connections accepted in one run are closed when Run returns.
    StreamLoop(WakeFd(), listen_fd_, conns, *model_, Transport::Tcp, &accepted_);
}

void TcpSim::Close() {
    // Only the listener is closed here; accepted sockets were closed when Run's conns vector was
    // destroyed.
    CloseFd(listen_fd_);
}

// --- UdpSim -------------------------------------------------------------------------------------

UdpSim::~UdpSim() {
    Stop();
}

bool UdpSim::Open(std::string* error) {
    sockaddr_in addr;
    if (!ParseIpv4(options_.bind_address, options_.port, &addr)) {
        if (error) *error = "not an IPv4 address: " + options_.bind_address;
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        SetError(error, "socket");
        return false;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        SetError(error, "bind " + options_.bind_address + ":" + std::to_string(options_.port));
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Reads back the bound port, which is needed when 0 asked for an ephemeral one.
    port_ = ntohs(addr.sin_port);
    return true;
}

void UdpSim::Run() {
    // Each datagram is parsed on its own (the host sends one packet per datagram); each piece of
    // the answer goes out as one datagram to the sender.
    struct Piece {
        std::uint64_t due;
        sockaddr_in to;
        Bytes bytes;
    };
    std::deque<Piece> pending;
    // One queue and one last_due for all senders, so a delayed answer to one sender also holds
    // back answers to the others.
    std::uint64_t last_due = 0;
    // Large enough for any UDP datagram.
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        std::uint64_t now = RealMs();
        int timeout = -1;
        if (!pending.empty())
            timeout = pending.front().due <= now ? 0 : static_cast<int>(pending.front().due - now);
        pollfd fds[2] = {{WakeFd(), POLLIN, 0}, {fd_, POLLIN, 0}};
        int rc = ::poll(fds, 2, timeout);
        if (rc < 0 && errno != EINTR) return;
        if (rc > 0 && (fds[0].revents & POLLIN)) return;
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            // At most 64 datagrams per round, so a flood still lets due answers go out and the
            // wake descriptor be checked.
            for (int i = 0; i < 64; ++i) {
                sockaddr_in from;
                socklen_t flen = sizeof from;
                ssize_t n =
                    ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
                // EAGAIN on the non-blocking socket ends the batch.
                if (n < 0) break;
                auto outs = model_->HandleDatagram(Bytes(buf.begin(), buf.begin() + n), Transport::Udp);
                // Same chaining as OutQueue::Schedule; each piece keeps the sender's address as
                // its destination.
                std::uint64_t t = std::max(RealMs(), last_due);
                for (const Output& o : outs) {
                    t += o.delay_ms;
                    pending.push_back({t, from, o.bytes});
                }
                last_due = t;
            }
        }
        now = RealMs();
        while (!pending.empty() && pending.front().due <= now) {
            const Piece& p = pending.front();
            ::sendto(fd_, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
            // The sendto result is ignored, so a failed send drops that piece.
            pending.pop_front();
        }
    }
}

void UdpSim::Close() {
    CloseFd(fd_);
}

} // namespace orvane::sim
