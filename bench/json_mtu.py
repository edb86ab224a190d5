#!/usr/bin/env python3
"""Prints the path MTU that a `quarnel-cli path --json` object reports, or
nothing when it reports none (no verdict, or output that is no JSON object).

    json_mtu.py FILE

The MTU is the object's own "mtu" (or "path_mtu"), else that of its "verdict";
a zero or a missing one is no MTU.
"""
import json
import sys

KEYS = ("mtu", "path_mtu")


def mtu_of(value):
    if not isinstance(value, dict):
        return None
    for key in KEYS:
        mtu = value.get(key)
        if isinstance(mtu, int) and not isinstance(mtu, bool) and mtu > 0:
            return mtu
    return None


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: json_mtu.py FILE", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, ValueError):
        return 0
    mtu = mtu_of(report)
    if mtu is None and isinstance(report, dict):
        mtu = mtu_of(report.get("verdict"))
    if mtu is not None:
        print(mtu)
    return 0


if __name__ == "__main__":
    sys.exit(main())
