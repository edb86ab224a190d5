// A client of the prober for tests/netns/prober_user_test.sh, run as an
// ordinary user: it talks to the prober through the engine as the front ends
// do, and says on standard output what came back.
//
//   prober_client leak TARGET   echoes of 0, 1, 3, 7 and 56 bytes with reply
//                               room to spare and a long wait to TARGET,
//                               which answers none; "ready PID", then on
//                               "check" (standard input) what came back
//   prober_client idle TARGET   one echo that waits; "ready PID", then ends
//                               when standard input closes
//   prober_client rate TARGET N [MS]
//                               N echoes at once, each waiting MS (5000):
//                               how many were answered, refused as busy
//                               (and the last refusal's text), and when the
//                               last answer came
//
// The prober is $QUARNEL_PROBER.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "probe/wire/ProberEchoEngine.h"

namespace {

using namespace quarnel;
using std::chrono::milliseconds;

struct Echo {
  std::size_t size = 0;
  std::vector<std::byte> reply = std::vector<std::byte>(1024);
};

int Leak(ProberEchoEngine& engine, const IpAddress& target) {
  const std::size_t sizes[] = {0, 1, 3, 7, 56};
  // As many as an ordinary user may have outstanding.
  const std::size_t count = 100;
  std::vector<Echo> echoes(count);  // never grows: the engine copies replies into them
  std::map<ProbeId, std::size_t> by_id;
  const std::vector<std::byte> payload(64, std::byte{0x42});
  for (std::size_t i = 0; i < count; ++i) {
    Echo& echo = echoes[i];
    echo.size = sizes[i % std::size(sizes)];
    EchoRequest request;
    request.destination = target;
    request.payload_size = echo.size;
    request.timeout = milliseconds(120'000);
    request.payload_data = std::span(payload).first(echo.size);
    request.reply_data = echo.reply;
    by_id[engine.Send(request)] = i;
  }
  std::cout << "ready " << engine.ProberPid() << std::endl;
  std::string line;
  std::getline(std::cin, line);
  // What came in meanwhile, and for a moment more.
  std::map<std::size_t, int> replies;
  int foreign = 0;
  const auto until = engine.Now() + milliseconds(500);
  while (engine.Now() < until) {
    engine.Wait(until);
    for (const FinishedProbe& probe : engine.Collect()) {
      if (probe.outcome.kind != EchoOutcomeKind::kReply) {
        continue;
      }
      const Echo& echo = echoes[by_id.at(probe.id)];
      ++replies[echo.size];
      // Anything but an empty echo's empty answer is another's: the target
      // answers nothing.
      foreign += echo.size != 0 || probe.outcome.reply_data_size != 0;
    }
  }
  for (const auto& [size, count] : replies) {
    std::cout << "replies to " << size << "-byte echoes: " << count << "\n";
  }
  std::cout << "foreign: " << foreign << std::endl;
  return 0;
}

int Idle(ProberEchoEngine& engine, const IpAddress& target) {
  EchoRequest request;
  request.destination = target;
  request.timeout = milliseconds(120'000);
  engine.Send(request);
  std::cout << "ready " << engine.ProberPid() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    engine.Collect();
  }
  return 0;
}

int Rate(ProberEchoEngine& engine, const IpAddress& target, int count, milliseconds wait) {
  const auto start = engine.Now();
  for (int i = 0; i < count; ++i) {
    EchoRequest request;
    request.destination = target;
    request.timeout = wait;
    engine.Send(request);
  }
  int answered = 0;
  int busy = 0;
  auto last = start;
  while (engine.Outstanding() != 0) {
    engine.Wait(std::nullopt);
    for (const FinishedProbe& probe : engine.Collect()) {
      if (probe.outcome.kind == EchoOutcomeKind::kReply) {
        ++answered;
        last = engine.Now();
      } else if (probe.outcome.error_number == ENOBUFS) {
        ++busy;
      }
    }
  }
  std::cout << "answered " << answered << "\nbusy " << busy << "\nbusy text " << engine.BusyText()
            << "\nlast answer after ms "
            << std::chrono::duration_cast<milliseconds>(last - start).count() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = std::getenv("QUARNEL_PROBER");
  if (argc < 3 || program == nullptr) {
    std::cerr << "usage: QUARNEL_PROBER=PATH prober_client leak|idle|rate TARGET [N]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::optional<IpAddress> target = ParseIpAddress(argv[2]);
  ProberEchoEngine engine(program);
  if (!target || !engine.Running()) {
    std::cerr << "prober_client: no target, or the prober did not start (errno "
              << engine.StartError() << ")\n";
    return 2;
  }
  if (mode == "leak") {
    return Leak(engine, *target);
  }
  if (mode == "idle") {
    return Idle(engine, *target);
  }
  if (mode == "rate" && argc > 3) {
    return Rate(engine, *target, std::atoi(argv[3]),
                milliseconds(argc > 4 ? std::atoi(argv[4]) : 5000));
  }
  return 2;
}
