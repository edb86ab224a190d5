/*
 * Holds the ordered list of carriers and two positions in it: the one in use, which can go back,
 * and the furthest one reached, which only advances.
 */
#include "path/ProtocolPlan.h"

namespace quarnel::path {

namespace {

// The second TCP port of the default order: HTTP, where a host that closes
// HTTPS still serves plain web pages.
constexpr std::uint16_t kTcpSecondPort = 80;

}  // namespace

ProtocolPlan::ProtocolPlan(std::optional<ProbeProtocol> forced, std::uint16_t port)
    : forced_(forced.has_value()) {
  if (forced) {
    carriers_.push_back({*forced, *forced == ProbeProtocol::kIcmp ? std::uint16_t{0} : port});
    return;
  }
  carriers_.push_back({ProbeProtocol::kIcmp, 0});
  carriers_.push_back({ProbeProtocol::kUdp, port});
  if (port != 0) {
    carriers_.push_back({ProbeProtocol::kTcp, port});
  } else {
    carriers_.push_back({ProbeProtocol::kTcp, kTcpDefaultPort});
    carriers_.push_back({ProbeProtocol::kTcp, kTcpSecondPort});
  }
}

bool ProtocolPlan::Next() {
  if (furthest_ + 1 >= carriers_.size()) {
    return false;
  }
  // Continues from the furthest carrier, not the current one: after going back from 1 to 0, the
  // next is 2, so none already tried is repeated.
  at_ = ++furthest_;
  return true;
}

bool ProtocolPlan::Back(const ProbeCarrier& carrier) {
  // Searches only carriers already reached; for another one the current position stays.
  for (std::size_t i = 0; i <= furthest_; ++i) {
    if (carriers_[i] == carrier) {
      at_ = i;
      return true;
    }
  }
  return false;
}

std::vector<ProbeCarrier> ProtocolPlan::Tried() const {
  return {carriers_.begin(), carriers_.begin() + static_cast<std::ptrdiff_t>(furthest_ + 1)};
}

}  // namespace quarnel::path
