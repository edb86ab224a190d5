// An address as a test writes it: "198.18.2.2", "2001:db8::1", "fe80::1%lo".
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "probe/address/IpAddress.h"

namespace quarnel {

// A text that is no address fails the test that gave it, which then goes on
// with the unspecified address (which no echo may go to).
inline IpAddress Address(std::string_view text) {
  const std::optional<IpAddress> address = ParseIpAddress(text);
  if (!address) {
    ADD_FAILURE() << "not an address: " << text;
  }
  return address.value_or(IpAddress{});
}

}  // namespace quarnel
