#include "measure/MtuSearch.h"

#include <cstdint>
#include <string>

#include "probe/library/EchoProbes.h"
#include "probe/library/PathMtuReports.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

constexpr std::int32_t kFirstSize = 1500;
constexpr std::int32_t kSmallestSize = 64;
// An ordinary Ethernet MTU. A search that converges above its largest
// payload (1500 less the headers) has seen a payload pass that cannot pass
// with the don't-fragment flag honoured.
constexpr std::int32_t kEthernetMtu = 1500;

constexpr const char* kOk = "OK";
constexpr const char* kError = "Error";

std::string SumText(std::int32_t size, std::int32_t header) {
  return std::to_string(size) + "+" + std::to_string(header) + "=" + std::to_string(size + header);
}

// The advice for a search that converged on `size` towards `destination`:
// the headers are 28 bytes for IPv4 and 48 for IPv6, so over an Ethernet
// link the largest honoured payload is 1472 or 1452, and a larger one that
// passed means the flag was not honoured. Where this host's own link
// carries more than 1500 (a loopback, a jumbo-frame link), larger payloads
// pass honestly: the search then tells what it saw.
std::string MtuAdvice(std::int32_t size, const IpAddress& destination, IcmpLibrary& library) {
  const auto header = static_cast<std::int32_t>(EchoHeaderBytes(destination.family));
  if (size > kEthernetMtu - header) {
    const std::uint32_t link = library.OutgoingInterfaceMtu(destination);
    if (link <= static_cast<std::uint32_t>(kEthernetMtu))
      return "Server doesn't honour don't fragment bit. Use 576";
    if (size >= kFirstSize) {
      // Short enough for the Action column at its designed width.
      return "Path carries " + SumText(size, header) + "; larger is not tested";
    }
  }
  return "Use " + SumText(size, header) + " for MaxMTU";
}

}  // namespace

MtuSearchEnd FindMtu(WindowOperations& window, IcmpLibrary& library) {
  window.RemoveAllRows(ResultList::PingLines);
  // The only point of a search at which other handlers may run; from here on
  // the search holds the thread to its end.
  window.ProcessPendingEvents();

  std::int32_t size = kFirstSize;
  std::int32_t upper = kFirstSize;
  std::int32_t lower = kSmallestSize;
  bool ended = false;
  MtuSearchEnd end;
  // A router's report of its next-hop MTU rules out every larger size for the
  // rest of this search: those rows are answered from it, unsent.
  PathMtuReports reports;
  while (!ended) {
    // The row shows before its probe, so that a slow probe shows what it waits on.
    const std::size_t row = window.AppendRow(ResultList::PingLines, std::to_string(size));
    const ProbeOutcome probe = FragmentProbe(library, window.HostText(HostBox::IpAddr),
                                             static_cast<std::uint16_t>(size), &reports);
    const std::int32_t status = probe.status;
    window.SetRowOutcome(ResultList::PingLines, row, probe);

    std::string action;
    const char* result = kOk;
    if (status == IP_SUCCESS) {
      if (size + 1 < upper) {
        action = "Reply time: " + std::to_string(static_cast<std::int32_t>(probe.round_trip_time)) +
                 " ms";
        lower = size;
      } else {
        action = MtuAdvice(size, probe.destination, library);
        end.converged = true;
        end.largest_size = size;
        ended = true;
      }
    } else if (status == IP_PACKET_TOO_BIG) {
      upper = size;
      if ((lower + upper) / 2 == size) {
        // The next size would be this one again: the path lets nothing from
        // here down through with the flag set, and probing on would never end.
        action = "No size down to " + std::to_string(size) + " passes with don't fragment set";
        result = kError;
        ended = true;
      } else {
        action = "Packet has to be fragmented";
      }
    } else if (status == IP_REQ_TIMED_OUT) {
      action = "Timeout";
      result = kError;
      ended = true;
    } else {
      action = "Result: " + std::to_string(status);
      result = kError;
      ended = true;
    }
    window.AddCell(ResultList::PingLines, row, action);
    window.AddCell(ResultList::PingLines, row, result);
    end.last = probe;

    size = (lower + upper) / 2;
  }
  return end;
}

}  // namespace quarnel
