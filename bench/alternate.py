#!/usr/bin/env python3
"""Runs commands in turns and prints the median time and CPU of each, and
each one's ratios to the last: the peer that it is measured against.

    alternate.py [--rounds N] [--before COMMAND] -- NAME COMMAND [ARG...] -- NAME COMMAND ...

Every round runs each command once, in an order that turns round by round
(so that a change of the machine's load falls on all alike), with stdout and
stderr to /dev/null; --before runs a command (through no shell) before each
run, untimed (`ip route flush cache`, say). Time is from the monotonic clock
read right before the child starts and right after it ends; CPU is the
child's user and system time from wait4(). Prints one line per command:
NAME, median milliseconds, median CPU milliseconds, and the ratios of both
to the last command's; exits 1 when any run exited with a status other than
0 (after all rounds), naming it.
"""
import os
import statistics
import subprocess
import sys
import time


def parse(argv):
    rounds, before, commands = 20, None, []
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] == "--rounds":
            rounds = int(argv[i + 1])
            i += 2
        elif argv[i] == "--before":
            before = argv[i + 1].split()
            i += 2
        else:
            raise SystemExit(f"unknown option {argv[i]}")
    current = None
    for word in argv[i:]:
        if word == "--":
            current = []
            commands.append(current)
        else:
            current.append(word)
    commands = [c for c in commands if c]
    if rounds < 1 or len(commands) < 1 or any(len(c) < 2 for c in commands):
        raise SystemExit(__doc__)
    return rounds, before, [(c[0], c[1:]) for c in commands]


def run(command):
    with open(os.devnull, "wb") as null:
        start = time.monotonic_ns()
        child = subprocess.Popen(command, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
        end = time.monotonic_ns()
    return (end - start) / 1e6, (usage.ru_utime + usage.ru_stime) * 1e3, os.waitstatus_to_exitcode(status)


def main():
    rounds, before, commands = parse(sys.argv[1:])
    times = {name: [] for name, _ in commands}
    cpus = {name: [] for name, _ in commands}
    failed = set()
    for round_ in range(rounds):
        order = commands if round_ % 2 == 0 else list(reversed(commands))
        for name, command in order:
            if before:
                subprocess.run(before, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ms, cpu_ms, status = run(command)
            times[name].append(ms)
            cpus[name].append(cpu_ms)
            if status != 0:
                failed.add(f"{name} (exit {status})")
    peer = commands[-1][0]
    peer_ms, peer_cpu = statistics.median(times[peer]), statistics.median(cpus[peer])
    print(f"{'':24} {'ms':>9} {'CPU ms':>9} {'time/' + peer:>16} {'CPU/' + peer:>16}")
    for name, _ in commands:
        ms, cpu = statistics.median(times[name]), statistics.median(cpus[name])
        print(f"{name:24} {ms:9.3f} {cpu:9.3f} {ms / peer_ms:16.3f} {cpu / peer_cpu if peer_cpu else float('nan'):16.3f}")
    if failed:
        print("failed: " + ", ".join(sorted(failed)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
