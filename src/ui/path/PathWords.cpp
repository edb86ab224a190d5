#include "ui/path/PathWords.h"

#include <QCoreApplication>
#include <QStringList>

#include "path/PathAdvice.h"

namespace quarnel {
namespace {

using path::Phase;
using path::VerdictKind;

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
      return Tr("Path MTU %1").arg(verdict.mtu);
    case VerdictKind::kBlackHole:
      return Tr("Black hole: sizes above %1 vanish").arg(verdict.mtu);
    case VerdictKind::kDontFragmentIgnored:
      return Tr("Don't fragment is not honoured");
    case VerdictKind::kSizeDependentLoss:
      return Tr("Large echoes are lost: %1% against %2%")
          .arg(verdict.large_loss_percent)
          .arg(verdict.small_loss_percent);
    case VerdictKind::kPathChanged:
      return Tr("The path changed: %1, now %2").arg(verdict.previous_mtu).arg(verdict.mtu);
    case VerdictKind::kNoAnswer:
      return Tr("No answer");
    case VerdictKind::kStopped:
      return Tr("Stopped");
  }
  return {};
}

QString AdviceLine(const path::PathReport& report, QString* tip) {
  const std::uint32_t mtu = report.verdict.mtu;
  if (mtu == 0 || report.verdict.kind == VerdictKind::kPending)
    return {};
  const path::Advice advice = path::AdviceFor(mtu, report.request.address.family);
  QStringList tunnels;
  QStringList overheads;
  for (const path::TunnelAdvice& tunnel : advice.tunnels) {
    const QString name = QString::fromUtf8(tunnel.name.data(), tunnel.name.size());
    tunnels << Tr("%1 %2").arg(name).arg(tunnel.mtu);
    overheads << Tr("%1: %2 bytes (%3)")
                     .arg(name)
                     .arg(tunnel.overhead)
                     .arg(QString::fromUtf8(tunnel.detail.data(), tunnel.detail.size()));
  }
  if (tip != nullptr)
    *tip = Tr("Tunnel overheads:\n%1").arg(overheads.join(QLatin1Char('\n')));
  return Tr("Use MTU %1 · TCP MSS %2 · tunnels over this path: %3")
      .arg(advice.mtu)
      .arg(advice.tcp_mss)
      .arg(tunnels.join(Tr(", ")));
}

QString ProbeSizeText(const path::ProbeRecord& probe) {
  return probe.dont_fragment ? QString::number(probe.packet_size)
                             : Tr("%1 (may fragment)").arg(probe.packet_size);
}

QString ProbeOutcomeText(const path::ProbeRecord& probe) {
  if (probe.cancelled)
    return Tr("cancelled");
  if (!probe.finished)
    return Tr("waiting");
  switch (probe.outcome) {
    case EchoOutcomeKind::kReply:
      return Tr("reply");
    case EchoOutcomeKind::kTooBig:
      if (probe.too_big_locally)
        return Tr("too big for this host's link");
      return probe.next_hop_mtu != 0 ? Tr("too big, next hop %1").arg(probe.next_hop_mtu)
                                     : Tr("too big");
    case EchoOutcomeKind::kTimeExceeded:
      return Tr("time exceeded");
    case EchoOutcomeKind::kUnreachable:
      return Tr("unreachable");
    case EchoOutcomeKind::kParameterProblem:
      return Tr("parameter problem");
    case EchoOutcomeKind::kTimeout:
      return Tr("no answer");
    case EchoOutcomeKind::kRefused:
      return Tr("refused");
    case EchoOutcomeKind::kLocalError:
      return Tr("send failed");
  }
  return {};
}

QString ProbeTimeText(const path::ProbeRecord& probe) {
  if (!probe.finished || probe.round_trip.count() <= 0)
    return {};
  return QString::number(static_cast<double>(probe.round_trip.count()) / 1000.0, 'f', 3);
}

QString ProbeHopText(const path::ProbeRecord& probe) {
  if (probe.hop != 0)
    return QString::number(probe.hop);
  if (probe.finished && probe.outcome == EchoOutcomeKind::kTimeExceeded)
    return QString::number(probe.ttl);
  return {};
}

QString ProbeFromText(const path::ProbeRecord& probe) {
  return probe.from ? QString::fromStdString(probe.from->ToString()) : QString();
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
  }
  return {};
}

}  // namespace quarnel
