#!/usr/bin/env python3
"""Echo replies that are not a prober client's own, as another program's
would be: for tests/netns/prober_user_test.sh, as root.

  foreign_replies.py sniff 4|6 TARGET
      In the client's namespace: waits (5 s at most) for the first echo
      request to TARGET that leaves this host and prints its identifier.
  foreign_replies.py forge 4|6 CLIENT IDENTIFIER
      In another namespace: sends CLIENT echo replies with IDENTIFIER for
      every sequence number, each three times over: with no payload, with 3
      bytes and with 56 bytes of another program's secret. Prints how many.

Python 3 standard library only; needs root (AF_PACKET, raw sockets).
"""
import select
import socket
import struct
import sys
import time

from inet_checksum import checksum

ETH_P_ALL = 0x0003
SECRET = b"SECRETROOT" * 6


def sniff(family, target):
    wanted = socket.inet_pton(socket.AF_INET if family == "4" else socket.AF_INET6, target)
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        if not select.select([sniffer], [], [], 0.2)[0]:
            continue
        packet = sniffer.recv(2048)
        if family == "4" and len(packet) >= 28 and packet[0] >> 4 == 4:
            start = (packet[0] & 0x0F) * 4
            if packet[9] == 1 and packet[16:20] == wanted and packet[start] == 8:
                print(struct.unpack("!H", packet[start + 4:start + 6])[0])
                return 0
        elif family == "6" and len(packet) >= 48 and packet[0] >> 4 == 6:
            if packet[6] == 58 and packet[24:40] == wanted and packet[40] == 128:
                print(struct.unpack("!H", packet[44:46])[0])
                return 0
    return 1


def forge(family, client, identifier):
    v4 = family == "4"
    sender = socket.socket(socket.AF_INET if v4 else socket.AF_INET6, socket.SOCK_RAW,
                           socket.IPPROTO_ICMP if v4 else socket.IPPROTO_ICMPV6)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
    to = (client, 0)
    reply_type = 0 if v4 else 129
    sent = 0
    for payload in (b"", SECRET[:3], SECRET[:56]):
        for sequence in range(65536):
            header = struct.pack("!BBHHH", reply_type, 0, 0, int(identifier), sequence)
            # The kernel sums ICMPv6 itself; ICMP is ours to sum.
            if v4:
                summed = checksum(header + payload)
                header = header[:2] + struct.pack("!H", summed) + header[4:]
            while True:
                try:
                    sender.sendto(header + payload, to)
                    break
                except BlockingIOError:
                    time.sleep(0.001)
                except OSError:
                    time.sleep(0.001)
            sent += 1
    print(sent)
    return 0


def main():
    if sys.argv[1] == "sniff":
        return sniff(sys.argv[2], sys.argv[3])
    return forge(sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    sys.exit(main())
