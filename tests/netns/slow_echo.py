#!/usr/bin/env python3
"""Answers echo requests of both families DELAY_MS after they came.

Run in the server's namespace with the kernel's own echo replies off
(icmp_echo_ignore_all): the answers then come back later than errors from a
router on the way, whatever the path's own delay. A reply echoes the
request's identifier, sequence and payload, as the kernel's would.

Usage: slow_echo.py DELAY_MS
Prints "answering" once both sockets are open. Python 3 standard library
only; needs root (raw sockets).
"""
import heapq
import select
import socket
import struct
import sys
import time

from inet_checksum import checksum


def main():
    delay = float(sys.argv[1]) / 1000
    icmp4 = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    icmp6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    for sock in (icmp4, icmp6):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 21)
    due = []  # (time, order, socket, reply, address)
    order = 0
    print("answering", flush=True)
    while True:
        wait = max(0.0, due[0][0] - time.monotonic()) if due else None
        ready, _, _ = select.select([icmp4, icmp6], [], [], wait)
        now = time.monotonic()
        for sock in ready:
            packet, address = sock.recvfrom(65535)
            if sock is icmp4:
                ihl = (packet[0] & 0x0F) * 4
                message = packet[ihl:]
                if len(message) < 8 or message[0] != 8 or message[1] != 0:
                    continue
                reply = b"\0\0\0\0" + message[4:]
                reply = reply[:2] + struct.pack("!H", checksum(reply)) + reply[4:]
            else:
                message = packet
                if len(message) < 8 or message[0] != 128 or message[1] != 0:
                    continue
                # The kernel sums ICMPv6 with its pseudo-header itself.
                reply = b"\x81\0\0\0" + message[4:]
            order += 1
            heapq.heappush(due, (now + delay, order, sock, reply, address[:2]))
        while due and due[0][0] <= time.monotonic():
            _, _, sock, reply, address = heapq.heappop(due)
            sock.sendto(reply, address)


if __name__ == "__main__":
    main()
