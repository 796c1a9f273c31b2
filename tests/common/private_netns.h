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

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/netns_setup.h"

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
