/*
 * Builds every usage and help text as a string and leaves the printing to the caller. The synopsis
 * lines, the options of path and the common rules each stand once as constants, so the texts that
 * share them cannot drift apart. UsageText joins all the synopses and CommandUsage picks one; the
 * two helps and UsageErrorText build on these. Limits, defaults and exit statuses are plain words
 * here, tied to no constant: whoever changes one in the program must change the words too, and the
 * exit statuses in both helps.
 */
#include "cli/UsageTexts.h"

#include "rules/ProberPath.h"

namespace quarnel::cli {
namespace {

// A synopsis constant carries neither "Usage: " nor a final newline; the functions below add both,
// because the same line serves alone and in the joined list.
constexpr std::string_view kMtuUsage = "quarnel-cli mtu HOST";
constexpr std::string_view kBenchUsage = "quarnel-cli bench HOST [--steps N] [--max BYTES]";
// Two printed lines in one constant. The indent of the second is part of the text, since the
// functions that use it indent the first line only.
constexpr std::string_view kPathUsage =
    "quarnel-cli path HOST [-4|-6] [--json] [--timeout MS] [--speed] [--speed-time S]\n"
    "                 [--protocol icmp|udp|tcp] [--port N]";

// The options of path, as both helps list them.
constexpr std::string_view kPathOptions =
    "Options of path:\n"
    "  -4, -6           probe the host's IPv4 (IPv6) address only\n"
    "  --json           print one JSON object (see quarnel-cli(1))\n"
    "  --timeout MS     the longest the name lookup or any one probe waits,\n"
    "                   1 to 600000 ms, digits only (default 3000)\n"
    "  --speed          after the MTU, measure each link's speed and name the\n"
    "                   bottleneck\n"
    "  --speed-time S   the longest the link speeds may take, 1 to 600 s, digits\n"
    "                   only (default 15)\n"
    "  --protocol P     probe with icmp (echoes), udp (datagrams to a closed port)\n"
    "                   or tcp (SYNs, as root or through the prober) alone; by\n"
    "                   default echoes, and where the host answers none, udp,\n"
    "                   then tcp to port 443 and to port 80\n"
    "  --port N         the port that udp and tcp probes go to, 1 to 65535\n"
    "                   (default: udp the traceroute range, tcp 443 then 80)\n";

// Ends in a newline, as kPathOptions does: the helps put a single "\n" after either to get a blank
// line.
constexpr std::string_view kCommonRules =
    "Every command: an option given twice takes its last value, '--' ends the\n"
    "options (what follows is HOST), -h or --help prints the help.\n";

}  // namespace

std::string UsageText() {
  // The seven spaces after each newline are as wide as "Usage: ", so the commands stand in one
  // column. The views are turned into strings because operator+ does not join a literal and a
  // string_view.
  return "Usage: " + std::string(kMtuUsage) + "\n       " + std::string(kBenchUsage) + "\n       " +
         std::string(kPathUsage) + "\n       quarnel-cli --help | --version\n";
}

// Names are compared exactly, case included. An empty or unknown one gets the synopsis of every
// command, so the result is never empty.
std::string CommandUsage(std::string_view command) {
  // Only a view of a constant is held here, so nothing dangles; the empty view marks a name that
  // matched none.
  const std::string_view line = command == "mtu"     ? kMtuUsage
                                : command == "bench" ? kBenchUsage
                                : command == "path"  ? kPathUsage
                                                     : std::string_view{};
  // Both branches end in a newline, and callers rely on it: they append their next line directly.
  return line.empty() ? UsageText() : "Usage: " + std::string(line) + '\n';
}

std::string UsageErrorText(std::string_view command, const std::string& fault) {
  // Only path has a help of its own; a mistake in mtu or bench, or before a command is known,
  // points to the general help.
  const std::string help = command == "path" ? "quarnel-cli path --help" : "quarnel-cli --help";
  // For path and the fault "path: needs a HOST" this gives four lines: the fault, the two lines of
  // the synopsis, and the hint.
  return "quarnel-cli: " + fault + '\n' + CommandUsage(command) + "Try '" + help + "' for more.\n";
}

std::string HelpText() {
  // Two sums in the text can be checked by hand. The MTU adds the IP header and 8 bytes of ICMP to
  // the payload: 1472 + 28 = 1500 over IPv4, 1452 + 48 = 1500 over IPv6. The bench steps use whole
  // division: with the defaults 1024 div 10 is 102, so the tenth echo carries 1020 bytes, not
  // 1024.
  return UsageText() +
         "\n"
         "Measures the IPv4 or IPv6 path to HOST (a host name, a dotted or an IPv6 address,\n"
         "a link-local one as address%interface) with ICMP echoes.\n"
         "\n"
         "Commands:\n"
         "  mtu HOST     find the largest echo payload that passes with the don't-fragment\n"
         "               flag set, by a binary search from 1500 down to 64 bytes, and\n"
         "               advise the MTU to configure (payload + 28, over IPv6 + 48).\n"
         "               Columns: Size, Action, Result.\n"
         "  bench HOST   send N timed echoes of growing size (fragmentation allowed):\n"
         "               step k sends k * (BYTES div N) bytes. Then the totals.\n"
         "               Columns: #, Size, Time (ms), Throughput, Status.\n"
         "               Ctrl+C stops after the echo under way.\n"
         "  path HOST    diagnose the path, IPv4 or IPv6: the MTU to use, the hop where it\n"
         "               narrows, black holes, the TCP MSS and tunnel MTUs, and with\n"
         "               --speed the link speeds; plain words or --json.\n"
         "\n"
         "Options of bench:\n"
         "  --steps N        number of echoes, 0 to 2147483647, digits only (default 10)\n"
         "  --max BYTES      largest payload, 0 to 2147483647, digits only (default 1024)\n"
         "\n" +
         std::string(kPathOptions) + "\n" + std::string(kCommonRules) +
         "\n"
         "Rows are tab-separated, one per echo, printed as each echo returns. On stderr:\n"
         "the address HOST resolves to (unless HOST is that address spelled out), and a\n"
         "reply that came from another address than the one probed.\n"
         "\n"
         "Exit status: 0 done (mtu: the search converged; path: a verdict with an MTU),\n"
         "1 mtu ended on Error, no bench echo succeeded, or path found no MTU,\n"
         "2 wrong usage, 3 stdout could not be written, 130 stopped by Ctrl+C,\n"
         "143 by SIGTERM (mtu at once, bench after the echo under way).\n"
         "\n"
         "ICMP sockets need net.ipv4.ping_group_range to include your group, or root,\n"
         "or else the prober " +
         std::string(InstalledProberPath()) +
         "\n"
         "with cap_net_raw, as the package installs it. quarnel-cli itself holds no\n"
         "capability: the prober opens its sockets, drops every privilege, and sends\n"
         "the echoes for it (as ping lets a user: 500 a second, unless the administrator\n"
         "grants more in its limits file; QUARNEL_PROBER names another prober).\n";
}

std::string PathHelpText() {
  // Starts with the synopsis of path alone, whose closing newline makes the "\n" after it a blank
  // line. The statuses 130 and 143 follow the shell's custom of 128 plus the signal number, 2 for
  // SIGINT and 15 for SIGTERM.
  return CommandUsage("path") +
         "\n"
         "Finds the MTU to use towards HOST (a host name, a dotted or an IPv6 address,\n"
         "a link-local one as address%interface), where the path narrows, and how sure\n"
         "that is.\n"
         "\n" +
         std::string(kPathOptions) + "\n" + std::string(kCommonRules) +
         "\n"
         "Exit status: 0 a verdict with an MTU, 1 none (no answer, lookup failed),\n"
         "2 wrong usage, 3 stdout could not be written, 130 stopped by Ctrl+C,\n"
         "143 stopped by SIGTERM.\n";
}

}  // namespace quarnel::cli
