/*
 * Turns the arguments after "path" into a diagnosis and an exit status. Parsing yields options, a
 * help text or a usage error, and only options lead on to a run. The run resolves the host, asks
 * for an engine, diagnoses the path, measures link speeds if asked, then prints one report. The
 * interrupt flag is polled through the lookup and both measurements and read once more for the
 * exit status. The report goes to stdout, while progress and explanations go to stderr, so stdout
 * can be piped.
 */
#include "cli/PathCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/Commands.h"
#include "cli/InterruptSignal.h"
#include "cli/OptionRules.h"
#include "cli/SocketPermission.h"
#include "cli/UsageTexts.h"
#include "path/LinkSpeed.h"
#include "path/PathDiagnosis.h"
#include "pathtext/LinkSpeedText.h"
#include "pathtext/PathText.h"
#include "pathtext/ScopeHint.h"
#include "probe/choice/EngineChoice.h"

namespace quarnel::cli {
namespace {

// In milliseconds, while the speed limit below is in seconds: both come to ten minutes.
constexpr std::int32_t kLongestTimeout = 600000;
constexpr std::int32_t kLongestSpeedTime = 600;

// The options as CLI11 reads them; the numbers as text, for ReadNumber().
struct PathApp {
  CLI::App app;
  std::string host;
  bool v4 = false;
  bool v6 = false;
  bool json = false;
  // An optional text stays empty when its option is absent, and ParsePathArguments then keeps its
  // own default.
  std::optional<std::string> timeout;
  bool speed = false;
  std::optional<std::string> speed_time;
  std::optional<std::string> protocol;
  std::optional<std::string> port;

