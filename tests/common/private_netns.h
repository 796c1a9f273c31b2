// Tests that broadcast run inside a private network namespace that the test makes itself (as root:
// `unshare -n`, loopback up, a veth pair with an address and a default route), so nothing ever
// reaches the machine's own interfaces.
//
// A test comes in two halves: an outer test that re-runs this binary under `unshare -n` with only
// the inner test enabled, and the inner test (named DISABLED_..., so it never runs by itself) that
// sets up the veth pair and does the work:
//
//   TEST(Suite, Outer) { ORVANE_RUN_IN_PRIVATE_NETNS("ORVANE_X_INSIDE", "Inner.DISABLED_Work"); }
//   TEST(Inner, DISABLED_Work) { ORVANE_ENTER_PRIVATE_NETNS("ORVANE_X_INSIDE", "10.213.7.1/24"); ... }
#pragma once

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

// The outer half: skips when the namespace cannot be made, else expects the inner test to pass.
#define ORVANE_RUN_IN_PRIVATE_NETNS(insideVariable, gtestFilter)                                             \
    do {                                                                                                     \
        const std::string unavailable_ = orvane::test::PrivateNetnsUnavailableReason();                      \
        if (!unavailable_.empty()) GTEST_SKIP() << unavailable_;                                             \
        const std::string command_ = orvane::test::PrivateNetnsCommand(insideVariable, gtestFilter);         \
        ASSERT_FALSE(command_.empty()) << "cannot find this test binary";                                    \
        std::string output_;                                                                                 \
        const int status_ = orvane::test::RunShell(command_, &output_);                                      \
        if (output_.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output_;                      \
        EXPECT_EQ(status_, 0) << output_;                                                                    \
        EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;                        \
    } while (0)

// The inner half: refuses to run outside the namespace its caller made, then sets up the veth pair.
#define ORVANE_ENTER_PRIVATE_NETNS(insideVariable, cidr)                                                     \
    do {                                                                                                     \
        if (!std::getenv(insideVariable))                                                                    \
            GTEST_SKIP() << "runs only inside the namespace made by its caller";                             \
        ASSERT_TRUE(orvane::test::OnlyLoopbackPresent())                                                     \
            << "not a fresh network namespace: refusing to broadcast";                                       \
        std::string setup_;                                                                                  \
        const int result_ = orvane::test::SetUpPrivateNetns(cidr, &setup_);                                  \
        if (result_ == 1) GTEST_SKIP() << "no veth support: " << setup_;                                     \
        ASSERT_EQ(result_, 0) << setup_;                                                                     \
    } while (0)
