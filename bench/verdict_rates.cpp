// How often the path diagnosis is right, unsure or wrong on the modelled
// paths that mislead it, over many seeds (the model's loss and the order of
// each sample's pairs), beside the cases it always had to get right:
//
//   verdict_rates [SEEDS]
//
// SEEDS defaults to 1000. A run is right with the path's MTU, confirmed,
// the verdict the path calls for and, where it names one, the right hop;
// wrong with an MTU above the path's, a confirmed one below it, a black hole
// where there is none, a confirmed verdict of another kind, or another hop;
// unsure otherwise (it says it could not confirm). Prints one line a path:
// right, unsure, wrong, the mean time and probes, and the wrong runs'
// verdicts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "path/PathDiagnosis.h"

namespace {

using namespace std::chrono_literals;
using quarnel::path::VerdictKind;
using quarnel::testing::ErrorLimit;
using quarnel::testing::ModelEngine;
using quarnel::testing::ModelPathShape;
using quarnel::testing::ModelRouter;
using quarnel::testing::NarrowAt;
using quarnel::testing::ThreeRouters;

struct Case {
  std::string name;
  std::function<ModelPathShape()> shape;
  VerdictKind kind;     // what a right run says
  std::uint32_t mtu;    // the path's MTU (what a right run gives)
  std::uint8_t hop;     // the narrowing hop a right run names (0: none)
  bool ways = false;    // a right run names the narrower of two ways
  bool beyond = false;  // a right run says the silence is past the last router
};

// Hop 2 balances over 10.0.0.2 (carrying `wide`) and 10.0.0.22 (1400).
ModelPathShape TwoWays(std::uint32_t wide) {
  ModelPathShape shape = ThreeRouters();
  shape.routers[1].mtu_out = wide;
  ModelRouter narrow = shape.routers[1];
  narrow.address = quarnel::testing::V4(22);
  narrow.mtu_out = 1400;
  shape.routers[1].other_way.push_back(narrow);
  return shape;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const int rate : {1, 2, 5, 10}) {
    for (const int burst : {rate, 1}) {
      if (rate == 1 && burst == 1 && !cases.empty())
        continue;
      for (const char* path : {"reported", "black hole", "reported, 5% loss"}) {
        const std::string what = path;
        cases.push_back(
            {what + ", host answers " + std::to_string(rate) + "/s burst " + std::to_string(burst),
             [=] {
               ModelPathShape shape = NarrowAt(1, 1400, what != "black hole");
               if (what == "reported, 5% loss")
                 shape.routers[0].loss_percent = 5;
               shape.reply_limit = ErrorLimit{std::chrono::milliseconds(1000 / rate), burst};
               return shape;
             },
             what == "black hole" ? VerdictKind::kBlackHole : VerdictKind::kPathMtu, 1400, 2});
      }
    }
  }
  cases.push_back({"two ways, 1500 and 1400 reported", [] { return TwoWays(1500); },
                   VerdictKind::kPathMtu, 1400, 2, true});
  cases.push_back({"two ways, 1450 and 1400 reported", [] { return TwoWays(1450); },
                   VerdictKind::kPathMtu, 1400, 2, true});
  cases.push_back({"host answers echoes up to 1000 bytes",
                   [] {
                     ModelPathShape shape = ThreeRouters();
                     shape.destination_mtu = 1000;
                     return shape;
                   },
                   VerdictKind::kBlackHole, 1000, 3, false, true});
  cases.push_back({"router reports MTU 0",
                   [] {
                     ModelPathShape shape = NarrowAt(1, 1400);
                     shape.routers[1].reported_mtu = 0;
                     return shape;
                   },
                   VerdictKind::kPathMtu, 1400, 2});
  for (const int loss : {0, 5}) {
    cases.push_back({"no time exceeded, " + std::to_string(loss) + "% loss",
                     [=] {
                       ModelPathShape shape = NarrowAt(1, 1400);
                       shape.routers[0].loss_percent = loss;
                       for (ModelRouter& router : shape.routers)
                         router.answers_time_exceeded = false;
                       return shape;
                     },
                     VerdictKind::kPathMtu, 1400, 2});
  }
  cases.push_back({"35% loss, nothing narrows",
                   [] {
                     ModelPathShape shape = ThreeRouters();
                     shape.routers[1].loss_percent = 35;
                     return shape;
                   },
                   VerdictKind::kPathMtu, 1500, 0});
  cases.push_back({"black hole at hop 2, 20% loss",
                   [] {
                     ModelPathShape shape = NarrowAt(1, 1400, false);
                     shape.routers[0].loss_percent = 20;
                     return shape;
                   },
                   VerdictKind::kBlackHole, 1400, 2});
  cases.push_back({"reported at hop 3, 20% loss",
                   [] {
                     ModelPathShape shape = NarrowAt(2, 1400);
                     shape.routers[0].loss_percent = 20;
                     return shape;
                   },
                   VerdictKind::kPathMtu, 1400, 3});
  return cases;
}

std::string Said(const quarnel::path::Verdict& v) {
  std::string text = std::to_string(static_cast<int>(v.kind)) + ":" + std::to_string(v.mtu) +
                     (v.confirmed ? "" : "?");
  if (v.narrowing)
    text += "@" + std::to_string(v.narrowing->ttl);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (seeds < 1) {
    std::fprintf(stderr, "usage: verdict_rates [SEEDS]\n");
    return 2;
  }
  for (const Case& c : Cases()) {
    int right = 0, unsure = 0, wrong = 0;
    long long ms = 0, probes = 0;
    std::string wrongs;
    for (int seed = 1; seed <= seeds; ++seed) {
      const ModelPathShape shape = c.shape();
      ModelEngine engine(shape, static_cast<std::uint32_t>(seed));
      quarnel::path::DiagnosisRequest request;
      request.address = shape.destination;
      request.order_seed = static_cast<std::uint32_t>(seed);
      const quarnel::path::PathReport report = quarnel::path::RunDiagnosis(engine, request);
      const quarnel::path::Verdict& v = report.verdict;
      ms += std::chrono::duration_cast<std::chrono::milliseconds>(report.duration).count();
      probes += static_cast<long long>(report.probes_sent);
      const bool named_wrong =
          v.narrowing && v.narrowing->ttl != 0 && c.hop != 0 && v.narrowing->ttl != c.hop;
      const bool is_wrong =
          (v.mtu > c.mtu) || (v.mtu != 0 && v.mtu < c.mtu && v.confirmed) ||
          (v.kind == VerdictKind::kBlackHole && c.kind != VerdictKind::kBlackHole) ||
          (v.confirmed && v.mtu == c.mtu && v.kind != c.kind) || (v.confirmed && named_wrong);
      const bool is_right = v.confirmed && v.mtu == c.mtu && v.kind == c.kind &&
                            (c.hop == 0 || (v.narrowing && v.narrowing->ttl == c.hop)) &&
                            (!c.ways || v.narrower_way) && v.beyond_last_router == c.beyond;
      if (is_wrong) {
        ++wrong;
        if (wrongs.size() < 120)
          wrongs += " " + Said(v);
      } else if (is_right) {
        ++right;
      } else {
        ++unsure;
      }
    }
    std::printf("%-46s right %5d unsure %5d wrong %4d of %d; mean %6lld ms, %4lld probes%s\n",
                c.name.c_str(), right, unsure, wrong, seeds, ms / seeds, probes / seeds,
                wrongs.c_str());
  }
  return 0;
}
