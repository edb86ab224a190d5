#!/usr/bin/env python3
"""Link speeds, ours against pchar's, on the client of a shaped path
(tests/netns/with-shaped-path.sh exports what it is):

    speed_runs.py BINARY RUNS PCHAR_RUNS [--family 4|6] [--load BPS]

Runs `quarnel-cli path HOST --speed --json` RUNS times and `pchar -n -R 8
-I 100 HOST` PCHAR_RUNS times (IPv4 only: pchar's IPv6 is not used), in turn,
and prints each run (time, each link's figure, the bottleneck) and then per
tool: the worst error on each shaped link, the runs that named the right
bottleneck, how many of our ranges held the link's speed, the median time
and ours against pchar's. A link ours only bounds from below counts as right
when the bound holds (it is never above the link's speed) and as no figure
for the accuracy. --load sends other traffic to the server meanwhile: UDP
datagrams of 1200 bytes at BPS bits a second (to its discard port, which
answers only with a small "port unreachable"), for the runs' time only."""
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time


def shaped():
    """The shaped links by K: the slower way's speed, which is what a link's
    figure is ("K:BPS", or "K:OUT/BACK" with 0 for a way not shaped)."""
    pairs = {}
    for pair in os.environ.get("QUARNEL_SHAPED", "").split():
        k, speeds = pair.split(":")
        ways = [float(bps) for bps in speeds.split("/") if float(bps) > 0]
        pairs[int(k)] = min(ways)
    return pairs


def timed(argv, limit):
    start = time.monotonic()
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=limit)
        out = done.stdout
    except subprocess.TimeoutExpired:
        out = ""
    return time.monotonic() - start, out


def ours(binary, host):
    seconds, out = timed([binary, "path", host, "--speed", "--json"], 120)
    try:
        report = json.loads(out)
    except ValueError:
        return seconds, {}, None, {}
    links = {}
    bounds = {}
    ranges = {}
    for hop in report.get("hops", []):
        ttl = hop.get("ttl")
        if hop.get("link_capacity_bps") is not None:
            links[ttl] = float(hop["link_capacity_bps"])
            ranges[ttl] = (float(hop["link_capacity_low_bps"]), float(hop["link_capacity_high_bps"]))
        elif hop.get("link_faster_than_bps") is not None:
            bounds[ttl] = float(hop["link_faster_than_bps"])
    bottleneck = report.get("bottleneck")
    return seconds, links, bottleneck["ttl"] if bottleneck else None, bounds, ranges


def pchar(host):
    seconds, out = timed(["pchar", "-n", "-R", "8", "-I", "100", host], 900)
    links = {}
    # Each "Hop char" line describes the link into the next hop, in order.
    ttl = 0
    for line in out.splitlines():
        match = re.search(r"Hop char:.*bw = ([-0-9.]+|--\.---) Kbps", line)
        if match:
            ttl += 1
            # pchar says 0 (or less) where a link's slope came out negative:
            # that is no figure, as its "--.---" is not.
            if match.group(1) != "--.---" and float(match.group(1)) > 0:
                links[ttl] = float(match.group(1)) * 1000
    slowest = min(links, key=links.get) if links else None
    return seconds, links, slowest, {}, {}


def mbit(bps):
    return f"{bps / 1e6:.3f}"


def option(name, default):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv[4:-1] else default


def load(host, bps, stop):
    """Other traffic to the server's discard port until `stop` is set."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sender = socket.socket(family, socket.SOCK_DGRAM)
    gap = 1200 * 8 / bps
    due = time.monotonic()
    while not stop.is_set():
        try:
            sender.sendto(b"\0" * 1200, (host, 9))
        except OSError:
            pass  # the port unreachable that a datagram drew
        due += gap
        time.sleep(max(0.0, due - time.monotonic()))


def main():
    binary, runs, pchar_runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    family = option("--family", "4")
    other = float(option("--load", "0"))
    host = os.environ["QUARNEL_SERVER6" if family == "6" else "QUARNEL_SERVER"]
    links = int(os.environ["QUARNEL_LINKS"])
    speeds = shaped()
    slowest = min(speeds, key=speeds.get) if speeds else None
    tools = [("quarnel", runs, lambda: ours(binary, host))]
    if family == "4" and pchar_runs > 0:
        tools.append(("pchar", pchar_runs, lambda: pchar(host)))
    print(f"path: {links} links, shaped {speeds or 'none'}, {host}"
          + (f", other traffic {other / 1e6:g} Mbit/s" if other else ""))
    stop = threading.Event()
    if other:
        threading.Thread(target=load, args=(host, other, stop), daemon=True).start()
    summary = {}
    for name, count, run in tools:
        times, right, errors, slowest_plain = [], 0, {k: [] for k in speeds}, []
        held, ranged = 0, 0
        for i in range(count):
            seconds, figures, bottleneck, bounds, ranges = run()
            times.append(seconds)
            cells = []
            for ttl in range(1, links + 1):
                if ttl in figures:
                    cells.append(f"{ttl}:{mbit(figures[ttl])}")
                elif ttl in bounds:
                    cells.append(f"{ttl}:>{mbit(bounds[ttl])}")
                else:
                    cells.append(f"{ttl}:-")
                if ttl in speeds and ttl in figures:
                    errors[ttl].append(abs(figures[ttl] - speeds[ttl]) / speeds[ttl])
                if ttl in speeds and ttl in ranges:
                    ranged += 1
                    held += ranges[ttl][0] <= speeds[ttl] <= ranges[ttl][1]
                if ttl in speeds and ttl in bounds and bounds[ttl] > 1.15 * speeds[ttl]:
                    errors[ttl].append(bounds[ttl] / speeds[ttl] - 1)
                if ttl not in speeds and (ttl in figures or ttl in bounds):
                    slowest_plain.append(figures.get(ttl, bounds.get(ttl)))
            ok = bottleneck == slowest
            right += ok
            print(f"  {name:8} run {i + 1:2}: {seconds:7.2f} s  Mbit/s {' '.join(cells)}"
                  f"  bottleneck {bottleneck} {'right' if ok else 'WRONG'}")
        summary[name] = statistics.median(times)
        worst = {k: (f"{100 * max(v):.1f}%" if v else "no figure") for k, v in errors.items()}
        plain = f", slowest unshaped link {mbit(min(slowest_plain))} Mbit/s" if slowest_plain else ""
        holding = f", ranges holding the speed {held}/{ranged}" if ranged else ""
        print(f"  {name}: bottleneck right {right}/{count}, worst error per shaped link {worst}"
              f"{plain}{holding}, median {summary[name]:.2f} s")
    stop.set()
    if "pchar" in summary:
        print(f"  time quarnel/pchar: {summary['quarnel'] / summary['pchar']:.3f}")


if __name__ == "__main__":
    main()
