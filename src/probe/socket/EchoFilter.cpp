#include "probe/socket/EchoFilter.h"

#include <sys/socket.h>

#include <cerrno>

#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"

namespace quarnel {
namespace {

constexpr std::uint32_t kAccept = 0xFFFFFFFF;  // the whole packet
constexpr std::uint32_t kDrop = 0;
constexpr std::uint8_t kProtocolIcmp = 1;
// Where the fields lie: the ICMP type at 0 and the echo identifier at 4 of
// an ICMP header; an error's quoted IP header 8 bytes after its own start,
// and the protocol 9 bytes into an IPv4 header.
constexpr std::uint32_t kIdentifierAt = 4;
constexpr std::uint32_t kQuoteAt = 8;
constexpr std::uint32_t kProtocolAt = 9;

sock_filter Statement(std::uint16_t code, std::uint32_t k) {
  return BPF_STMT(code, k);
}

sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false) {
  return BPF_JUMP(code, k, if_true, if_false);
}

std::vector<sock_filter> Ipv4Program(std::uint16_t identifier) {
  // Jump offsets count the instructions skipped after the jump.
  return {
      // 0: X = the IP header's length.
      Statement(BPF_LDX | BPF_B | BPF_MSH, 0),
      // 1-2: the ICMP type; an echo reply has its identifier read at 17.
      Statement(BPF_LD | BPF_B | BPF_IND, 0),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoReply, 14, 0),
      // 3-5: the errors that can be about an echo request; the rest is dropped.
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpDestinationUnreachable, 2, 0),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpTimeExceeded, 1, 0),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpParameterProblem, 0, 14),
      // 6-7: the quoted datagram must be ICMP.
      Statement(BPF_LD | BPF_B | BPF_IND, kQuoteAt + kProtocolAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kProtocolIcmp, 0, 12),
      // 8-12: X = both IP headers' length: the quoted ICMP header lies 8
      // bytes beyond it.
      Statement(BPF_LD | BPF_B | BPF_IND, kQuoteAt),
      Statement(BPF_ALU | BPF_AND | BPF_K, 0x0F),
      Statement(BPF_ALU | BPF_LSH | BPF_K, 2),
      Statement(BPF_ALU | BPF_ADD | BPF_X, 0),
      Statement(BPF_MISC | BPF_TAX, 0),
      // 13-14: a quoted echo request...
      Statement(BPF_LD | BPF_B | BPF_IND, kQuoteAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoRequest, 0, 5),
      // 15-16: ...whose identifier is compared at 18.
      Statement(BPF_LD | BPF_H | BPF_IND, kQuoteAt + kIdentifierAt),
      Statement(BPF_JMP | BPF_JA, 1),
      // 17: a reply's identifier.
      Statement(BPF_LD | BPF_H | BPF_IND, kIdentifierAt),
      // 18-20: ours, or dropped.
      Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
      Statement(BPF_RET | BPF_K, kAccept),
      Statement(BPF_RET | BPF_K, kDrop),
  };
}

std::vector<sock_filter> Ipv6Program(std::uint16_t identifier) {
  return {
      Statement(BPF_LD | BPF_B | BPF_ABS, 0),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmp6EchoReply, 0, 3),
      Statement(BPF_LD | BPF_H | BPF_ABS, kIdentifierAt),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
      Statement(BPF_RET | BPF_K, kAccept),
      Statement(BPF_RET | BPF_K, kDrop),
  };
}

}  // namespace

std::vector<sock_filter> EchoAnswerFilter(AddressFamily family, std::uint16_t identifier) {
  return family == AddressFamily::kIPv4 ? Ipv4Program(identifier) : Ipv6Program(identifier);
}

int AttachEchoAnswerFilter(int fd, AddressFamily family, std::uint16_t identifier) {
  std::vector<sock_filter> program = EchoAnswerFilter(family, identifier);
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  const int lock = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &lock, sizeof lock) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace quarnel
