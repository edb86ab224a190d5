// What the exporter reads from outside: its command line, the targets file,
// a scrape's timeout header and the listen address.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exporter/ExporterOptions.h"
#include "exporter/ListenAddress.h"
#include "exporter/ScrapeTimeout.h"
#include "exporter/TargetFile.h"
#include "exporter/TextChecks.h"

namespace quarnel::exporter {
namespace {

using namespace std::chrono_literals;

// Feeds literal text to the exporter's parsers and compares the values, the reasons for refusal
// and the messages that come back. ParseTargets returns the accepted hosts together with the
// numbered bad lines, so one bad line does not spoil the list. ParseScrapeTimeout and
// ParseListenAddress return an empty optional for text they refuse, while ProbeBudget falls back
// to a default. ParseCommandLine reports an action, with options for a run and text for help or a
// usage error. Most tests are tables of cases, and no network or file is needed.
TEST(TargetFile, OneHostALineCommentsBlanksAndRepeatsLeftOut) {
  const TargetList list = ParseTargets(
      "# branch sites\n"
      "vpn-gw.example.net\n"
      "\n"
      "  198.51.100.7   # the old router\r\n"
      "2001:db8::1\n"
      "vpn-gw.example.net\n"
      "two words\n"
      "\t# only a comment\n"
      "last-without-newline");
  // Hosts keep the order of their first appearance. Indentation, the trailing comment and the
  // carriage return are stripped from the address, and the repeated gateway is dropped without
  // counting as a bad line.
  EXPECT_EQ(list.hosts, (std::vector<std::string>{"vpn-gw.example.net", "198.51.100.7",
                                                  "2001:db8::1", "last-without-newline"}));
  ASSERT_EQ(list.bad_lines.size(), 1u);
  // Numbers start at 1 and count blank and comment lines too, so they match what an editor shows.
  EXPECT_EQ(list.bad_lines[0].number, 7u);
  EXPECT_EQ(list.bad_lines[0].reason, BadLineReason::kManyWords);
  EXPECT_TRUE(ParseTargets("").hosts.empty());
  EXPECT_TRUE(ParseTargets("\n\n# nothing\n").hosts.empty());
}

// Every line is valid UTF-8 and names a host or an address, or it is left
// out with its number and why: the lines around it are kept, and no label
// value that Prometheus would refuse reaches /metrics.
TEST(TargetFile, BadLinesAreLeftOutAndTheRestKept) {
  // A C++ hex escape takes in as many hex digits as follow it, so the character after one must not
  // be a hex digit: "\xaf" is followed by an "o" here. Put an "a" to "f" there and the byte
  // changes.
  const TargetList list = ParseTargets(
      "good.example\n"
      "caf\xc3\xa9.example\n"                   // valid UTF-8, but no host name
      "bad\xff\xfe.example\n"                   // not UTF-8
      "fine.example # \xc3\x28 in a comment\n"  // not UTF-8, even in a comment
      "\xed\xa0\x80.example\n"                  // a UTF-16 surrogate
      "\xc0\xafoverlong.example\n"              // an overlong '/'
      "-option-like\n"
      "under_score.example\n"
      "10.1\n"  // reads as a number, not a name
      "1.2.3.4.5\n"
      "2001:db8::5\n"
      "a..b\n"
      "host.example.\n"
      "198.51.100.9\n");
  EXPECT_EQ(list.hosts, (std::vector<std::string>{"good.example", "under_score.example",
                                                  "2001:db8::5", "host.example.", "198.51.100.9"}));
  const std::vector<std::pair<std::size_t, BadLineReason>> expected{
      {2, BadLineReason::kNotAHost}, {3, BadLineReason::kNotUtf8},   {4, BadLineReason::kNotUtf8},
      {5, BadLineReason::kNotUtf8},  {6, BadLineReason::kNotUtf8},   {7, BadLineReason::kNotAHost},
      {9, BadLineReason::kNotAHost}, {10, BadLineReason::kNotAHost}, {12, BadLineReason::kNotAHost},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists by the expected size.
  ASSERT_EQ(list.bad_lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.bad_lines[i].number, expected[i].first);
    EXPECT_EQ(list.bad_lines[i].reason, expected[i].second) << expected[i].first;
  }
  // DNS allows at most 63 bytes in a label, so 64 and 63 test both sides of the limit.
  EXPECT_FALSE(IsHostOrAddress(std::string(64, 'a') + ".example")) << "a label of 64";
  EXPECT_TRUE(IsHostOrAddress(std::string(63, 'a') + ".example"));
  // These four bytes encode U+10FFFF, the last code point; the next sequence encodes U+110000. The
  // third string has the first two bytes of a three-byte sequence.
  EXPECT_TRUE(IsValidUtf8("\xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80")) << "past U+10FFFF";
  EXPECT_FALSE(IsValidUtf8("\xe2\x82")) << "cut short";
}

TEST(ScrapeTimeout, ReadsSecondsAndLeavesAMargin) {
  struct Case {
    std::string_view header;
    // Empty where the header is missing or refused; zero and negative values are refused as well.
    std::optional<std::chrono::milliseconds> parsed;
    // Has a value even for a bad header: the timeout less 500 ms, held between 100 ms and 2
    // minutes. "10" gives 10000 - 500 = 9500, "0.25" would give -250 and is raised to 100, and
    // "300" would give 299500 and is cut to 120000.
    std::chrono::milliseconds budget;
  };
  // Parts of a millisecond are cut off: 2.0005 s becomes 2000 ms. The very long number is held at
  // 10^12 ms instead of overflowing.
  const Case cases[] = {
      {"10", 10000ms, 9500ms},
      {"9.5", 9500ms, 9000ms},
      {"0.25", 250ms, 100ms},  // never less than 100 ms
      {"2.0005", 2000ms, 1500ms},
      {"300", 300000ms, 120000ms},  // never more than 2 minutes
      {"", std::nullopt, 9500ms},   // no header: Prometheus' default of 10 s
      {"abc", std::nullopt, 9500ms},
      {"-3", std::nullopt, 9500ms},
      {"0", std::nullopt, 9500ms},
      {"1e3", std::nullopt, 9500ms},
      {"5 ", std::nullopt, 9500ms},
      {".", std::nullopt, 9500ms},
      {"99999999999999999999999", 1'000'000'000'000ms, 120000ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseScrapeTimeout(c.header), c.parsed) << c.header;
    EXPECT_EQ(ProbeBudget(c.header), c.budget) << c.header;
  }
}

TEST(ListenAddress, TakesTheExportersFormsOnly) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string host;
    int port;
  };
  // An empty host comes from a bare ":port". Names other than localhost are refused, so no lookup
  // is needed, and IPv6 must be in brackets, because "::1:9872" is itself a valid IPv6 address.
  // The accepted IPv6 host comes back in lower case. Ports run from 1 to 65535.
  const Case cases[] = {
      {":9872", true, "", 9872},
      {"127.0.0.1:9872", true, "127.0.0.1", 9872},
      {"localhost:80", true, "127.0.0.1", 80},
      {"[::1]:9872", true, "::1", 9872},
      {"[2001:DB8::1]:1", true, "2001:db8::1", 1},
      {"[::]:65535", true, "::", 65535},
      {"9872", false, "", 0},
      {":0", false, "", 0},
      {":65536", false, "", 0},
      {":98x", false, "", 0},
      {"example.net:9872", false, "", 0},
      {"1.2.3:9872", false, "", 0},
      {"::1:9872", false, "", 0},
      {"[fe80::1%eth0]:9872", false, "", 0},
      {"127.0.0.1:9872,8080", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    const std::optional<ListenAddress> parsed = ParseListenAddress(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    // A refused text has no host or port to compare, and reading an empty optional is undefined.
    if (!parsed)
      continue;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

// Lets the tests write arguments as a braced list. The views point at string literals, which
// outlive the call.
ParsedCommandLine Parse(std::vector<std::string_view> args) {
  return ParseCommandLine(args);
}

TEST(ExporterOptions, DefaultsAndEveryOption) {
  const ParsedCommandLine plain = Parse({});
  ASSERT_EQ(plain.action, ParsedCommandLine::Action::kRun);
  EXPECT_EQ(plain.options.listen_address, ":9872");
  EXPECT_EQ(plain.options.listen.host, "");
  EXPECT_EQ(plain.options.listen.port, 9872);
  EXPECT_FALSE(plain.options.targets_file.has_value());
  EXPECT_EQ(plain.options.probes_per_second, 1000);
  EXPECT_FALSE(plain.options.link_speed_time.has_value()) << "link speeds are off by default";

  // Mixes both ways of giving a value, after "=" and as the next argument. The interval is in
  // seconds, so 30 becomes 30000 ms, while the probe timeout is already in milliseconds.
  const ParsedCommandLine full = Parse(
      {"--web.listen-address=127.0.0.1:9999", "--targets", "/etc/quarnel/targets", "--interval",
       "30", "--probe.rate-limit=200", "--probe.timeout", "1500", "--log.level", "debug"});
  ASSERT_EQ(full.action, ParsedCommandLine::Action::kRun) << full.text;
  EXPECT_EQ(full.options.listen.host, "127.0.0.1");
  EXPECT_EQ(full.options.listen.port, 9999);
  EXPECT_EQ(full.options.targets_file, "/etc/quarnel/targets");
  EXPECT_EQ(full.options.interval, 30000ms);
  EXPECT_EQ(full.options.probes_per_second, 200);
  EXPECT_EQ(full.options.probe_timeout, 1500ms);
  EXPECT_EQ(full.options.log_level, LogLevel::kDebug);

  // The switch alone turns link speeds on with 15 s. The time option changes that value but does
  // not turn them on by itself.
  EXPECT_EQ(Parse({"--probe.link-speed"}).options.link_speed_time, 15s);
  EXPECT_EQ(Parse({"--probe.link-speed", "--probe.link-speed-time", "4"}).options.link_speed_time,
            4s);

  EXPECT_EQ(Parse({"--help"}).action, ParsedCommandLine::Action::kHelp);
  EXPECT_NE(Parse({"--help"}).text.find("--web.listen-address"), std::string::npos);
  EXPECT_EQ(Parse({"--version"}).action, ParsedCommandLine::Action::kVersion);
}

TEST(ExporterOptions, WrongUsageIsSaid) {
  // Two entries fail for an option that needs another one, the rest for a value out of range or
  // not understood, or for a stray argument. No list may be empty, because args[0] labels the
  // failures.
  const std::vector<std::vector<std::string_view>> wrong{
      {"--interval", "30"},  // without --targets
      {"--targets", "t", "--interval", "0"},
      {"--probe.rate-limit", "0"},
      {"--probe.timeout", "5"},
      {"--log.level", "loud"},
      {"--probe.link-speed-time", "5"},  // without --probe.link-speed
      {"--probe.link-speed", "--probe.link-speed-time", "0"},
      {"--probe.link-speed", "--probe.link-speed-time", "601"},
      {"--web.listen-address", "9872"},
      {"stray"},
  };
  for (const auto& args : wrong) {
    const ParsedCommandLine parsed = Parse(args);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::kUsageError) << args[0];
    EXPECT_FALSE(parsed.text.empty());
  }
}

// Text that cannot be read as a number must get a message that names the option, the kind of
// number it takes and the text given, so that the user does not look for a limit.
TEST(ExporterOptions, WhatIsNoNumberIsNotCalledOutOfRange) {
  const struct {
    std::vector<std::string_view> args;
    const char* said;
  } cases[] = {
      {{"--probe.timeout", "abc"},
       "--probe.timeout: takes a whole number of milliseconds, got 'abc'"},
      {{"--probe.link-speed", "--probe.link-speed-time", "2.5"},
       "--probe.link-speed-time: takes a whole number of seconds, got '2.5'"},
      {{"--targets", "t", "--interval", "1.5.2"},
       "--interval: takes a number of seconds, got '1.5.2'"},
      {{"--probe.rate-limit", "fast"},
       "--probe.rate-limit: takes a number of echoes a second, got 'fast'"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, ParsedCommandLine::Action::kUsageError) << c.said;
    // Searches for the message instead of comparing the whole text, so other words around it are
    // allowed.
    EXPECT_NE(parsed.text.find(c.said), std::string::npos) << parsed.text;
  }
  // Decimal fractions stay allowed where the value is not whole.
  EXPECT_EQ(Parse({"--targets", "t", "--interval", "0.5"}).options.interval, 500ms);
  // Exponents are accepted here, 2.5e2 being 250, though the scrape timeout header refuses "1e3".
  EXPECT_EQ(Parse({"--probe.rate-limit", "2.5e2"}).options.probes_per_second, 250);
}

}  // namespace
}  // namespace quarnel::exporter
