// What a test program on the client of the test network knows of it: the
// addresses and figures that tests/netns/with-path.sh exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quarnel::test_path {

// The variable's value, empty when it is not set.
inline std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Tests that only make sense inside the test network: run outside it, they
// are skipped with a word on how to run them.
class OnTestPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Variable("QUARNEL_SERVER").empty())
      GTEST_SKIP() << "run through tests/netns/with-path.sh";
  }
};

// Which groups may open ping sockets in this (the client's) namespace; a new
// namespace allows none, so that root gets a raw socket.
inline void SetPingGroupRange(const char* range) {
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << range;
}

// Tests on the test network that open ICMP sockets: each starts with the
// ping group range closed, and a test that widens it says so itself.
class OnTestPathWithRawSockets : public OnTestPath {
 protected:
  void SetUp() override {
    OnTestPath::SetUp();
    if (IsSkipped())
      return;
    SetPingGroupRange("1 0");
  }
};

}  // namespace quarnel::test_path
