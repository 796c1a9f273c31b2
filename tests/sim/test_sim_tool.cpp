// orvane-devsim as a program: started, used over a pty and UDP on loopback, stopped by SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/sim/sim_protocol.h"
#include "tests/sim/sim_test_util.h"

// Passed to posix_spawn so the tool inherits the test's environment.
extern char** environ;

using namespace orvane::sim;
using namespace orvane::sim::testutil;

namespace {

// Holds the spawned tool process and the read end of its stdout pipe. The destructor kills and
// reaps a child that is still running when an assertion ends a test early.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffered;

    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }

    // Returns the next complete line from the buffered output, reading more only when no newline
    // is held. It gives up at the deadline or at end of file; end of file arrives once the tool
    // exits, because the parent has closed its copy of the write end.
    bool ReadLine(std::string* line, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto nl = buffered.find('\n');
            if (nl != std::string::npos) {
                *line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return false;
            pollfd p{out, POLLIN, 0};
            // A poll that times out or is interrupted loops back to recompute the remaining time
            // instead of failing at once.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return false;
            buffered.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Waits up to timeout for the exit; returns the wait status or -1.
    int Wait(int timeout_ms) {
        // Setting pid to -1 after a successful reap keeps the destructor from signalling a process
        // id that may have been reused.
        for (int waited = 0; waited <= timeout_ms; waited += 10) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return st;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
};

// Feeds everything read into a fresh parser until it yields a frame. All input is fed at time 0,
// so the parser's staleness rule never discards a partial reply. Returns the frame's raw bytes, or
// an empty vector on end of file or after about timeout_ms of 50 ms polls.
Bytes ReadFrameFd(int fd, int timeout_ms) {
    StreamParser parser;
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        Frame f;
        if (parser.Next(&f, 0)) return f.raw;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return {};
        parser.Feed(buf, static_cast<std::size_t>(n), 0);
    }
    Frame f;
    return parser.Next(&f, 0) ? f.raw : Bytes{};
}

} // namespace

