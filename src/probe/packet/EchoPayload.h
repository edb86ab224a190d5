// What our echo requests carry, so that a reply or an ICMP error can be told
// to be about one of them: the payload starts with a cookie drawn at random
// once per process and the probe's own number, and is zero after that.
//
// Identifier and sequence number alone do not do: a raw socket sees every
// echo of the host, another program may use our identifier, and a sequence
// number comes round again after 65536 probes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "probe/packet/IcmpPacket.h"

namespace quarnel {

inline constexpr std::size_t kEchoTagSize = kCookieSize + 8;

// The first bytes of a probe's payload: the cookie, then the probe number.
using EchoTag = std::array<std::byte, kEchoTagSize>;

// This process's cookie, drawn on first use.
const EchoCookie& ProcessEchoCookie();

EchoTag MakeEchoTag(const EchoCookie& cookie, std::uint64_t probe);

// The tag of a payload that the caller gave: the cookie in place of its
// first bytes, then its own next bytes (zero past its end), which the reply
// must echo all the same.
EchoTag MakeEchoTag(const EchoCookie& cookie, std::span<const std::byte> payload);

// Writes the payload of one request into `payload`, which the caller has
// zeroed beyond the tag: as much of the tag as fits.
void WriteEchoTag(std::span<std::byte> payload, const EchoTag& tag);

// Sequence numbers are drawn from one counter for the whole process, so that
// a late reply to an earlier echo meets no later one with its number until
// the counter has come round. The counter starts at a random number.
std::uint16_t NextEchoSequence();

// A 16-bit number from the kernel's random pool: a raw socket's identifier,
// the first sequence number.
std::uint16_t RandomEchoNumber();

// A probe's payload as the engine keeps it while the probe is in flight:
// its size, the tag at its start, and the caller's bytes after the tag up to
// the last one that is not zero (the rest of the payload is zeros).
struct SentPayload {
  std::size_t size = 0;
  EchoTag tag{};
  std::span<const std::byte> rest;
};

// The part of a caller's payload that the tag does not hold and that is not
// zero: what must be kept to tell a reply that echoes it.
std::span<const std::byte> PayloadBeyondTag(std::span<const std::byte> given, std::size_t size);

// Whether `data` is what a probe that sent `sent` gets back: a reply echoes
// the whole payload (`complete`), exactly as long as it was and equal in
// every byte, whether or not it had room for the cookie. An ICMP error may
// quote less of it, and every byte that it quotes must agree.
bool EchoesSentPayload(std::span<const std::byte> data, const SentPayload& sent, bool complete);

}  // namespace quarnel
