#!/usr/bin/env python3
"""A router that reports too small an MTU: for every echo request longer
than THRESHOLD bytes that arrives on INTERFACE (the router's own nftables
drop it), sends "fragmentation needed, next-hop MTU MTU" (with an IPv6
ADDRESS: "packet too big, MTU MTU") from ADDRESS back to its sender,
quoting the start of the request as a real router does.

    wrong-report.py INTERFACE ADDRESS THRESHOLD MTU

Standard library only; runs until it is killed.
"""
import socket
import struct
import sys

from inet_checksum import checksum

ETH_P_IP = 0x0800
ETH_P_IPV6 = 0x86DD
QUOTE = 576 - 20 - 8  # a real router's error stays within 576 bytes
QUOTE6 = 1280 - 40 - 8  # and within IPv6's minimum MTU


def report_v6(interface: str, address: str, threshold: int, mtu: int) -> None:
    sniff = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IPV6))
    sniff.bind((interface, ETH_P_IPV6))
    # The kernel fills in an ICMPv6 socket's checksum, pseudo-header and all.
    send = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    send.bind((address, 0))
    while True:
        packet, (_, _, kind, _, _) = sniff.recvfrom(65535)
        if kind == socket.PACKET_OUTGOING or len(packet) < 48:
            continue
        total = 40 + struct.unpack("!H", packet[4:6])[0]
        if packet[6] != 58 or packet[40] != 128 or total <= threshold:
            continue
        body = struct.pack("!BBHI", 2, 0, 0, mtu) + packet[:QUOTE6]
        send.sendto(body, (socket.inet_ntop(socket.AF_INET6, packet[8:24]), 0))


def main() -> None:
    interface, address, threshold, mtu = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if ":" in address:
        report_v6(interface, address, threshold, mtu)
        return
    sniff = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    sniff.bind((interface, ETH_P_IP))
    send = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    source = socket.inet_aton(address)
    while True:
        packet, (_, _, kind, _, _) = sniff.recvfrom(65535)
        if kind == socket.PACKET_OUTGOING or len(packet) < 28:
            continue
        header = (packet[0] & 0x0F) * 4
        total = struct.unpack("!H", packet[2:4])[0]
        if packet[9] != 1 or packet[header] != 8 or total <= threshold:
            continue
        body = struct.pack("!BBHHH", 3, 4, 0, 0, mtu) + packet[:QUOTE]
        body = body[:2] + struct.pack("!H", checksum(body)) + body[4:]
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 0, 0, 64, 1, 0, source,
                         packet[12:16])
        send.sendto(ip + body, (socket.inet_ntoa(packet[12:16]), 0))


if __name__ == "__main__":
    main()
