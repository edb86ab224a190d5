// What quarnel-cli says about its own use: the synopsis, the help of all
// commands and of path, and the words of a usage error. One format for all.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::cli {

// The synopsis of every command.
std::string UsageText();
// The synopsis line of `command` (mtu, bench or path).
std::string CommandUsage(std::string_view command);
// The help of every command (--help, and mtu --help, bench --help).
std::string HelpText();
// The help of path (path --help): its options and exit statuses in full.
std::string PathHelpText();

// What a usage error prints on stderr: the fault (already named after its
// command, "path: needs a HOST"), the synopsis of `command` (of every
// command where it is empty or none), and where the help is.
std::string UsageErrorText(std::string_view command, const std::string& fault);

}  // namespace quarnel::cli
