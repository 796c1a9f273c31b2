// orvane-devsim as a child process, for the tests and benchmarks that talk to it as a program.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane {
namespace test {

// Started with its arguments, stopped with SIGTERM (by Stop or the destructor).
class DevSimProcess {
public:
    DevSimProcess() = default;
    DevSimProcess(const DevSimProcess&) = delete;
    DevSimProcess& operator=(const DevSimProcess&) = delete;
    ~DevSimProcess() { Stop(); }

    // Starts the program at `path` and waits (at most 30 s) for its "ready" line. False when
    // it could not be started or did not say so in time; *error then holds why or what it printed.
    bool Start(const std::string& path, const std::vector<std::string>& arguments, std::string* error) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        std::string program = path;
        argv.push_back(&program[0]);
        std::vector<std::string> copy = arguments;
        for (std::string& a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            *error = "posix_spawn failed";
            pid_ = -1;
            return false;
        }
        // Wait (bounded by the clock, generous for a loaded machine) for its "ready" line.
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.find("ready") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p = {out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(out[0], chunk, sizeof(chunk));
            if (n <= 0) break;
            text.append(chunk, size_t(n));
        }
        close(out[0]);
        *error = text;
        return text.find("ready") != std::string::npos;
    }

    // Whether a child was started and has not been stopped.
    bool Running() const { return pid_ > 0; }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

} // namespace test
} // namespace orvane
