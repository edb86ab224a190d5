#include "cli/PathCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/Commands.h"
#include "cli/InterruptSignal.h"
#include "cli/SocketPermission.h"
#include "path/PathDiagnosis.h"
#include "pathtext/PathText.h"
#include "probe/EngineChoice.h"

namespace quarnel::cli {
namespace {

constexpr int kLongestTimeout = 600000;

struct PathApp {
  CLI::App app{"Finds the MTU to use towards HOST, where the path narrows, and how sure that is.",
               "quarnel-cli path"};
  std::string host;
  bool v4 = false;
  bool v6 = false;
  bool json = false;
  int timeout = 3000;

  PathApp() {
    app.add_option("HOST", host, "host name, IPv4 or IPv6 address")->required();
    auto* four = app.add_flag("-4", v4, "IPv4 only");
    app.add_flag("-6", v6, "IPv6 only")->excludes(four);
    app.add_flag("--json", json, "print one JSON object (see quarnel-cli(1))");
    // The range check alone would call "abc" a value out of range.
    const CLI::Validator whole_number(
        [](const std::string& text) -> std::string {
          const bool digits =
              !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
          return digits ? std::string()
                        : "takes a whole number of milliseconds, got '" + text + "'";
        },
        "");
    app.add_option("--timeout", timeout, "the longest any one probe waits, in ms (default 3000)")
        ->check(whole_number)
        ->check(CLI::Range(1, kLongestTimeout));
    app.footer(
        "Exit status: 0 a verdict with an MTU, 1 none (no answer, lookup failed),\n"
        "2 wrong usage, 3 stdout could not be written, 130 stopped by Ctrl+C.\n");
  }
};

// The progress line is drawn over itself on the terminal and wiped at the end.
class ProgressLine {
 public:
  explicit ProgressLine(PathTerminal& terminal) : terminal_(terminal) {}
  ~ProgressLine() { Clear(); }
  void Show(const path::PathReport& report) {
    if (!terminal_.progress)
      return;
    terminal_.err << '\r' << pathtext::ProgressLine(report) << "\033[K" << std::flush;
    shown_ = true;
  }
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

PathArguments ParsePathArguments(std::span<const std::string_view> args) {
  PathArguments result;
  PathApp parser;
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    parser.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    result.action = PathArguments::Action::kHelp;
    result.text = parser.app.help();
    return result;
  } catch (const CLI::ParseError& error) {
    result.action = PathArguments::Action::kUsageError;
    result.text = error.what();
    return result;
  }
  if (parser.host.empty()) {
    result.text = "HOST is empty";
    return result;
  }
  result.action = PathArguments::Action::kRun;
  result.options.host = parser.host;
  result.options.family = parser.v4   ? FamilyChoice::kIPv4Only
                          : parser.v6 ? FamilyChoice::kIPv6Only
                                      : FamilyChoice::kAny;
  result.options.json = parser.json;
  result.options.timeout = std::chrono::milliseconds(parser.timeout);
  return result;
}

int RunPath(const PathOptions& options, EchoEngine& engine, PathTerminal& terminal) {
  const std::optional<IpAddress> address = ResolveHost(options.host, options.family);
  if (!address) {
    const char* family = options.family == FamilyChoice::kIPv4Only   ? "IPv4 "
                         : options.family == FamilyChoice::kIPv6Only ? "IPv6 "
                                                                     : "";
    terminal.err << "quarnel-cli: path: '" << options.host << "' has no " << family
                 << "address that can be probed\n";
    return kExitFailed;
  }
  path::DiagnosisRequest request;
  request.host = options.host;
  request.address = *address;
  request.probe_timeout = options.timeout;

  ProgressLine progress(terminal);
  const path::PathReport report = path::RunDiagnosis(
      engine, request, [&progress](const path::PathReport& now) { progress.Show(now); },
      [&terminal] { return terminal.interrupt != nullptr && *terminal.interrupt != 0; });
  progress.Clear();

  if (options.json)
    terminal.out << pathtext::ReportJson(report) << '\n';
  else
    terminal.out << pathtext::ReportText(report);
  terminal.out.flush();

  const path::Verdict& verdict = report.verdict;
  if (verdict.kind == path::VerdictKind::kNoAnswer &&
      verdict.reason == path::NoAnswerReason::kNoSocket) {
    terminal.err << NoSocketHint(terminal.program) << '\n';
  }
  if (verdict.kind == path::VerdictKind::kStopped)
    return kExitInterrupted;
  return verdict.mtu != 0 ? kExitDone : kExitFailed;
}

int PathCommand(std::span<const std::string_view> args, std::ostream& out) {
  const PathArguments parsed = ParsePathArguments(args);
  switch (parsed.action) {
    case PathArguments::Action::kHelp:
      out << parsed.text;
      return kExitDone;
    case PathArguments::Action::kUsageError:
      std::cerr << "quarnel-cli: path: " << parsed.text << '\n'
                << "Usage: quarnel-cli path HOST [-4|-6] [--json] [--timeout MS]\n"
                << "Try 'quarnel-cli path --help' for more.\n";
      return kExitUsage;
    case PathArguments::Action::kRun:
      break;
  }
  CatchInterrupts();
  PathTerminal terminal{out, std::cerr, ::isatty(STDERR_FILENO) == 1, &interrupt_requested, {}};
  return RunPath(parsed.options, SystemEchoEngine(), terminal);
}

}  // namespace quarnel::cli
