// What starting quarnel-prober costs a front end: from the spawn to its
// hello (its sockets open, its privileges gone, its limits read and its
// system call filter on), then its end once its client goes; against
// starting /bin/true and waiting for it, the floor of any program's start,
// measured in the same run, alternating.
//
//   prober_start [PROBER...] [--runs N]   (as root, so that it opens its sockets)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe/wire/ProberEchoEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double StartTrue() {
  const Clock::time_point start = Clock::now();
  char name[] = "true";
  char* const argv[] = {name, nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp) != 0) {
    std::exit(2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Micros(Clock::now() - start);
}

double StartProber(const std::string& program) {
  const Clock::time_point start = Clock::now();
  {
    quarnel::ProberEchoEngine engine(program);
    if (!engine.Running()) {
      std::fprintf(stderr, "%s did not start (errno %d)\n", program.c_str(), engine.StartError());
      std::exit(2);
    }
  }  // closes the pair and reaps the prober
  return Micros(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> probers;
  int runs = 300;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      probers.push_back(arg);
    }
  }
  if (probers.empty()) {
    probers.push_back(QUARNEL_BENCH_PROBER);
  }
  std::vector<double> floor;
  std::vector<std::vector<double>> times(probers.size());
  for (int run = 0; run < runs; ++run) {
    floor.push_back(StartTrue());
    for (std::size_t i = 0; i < probers.size(); ++i) {
      times[i].push_back(StartProber(probers[i]));
    }
  }
  const double floor_median = Median(floor);
  std::printf("/bin/true: median %.0f us (the floor)\n", floor_median);
  for (std::size_t i = 0; i < probers.size(); ++i) {
    const double median = Median(times[i]);
    std::printf("%s: median %.0f us, %.2fx the floor\n", probers[i].c_str(), median,
                median / floor_median);
  }
  return 0;
}
