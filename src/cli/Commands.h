// The two measurements as terminal commands.
#pragma once

#include <csignal>
#include <ostream>
#include <string>

#include "cli/CommandLine.h"
#include "probe/library/IcmpApi.h"

namespace quarnel::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWriteError = 3;     // stdout could not be written
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it
inline constexpr int kExitTerminated = 143;   // 128 + SIGTERM

struct Terminal {
  std::ostream& out;  // the rows and totals only
  std::ostream& err;  // hints and explanations
  volatile std::sig_atomic_t& interrupt;
  // What the echoes go through.
  IcmpLibrary& library;
  // The binary's path for the permission hint; empty: the running binary's
  // own, looked up only when the hint is given.
  std::string program;
};

// Each returns the exit status.
int RunMtu(const CommandLine& line, Terminal& terminal);
int RunBench(const CommandLine& line, Terminal& terminal);

}  // namespace quarnel::cli
