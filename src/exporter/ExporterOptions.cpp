/*
 * Turns the command line into ExporterOptions. ExporterApp declares the flags with their checks
 * and binds each to a field: some directly to the options, others to plain values that need
 * converting. ParseCommandLine() runs the parser, then converts those values to durations, ranges
 * and enums. The conversions rely on the checks having run and do not test their input again; the
 * listen address is the exception and is checked after parsing. On an error only the text of the
 * result is filled in.
 */
#include "exporter/ExporterOptions.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "exporter/ListenAddress.h"
#include "rules/IntegerText.h"

namespace quarnel::exporter {
namespace {

constexpr double kLongestInterval = 86400;
constexpr int kLongestLinkSpeedSeconds = 600;

// A finite number: "nan" and "inf" are numbers to from_chars, never to a
// rate, a time or a count.
bool IsDecimalNumber(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character it cannot use, so the whole text must have been read:
  // "5s" gives 5 but stops at the "s" and is refused. An empty text or an overflow such as "1e999"
  // comes back as an error. "-5" passes, and is left to the range check.
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && rest == end && std::isfinite(value);
}

// CLI11 takes an empty answer as accepted and any other text as the error to show.
CLI::Validator Ranges() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        if (ParseAddressRange(text))
          return {};
        return "takes an address or ADDRESS/PREFIX with no bits past the prefix, got '" + text +
               "'";
      },
      "");
}

// Dereferences without a look, so each text must have passed Ranges() first.
std::vector<AddressRange> ParsedRanges(const std::vector<std::string>& texts) {
  std::vector<AddressRange> ranges;
  for (const std::string& text : texts)
    ranges.push_back(*ParseAddressRange(text));
  return ranges;
}

// Rounds to the nearest millisecond: 2.9996 seconds become 3000 ms, where cutting off would give
// 2999. The range checks on the flags keep the product small enough for llround.
std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// A range check alone calls "abc" a value out of range: the kind of number
// is checked first. `whole`: digits only; else any decimal number.
CLI::Validator NumberOf(const std::string& unit, bool whole) {
  // The lambda captures by value, because the option keeps the validator long after this call has
  // returned. Options add this check before CLI::Range, and CLI11 runs them in the order they were
  // added. With `whole`, "1.5" is refused; without it, it passes.
  return CLI::Validator(
      [unit, whole](const std::string& text) -> std::string {
        if (whole ? IsDecimalDigits(text) : IsDecimalNumber(text))
          return {};
        return std::string(whole ? "takes a whole number of " : "takes a number of ") + unit +
               ", got '" + text + "'";
      },
      "");
}

// The app holds references to the fields beside it and writes through them while parsing, so the
// object must stay where it is and outlive the parse. A flag that is not given leaves its field at
// the initial value here.
struct ExporterApp {
  CLI::App app{
      "Serves Prometheus the path MTU, black holes and round trips of its targets, measured "
      "with ICMP echoes.\n"
      "  /probe?target=HOST  one diagnosis now, within the scrape's timeout\n"
      "  /metrics            the exporter's health, and with --targets the latest result of\n"
      "                      every target, with a 'target' label",
      "quarnel-exporter"};
  ExporterOptions options;
  std::string targets;
  double interval_seconds = 60;
  int probe_timeout_ms = 3000;
  bool link_speed = false;
  int link_speed_seconds = kDefaultLinkSpeedSeconds;
  // CLI11 does not run the checks on these initial values, so this one must itself be a level that
  // ParseCommandLine() knows.
  std::string level = "info";
  std::string log_format = "logfmt";
  std::string web_config;
  double header_timeout = kDefaultHeaderTimeout;
  double idle_timeout = kDefaultIdleTimeout;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  bool version = false;

