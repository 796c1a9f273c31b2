// Setting up a private network namespace without any test framework: shell commands with their
// output, and the links the broadcast tests and benchmarks give their namespace.
#pragma once

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane {
namespace test {

// Runs a shell command; its output (stdout and stderr) and exit status (-1 when it did not exit).
inline int RunShell(const std::string& command, std::string* output) {
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output->append(chunk, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool OnlyLoopbackPresent() {
    struct if_nameindex* names = if_nameindex();
    if (!names) return false;
    bool onlyLo = true;
    for (struct if_nameindex* i = names; i->if_index != 0; ++i)
        if (std::string(i->if_name) != "lo") onlyLo = false;
    if_freenameindex(names);
    return onlyLo;
}

// Why the outer half cannot make a namespace here, or "" when it can.
inline std::string PrivateNetnsUnavailableReason() {
    if (geteuid() != 0) return "tested only as root, inside a private network namespace";
    std::string output;
    if (RunShell("unshare -n true", &output) != 0)
        return "cannot make a private network namespace (unshare -n): " + output;
    return "";
}

// The command that re-runs this binary in a new namespace with only the named (disabled) test.
inline std::string PrivateNetnsCommand(const char* insideVariable, const std::string& gtestFilter) {
    char self[4096] = {0};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return "";
    return std::string(insideVariable) + "=1 unshare -n '" + self +
           "' --gtest_also_run_disabled_tests --gtest_filter=" + gtestFilter;
}

// The address setup inside the namespace: loopback up, veth pair orv0/orv1, the address on orv0 and a
// default route through it. Returns 1 when there is no veth support, 2 when the setup failed.
inline int SetUpPrivateNetns(const std::string& cidr, std::string* output) {
    if (RunShell("ip link set lo up && ip link add orv0 type veth peer name orv1", output) != 0) return 1;
    if (RunShell("ip addr add " + cidr + " dev orv0 && ip link set orv0 up && ip link set orv1 up &&" +
                     " ip route add default dev orv0",
                 output) != 0)
        return 2;
    return 0;
}

} // namespace test
} // namespace orvane
