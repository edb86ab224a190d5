/*
 * Plain comparisons that decide whether an error belongs to a request and whether its MTU is
 * believable.
 */
#include "probe/receive/ErrorQuote.h"

#include "probe/packet/EchoSizes.h"

namespace quarnel {

bool QuoteAgrees(const RequestQuote& quote, const SentRequest& sent) {
  // Fields that the socket did not hand over are passed by; the checksum is compared in each case.
  if (quote.destination && (quote.destination->family != sent.destination.family ||
                            quote.destination->bytes != sent.destination.bytes)) {
    return false;
  }
  if (quote.datagram_size && *quote.datagram_size != sent.datagram_size) {
    return false;
  }
  return quote.checksum == sent.checksum;
}

bool NextHopMtuCounts(AddressFamily family, std::uint32_t mtu, std::size_t datagram_size) {
  if (family == AddressFamily::kIPv4 && mtu == 0) {
    return true;
  }
  // An MTU equal to the datagram's size fails too, as that link would have carried it.
  return mtu >= SmallestLinkMtu(family) && mtu < datagram_size;
}

}  // namespace quarnel
