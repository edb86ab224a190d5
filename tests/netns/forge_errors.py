#!/usr/bin/env python3
"""Answers every echo request that a router sees with a forged ICMP error.

Run in a router's namespace: it sniffs the echo requests that come in on
INTERFACE from CLIENT_NET and sends the client, from FORGED_SOURCE, what
someone off the path who guessed identifier and sequence would: for a
don't-fragment request larger than the forged MTU (IPv4 576, IPv6 1280)
"fragmentation needed" / "packet too big" with that MTU, for any other
"host unreachable" / "address unreachable". Each quotes the request's own IP
header and its first 8 ICMP bytes, identifier and sequence right, but with
the checksum of an all-zero payload: the forger cannot know the payload.

Usage: forge_errors.py INTERFACE CLIENT_NET4 CLIENT_NET6 SOURCE4 SOURCE6 COUNT_FILE [too-big]
With "too-big" it forges only the too-big reports, and leaves the other
requests alone.
On SIGTERM it writes "forged4 N\nforged6 N\n" to COUNT_FILE.
Python 3 standard library only; needs root (AF_PACKET, IPPROTO_RAW).
"""
import ipaddress
import signal
import socket
import struct
import sys

from inet_checksum import checksum

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
FORGED_MTU4 = 576
FORGED_MTU6 = 1280


def icmp6_checksum(source, destination, length, message):
    pseudo = source + destination + struct.pack("!I3xB", length, 58)
    return checksum(pseudo + message)


def forge4(packet, too_big_only):
    """The forged error for an IPv4 echo request, or None."""
    ihl = (packet[0] & 0x0F) * 4
    if len(packet) < ihl + 8 or packet[9] != 1 or packet[ihl] != 8 or packet[ihl + 1] != 0:
        return None
    total, flags = struct.unpack("!H2xH", packet[2:8])
    if flags & 0x1FFF:
        return None  # a later fragment: no ICMP header in it
    identifier, sequence = struct.unpack("!HH", packet[ihl + 4:ihl + 8])
    blind = struct.pack("!BBHHH", 8, 0, 0, identifier, sequence)
    blind = blind[:2] + struct.pack("!H", checksum(blind)) + blind[4:]
    quote = packet[:ihl] + blind
    if flags & 0x4000 and total > FORGED_MTU4:
        header = struct.pack("!BBHHH", 3, 4, 0, 0, FORGED_MTU4)
    elif too_big_only:
        return None
    else:
        header = struct.pack("!BBHI", 3, 1, 0, 0)
    icmp = header + quote
    icmp = icmp[:2] + struct.pack("!H", checksum(icmp)) + icmp[4:]
    return packet[12:16], icmp


def forge6(packet, too_big_only):
    if len(packet) < 48 or packet[6] != 58 or packet[40] != 128 or packet[41] != 0:
        return None
    length = struct.unpack("!H", packet[4:6])[0]
    source, destination = packet[8:24], packet[24:40]
    identifier, sequence = struct.unpack("!HH", packet[44:48])
    blind = struct.pack("!BBHHH", 128, 0, 0, identifier, sequence)
    blind = blind[:2] + struct.pack("!H", icmp6_checksum(source, destination, length, blind)) + blind[4:]
    quote = packet[:40] + blind
    if length + 40 > FORGED_MTU6:
        header = struct.pack("!BBHI", 2, 0, 0, FORGED_MTU6)
    elif too_big_only:
        return None
    else:
        header = struct.pack("!BBHI", 1, 3, 0, 0)
    return source, header + quote


def datagram4(source, to, icmp):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 0, 0, 64, 1, 0, source, to)
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:] + icmp


def datagram6(source, to, icmp):
    icmp = icmp[:2] + struct.pack("!H", icmp6_checksum(source, to, len(icmp), icmp)) + icmp[4:]
    return struct.pack("!IHBB16s16s", 6 << 28, len(icmp), 58, 64, source, to) + icmp


def main():
    interface, net4, net6, source4, source6, count_file = sys.argv[1:7]
    too_big_only = sys.argv[7:8] == ["too-big"]
    net4 = ipaddress.ip_network(net4)
    net6 = ipaddress.ip_network(net6)
    from4 = socket.inet_pton(socket.AF_INET, source4)
    from6 = socket.inet_pton(socket.AF_INET6, source6)
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
    sniffer.bind((interface, 0))
    send4 = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    send6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_RAW)
    counts = {"forged4": 0, "forged6": 0}

    def leave(*_):
        with open(count_file, "w") as out:
            for key, value in counts.items():
                out.write("%s %d\n" % (key, value))
        sys.exit(0)

    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)
    # Ready: the caller waits for this line before it probes.
    print("forging", flush=True)
    while True:
        packet, address = sniffer.recvfrom(65535)
        if address[2] == PACKET_OUTGOING or len(packet) < 40:
            continue
        if packet[0] >> 4 == 4 and ipaddress.ip_address(packet[12:16]) in net4:
            forged = forge4(packet, too_big_only)
            datagram = forged and datagram4(from4, *forged)
            family, sender, count = socket.AF_INET, send4, "forged4"
        elif packet[0] >> 4 == 6 and ipaddress.ip_address(packet[8:24]) in net6:
            forged = forge6(packet, too_big_only)
            datagram = forged and datagram6(from6, *forged)
            family, sender, count = socket.AF_INET6, send6, "forged6"
        else:
            continue
        if datagram:
            sender.sendto(datagram, (socket.inet_ntop(family, forged[0]), 0))
            counts[count] += 1

if __name__ == "__main__":
    main()
