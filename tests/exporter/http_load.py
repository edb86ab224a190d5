#!/usr/bin/env python3
"""Loads that a server of many clients must stand, and /metrics timed under them.

  http_load.py idle    HOST PORT COUNT SECONDS SOURCE...   connect, send nothing
  http_load.py slow    HOST PORT COUNT SECONDS SOURCE...   one header byte a second
  http_load.py probes  HOST PORT COUNT TARGET TIMEOUT SOURCE... COUNT /probe at once
  http_load.py time    URL COUNT                            /metrics COUNT times

The connections are spread over the SOURCE addresses (loopback ones on the
test's client: 127.0.0.2 ...), so that they come from other clients than
Prometheus. `probes` prints how many answers had each status and how long
the slowest 503 took; `time` prints each latency in ms, then the median and
the largest. Every load is bounded in count and time and ends by itself.
"""
import asyncio
import resource
import sys
import time
import urllib.request


def raise_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


async def hold(host, port, source, seconds, slow):
    try:
        reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0))
    except OSError:
        return "refused"
    request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Padding: " + b"a" * 200 + b"\r\n\r\n"
    end = time.monotonic() + seconds
    sent = 0
    try:
        while time.monotonic() < end:
            if slow and sent < len(request):
                writer.write(request[sent:sent + 1])
                sent += 1
                await writer.drain()
            try:
                data = await asyncio.wait_for(reader.read(4096), timeout=1.0)
                if not data:
                    return "closed"
            except asyncio.TimeoutError:
                pass
        return "held"
    except OSError:
        return "closed"
    finally:
        writer.close()


async def connections(host, port, count, seconds, sources, slow):
    tasks = [hold(host, port, sources[i % len(sources)], seconds, slow) for i in range(count)]
    results = await asyncio.gather(*tasks)
    for kind in ("held", "closed", "refused"):
        print(f"{kind} {results.count(kind)}")


async def one_probe(host, port, target, timeout, source):
    started = time.monotonic()
    try:
        reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0))
        writer.write(f"GET /probe?target={target} HTTP/1.1\r\nHost: x\r\n"
                     f"X-Prometheus-Scrape-Timeout-Seconds: {timeout}\r\n"
                     "Connection: close\r\n\r\n".encode())
        await writer.drain()
        line = await asyncio.wait_for(reader.readline(), timeout=float(timeout) + 10)
        writer.close()
        status = int(line.split()[1]) if line else 0
    except (OSError, asyncio.TimeoutError, ValueError, IndexError):
        status = 0
    return status, time.monotonic() - started


async def probes(host, port, count, target, timeout, sources):
    results = await asyncio.gather(
        *[one_probe(host, port, target, timeout, sources[i % len(sources)]) for i in range(count)])
    statuses = sorted({status for status, _ in results})
    for status in statuses:
        print(f"status {status} {sum(1 for s, _ in results if s == status)}")
    refused = [took for status, took in results if status == 503]
    print(f"slowest_503_ms {max(refused) * 1000 if refused else 0:.1f}")


def timed(url, count):
    latencies = []
    for _ in range(count):
        started = time.monotonic()
        try:
            with urllib.request.urlopen(url, timeout=10) as answer:
                answer.read()
            latencies.append((time.monotonic() - started) * 1000)
        except OSError:
            latencies.append(10000.0)
        time.sleep(0.1)
    for latency in latencies:
        print(f"{latency:.1f}")
    ordered = sorted(latencies)
    print(f"median {ordered[len(ordered) // 2]:.1f}")
    print(f"max {ordered[-1]:.1f}")


def main():
    raise_descriptors()
    mode = sys.argv[1]
    if mode in ("idle", "slow"):
        host, port, count, seconds = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
        asyncio.run(connections(host, port, count, seconds, sys.argv[6:], mode == "slow"))
    elif mode == "probes":
        host, port, count, target, timeout = sys.argv[2:7]
        asyncio.run(probes(host, int(port), int(count), target, timeout, sys.argv[7:]))
    elif mode == "time":
        timed(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
