#include "path/LinkSpeedFit.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "probe/packet/EchoSizes.h"

namespace quarnel::path {
namespace {

// How wide a speed's range is, in standard errors, and how many a time per
// byte must stand above nothing to be named as a speed at all. The errors
// come from the scatter of 16 minima about their line, and the minima of a
// busy machine scatter with longer tails than the line's noise: a fast link
// whose time per byte stood 3.3 errors above nothing was given a speed whose
// range ended far below its real one. Below the bar it is a bound.
constexpr double kSigmas = 3.0;
constexpr double kNamedSigmas = 4.0;
// How many standard errors the two ways of a link must stand apart to be
// called different, and by how much at least: one way's time per byte a
// fifth of their sum more than the other's (one way half as fast again).
constexpr double kWaysSigmas = 4.0;
constexpr double kWaysApart = 0.2;
// What one round trip can be off by from the clock alone: microseconds,
// both ends stamped.
constexpr double kClockSeconds = 1e-6;
// What the hosts at a link's ends spend per byte beside the link itself
// (copies, checksums) shows as a share of its time that no scatter reveals:
// no range is narrower than this share of the figure either side.
constexpr double kHostShare = 0.01;
constexpr double kBitsPerByte = 8.0;
// Residuals whose neighbours are this alike (Durbin and Watson's statistic
// below this: one run in a hundred of plain noise on 16 sizes) and which
// scatter this many times the clock's variance are not one line; the
// errors of such a figure are then taken as this many times larger.
constexpr double kStairs = 0.8;
constexpr double kScatter = 12.0;
constexpr double kAboveClock = 4.0;
constexpr double kMisfitWiden = 3.0;
// A minimum this many times its noise above the fit stands out.
constexpr double kAboveLine = 4.0;

// Least squares of y on one or two regressors, centred.
struct Line {
  double slope = 0, slope_variance = 0;
  double residuals = 0;  // sum of squares
  std::vector<double> each;
};

struct Plane {
  bool valid = false;
  double a = 0, b = 0;
  double var_a = 0, var_b = 0, cov = 0;
  double residuals = 0;
  std::vector<double> each;
};

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v)
    sum += x;
  return sum / static_cast<double>(v.size());
}

// The point scatter's variance: what the residuals leave, never less than
// what the clock alone does.
double PointVariance(double residuals, std::size_t n, std::size_t parameters) {
  return residuals / static_cast<double>(n - parameters) + kClockSeconds * kClockSeconds;
}

Line FitLine(const std::vector<double>& x, const std::vector<double>& y) {
  Line line;
  const double mx = Mean(x), my = Mean(y);
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  if (sxx <= 0)
    return line;
  line.slope = sxy / sxx;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double r = (y[i] - my) - line.slope * (x[i] - mx);
    line.residuals += r * r;
    line.each.push_back(r);
  }
  line.slope_variance = PointVariance(line.residuals, x.size(), 2) / sxx;
  return line;
}

Plane FitPlane(const std::vector<double>& u, const std::vector<double>& v,
               const std::vector<double>& y) {
  Plane plane;
  const double mu = Mean(u), mv = Mean(v), my = Mean(y);
  double suu = 0, svv = 0, suv = 0, suy = 0, svy = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double du = u[i] - mu, dv = v[i] - mv, dy = y[i] - my;
    suu += du * du;
    svv += dv * dv;
    suv += du * dv;
    suy += du * dy;
    svy += dv * dy;
  }
  const double det = suu * svv - suv * suv;
  if (det <= 1e-9 * suu * svv)
    return plane;
  plane.a = (svv * suy - suv * svy) / det;
  plane.b = (suu * svy - suv * suy) / det;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double r = (y[i] - my) - plane.a * (u[i] - mu) - plane.b * (v[i] - mv);
    plane.residuals += r * r;
    plane.each.push_back(r);
  }
  const double point = PointVariance(plane.residuals, y.size(), 3);
  plane.var_a = point * svv / det;
  plane.var_b = point * suu / det;
  plane.cov = -point * suv / det;
  plane.valid = true;
  return plane;
}

