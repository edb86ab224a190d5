// The kernel filter (classic BPF) on a raw echo socket: a raw ICMP socket is
// handed every ICMP message the host receives, so without it each one would
// wake the process, and a flood of another program's pings would cost us a
// read for every packet. Only what can be an answer to our own echoes gets
// through: an echo reply with our identifier, or (IPv4, where errors arrive
// as packets) an error whose quoted request is an ICMP echo request with it.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <vector>

#include "probe/address/IpAddress.h"

namespace quarnel {

// The filter's program for a raw socket of the family whose echoes carry
// `identifier`. IPv4 programs see the IP header first; IPv6 ones the ICMPv6
// header (errors come through the error queue, which no filter sees).
std::vector<sock_filter> EchoAnswerFilter(AddressFamily family, std::uint16_t identifier);

// Attaches that filter to `fd` and locks it, so that nothing later in the
// process can take it off: 0, or the errno of the refusal.
int AttachEchoAnswerFilter(int fd, AddressFamily family, std::uint16_t identifier);

}  // namespace quarnel
