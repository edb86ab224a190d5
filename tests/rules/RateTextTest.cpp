/*
 * Checks that RateText counts in bytes below 11 * 1024 and from there in whole kilobytes of 1024
 * bytes, cut and not rounded: 15300 / 1024 is 14.9 and reads as 14.
 */
#include "rules/RateText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarnel {
namespace {

TEST(RateTextTest, SwitchesToKilobytesOnlyAbove10Kilobytes) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 bytes/sec"},
      {1023, "1023 bytes/sec"},
      {10 * 1024, "10240 bytes/sec"},
      {11 * 1024 - 1, "11263 bytes/sec"},
      {11 * 1024, "11 kbytes/sec"},
      {15300, "14 kbytes/sec"},
      {1020000, "996 kbytes/sec"},
      // Beyond 32 bits the figure is shown in full, not wrapped.
      {5'000'000'000'000, "4882812500 kbytes/sec"},
  };
  for (const auto& [rate, text] : cases) {
    EXPECT_EQ(RateText(rate), text) << rate;
  }
}

}  // namespace
}  // namespace quarnel