// The noise of a minimum itself, from the gap to the next smallest round
// trip of its size: for a delay that is often nearly nothing, the smallest
// of n lies about as far above the floor as the next lies above it.
double PureVariance(const std::vector<SizeMinimum>& minima, std::size_t& cells) {
  double sum = 0;
  cells = 0;
  for (const SizeMinimum& m : minima) {
    if (m.second.count() == 0)
      continue;
    const double gap = static_cast<double>((m.second - m.round_trip).count()) * 1e-6;
    sum += gap * gap / 2;
    ++cells;
  }
  const double floor = kClockSeconds * kClockSeconds;
  return cells == 0 ? floor : std::max(sum / static_cast<double>(cells), floor);
}

// A time per byte, its standard error and what the clock alone may add, as
// a speed with a range, or a bound.
WaySpeed SpeedOf(double per_byte, double sigma, double clock) {
  const double host = kHostShare * std::abs(per_byte);
  const double spread = kSigmas * sigma + clock + host;
  WaySpeed way;
  if (per_byte > kNamedSigmas * sigma + clock + host) {
    way.state = LinkState::kMeasured;
    way.bps = kBitsPerByte / per_byte;
    way.low_bps = kBitsPerByte / (per_byte + spread);
    way.high_bps = kBitsPerByte / (per_byte - spread);
  } else {
    way.state = LinkState::kFasterThan;
    way.faster_than_bps = kBitsPerByte / (std::max(per_byte, 0.0) + spread);
  }
  return way;
}

void Adopt(LinkSpeed& link, const WaySpeed& way) {
  link.state = way.state;
  link.capacity_bps = way.bps;
  link.low_bps = way.low_bps;
  link.high_bps = way.high_bps;
  link.faster_than_bps = way.faster_than_bps;
}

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

HopFit FitHop(AddressFamily family, bool destination, const std::vector<SizeMinimum>& minima) {
  HopFit fit;
  const std::size_t n = minima.size();
  fit.sizes = n;
  if (n < 3)
    return fit;
  std::vector<double> sizes, answers, crossing, times;
  std::size_t flat = 0;
  for (const SizeMinimum& m : minima) {
    const std::uint32_t answer = AnswerSize(family, m.size, destination);
    sizes.push_back(m.size);
    answers.push_back(answer);
    crossing.push_back(m.size + answer);
    times.push_back(static_cast<double>(m.round_trip.count()) * 1e-6);
    if (!destination && answer < m.size + EchoHeaderBytes(family))
      ++flat;
  }
  if (*std::max_element(crossing.begin(), crossing.end()) <=
      *std::min_element(crossing.begin(), crossing.end()))
    return fit;  // all of one size: no line at all
  const Line line = FitLine(crossing, times);
  fit.valid = true;
  fit.slope = line.slope;
  fit.slope_sigma = std::sqrt(line.slope_variance);
  fit.sum = 2 * line.slope;
  fit.sum_sigma = 2 * fit.slope_sigma;
  fit.span_bytes =
      *std::max_element(sizes.begin(), sizes.end()) - *std::min_element(sizes.begin(), sizes.end());
  std::vector<double> each = line.each;
  std::size_t parameters = 2;
  if (flat >= 2 && n - flat >= 2) {
    const Plane plane = FitPlane(sizes, answers, times);
    if (plane.valid) {
      fit.ways_known = true;
      fit.out = plane.a;
      fit.back = plane.b;
      fit.out_sigma = std::sqrt(plane.var_a);
      fit.back_sigma = std::sqrt(plane.var_b);
      fit.difference_sigma = std::sqrt(std::max(0.0, plane.var_a + plane.var_b - 2 * plane.cov));
      // Where the ways up to here differ, the line against both ways'
      // bytes is bent: the sum comes from each way's own then.
      if (std::abs(fit.out - fit.back) > kWaysSigmas * fit.difference_sigma) {
        fit.sum = fit.out + fit.back;
        fit.sum_sigma = std::sqrt(std::max(0.0, plane.var_a + plane.var_b + 2 * plane.cov));
      }
      each = plane.each;
      parameters = 3;
    }
  }
  // Stairs, or any bend, leave neighbouring sizes' residuals alike, where
  // noise leaves them independent (Durbin and Watson's statistic: about 2
  // for noise, far less for a curve); residuals within the clock's own
  // steps say nothing either way.
  double steps = 0, squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    squares += each[i] * each[i];
    if (i > 0)
      steps += (each[i] - each[i - 1]) * (each[i] - each[i - 1]);
  }
  fit.misfit = squares > 0 ? steps / squares : 2;
  fit.not_a_line =
      n >= parameters + 4 && fit.misfit < kStairs &&
      squares / static_cast<double>(n - parameters) > kClockSeconds * kClockSeconds * kAboveClock;
  std::size_t noisy_cells = 0;
  const double pure = PureVariance(minima, noisy_cells);
  if (n >= parameters + 4 && noisy_cells >= n / 2 &&
      squares / static_cast<double>(n - parameters) > kScatter * pure)
    fit.not_a_line = true;
  std::vector<std::pair<double, std::uint32_t>> above;
  for (std::size_t i = 0; i < n; ++i) {
    if (each[i] > kAboveLine * std::sqrt(pure))
      above.emplace_back(each[i], minima[i].size);
  }
  std::sort(above.rbegin(), above.rend());
  for (const auto& [residual, size] : above)
    fit.above_line.push_back(size);
  return fit;
}