  // The rules come first because CLI11 copies the option defaults into each option as it is added.
  // The options write into the members by reference, so the object must stay where it was built
  // until parsing is over.
  PathApp() {
    ApplyOptionRules(app);
    app.add_option("HOST", host);
    auto* four = app.add_flag("-4", v4);
    // Giving both flags is a parse error, so the order in which ParsePathArguments tests them
    // never decides the family.
    app.add_flag("-6", v6)->excludes(four);
    app.add_flag("--json", json);
    app.add_option("--timeout", timeout);
    app.add_flag("--speed", speed);
    app.add_option("--speed-time", speed_time);
    app.add_option("--protocol", protocol);
    app.add_option("--port", port);
  }
};

// The progress line is drawn over itself on the terminal and wiped at the end.
class ProgressLine {
 public:
  explicit ProgressLine(PathTerminal& terminal) : terminal_(terminal) {}
  ~ProgressLine() { Clear(); }
  void Show(const path::PathReport& report) { Show(pathtext::ProgressLine(report)); }
  void Show(const path::LinkSpeedReport& speeds) { Show(pathtext::SpeedProgressLine(speeds)); }
  void Show(const std::string& line) {
    if (!terminal_.progress)
      return;
    // The carriage return goes back to the line's start, and the escape erases what a longer
    // earlier text left to the right.
    terminal_.err << '\r' << line << "\033[K" << std::flush;
    shown_ = true;
  }
  // Writes nothing unless a line is showing, so the destructor may follow an explicit call without
  // erasing anything twice.
  void Clear() {
    if (shown_)
      terminal_.err << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  PathTerminal& terminal_;
  bool shown_ = false;
};

}  // namespace

// Help wins over any wrong argument beside it. After that the first error found is the one
// reported, since each check runs only while there is none.
PathArguments ParsePathArguments(std::span<const std::string_view> args) {
  PathArguments result;
  if (AsksForHelp(args)) {
    result.action = PathArguments::Action::kHelp;
    result.text = PathHelpText();
    return result;
  }
  PathApp parser;
  // These defaults are always copied into the options, so they override those in PathOptions:
  // change both together.
  std::int32_t timeout = 3000;
  std::int32_t speed_time = 15;
  // Zero means not given: ReadNumber takes 1 to 65535 here, so "--port 0" is refused and a typed
  // port is never zero.
  std::int32_t port = 0;
  std::optional<ProbeProtocol> protocol;
  std::optional<std::string> error = ParseWithRules(parser.app, args, parser.host);
  if (!error && parser.timeout)
    error = ReadNumber("--timeout", *parser.timeout, 1, kLongestTimeout, timeout);
  if (!error && parser.speed_time)
    error = ReadNumber("--speed-time", *parser.speed_time, 1, kLongestSpeedTime, speed_time);
  if (!error && parser.protocol) {
    protocol = ProtocolNamed(*parser.protocol);
    if (!protocol)
      error = "--protocol: '" + *parser.protocol + "' is none of icmp, udp and tcp";
  }
  if (!error && parser.port)
    error = ReadNumber("--port", *parser.port, 1, 65535, port);
  // Only an explicit icmp clashes: "--protocol icmp --port 80" is refused, "--port 80" alone is
  // accepted.
  if (!error && port != 0 && protocol == ProbeProtocol::kIcmp)
    error = "--port: echoes have no port; it is for udp and tcp probes";
  if (error) {
    result.action = PathArguments::Action::kUsageError;
    result.text = *error;
    return result;
  }
  result.action = PathArguments::Action::kRun;
  result.options.host = parser.host;
  result.options.family = parser.v4   ? FamilyChoice::kIPv4Only
                          : parser.v6 ? FamilyChoice::kIPv6Only
                                      : FamilyChoice::kAny;
  result.options.json = parser.json;
  result.options.timeout = std::chrono::milliseconds(timeout);
  result.options.speed = parser.speed;
  result.options.speed_time = std::chrono::seconds(speed_time);
  result.options.protocol = protocol;
  result.options.port = static_cast<std::uint16_t>(port);
  return result;
}

int RunPath(const PathOptions& options, EchoEngine& engine, PathTerminal& terminal) {
  return RunPath(
      options, [&engine]() -> EchoEngine& { return engine; }, terminal);
}

int RunPath(const PathOptions& options, const std::function<EchoEngine&()>& engine_once_known,
            PathTerminal& terminal) {
  // Without a flag the run cannot be interrupted. The flag is only read here, never reset, so it
  // still holds its signal number when the exit status is chosen.
  const auto interrupted = [&terminal] {
    return terminal.interrupt != nullptr && *terminal.interrupt != 0;
  };
  // The resolver may hang on a name server that never answers: --timeout
  // bounds the lookup as it bounds each probe, and Ctrl+C ends it.
  const BoundedLookup lookup =
      ResolveHostWithin(options.host, options.family,
                        std::chrono::steady_clock::now() + options.timeout, interrupted);
  if (lookup.end == LookupEnd::kStopped)
    return kExitInterrupted;
  if (lookup.end == LookupEnd::kTimedOut) {
    terminal.err << "quarnel-cli: path: looking up '" << options.host << "' timed out after "
                 << options.timeout.count() << " ms\n";
    return kExitFailed;
  }
  if (!lookup.address) {
    // The word carries its own trailing space, giving "has no IPv4 address" or, for any family,
    // "has no address".
    const char* family = options.family == FamilyChoice::kIPv4Only   ? "IPv4 "
                         : options.family == FamilyChoice::kIPv6Only ? "IPv6 "
                                                                     : "";
    terminal.err << "quarnel-cli: path: '" << options.host << "' has no " << family
                 << "address that can be probed\n";
    return kExitFailed;
  }
  const std::optional<IpAddress> address = lookup.address;
  // No echo can leave for it: the system would only say "Invalid argument".
  if (const auto hint = pathtext::MissingScopeHint(*address)) {
    terminal.err << "quarnel-cli: path: " << *hint << '\n';
    return kExitFailed;
  }
  // Every lookup failure has returned by now, so a host that cannot be probed never waits for an
  // engine.
  EchoEngine& engine = engine_once_known();
  path::DiagnosisRequest request;
  request.host = options.host;
  request.address = *address;
  request.probe_timeout = options.timeout;
  request.protocol = options.protocol;
  request.port = options.port;

  ProgressLine progress(terminal);
  const path::PathReport report = path::RunDiagnosis(
      engine, request, [&progress](const path::PathReport& now) { progress.Show(now); },
      interrupted);
  // Link speeds measure up to the path MTU: without one there is nothing to
  // measure, and the report says so.
  std::optional<path::LinkSpeedReport> speeds;
  // Left empty when speeds were not asked for or the diagnosis was stopped; the output and the
  // exit status below both test for that.
  if (options.speed && report.verdict.kind != path::VerdictKind::kStopped) {
    path::LinkSpeedRequest speed_request;
    if (const auto asked = path::LinkSpeedRequestFor(report))
      speed_request = *asked;
    else
      speed_request.destination = report.request.address;
    // Set after the branch, because copying the derived request replaces the whole struct, budget
    // included.
    speed_request.budget = options.speed_time;
    speeds = path::RunLinkSpeeds(
        engine, speed_request,
        [&progress](const path::LinkSpeedReport& now) { progress.Show(now); }, interrupted);
  }
  // Wiped before the report is written: stdout and stderr may be the same terminal, and the report
  // would otherwise start behind the progress text.
  progress.Clear();

  // JSON puts both results into one document, whereas the text form appends the speeds after a
  // blank line.
  if (options.json && speeds)
    terminal.out << pathtext::ReportJson(report, *speeds) << '\n';
  else if (options.json)
    terminal.out << pathtext::ReportJson(report) << '\n';
  else
    terminal.out << pathtext::ReportText(report);
  if (!options.json && speeds)
    terminal.out << '\n' << pathtext::LinkSpeedText(*speeds);
  // Flushed before the hint below, so that on a shared terminal the hint follows the report.
  terminal.out.flush();

  const path::Verdict& verdict = report.verdict;
  if (verdict.kind == path::VerdictKind::kCannotSend &&
      verdict.reason == path::NoAnswerReason::kNoSocket) {
    terminal.err << NoSocketHint(terminal.program) << '\n';
  }
  // A stop in either measurement counts, even where an MTU was already found. With no flag, the 0
  // passed on gives 130.
  if (verdict.kind == path::VerdictKind::kStopped ||
      (speeds && speeds->phase == path::SpeedPhase::kStopped))
    return InterruptExitStatus(terminal.interrupt != nullptr ? *terminal.interrupt : 0);
  // A bound that the destination never confirmed is no MTU found.
  return verdict.mtu != 0 && verdict.kind != path::VerdictKind::kDestinationSilent ? kExitDone
                                                                                   : kExitFailed;
}

int PathCommand(std::span<const std::string_view> args, std::ostream& out) {
  const PathArguments parsed = ParsePathArguments(args);
  switch (parsed.action) {
    case PathArguments::Action::kHelp:
      out << parsed.text;
      return kExitDone;
    case PathArguments::Action::kUsageError:
      std::cerr << UsageErrorText("path", "path: " + parsed.text);
      return kExitUsage;
    case PathArguments::Action::kRun:
      break;
  }
  // Comes before the lookup, so that a signal from here on raises the flag RunPath polls instead
  // of ending the process.
  CatchInterrupts();
  PathTerminal terminal{out, std::cerr, ::isatty(STDERR_FILENO) == 1, &interrupt_requested, {}};
  // A prober, where one is needed, starts while the host is looked up.
  StartSystemEchoEngine();
  return RunPath(parsed.options, SystemEchoEngine, terminal);
}

}  // namespace quarnel::cli
