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

// Whether `data` can be the payload of a request of `sent_size` bytes that
// carried `tag`. A reply echoes the whole payload (`complete`); an ICMP error
// may quote less of it, and only what it quotes is compared.
bool CarriesEchoTag(std::span<const std::byte> data, const EchoTag& tag, std::size_t sent_size,
                    bool complete);

}  // namespace quarnel
