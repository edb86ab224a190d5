#include "cli/CommandLine.h"
#include "cli/PathCommand.h"
#include "cli/UsageTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::cli {
namespace {

// Takes a vector so that tests can pass a braced list. The views point at string literals, which
// outlive the call.
CommandLine Parse(std::vector<std::string_view> args) {
  return ParseCommandLine(args);
}

// Every field is compared, so a row also pins the defaults: 10 steps and a largest packet of 1024
// where the options are absent.
struct Accepted {
  std::vector<std::string_view> args;
  Action action;
  std::string host;
  std::int32_t steps;
  std::int32_t max_packet_size;
};

// Options may stand before or after the host, with their value as the next argument or after an
// equals sign. Zero is a valid number. Leading zeros neither change the base nor count towards the
// size: "0010" is 10, and "0002147483647" is still the largest 32-bit value.
TEST(CommandLine, AcceptsTheCommandsAndTheirNumbers) {
  const std::vector<Accepted> cases = {
      {{"mtu", "198.18.2.2"}, Action::Mtu, "198.18.2.2", 10, 1024},
      {{"mtu", "host.example"}, Action::Mtu, "host.example", 10, 1024},
      {{"bench", "h"}, Action::Bench, "h", 10, 1024},
      {{"bench", "h", "--steps", "5", "--max", "5000"}, Action::Bench, "h", 5, 5000},
      {{"bench", "--max", "5000", "--steps", "5", "h"}, Action::Bench, "h", 5, 5000},
      {{"bench", "h", "--steps=7", "--max=0"}, Action::Bench, "h", 7, 0},
      {{"bench", "h", "--steps", "0"}, Action::Bench, "h", 0, 1024},
      {{"bench", "h", "--steps", "0010"}, Action::Bench, "h", 10, 1024},
      {{"bench", "h", "--steps", "3", "--steps", "4"}, Action::Bench, "h", 4, 1024},
      {{"bench", "h", "--max", "2147483647"}, Action::Bench, "h", 10, 2147483647},
      {{"bench", "h", "--max", "0002147483647"}, Action::Bench, "h", 10, 2147483647},
      {{"bench", "h", "--max", "000"}, Action::Bench, "h", 10, 0},
  };
  for (const Accepted& c : cases) {
    const CommandLine line = Parse(c.args);
    // The trace shows the second argument and the parser's message, which tells why a row that
    // should pass was refused.
    SCOPED_TRACE(c.args.size() > 1 ? std::string(c.args[1]) + " " + line.error : line.error);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.host, c.host);
    EXPECT_EQ(line.steps, c.steps);
    EXPECT_EQ(line.max_packet_size, c.max_packet_size);
  }
}