TEST(SimTool, RunsOverPtyAndUdpUntilSigterm) {
    int pipefd[2];
    // O_CLOEXEC keeps both pipe ends out of the child except as its stdout, because dup2 onto fd 1
    // yields a descriptor without the close-on-exec flag.
    ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    // Port 0 lets the kernel pick free ports. The tool prints the chosen ports and its pty path
    // before it prints "ready".
    const char* argv[] = {ORVANE_DEVSIM_PATH, "--pty", "--udp", "127.0.0.1:0", "--tcp",
                          "127.0.0.1:0",      nullptr};
    Child child;
    int rc = ::posix_spawn(&child.pid, ORVANE_DEVSIM_PATH, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    // With the parent's write end closed, ReadLine sees end of file as soon as the tool exits.
    child.out = pipefd[0];
    ASSERT_EQ(rc, 0) << ORVANE_DEVSIM_PATH;

    std::string line, pty;
    int udp_port = 0, tcp_port = 0;
    while (child.ReadLine(&line, 15000) && line != "ready") {
        if (line.rfind("pty ", 0) == 0) pty = line.substr(4);
        if (line.rfind("udp 127.0.0.1:", 0) == 0) udp_port = std::stoi(line.substr(14));
        if (line.rfind("tcp 127.0.0.1:", 0) == 0) tcp_port = std::stoi(line.substr(14));
    }
    ASSERT_EQ(line, "ready");
    ASSERT_FALSE(pty.empty());
    ASSERT_GT(udp_port, 0);
    ASSERT_GT(tcp_port, 0);

    // Over the pty: PING.
    int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << pty;
    // Raw mode stops the terminal line discipline from echoing or translating the binary frame
    // bytes.
    termios tio;
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    Bytes ping = {1, 2, 3, 4};
    Bytes req = Request(7, 0x0003, ping);
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    Reply r = Decode(ReadFrameFd(fd, 5000));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.seq, 0x8007);
    EXPECT_EQ(r.data, ping);
    ::close(fd);

    // Over UDP: the discovery broadcast datagram, sent to loopback.
    int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(udp_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This is the same 18-byte discovery datagram as in the device test; its reply must carry
    // sequence 0x8000 and command 0x0001.
    Bytes bc = {0xA5, 0x5A, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x01,
                0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xAC, 0x2C};
    ASSERT_EQ(::sendto(u, bc.data(), bc.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 18);
    pollfd p{u, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    Bytes ans(2048);
    ssize_t n = ::recv(u, ans.data(), ans.size(), 0);
    ASSERT_GT(n, 0);
    ans.resize(static_cast<std::size_t>(n));
    Reply d = Decode(ans);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.seq, 0x8000);
    EXPECT_EQ(d.cmd, 0x0001);
    ::close(u);

    // SIGTERM must lead to a normal exit with status 0 within 10 s. If it does not, the Child
    // destructor falls back to SIGKILL.
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    int st = child.Wait(10000);
    ASSERT_NE(st, -1) << "devsim did not stop on SIGTERM";
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

namespace {

// Sends one control line to the tool's control socket; its reply line, or "" on failure.
std::string Control(const std::string& path, const std::string& command) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts off a path too long for sun_path rather than writing past it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    std::string reply;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = command + "\n";
        if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            // Up to 50 polls of 100 ms, about 5 s in all, wait for a newline, since the reply may
            // arrive in pieces.
            for (int i = 0; i < 50 && reply.find('\n') == std::string::npos; ++i) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                char buf[256];
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                reply.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    if (fd >= 0) ::close(fd);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
}

// Pings over UDP; whether an answer came within the time.
bool UdpPingAnswered(int port, int timeout_ms) {
    int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes req = Request(9, 0x0003, Bytes{5, 6, 7, 8});
    bool answered = false;
    if (::sendto(u, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(req.size())) {
        pollfd p{u, POLLIN, 0};
        // Only the arrival of a datagram is checked; the reply is never read, and closing the
        // socket discards it, so each call starts with a fresh socket.
        answered = ::poll(&p, 1, timeout_ms) == 1;
    }
    ::close(u);
    return answered;
}

// Returns the whole file as text, or an empty string if the file cannot be opened.
std::string ReadWholeFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

} // namespace

// The control socket the end-to-end suite uses: silence and recovery, state dumps, bad commands.
TEST(SimTool, ControlSocketSilencesDumpsAndRefusesBadCommands) {
    // mkdtemp creates a private directory for the control socket and the dump files, and the test
    // removes it at the end.
    char dir[] = "/tmp/orvane-devsim-control-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string control = std::string(dir) + "/control";
    const std::string dump = std::string(dir) + "/state";

    int pipefd[2];
    ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    const char* argv[] = {ORVANE_DEVSIM_PATH, "--udp", "127.0.0.1:0", "--control", control.c_str(), nullptr};
    Child child;
    int rc = ::posix_spawn(&child.pid, ORVANE_DEVSIM_PATH, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    child.out = pipefd[0];
    ASSERT_EQ(rc, 0);
    std::string line;
    int udp_port = 0;
    while (child.ReadLine(&line, 15000) && line != "ready")
        if (line.rfind("udp 127.0.0.1:", 0) == 0) udp_port = std::stoi(line.substr(14));
    ASSERT_EQ(line, "ready");

    EXPECT_TRUE(UdpPingAnswered(udp_port, 3000));
    // After "silent", a ping goes unanswered within 700 ms; "back" restores answers.
    EXPECT_EQ(Control(control, "silent"), "ok");
    EXPECT_FALSE(UdpPingAnswered(udp_port, 700));
    EXPECT_EQ(Control(control, "back"), "ok");
    EXPECT_TRUE(UdpPingAnswered(udp_port, 3000));

    // The dump writes state text to the given path and the flashed image beside it with ".image"
    // appended. Three pings have been received by this point.
    EXPECT_EQ(Control(control, "dump " + dump), "ok");
    const std::string state = ReadWholeFile(dump);
    EXPECT_NE(state.find("storage 2048 "), std::string::npos) << state;
    EXPECT_NE(state.find("requests 3\n"), std::string::npos) << state; // the silenced ping counts too
    EXPECT_NE(state.find("flashed_size 0\n"), std::string::npos) << state;
    EXPECT_EQ(::access((dump + ".image").c_str(), F_OK), 0);

    // Each line in this list must be answered with text starting "error: ", including "drop 3 0"
    // and a bare "dump" with no path.
    for (const char* bad :
         {"delay", "delay 3", "delay 3 90000", "delay 0x10000 5", "drop 3 0", "drop 3", "launch", "dump"})
        EXPECT_EQ(Control(control, bad).rfind("error: ", 0), 0u) << bad;
    // After "drop 3 1", the next ping goes unanswered and the one after it is answered again.
    EXPECT_EQ(Control(control, "drop 3 1"), "ok");
    EXPECT_FALSE(UdpPingAnswered(udp_port, 700));
    EXPECT_TRUE(UdpPingAnswered(udp_port, 3000)); // only the next one was dropped
    // A 400 ms delay on 0x0003 replies still lands well inside the 3000 ms wait.
    EXPECT_EQ(Control(control, "delay 0x0003 400"), "ok");
    EXPECT_TRUE(UdpPingAnswered(udp_port, 3000));

    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    ASSERT_NE(child.Wait(10000), -1);
    // The tool must remove its control socket on SIGTERM; the test itself removes the dump files
    // and the directory.
    EXPECT_NE(::access(control.c_str(), F_OK), 0) << "control socket left behind";
    ::unlink(dump.c_str());
    ::unlink((dump + ".image").c_str());
    ::rmdir(dir);
}
