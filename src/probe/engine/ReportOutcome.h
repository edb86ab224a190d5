// What an ICMP or ICMPv6 error that quotes one of our probes makes of it,
// whatever carried the probe (echo, UDP, TCP).
#pragma once

#include <cstdint>
#include <optional>

#include "probe/engine/EchoEngine.h"

namespace quarnel {

// The outcome of a probe that drew an error of `type` and `code`: its kind,
// status number, type and code, and that it was sent. Nothing for errors
// that end no probe (redirect, source quench, unknown types). Both families
// give the same kinds and status numbers.
std::optional<EchoOutcome> ErrorOutcome(AddressFamily family, std::uint8_t type, std::uint8_t code);

// The outcome of a send that the local stack failed with `error`: too big
// for this host's link (EMSGSIZE, with the MTU that the kernel reported, 0
// when it did not), or a local error.
EchoOutcome SendFailure(int error, std::uint32_t local_mtu);

// Whether an error of `type` and `code` is a "port unreachable".
bool IsPortUnreachable(AddressFamily family, std::uint8_t type, std::uint8_t code);

}  // namespace quarnel