TEST(CommandLine, HelpAndVersionWinWhereverTheyStand) {
  EXPECT_EQ(Parse({"--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"-h"}).action, Action::Help);
  EXPECT_EQ(Parse({"mtu", "--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"bench", "h", "--steps", "x", "--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"--version"}).action, Action::Version);
  EXPECT_EQ(Parse({"nonsense", "--version"}).action, Action::Version);
  // After "--" they are a HOST like any other text.
  EXPECT_EQ(Parse({"mtu", "--", "--help"}).action, Action::Mtu);
  EXPECT_EQ(Parse({"mtu", "--", "--help"}).host, "--help");
  EXPECT_EQ(ParsePathArguments(std::vector<std::string_view>{"--", "-h"}).action,
            PathArguments::Action::kRun);
}

// One help format: path's help is laid out as the whole help, whose options
// of path it repeats, and every synopsis names every option.
TEST(CommandLine, OneHelpForEveryCommand) {
  const std::string all = HelpText();
  const PathArguments path = ParsePathArguments(std::vector<std::string_view>{"--help"});
  ASSERT_EQ(path.action, PathArguments::Action::kHelp);
  const auto options_of_path = [](const std::string& help) {
    const auto from = help.find("Options of path:\n");
    return from == std::string::npos ? std::string()
                                     : help.substr(from, help.find("\n\n", from) - from);
  };
  EXPECT_FALSE(options_of_path(all).empty()) << all;
  EXPECT_EQ(options_of_path(path.text), options_of_path(all)) << path.text;
  EXPECT_TRUE(path.text.starts_with(CommandUsage("path"))) << path.text;
  for (const char* option : {"-4", "-6", "--json", "--timeout", "--speed", "--speed-time"}) {
    EXPECT_NE(CommandUsage("path").find(option), std::string::npos) << option;
    EXPECT_NE(UsageText().find(option), std::string::npos) << option;
  }
  // Neither CLI11's own layout nor an optional HOST.
  for (const std::string& help : {all, path.text}) {
    EXPECT_EQ(help.find("[HOST]"), std::string::npos) << help;
    EXPECT_EQ(help.find("INT:INT"), std::string::npos) << help;
    EXPECT_EQ(help.find("Excludes"), std::string::npos) << help;
  }
  EXPECT_EQ(UsageErrorText("path", "path: needs a HOST"),
            "quarnel-cli: path: needs a HOST\n" + CommandUsage("path") +
                "Try 'quarnel-cli path --help' for more.\n");
}

struct Refused {
  std::vector<std::string_view> args;
  std::string says;  // part of the message the user gets
};

TEST(CommandLine, RefusesWrongUsageWithAClearMessage) {
  const std::vector<Refused> cases = {
      {{}, "missing command"},
      {{"ping", "h"}, "unknown command 'ping'"},
      {{"MTU", "h"}, "unknown command 'MTU'"},
      {{"mtu"}, "mtu: needs a HOST"},
      {{"mtu", ""}, "HOST is empty"},
      {{"mtu", "a", "b"}, "one HOST"},
      {{"mtu", "-x"}, "unknown option '-x'"},
      {{"mtu", "h", "--steps", "5"}, "unknown option '--steps'"},
      {{"bench"}, "bench: needs a HOST"},
      {{"bench", "--steps", "5"}, "bench: needs a HOST"},
      {{"bench", "a", "b"}, "one HOST"},
      {{"bench", "h", "--count", "5"}, "unknown option '--count'"},
      {{"bench", "h", "--steps"}, "--steps needs a number"},
      {{"bench", "h", "--max"}, "--max needs a number"},
      {{"bench", "h", "--steps", ""}, "--steps needs a number, got an empty text"},
      {{"bench", "h", "--max="}, "--max needs a number, got an empty text"},
      {{"bench", "h", "--steps", "-5"}, "--steps takes digits only (0-9), got '-5'"},
      {{"bench", "h", "--steps", "+5"}, "digits only"},
      {{"bench", "h", "--steps", " 5"}, "digits only"},
      {{"bench", "h", "--steps", "5 "}, "digits only"},
      {{"bench", "h", "--max", "1,024"}, "digits only"},
      {{"bench", "h", "--max", "1e3"}, "digits only"},
      {{"bench", "h", "--max", "$400"}, "digits only"},
      {{"bench", "h", "--max", "0x400"}, "digits only"},
      {{"bench", "h", "--max", "\xd9\xa3"}, "digits only"},  // ARABIC-INDIC DIGIT THREE
      {{"bench", "h", "--max", "2147483648"},
       "bench: --max takes a number from 0 to 2147483647, got '2147483648'"},
      {{"bench", "h", "--steps", "99999999999999999999"}, "--steps takes a number from 0 to"},
  };
  for (const Refused& c : cases) {
    const CommandLine line = Parse(c.args);
    std::string joined;
    for (auto arg : c.args)
      joined += std::string(arg) + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(line.action, Action::UsageError);
    EXPECT_NE(line.error.find(c.says), std::string::npos) << line.error;
  }
}

// The three commands read their arguments by one set of rules: the same
// words for the same fault, and an option given twice takes its last value.
struct Table {
  std::vector<std::string_view> args;
  std::string says;  // empty: accepted; else part of the message
};

// The message of a refusal, or "" for arguments that start a run.
std::string Refusal(std::span<const std::string_view> args) {
  // ParsePathArguments expects the arguments after the command word and its text does not name the
  // command, so the word is cut off before the call and the prefix added after it, to line up with
  // the other two. For path, any action but kRun counts as a refusal.
  if (!args.empty() && args.front() == "path") {
    const PathArguments parsed = ParsePathArguments(args.subspan(1));
    return parsed.action == PathArguments::Action::kRun ? "" : "path: " + parsed.text;
  }
  const CommandLine line = ParseCommandLine(args);
  return line.action == Action::UsageError ? line.error : "";
}

TEST(CommandLine, OneRuleForEveryCommand) {
  const std::vector<Table> cases = {
      {{"mtu", "h"}, ""},
      {{"bench", "h", "--steps", "3", "--steps", "4"}, ""},
      {{"path", "h", "--timeout", "5", "--timeout", "6"}, ""},
      {{"path", "h", "--json", "--json"}, ""},
      {{"mtu", "-x"}, "mtu: unknown option '-x'"},
      {{"bench", "-x"}, "bench: unknown option '-x'"},
      {{"path", "-x"}, "path: unknown option '-x'"},
      {{"mtu", "h", "--bogus=1"}, "mtu: unknown option '--bogus=1'"},
      {{"bench", "h", "--bogus"}, "bench: unknown option '--bogus'"},
      {{"path", "h", "--bogus"}, "path: unknown option '--bogus'"},
      {{"mtu", "a", "b"}, "mtu: takes one HOST, got also 'b'"},
      {{"bench", "a", "b"}, "bench: takes one HOST, got also 'b'"},
      {{"path", "a", "b"}, "path: takes one HOST, got also 'b'"},
      {{"mtu"}, "mtu: needs a HOST"},
      {{"bench", "--steps", "2"}, "bench: needs a HOST"},
      {{"path", "--json"}, "path: needs a HOST"},
      {{"mtu", ""}, "mtu: HOST is empty"},
      {{"bench", ""}, "bench: HOST is empty"},
      {{"path", ""}, "path: HOST is empty"},
      // "--" ends the options: what follows is HOST, whatever it looks like.
      {{"mtu", "--", "h"}, ""},
      {{"bench", "--steps", "2", "--", "h"}, ""},
      {{"path", "--json", "--", "h"}, ""},
      {{"mtu", "--", "-h"}, ""},
      {{"mtu", "--"}, "mtu: needs a HOST"},
      {{"bench", "--", "a", "b"}, "bench: takes one HOST, got also 'b'"},
      {{"path", "a", "--", "b"}, "path: takes one HOST, got also 'b'"},
      {{"path", "--", "h", "--json"}, "path: takes one HOST, got also '--json'"},
      // A number is refused in the same words by every command.
      {{"bench", "h", "--steps", "x"}, "bench: --steps takes digits only (0-9), got 'x'"},
      {{"path", "h", "--timeout", "x"}, "path: --timeout takes digits only (0-9), got 'x'"},
      {{"path", "h", "--speed-time", "-1"}, "path: --speed-time takes digits only (0-9), got '-1'"},
      {{"bench", "h", "--max", "99999999999"},
       "bench: --max takes a number from 0 to 2147483647, got '99999999999'"},
      {{"path", "h", "--timeout", "0"}, "path: --timeout takes a number from 1 to 600000, got '0'"},
      {{"path", "h", "--speed-time", "601"},
       "path: --speed-time takes a number from 1 to 600, got '601'"},
      {{"bench", "h", "--steps"}, "bench: --steps needs a number"},
      {{"path", "h", "--timeout"}, "path: --timeout needs a number"},
      // An empty value never takes the next argument, HOST included.
      {{"bench", "--max=", "h"}, "bench: --max needs a number, got an empty text"},
      {{"path", "--timeout=", "h"}, "path: --timeout needs a number, got an empty text"},
      {{"path", "h", "--json=yes"}, "path: --json takes no value, got 'yes'"},
  };
  for (const Table& c : cases) {
    std::string joined;
    for (auto arg : c.args)
      joined += std::string(arg) + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Refusal(c.args), c.says);
  }
  EXPECT_EQ(
      ParsePathArguments(std::vector<std::string_view>{"h", "--timeout", "5", "--timeout", "6"})
          .options.timeout,
      std::chrono::milliseconds(6));
}

}  // namespace
}  // namespace quarnel::cli
