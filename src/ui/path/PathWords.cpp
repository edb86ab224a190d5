/*
 * Turns a path report into translated text: a headline, a line of advice, a reason for each kind
 * of probe, and an address. The functions keep no state and read only their arguments, so they can
 * be called again whenever the report changes. The headline is chosen by the verdict's kind first,
 * then by the phase or the verdict's flags. The advice is worked out afresh from the verdict's MTU
 * and the address family of the request.
 */
#include "ui/path/PathWords.h"

#include <QCoreApplication>
#include <QStringList>

#include "path/PathAdvice.h"

namespace quarnel {
namespace {

using path::Phase;
using path::VerdictKind;

// Looks every text up in the "PathWindow" context, so translations have to be filed under that
// name. Where none is installed, the source text comes back.
QString Tr(const char* text) {
  return QCoreApplication::translate("PathWindow", text);
}

}  // namespace

QString AddressText(const std::optional<IpAddress>& address) {
  return address ? QString::fromStdString(address->ToString()) : Tr("unknown address");
}

QString VerdictHeadline(const path::PathReport& report) {
  const path::Verdict& verdict = report.verdict;
  switch (verdict.kind) {
    case VerdictKind::kPending:
      // While the verdict is pending, the phase supplies the words. A phase of kDone names no
      // step, so it leaves the switch and gets the general text below.
      switch (report.phase) {
        case Phase::kReachability:
          return Tr("Reaching the host…");
        case Phase::kSearching:
          return Tr("Searching the largest size…");
        case Phase::kConfirming:
          return Tr("Confirming the size…");
        case Phase::kLocatingHop:
          return Tr("Locating the hop…");
        case Phase::kDone:
          break;
      }
      return Tr("Running…");
    case VerdictKind::kPathMtu:
      if (verdict.narrower_way)
        return Tr("Path MTU %1 bytes: some packets take a narrower way").arg(verdict.mtu);
      return Tr("Path MTU %1 bytes").arg(verdict.mtu);
    case VerdictKind::kBlackHole:
      if (verdict.beyond_last_router)
        return Tr("Echoes above %1 bytes draw no answer: the host or its link drops them")
            .arg(verdict.mtu);
      return Tr("Black hole: packets above %1 bytes vanish").arg(verdict.mtu);
    case VerdictKind::kDontFragmentIgnored:
      return Tr("Don't fragment is not honoured");
    case VerdictKind::kSizeDependentLoss:
      // Only a % followed by a digit is a placeholder, so the second % stays as a percent sign: 40
      // and 2 give "40% against 2%".
      return Tr("Large echoes are lost: %1% against %2%")
          .arg(verdict.large_loss_percent)
          .arg(verdict.small_loss_percent);
    case VerdictKind::kPathChanged:
      // The old size is named only where it is known and differs: 1500 then 1400 gives "1500
      // bytes, now 1400", while 0 or 1400 before gives just "now 1400 bytes".
      if (verdict.previous_mtu == 0 || verdict.previous_mtu == verdict.mtu)
        return Tr("The path changed: now %1 bytes").arg(verdict.mtu);
      return Tr("The path changed: %1 bytes, now %2").arg(verdict.previous_mtu).arg(verdict.mtu);
    case VerdictKind::kNoAnswer:
      return Tr("No answer");
    case VerdictKind::kDestinationSilent:
      // Without an answer from the host, a non-zero MTU is worded as an upper bound, not as a
      // result.
      if (verdict.mtu != 0)
        return Tr("At most %1 bytes: the host answers nothing, not confirmed").arg(verdict.mtu);
      return Tr("The host answers nothing; the routers do");
    case VerdictKind::kUnreachable:
      return Tr("Unreachable: %1 reports no way there").arg(AddressText(verdict.reporter));
    case VerdictKind::kCannotSend:
      switch (verdict.reason) {
        case path::NoAnswerReason::kNoSocket:
          return Tr("Cannot send echoes: no ICMP socket");
        case path::NoAnswerReason::kRefused:
          return Tr("Cannot send echoes: the address cannot be probed");
        default:
          break;
      }
      return Tr("Cannot send echoes: the system refused");
    case VerdictKind::kStopped:
      return Tr("Stopped");
  }
  return {};
}

// An early return leaves `tip` untouched, so a caller that reuses its string must clear it first.
QString AdviceLine(const path::PathReport& report, QString* tip) {
  const std::uint32_t mtu = report.verdict.mtu;
  // Past the last router, the echoes cannot say what to change.
  if (mtu == 0 || report.verdict.kind == VerdictKind::kPending || report.verdict.beyond_last_router)
    return {};
  const path::Advice advice = path::AdviceFor(mtu, report.request.address.family);
  QStringList tunnels;
  QStringList overheads;
  for (const path::TunnelAdvice& tunnel : advice.tunnels) {
    const QString name = QString::fromUtf8(tunnel.name.data(), tunnel.name.size());
    // WireGuard counts as "none" even with a non-zero MTU if that is below its smallest. The
    // tooltip still lists the overhead of every tunnel, these included.
    if (tunnel.mtu == 0 || (tunnel.name == "WireGuard" && tunnel.mtu < path::kSmallestWireGuardMtu))
      tunnels << Tr("%1 none").arg(name);
    else
      tunnels << Tr("%1 %2").arg(name).arg(tunnel.mtu);
    overheads << Tr("%1: %2 bytes (%3)")
                     .arg(name)
                     .arg(tunnel.overhead)
                     .arg(QString::fromUtf8(tunnel.detail.data(), tunnel.detail.size()));
  }
  if (tip != nullptr)
    *tip = Tr("Tunnel overheads:\n%1").arg(overheads.join(QLatin1Char('\n')));
  // Without an MSS the tunnel list becomes %2 instead of %3. It is filled in last in both texts,
  // so nothing inside it can be taken for a placeholder.
  if (advice.tcp_mss < path::kSmallestMss)
    return Tr("Use MTU %1 bytes · no TCP MSS (below TCP's smallest) · tunnels over this path: %2")
        .arg(advice.mtu)
        .arg(tunnels.join(Tr(", ")));
  return Tr("Use MTU %1 bytes · TCP MSS %2 bytes · tunnels over this path: %3")
      .arg(advice.mtu)
      .arg(advice.tcp_mss)
      .arg(tunnels.join(Tr(", ")));
}

QString ProbePurposeText(path::ProbePurpose purpose) {
  switch (purpose) {
    case path::ProbePurpose::kReachability:
      return Tr("a small echo: does the host answer, and how fast");
    case path::ProbePurpose::kSize:
      return Tr("a don't-fragment echo of the size under test");
    case path::ProbePurpose::kConfirm:
      return Tr("confirms the final size, or that one byte more fails");
    case path::ProbePurpose::kControl:
      return Tr("a small echo beside a size probe, to tell loss from size");
    case path::ProbePurpose::kHop:
      return Tr("a small echo with a short TTL: which router sits at that hop");
    case path::ProbePurpose::kHopSize:
      return Tr("a large echo with a short TTL: where large packets vanish");
    case path::ProbePurpose::kLinkSpeed:
      return Tr("an echo of one of the sizes that time each link, with a short TTL");
  }
  // Reached only by a value outside the listed purposes, which gets an empty text.
  return {};
}

}  // namespace quarnel
