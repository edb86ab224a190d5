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

// Whether every byte is zero: a word at a time, as the zeros of a payload
// are most of an echo.
bool AllZero(std::span<const std::byte> bytes) {
  std::size_t at = 0;
  for (std::uint64_t word = 0; at + sizeof word <= bytes.size(); at += sizeof word) {
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if (word != 0) {
      return false;
    }
  }
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                     [](std::byte b) { return b == std::byte{0}; });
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

std::span<const std::byte> PayloadBeyondTag(std::span<const std::byte> given, std::size_t size) {
  given = given.first(std::min(given.size(), size));
  if (given.size() <= kEchoTagSize) {
    return {};
  }
  const std::span<const std::byte> rest = given.subspan(kEchoTagSize);
  // A word at a time while the words are zero (a payload of zeros is the
  // usual one, and as long as the echo), then byte by byte.
  std::size_t end = rest.size();
  for (std::uint64_t word = 0; end >= sizeof word; end -= sizeof word) {
    std::memcpy(&word, rest.data() + end - sizeof word, sizeof word);
    if (word != 0) {
      break;
    }
  }
  while (end != 0 && rest[end - 1] == std::byte{0}) {
    --end;
  }
  return rest.first(end);
}

bool EchoesSentPayload(std::span<const std::byte> data, const SentPayload& sent, bool complete) {
  if (complete && data.size() != sent.size) {
    return false;
  }
  // A quote may run on past the request (padding, extensions): what lies
  // beyond the request's own bytes is not compared.
  data = data.first(std::min(data.size(), sent.size));
  const std::size_t tagged = std::min(data.size(), sent.tag.size());
  if (tagged != 0 && std::memcmp(data.data(), sent.tag.data(), tagged) != 0) {
    return false;
  }
  const std::span<const std::byte> after = data.subspan(tagged);
  const std::size_t kept = std::min(after.size(), sent.rest.size());
  if (kept != 0 && std::memcmp(after.data(), sent.rest.data(), kept) != 0) {
    return false;
  }
  return AllZero(after.subspan(kept));
}

}  // namespace quarnel
