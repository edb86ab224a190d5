// What a test program on the client of the test network knows of it: the
// addresses and figures that tests/netns/with-path.sh exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace quarnel::test_path
