/*
 * Detects a fork by comparing a process-wide count, raised in the child by a fork handler, with
 * the count each ForkWatch saved. The parent's count stays as it was.
 */
#include "probe/engine/ForkWatch.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace quarnel {
namespace {

// The forks that this process descends from, counted in each child.
std::atomic<unsigned> fork_generation{0};

void NoteFork() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

unsigned Generation() {
  static std::once_flag registered;
  // Registered just once: a handler cannot be withdrawn, and each further registration would run
  // it again per fork.
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, NoteFork); });
  return fork_generation.load(std::memory_order_relaxed);
}

}  // namespace

ForkWatch::ForkWatch() : generation_(Generation()) {}

bool ForkWatch::Forked() const {
  return fork_generation.load(std::memory_order_relaxed) != generation_;
}

void ForkWatch::Rebase() {
  generation_ = fork_generation.load(std::memory_order_relaxed);
}

}  // namespace quarnel
