// The kernel's answer to a route query, of either family: the first byte
// names the family, the rest is the message as recv() gave it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "probe/socket/Route.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  if (size == 0) {
    return 0;
  }
  const auto [family, bytes] = fuzz::TakeFamily(data, size);
  // An exact copy, so that a read past the end is caught.
  const std::vector<std::byte> message(bytes.begin(), bytes.end());
  const std::optional<RouteReply> reply = ReadRouteReply(message, family);
  if (reply) {
    fuzz::Require(reply->interface_index != 0);
    fuzz::Require(!reply->source || reply->source->family == family);
  }
  return 0;
}