void ResolveLinks(const std::vector<HopFit>& fits, std::vector<LinkSpeed>& links) {
  // The last hop that answered, as the start of the next stretch: this host
  // (nothing per byte, both ways known) to begin with.
  std::uint8_t from_ttl = 0;
  HopFit from;
  from.valid = true;
  from.ways_known = true;
  for (std::size_t i = 0; i < links.size(); ++i) {
    LinkSpeed& link = links[i];
    link.capacity_bps = link.low_bps = link.high_bps = link.faster_than_bps = 0;
    link.out = link.back = WaySpeed{};
    link.ways = LinkWays::kUnchecked;
    link.slower_out = true;
    link.not_a_line = false;
    link.from_ttl = from_ttl;
    const HopFit* fit = i < fits.size() && fits[i].valid ? &fits[i] : nullptr;
    if (fit == nullptr) {
      link.state = link.answers == 0 ? LinkState::kNotMeasured : LinkState::kPending;
      continue;
    }
    link.not_a_line = fit->not_a_line || (from_ttl != 0 && from.not_a_line);
    const double widen = link.not_a_line ? kMisfitWiden : 1.0;
    // The clock's share over each hop's span of sizes.
    const double clock =
        kClockSeconds / fit->span_bytes + (from_ttl == 0 ? 0.0 : kClockSeconds / from.span_bytes);
    // Both ways together, as each way's time per byte were they alike.
    const double each = (fit->sum - from.sum) / 2;
    const double each_sigma =
        std::sqrt(fit->sum_sigma * fit->sum_sigma + from.sum_sigma * from.sum_sigma) / 2;
    const WaySpeed alike = SpeedOf(each, widen * each_sigma, clock);
    Adopt(link, alike);
    if (fit->ways_known && from.ways_known) {
      const double out = fit->out - from.out;
      const double back = fit->back - from.back;
      const double apart = std::sqrt(fit->difference_sigma * fit->difference_sigma +
                                     from.difference_sigma * from.difference_sigma);
      const double difference = out - back;
      if (std::abs(difference) > kWaysSigmas * widen * apart + 2 * clock &&
          std::abs(difference) > kWaysApart * (out + back)) {
        link.ways = LinkWays::kDiffer;
        const auto way = [&](double per_byte, double a, double b) {
          return SpeedOf(per_byte, widen * std::sqrt(a * a + b * b), clock);
        };
        link.out = way(out, fit->out_sigma, from.out_sigma);
        link.back = way(back, fit->back_sigma, from.back_sigma);
        link.slower_out = out >= back;
        const WaySpeed& slower = link.slower_out ? link.out : link.back;
        if (slower.state == LinkState::kMeasured) {
          Adopt(link, slower);
        } else {
          link.state = LinkState::kFasterThan;
          link.capacity_bps = link.low_bps = link.high_bps = 0;
          link.faster_than_bps = std::min(link.out.faster_than_bps, link.back.faster_than_bps);
        }
      } else {
        link.ways = LinkWays::kAlike;
      }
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
  Bottleneck bottleneck{slowest->ttl, slowest->address, slowest->capacity_bps, slowest->low_bps,
                        slowest->high_bps};
  bottleneck.ways = slowest->ways;
  bottleneck.way_out = slowest->slower_out;
  return bottleneck;
}

}  // namespace quarnel::path
