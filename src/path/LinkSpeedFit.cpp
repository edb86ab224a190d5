#include "path/LinkSpeedFit.h"

#include <algorithm>
#include <cmath>

#include "probe/packet/EchoSizes.h"

namespace quarnel::path {
namespace {

// How many standard errors a slope difference must stand above nothing to
// count as a speed, and how wide its range is.
constexpr double kSigmas = 3.0;
// What one round trip can be off by from the clock alone: microseconds,
// both ends stamped.
constexpr double kClockSeconds = 1e-6;
constexpr double kBitsPerByte = 8.0;

}  // namespace

std::uint32_t AnswerSize(AddressFamily family, std::uint32_t size, bool destination) {
  if (destination)
    return size;
  // An ICMP error: its own IP and ICMP header, then as much of the probe as
  // fits in the family's quoting limit: 576 bytes for IPv4 (RFC 1812), the
  // smallest link MTU for IPv6 (RFC 4443).
  const std::uint32_t limit = family == AddressFamily::kIPv4 ? 576 : SmallestLinkMtu(family);
  return std::min(size + EchoHeaderBytes(family), limit);
}

std::uint32_t CrossingBytes(AddressFamily family, std::uint32_t size, bool destination) {
  return size + AnswerSize(family, size, destination);
}

SlopeFit FitSlope(AddressFamily family, bool destination, const std::vector<SizeMinimum>& minima) {
  SlopeFit fit;
  const std::size_t n = minima.size();
  if (n < 3)
    return fit;
  double mean_x = 0, mean_y = 0;
  std::vector<double> xs, ys;
  for (const SizeMinimum& m : minima) {
    xs.push_back(CrossingBytes(family, m.size, destination));
    ys.push_back(static_cast<double>(m.round_trip.count()) * 1e-6);
    mean_x += xs.back();
    mean_y += ys.back();
  }
  mean_x /= static_cast<double>(n);
  mean_y /= static_cast<double>(n);
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (xs[i] - mean_x) * (xs[i] - mean_x);
    sxy += (xs[i] - mean_x) * (ys[i] - mean_y);
  }
  if (sxx <= 0)
    return fit;
  fit.slope = sxy / sxx;
  fit.intercept = mean_y - fit.slope * mean_x;
  double residuals = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = ys[i] - (fit.intercept + fit.slope * xs[i]);
    residuals += r * r;
  }
  // The scatter of the minima about the line, never less than what the
  // clock alone leaves.
  const double point =
      std::sqrt(residuals / static_cast<double>(n - 2) + kClockSeconds * kClockSeconds);
  fit.sigma = point / std::sqrt(sxx);
  fit.span_bytes =
      *std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end());
  fit.valid = true;
  return fit;
}

void ResolveLinks(const std::vector<SlopeFit>& fits, std::vector<LinkSpeed>& links) {
  // The last hop that answered, as the start of the next stretch: this host
  // (slope 0, exactly known) to begin with.
  std::uint8_t from_ttl = 0;
  SlopeFit from;
  from.valid = true;
  for (std::size_t i = 0; i < links.size(); ++i) {
    LinkSpeed& link = links[i];
    link.capacity_bps = link.low_bps = link.high_bps = link.faster_than_bps = 0;
    const SlopeFit* fit = i < fits.size() && fits[i].valid ? &fits[i] : nullptr;
    if (fit == nullptr) {
      link.state = link.answers == 0 ? LinkState::kNotMeasured : LinkState::kPending;
      link.from_ttl = from_ttl;
      continue;
    }
    link.from_ttl = from_ttl;
    const double difference = fit->slope - from.slope;
    // Two slopes' errors, and the clock's over each hop's span of sizes.
    const double clock =
        kClockSeconds / fit->span_bytes + (from_ttl == 0 ? 0.0 : kClockSeconds / from.span_bytes);
    const double spread =
        kSigmas * std::sqrt(fit->sigma * fit->sigma + from.sigma * from.sigma) + clock;
    if (difference > spread) {
      link.state = LinkState::kMeasured;
      link.capacity_bps = kBitsPerByte / difference;
      link.low_bps = kBitsPerByte / (difference + spread);
      link.high_bps = kBitsPerByte / (difference - spread);
    } else {
      link.state = LinkState::kFasterThan;
      link.faster_than_bps = kBitsPerByte / (std::max(difference, 0.0) + spread);
    }
    from = *fit;
    from_ttl = link.ttl;
  }
}

std::optional<Bottleneck> FindBottleneck(const std::vector<LinkSpeed>& links) {
  const LinkSpeed* slowest = nullptr;
  for (const LinkSpeed& link : links) {
    if (link.state == LinkState::kMeasured &&
        (slowest == nullptr || link.capacity_bps < slowest->capacity_bps))
      slowest = &link;
  }
  if (slowest == nullptr)
    return std::nullopt;
  return Bottleneck{slowest->ttl, slowest->address, slowest->capacity_bps, slowest->low_bps,
                    slowest->high_bps};
}

}  // namespace quarnel::path
