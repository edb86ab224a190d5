#!/usr/bin/env python3
"""Judges one run on a misleading test path (bench/hostile-verdicts.sh):

    verdict_judge.py CASE ours FILE [RAISED_MS]
    verdict_judge.py CASE tracepath|scamper FILE [ENDED_BEFORE_RAISE]

For ours (a `quarnel-cli path --json` object) it prints "ANSWER PROBES
SUMMARY", ANSWER one of right, unsure (no MTU, or one the run did not
confirm and that is not wrong) and wrong; for a peer "ANSWER MTU", from
tracepath's "Resume: pmtu N" or scamper's last hop "[mtu: N]". CASE names
the path: hostlimit-reported, hostlimit-hole, hostlimit-loss, twoways,
raised, picky, mtuzero, nottl. Standard library only.
"""
import json
import re
import sys

# What each path is: the MTU its links carry end to end, and for ours what
# the verdict must also say to be right.
TRUTH = {
    "hostlimit-reported": 1400,
    "hostlimit-hole": 1400,
    "hostlimit-loss": 1400,
    "twoways": 1400,
    "raised": 1500,
    "picky": 1500,
    "mtuzero": 1400,
    "nottl": 1400,
}


def ours(case, path, raised_ms):
    try:
        report = json.load(open(path, encoding="utf-8"))
    except (OSError, ValueError):
        return "unsure", 0, "no JSON"
    verdict = report.get("verdict")
    mtu = report.get("mtu") or 0
    confirmed = report.get("confirmed")
    narrowing = report.get("narrowing") or {}
    ways = (report.get("several_ways") or {}).get("narrower") or {}
    probes = report.get("probes_sent", 0)
    summary = "%s %s%s hop %s" % (verdict, mtu or "-", "" if confirmed else "?", narrowing.get("ttl") or "-")
    if ways:
        summary += " narrower way %s/%s" % (ways.get("address"), ways.get("mtu"))
    truth = TRUTH[case]
    if case == "raised":
        last = max((p.get("sent_ms", 0) for p in report.get("probes", [])), default=0)
        before = raised_ms is not None and last < raised_ms
        if verdict == "black-hole":
            return ("right" if before and mtu == 1400 else "wrong"), probes, summary
        truth = 1500
    if case == "picky":
        # Echoes cannot say whether the host or its link drops large ones.
        if verdict == "black-hole" and report.get("beyond_last_router") and \
                report.get("largest_passing") == 1000 and not report.get("advice"):
            return "right", probes, summary
        return ("unsure" if not mtu else "wrong"), probes, summary
    if not mtu:
        return "unsure", probes, summary
    if mtu > truth or (mtu < truth and confirmed):
        return "wrong", probes, summary
    if mtu < truth:
        return "unsure", probes, summary
    kind = {"hostlimit-hole": "black-hole"}.get(case, "path-mtu")
    if case == "raised":
        kind = verdict if verdict in ("path-mtu", "path-changed") else "path-mtu"
    if verdict != kind:
        return ("unsure" if not confirmed else "wrong"), probes, summary
    hop = {"hostlimit-reported": 2, "hostlimit-hole": 2, "hostlimit-loss": 2, "mtuzero": 2,
           "nottl": 3, "twoways": 2}.get(case)
    if hop is not None and narrowing.get("ttl") not in (hop, None):
        return "wrong", probes, summary
    # Where the point of the path is a router to name, a run that names none
    # has not found it.
    if case in ("mtuzero", "nottl") and narrowing.get("ttl") is None:
        return "unsure", probes, summary
    if case == "mtuzero" and not narrowing.get("mtu_unreported"):
        return "unsure", probes, summary
    if case == "twoways" and ways.get("mtu") != 1400:
        return "wrong", probes, summary
    return ("right" if confirmed else "unsure"), probes, summary


def peer(case, tool, path, ended_before_raise):
    text = open(path, encoding="utf-8", errors="replace").read()
    if tool == "tracepath":
        found = re.findall(r"Resume: pmtu (\d+)", text)
    else:
        found = re.findall(r"\[mtu: (\d+)\]", text)
    mtu = int(found[-1]) if found else 0
    truth = TRUTH[case]
    if case == "raised" and ended_before_raise:
        truth = 1400
    if not mtu:
        return "unsure", 0
    return ("right" if mtu == truth else "wrong"), mtu


def main():
    case, who, path = sys.argv[1], sys.argv[2], sys.argv[3]
    extra = sys.argv[4] if len(sys.argv) > 4 else None
    if who == "ours":
        answer, probes, summary = ours(case, path, float(extra) if extra else None)
        print(answer, probes, summary)
    else:
        answer, mtu = peer(case, who, path, extra == "1")
        print(answer, mtu)


if __name__ == "__main__":
    main()