  ExporterApp() {
    app.add_option("--web.listen-address", options.listen_address,
                   "address to serve on, HOST:PORT or :PORT for every address (default :" +
                       std::to_string(kDefaultPort) + ")")
        ->option_text("ADDRESS");
    // The option is kept so that --interval can require it: an interval without a targets file is
    // an error, not silently ignored.
    auto* file = app.add_option("--targets", targets,
                                "file of hosts to measure in the background, one a line, "
                                "'#' comments; read again on SIGHUP")
                     ->option_text("FILE");
    // "abc" fails the first check and is called not a number; "0.05" passes it and fails the
    // second as out of range.
    app.add_option("--interval", interval_seconds,
                   "seconds in which every target of --targets is measured once, their starts "
                   "spread over it (default 60)")
        ->option_text("SECONDS")
        ->check(NumberOf("seconds", false))
        ->check(CLI::Range(0.1, kLongestInterval))
        ->needs(file);
    // Fractions are accepted: 2.5 echoes a second is valid, 0.5 is below the range.
    app.add_option("--probe.rate-limit", options.probes_per_second,
                   "the most echoes a second that all diagnoses together send (default " +
                       std::to_string(static_cast<int>(kDefaultProbeRate)) + ")")
        ->option_text("PER_SECOND")
        ->check(NumberOf("echoes a second", false))
        ->check(CLI::Range(1.0, 1e6));
    app.add_option("--probe.timeout", probe_timeout_ms,
                   "the longest that any one echo waits, in ms (default 3000)")
        ->option_text("MS")
        ->check(NumberOf("milliseconds", true))
        ->check(CLI::Range(10, 60000));
    auto* speeds = app.add_flag("--probe.link-speed", link_speed,
                                "after each diagnosis that finds an MTU, measure the speed of "
                                "the path's links and export the slowest");
    // Does not turn link speeds on by itself: given without --probe.link-speed, it is an error.
    app.add_option("--probe.link-speed-time", link_speed_seconds,
                   "the longest the link speeds of one run take, in seconds (default " +
                       std::to_string(kDefaultLinkSpeedSeconds) +
                       "; a run ends within its scrape's timeout or its interval anyway)")
        ->option_text("SECONDS")
        ->check(NumberOf("seconds", true))
        ->check(CLI::Range(1, kLongestLinkSpeedSeconds))
        ->needs(speeds);
    app.add_option("--log.level", level, "debug, info, warn or error (default info)")
        ->option_text("LEVEL")
        ->check(CLI::IsMember({"debug", "info", "warn", "error"}));
    app.add_option("--log.format", log_format, "logfmt (default) or json")
        ->option_text("FORMAT")
        ->check(CLI::IsMember({"logfmt", "json"}));
    app.add_option("--web.config.file", web_config,
                   "the web configuration (TLS, basic authentication) in the format of "
                   "Prometheus' exporters; read again on SIGHUP and POST /-/reload")
        ->option_text("FILE");
    app.add_option("--web.max-connections", options.most_connections,
                   "the most HTTP connections open at once (default " +
                       std::to_string(kDefaultMostConnections) + ")")
        ->option_text("N")
        ->check(NumberOf("connections", true))
        ->check(CLI::Range(1, 1000000));
    app.add_option("--web.max-connections-per-client", options.most_connections_per_client,
                   "the most of them from any one client address (default " +
                       std::to_string(kDefaultMostConnectionsPerClient) + ")")
        ->option_text("N")
        ->check(NumberOf("connections", true))
        ->check(CLI::Range(1, 1000000));
    app.add_option("--web.header-timeout", header_timeout,
                   "seconds within which a request's header must have come (default 10)")
        ->option_text("SECONDS")
        ->check(NumberOf("seconds", false))
        ->check(CLI::Range(0.1, 3600.0));
    app.add_option("--web.idle-timeout", idle_timeout,
                   "seconds after which an idle kept connection is closed (default 120)")
        ->option_text("SECONDS")
        ->check(NumberOf("seconds", false))
        ->check(CLI::Range(0.1, 86400.0));
    app.add_option("--probe.max-concurrent", options.most_probes,
                   "the most /probe requests at once; one more is answered 503 (default " +
                       std::to_string(kDefaultMostProbes) + ")")
        ->option_text("N")
        ->check(NumberOf("requests", true))
        ->check(CLI::Range(1, 100000));
    // Ranges may follow the flag as separate arguments or be joined by commas. The text is split
    // first, so each range is checked alone and an error names just the bad one.
    app.add_option("--probe.allow", allowed,
                   "the addresses /probe may send to, as CIDR ranges (default: all but "
                   "multicast and broadcast)")
        ->option_text("CIDR...")
        ->delimiter(',')
        ->check(Ranges());
    app.add_option("--probe.deny", denied,
                   "addresses /probe may not send to, whatever --probe.allow says")
        ->option_text("CIDR...")
        ->delimiter(',')
        ->check(Ranges());
    app.add_flag("--version", version, "print the version and exit");
    app.footer("Logs go to stderr. See quarnel-exporter(1) for the metrics.");
  }
};

}  // namespace

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
  ParsedCommandLine result;
  ExporterApp parser;
  // This form of CLI11's parse() takes its arguments last first, as it removes them from the back:
  // "--interval 30" has to arrive as "30", "--interval". The program's name must not be among
  // `args`, or it would be read as an argument that no option takes.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    parser.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a kind of ParseError, so it must be caught first, or asking for help
    // would be reported as an error.
    result.action = ParsedCommandLine::Action::kHelp;
    result.text = parser.app.help();
    return result;
  } catch (const CLI::ParseError& error) {
    result.text = error.what();
    return result;
  }
  // Seen only once parsing has succeeded, so an unknown flag beside --version is still an error. A
  // bad listen address beside it is not, since that is read further down.
  if (parser.version) {
    result.action = ParsedCommandLine::Action::kVersion;
    return result;
  }
  ExporterOptions options = parser.options;
  // The default address passes through here as well, not only one given by flag. The message must
  // name the flag itself, because CLI11 adds that only to errors from its own checks.
  const std::optional<ListenAddress> listen = ParseListenAddress(options.listen_address);
  if (!listen) {
    result.text = "--web.listen-address: '" + options.listen_address +
                  "' is not HOST:PORT, :PORT or [IPV6]:PORT with a port from 1 to 65535";
    return result;
  }
  options.listen = *listen;
  if (!parser.targets.empty())
    options.targets_file = parser.targets;
  // The intervals and timeouts are parsed as seconds with fractions and stored in milliseconds, so
  // 0.1, the least allowed for these three, becomes 100 ms.
  options.interval = Millis(parser.interval_seconds);
  options.header_timeout = Millis(parser.header_timeout);
  options.idle_timeout = Millis(parser.idle_timeout);
  if (!parser.web_config.empty())
    options.web_config_file = parser.web_config;
  options.allowed = ParsedRanges(parser.allowed);
  options.denied = ParsedRanges(parser.denied);
  // IsMember has let through only the two names, so what is not "json" is "logfmt".
  options.log_format = parser.log_format == "json" ? LogFormat::kJson : LogFormat::kLogfmt;
  options.probe_timeout = std::chrono::milliseconds(parser.probe_timeout_ms);
  // Without the flag the option keeps its default, and the field's own default number of seconds
  // is not used.
  if (parser.link_speed)
    options.link_speed_time = std::chrono::seconds(parser.link_speed_seconds);
  const std::map<std::string, LogLevel> levels{{"debug", LogLevel::kDebug},
                                               {"info", LogLevel::kInfo},
                                               {"warn", LogLevel::kWarn},
                                               {"error", LogLevel::kError}};
  // at() throws for a name that is not in the map. The names here must therefore match the
  // IsMember list of --log.level: a level added there needs an entry here too.
  options.log_level = levels.at(parser.level);
  // Set last, when every check has passed, so that a result saying kRun has its options complete.
  result.action = ParsedCommandLine::Action::kRun;
  result.options = options;
  return result;
}

}  // namespace quarnel::exporter
