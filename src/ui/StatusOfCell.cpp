/*
 * Turns the text of a result cell back into a probe status, by exact text, by prefix or by reading
 * a number. The texts here must match the written cells letter for letter; an unrecognised one
 * gives nullopt.
 */
#include "ui/StatusOfCell.h"

#include <charconv>

#include "probe/IcmpApi.h"

namespace quarnel {
namespace {

// The whole text must be one number that fits: "12x", " 12", "+12" and an overflowing value give
// nullopt, "-1" gives -1.
std::optional<std::int32_t> WholeNumber(std::string_view text) {
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::optional<std::int32_t> StatusOfSearchAction(std::string_view action) {
  constexpr std::string_view kFailed = "Result: ";
  if (action.starts_with(kFailed))
    return WholeNumber(action.substr(kFailed.size()));
  if (action == "Timeout")
    return IP_REQ_TIMED_OUT;
  if (action == "Packet has to be fragmented")
    return IP_PACKET_TOO_BIG;
  if (action.starts_with("Reply time: ") || action.starts_with("Use ") ||
      action.starts_with("Server doesn't honour")) {
    return IP_SUCCESS;
  }
  return std::nullopt;
}

std::optional<std::int32_t> StatusOfBenchmarkStatus(std::string_view status) {
  if (status == "Success")
    return IP_SUCCESS;
  if (status == "host unreachable")
    return IP_DEST_HOST_UNREACHABLE;
  if (status == "Timeout")
    return IP_REQ_TIMED_OUT;
  // Other statuses are expected as a bare number.
  return WholeNumber(status);
}

}  // namespace quarnel
