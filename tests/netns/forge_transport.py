#!/usr/bin/env python3
"""Answers every UDP and TCP probe to TARGET that a router sees with forgeries.

Run in a router's namespace: it sniffs the UDP datagrams and TCP SYNs that
come in on INTERFACE for TARGET4 or TARGET6, and sends the client, from the
target's address, what someone who knows the probe's addresses and ports
but not its payload nor its sequence number would:

  blind  for a UDP datagram a "port unreachable" that quotes its IP and UDP
         headers and a zeroed payload, one that quotes the UDP header alone,
         and a "fragmentation needed" (IPv6: "packet too big") with MTU 576
         (1280) and a zeroed payload; for a TCP SYN a reset and a SYN-ACK
         that acknowledge a wrong sequence number, a reset without ACK, and
         a "fragmentation needed" quoting the SYN's ports with a wrong
         sequence number;
  right  what the target itself would answer: a "port unreachable" quoting
         the datagram as it came, a SYN-ACK acknowledging the SYN.

Usage: forge_transport.py INTERFACE TARGET4 TARGET6 MODE COUNT_FILE
On SIGTERM it writes "forged N\n" (probes answered) to COUNT_FILE. It says
"forging" on stdout once it listens.
Python 3 standard library only; needs root (AF_PACKET, IPPROTO_RAW).
"""
import signal
import socket
import struct
import sys

from inet_checksum import checksum

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
WRONG = 0x5A5A5A5A


def pseudo4(source, destination, protocol, length):
    return source + destination + struct.pack("!BBH", 0, protocol, length)


def pseudo6(source, destination, protocol, length):
    return source + destination + struct.pack("!I3xB", length, protocol)


def with_checksum(message, at, pseudo):
    """The message with its checksum at byte `at` filled in over `pseudo`."""
    message = message[:at] + b"\0\0" + message[at + 2:]
    value = checksum(pseudo + message)
    return message[:at] + struct.pack("!H", value) + message[at + 2:]


class Probe:
    """What the forger reads of a probe: its addresses, protocol and bytes."""

    def __init__(self, packet):
        self.v4 = packet[0] >> 4 == 4
        if self.v4:
            header = (packet[0] & 0x0F) * 4
            self.protocol = packet[9]
            self.source, self.destination = packet[12:16], packet[16:20]
            self.fragment = struct.unpack("!H", packet[6:8])[0] & 0x1FFF
        else:
            header = 40
            self.protocol = packet[6]
            self.source, self.destination = packet[8:24], packet[24:40]
            self.fragment = 0
        self.header = packet[:header]
        self.transport = packet[header:]

    def icmp_error(self, kind, quoted_transport, mtu=0):
        """An ICMP error from the target about this probe, quoting its IP header."""
        quote = self.header + quoted_transport
        if self.v4:
            code = {"port": 3, "too-big": 4}[kind]
            icmp = struct.pack("!BBHHH", 3, code, 0, 0, mtu if kind == "too-big" else 0) + quote
            icmp = with_checksum(icmp, 2, b"")
            return self.ip(1, icmp)
        icmp_type, code = {"port": (1, 4), "too-big": (2, 0)}[kind]
        icmp = struct.pack("!BBHI", icmp_type, code, 0, mtu) + quote
        icmp = with_checksum(icmp, 2, pseudo6(self.destination, self.source, 58, len(icmp)))
        return self.ip(58, icmp)

    def tcp(self, flags, sequence, acknowledgement):
        """A TCP segment from the target's port back to the probe's."""
        source_port, destination_port = struct.unpack("!HH", self.transport[:4])
        segment = struct.pack("!HHIIBBHHH", destination_port, source_port, sequence,
                              acknowledgement, 5 << 4, flags, 65535, 0, 0)
        pseudo = (pseudo4 if self.v4 else pseudo6)(self.destination, self.source, 6, len(segment))
        return self.ip(6, with_checksum(segment, 16, pseudo))

    def ip(self, protocol, message):
        if self.v4:
            header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(message), 0, 0, 64, protocol, 0,
                                 self.destination, self.source)
            return with_checksum(header, 10, b"") + message
        return struct.pack("!IHBB16s16s", 6 << 28, len(message), protocol, 64, self.destination,
                           self.source) + message


def forgeries(probe, mode):
    """The datagrams to send about one probe."""
    if probe.protocol == 17 and len(probe.transport) >= 8:
        udp = probe.transport
        if mode == "right":
            return [probe.icmp_error("port", udp[:548])]
        zeroed = udp[:8] + bytes(min(len(udp) - 8, 540))
        return [probe.icmp_error("port", zeroed), probe.icmp_error("port", udp[:8]),
                probe.icmp_error("too-big", zeroed, 576 if probe.v4 else 1280)]
    if probe.protocol == 6 and len(probe.transport) >= 20:
        sequence = struct.unpack("!I", probe.transport[4:8])[0]
        flags = probe.transport[13]
        if flags & 0x12 != 0x02:
            return []  # not a SYN: the kernel's own reset after a SYN-ACK
        data = len(probe.transport) - (probe.transport[12] >> 4) * 4
        if mode == "right":
            return [probe.tcp(0x12, 1000, (sequence + 1) & 0xFFFFFFFF)]
        wrong = (sequence ^ WRONG) & 0xFFFFFFFF
        quoted = probe.transport[:4] + struct.pack("!I", wrong) + probe.transport[8:20]
        return [probe.tcp(0x14, 0, (wrong + 1 + data) & 0xFFFFFFFF),
                probe.tcp(0x12, 1000, (wrong + 1) & 0xFFFFFFFF),
                probe.tcp(0x04, (sequence + 1) & 0xFFFFFFFF, 0),
                probe.icmp_error("too-big", quoted, 576 if probe.v4 else 1280)]
    return []


def main():
    interface, target4, target6, mode, count_file = sys.argv[1:6]
    targets = {socket.inet_pton(socket.AF_INET, target4), socket.inet_pton(socket.AF_INET6, target6)}
    sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
    sniffer.bind((interface, 0))
    send4 = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    send6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_RAW)
    forged = 0

    def leave(*_):
        with open(count_file, "w") as out:
            out.write("forged %d\n" % forged)
        sys.exit(0)

    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)
    print("forging", flush=True)
    while True:
        packet, address = sniffer.recvfrom(65535)
        if address[2] == PACKET_OUTGOING or len(packet) < 40 or packet[0] >> 4 not in (4, 6):
            continue
        probe = Probe(packet)
        if probe.destination not in targets or probe.fragment:
            continue
        sent = forgeries(probe, mode)
        # Counted first: the client may have its answer, and stop us, before
        # the count would come after the send.
        forged += 1 if sent else 0
        for datagram in sent:
            family = socket.AF_INET if probe.v4 else socket.AF_INET6
            (send4 if probe.v4 else send6).sendto(datagram, (socket.inet_ntop(family, probe.source), 0))


if __name__ == "__main__":
    main()
