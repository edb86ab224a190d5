#include "probe/packet/EchoPayload.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

namespace quarnel {
namespace {

// Random bytes from the kernel's pool. Early in boot the pool may not be
// ready: then the bytes at least differ from other processes' and runs'.
void FillRandom(std::span<std::byte> bytes) {
  if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) ==
      static_cast<ssize_t>(bytes.size())) {
    return;
  }
  std::seed_seq seed{
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(::getpid())};
  std::mt19937_64 generator(seed);
  for (std::byte& byte : bytes) {
    byte = static_cast<std::byte>(generator());
  }
}

EchoCookie DrawCookie() {
  EchoCookie cookie{};
  FillRandom(std::as_writable_bytes(std::span(cookie)));
  return cookie;
}

}  // namespace

const EchoCookie& ProcessEchoCookie() {
  static const EchoCookie cookie = DrawCookie();
  return cookie;
}

std::uint16_t RandomEchoNumber() {
  std::uint16_t value = 0;
  FillRandom(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

std::uint16_t NextEchoSequence() {
  // The first number is drawn, so that someone off the path cannot count on
  // 1, 2, 3...
  static std::atomic<std::uint16_t> sequence{RandomEchoNumber()};
  return static_cast<std::uint16_t>(sequence.fetch_add(1) + 1);
}

EchoTag MakeEchoTag(const EchoCookie& cookie, std::uint64_t probe) {
  EchoTag tag{};
  std::memcpy(tag.data(), cookie.data(), cookie.size());
  for (std::size_t i = 0; i < 8; ++i) {
    tag[kCookieSize + i] = static_cast<std::byte>(probe >> (56 - 8 * i));
  }
  return tag;
}

EchoTag MakeEchoTag(const EchoCookie& cookie, std::span<const std::byte> payload) {
  EchoTag tag{};
  std::memcpy(tag.data(), cookie.data(), cookie.size());
  if (payload.size() > kCookieSize) {
    std::memcpy(tag.data() + kCookieSize, payload.data() + kCookieSize,
                std::min(payload.size() - kCookieSize, tag.size() - kCookieSize));
  }
  return tag;
}

void WriteEchoTag(std::span<std::byte> payload, const EchoTag& tag) {
  if (!payload.empty()) {
    std::memcpy(payload.data(), tag.data(), std::min(payload.size(), tag.size()));
  }
}

bool CarriesEchoTag(std::span<const std::byte> data, const EchoTag& tag, std::size_t sent_size,
                    bool complete) {
  const std::size_t tagged = std::min(sent_size, tag.size());
  if (complete && data.size() < tagged) {
    return false;
  }
  const std::size_t compared = std::min(tagged, data.size());
  return compared == 0 || std::memcmp(data.data(), tag.data(), compared) == 0;
}

}  // namespace quarnel
