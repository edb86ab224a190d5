#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: well-formed inputs of each kind
that the parsers must tell apart, so that the fuzzer starts from the paths
that matter. Run from anywhere; writes next to this file."""
import os
import socket
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "netns"))
from inet_checksum import checksum  # noqa: E402  (the test network's own)

COOKIE = bytes(range(0xC0, 0xC8))


def icmp(kind, code, ident, seq, body=b""):
    header = struct.pack("!BBHHH", kind, code, 0, ident, seq)
    return header[:2] + struct.pack("!H", checksum(header + body)) + header[4:] + body


def ip(src, dst, payload, ihl=5):
    header = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, 4 * ihl + len(payload), 0, 0x4000, 63,
                         1, 0, socket.inet_aton(src), socket.inet_aton(dst))
    return header + b"\0" * (4 * ihl - 20) + payload


def write(fuzzer, name, data):
    folder = os.path.join(HERE, "corpus", fuzzer)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


request = icmp(8, 0, 0x1234, 7, bytes(range(32)))
reply = icmp(0, 0, 0x1234, 7, COOKIE + bytes(range(8, 32)))
quote = ip("198.18.1.2", "198.18.2.2", request)[:28]

packets = {
    "raw_reply": ip("198.18.2.2", "198.18.1.2", reply),
    "raw_reply_options": ip("198.18.2.2", "198.18.1.2", reply, ihl=6),
    "raw_reply_rewritten_source": ip("198.18.2.9", "198.18.1.2", reply),
    "raw_reply_foreign_cookie": ip("198.18.2.2", "198.18.1.2", icmp(0, 0, 0x1234, 7, bytes(32))),
    "raw_own_request": ip("198.18.1.2", "198.18.2.2", request),
    "raw_frag_needed": ip("198.18.1.1", "198.18.1.2", icmp(3, 4, 0, 1400, quote)),
    "raw_host_unreachable": ip("198.18.1.1", "198.18.1.2", icmp(3, 1, 0, 0, quote)),
    "raw_time_exceeded": ip("198.18.1.1", "198.18.1.2", icmp(11, 0, 0, 0, quote)),
    "ping_reply": reply,
    "ping_empty_reply": icmp(0, 0, 0x1234, 7),
}

# struct cmsghdr on 64-bit Linux: size_t length, int level, int type.
def cmsg(level, kind, data):
    length = 16 + len(data)
    padded = (length + 7) & ~7
    return struct.pack("=Qii", length, level, kind) + data + b"\0" * (padded - length)


SOL_IP, IP_TTL, IP_TOS, IP_RECVERR = 0, 2, 1, 11
ORIGIN_LOCAL, ORIGIN_ICMP = 1, 2
SOL_SOCKET, SCM_TIMESTAMPNS = 1, 35


def stamp(seconds=1_800_000_000, nanoseconds=123_456_789):
    # The kernel's receive time, a struct timespec of two 64-bit fields.
    return cmsg(SOL_SOCKET, SCM_TIMESTAMPNS, struct.pack("=qq", seconds, nanoseconds))


def extended_error(errno, origin, kind, code, offender="198.18.1.1"):
    error = struct.pack("=IBBBBII", errno, origin, kind, code, 0, 1400, 0)
    address = struct.pack("=H", socket.AF_INET) + b"\0\0" + socket.inet_aton(offender) + b"\0" * 8
    return cmsg(SOL_IP, IP_RECVERR, error + address)


entries = {
    "icmp_frag_needed": (extended_error(90, ORIGIN_ICMP, 3, 4), request),
    "icmp_host_unreachable": (cmsg(SOL_IP, IP_TTL, struct.pack("=i", 63)) +
                              extended_error(113, ORIGIN_ICMP, 3, 1), request[:8]),
    "local_msgsize": (extended_error(90, ORIGIN_LOCAL, 0, 0, "0.0.0.0"), b""),
    "tos_then_error": (cmsg(SOL_IP, IP_TOS, b"\x10") + extended_error(113, ORIGIN_ICMP, 11, 0),
                       request),
    "stamped_time_exceeded": (stamp() + extended_error(113, ORIGIN_ICMP, 11, 0), request),
}

# ICMPv6: messages as both kinds of socket hand them over, and the sources
# that recvfrom names.
DEST6 = socket.inet_pton(socket.AF_INET6, "2001:2:0:2::2")
CLIENT6 = socket.inet_pton(socket.AF_INET6, "2001:2:0:1::2")
ROUTER6 = socket.inet_pton(socket.AF_INET6, "2001:2:0:1::1")
COOKIE = bytes.fromhex("c00c1e55")


def icmp6(kind, code, rest, body=b""):
    # The kernel checks the checksum before a socket sees the message.
    return struct.pack("!BBHI", kind, code, 0, rest) + body


def ip6(src, dst, payload, next_header=58):
    return struct.pack("!IHBB", 0x60000000, len(payload), next_header, 64) + src + dst + payload


request6 = icmp6(128, 0, 0x12340007, COOKIE + bytes(range(28)))
reply6 = icmp6(129, 0, 0x12340007, COOKIE + bytes(range(28)))
quote6 = ip6(CLIENT6, DEST6, request6)
first_fragment = struct.pack("!BBHI", 58, 0, 0x0001, 0xABCD)

messages6 = {
    "reply": (DEST6, reply6),
    "empty_reply": (DEST6, icmp6(129, 0, 0x12340007, COOKIE)),
    "packet_too_big": (ROUTER6, icmp6(2, 0, 1400, quote6)),
    "packet_too_big_fragment": (ROUTER6, icmp6(2, 0, 1400,
                                               ip6(CLIENT6, DEST6, first_fragment + request6, 44))),
    "time_exceeded": (ROUTER6, icmp6(3, 0, 0, quote6)),
    "no_route": (ROUTER6, icmp6(1, 0, 0, quote6)),
    "parameter_problem": (ROUTER6, icmp6(4, 0, 40, quote6)),
}

SOL_IPV6, IPV6_RECVERR, IPV6_HOPLIMIT, IPV6_TCLASS = 41, 25, 52, 67
ORIGIN_ICMP6 = 3


def extended_error6(errno, origin, kind, code, info, offender=ROUTER6):
    error = struct.pack("=IBBBBII", errno, origin, kind, code, 0, info, 0)
    family = socket.AF_INET6 if offender else 0
    address = struct.pack("=HHI", family, 0, 0) + (offender or bytes(16)) + struct.pack("=I", 0)
    return cmsg(SOL_IPV6, IPV6_RECVERR, error + address)


entries6 = {
    "packet_too_big": (extended_error6(90, ORIGIN_ICMP6, 2, 0, 1400), request6),
    "no_route": (cmsg(SOL_IPV6, IPV6_HOPLIMIT, struct.pack("=i", 63)) +
                 extended_error6(101, ORIGIN_ICMP6, 1, 0, 0), request6[:8 + len(COOKIE)]),
    "local_msgsize": (extended_error6(90, ORIGIN_LOCAL, 0, 0, 1400, None), b""),
    "tclass_then_error": (cmsg(SOL_IPV6, IPV6_TCLASS, struct.pack("=i", 0x10)) +
                          extended_error6(113, ORIGIN_ICMP6, 3, 0, 0), request6),
    "stamped_time_exceeded": (stamp() + extended_error6(113, ORIGIN_ICMP6, 3, 0, 0), request6),
}

# The engine's readers, before any probe is matched: the first byte says what
# framed the message (0 raw IPv4, 1 ping IPv4, 2 ICMPv6) or which family an
# error-queue entry is of (0 IPv4, 1 IPv6).
for name, packet in packets.items():
    write("fuzz_received_icmp", name, bytes([1 if name.startswith("ping_") else 0]) + packet)
for name, (source, message) in messages6.items():
    write("fuzz_received_icmp", "v6_" + name, b"\x02" + message)
for name, (control, quoted) in entries.items():
    write("fuzz_error_queue_report", name,
          b"\x00" + struct.pack("!H", len(control)) + control + quoted)
for name, (control, quoted) in entries6.items():
    write("fuzz_error_queue_report", "v6_" + name,
          b"\x01" + struct.pack("!H", len(control)) + control + quoted)

# What answers UDP and TCP probes: the first byte is the family (0 IPv4, 1
# IPv6), then a raw TCP socket's message, which the same fuzzer also reads as
# a quote.
def tcp(source_port, destination_port, sequence, acknowledgement, flags, options=b""):
    offset = (20 + len(options)) // 4
    return struct.pack("!HHIIBBHHH", source_port, destination_port, sequence, acknowledgement,
                       offset << 4, flags, 65535, 0, 0) + options


def ip_tcp(src, dst, segment):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(segment), 0, 0x4000, 61, 6, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    return header + segment


syn_ack = tcp(443, 61234, 1000, 0x12345679, 0x12, b"\x02\x04\x05\xb4\x01\x01\x04\x02")
for name, message in {
    "syn_ack": b"\x00" + ip_tcp("198.18.3.2", "198.18.1.2", syn_ack),
    "reset": b"\x00" + ip_tcp("198.18.3.2", "198.18.1.2", tcp(443, 61234, 0, 0x12345679, 0x14)),
    "fragment": b"\x00" + ip_tcp("198.18.3.2", "198.18.1.2", syn_ack)[:6] + b"\x20\x00" +
    ip_tcp("198.18.3.2", "198.18.1.2", syn_ack)[8:],
    "v6_syn_ack": b"\x01" + syn_ack,
    "quoted_udp_payload": b"\x00" + COOKIE + struct.pack("!Q", 42) + bytes(24),
    "quoted_syn_8_bytes": b"\x01" + tcp(61234, 443, 0x12345678, 0, 0x02)[:8],
}.items():
    write("fuzz_transport_answer", name, message)

# The exporter's inputs: the first byte says which (0 a scrape's timeout
# header, 1 a targets file, 2 a listen address, 3 a web configuration, 4 an
# Authorization header, 5 a request's query, 6 an address range).
for name, data in {
    "timeout-10": b"\x0010",
    "timeout-9.5": b"\x009.5",
    "targets": b"\x01# targets\nvpn.example\n198.51.100.7 # old\ntwo words\n",
    "targets-utf8": b"\x01ok.example\nbad\xff.example\ncaf\xc3\xa9.example\n-x\n10.1\n",
    "listen-any": b"\x02:9872",
    "listen-v6": b"\x02[::1]:9872",
    "web-tls": b"\x03tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n"
               b"  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
               b"  min_version: TLS12\nhttp_server_config:\n  headers:\n"
               b"    X-Frame-Options: deny\nbasic_auth_users:\n"
               b"  prometheus: $2y$10$abcdefghijklmnopqrstuu5Yr0vQp3mM8oE1r6jJ1Yb1bZ0bX3V9W\n",
    "web-flow": b"\x03{tls_server_config: {cert_file: a, key_file: b}, basic_auth_users: {}}",
    "auth-basic": b"\x04Basic cHJvbWV0aGV1czpzM2NyZXQ=",
    "auth-padded": b"\x04basic   dTpw  ",
    "query": b"\x05target=vpn.example&module=x%20y+z",
    "query-bad": b"\x05target=%zz&target=second",
    "range-v4": b"\x06198.51.100.0/24",
    "range-v6": b"\x062001:db8::/32",
}.items():
    write("fuzz_exporter_input", name, data)

# The prober's frames: version 1, type, 32-bit length, body.
def frame(kind, body):
    return struct.pack("!BBI", 1, kind, len(body)) + body


def address4(text):
    return b"\x04" + socket.inet_aton(text)


def address6(text, scope=0):
    return b"\x06" + socket.inet_pton(socket.AF_INET6, text) + struct.pack("!I", scope)


def echo_request(ident, address, payload=56, flags=1, data=b""):
    return frame(0x01, struct.pack("!Q", ident) + address + struct.pack("!BBB", 64, 0, flags) +
                 struct.pack("!IIII", payload, 2000, 64, len(data)) + data)


def outcome(ident, kind, frm=None, data=b""):
    flags = 1 | (8 if frm else 0)
    return frame(0x82, struct.pack("!QBIB", ident, kind, 0, flags) + (frm or b"") +
                 struct.pack("!IBBQIBBBI", 1400, 3, 4, 1234, 0, 0, 61, 0, len(data) + 8) +
                 struct.pack("!I", len(data)) + data)


streams = {
    "request4": echo_request(1, address4("198.18.2.2"), data=bytes(range(16))),
    "request6_scoped": echo_request(2, address6("fe80::1", 2), payload=1452),
    "requests_and_cancel": echo_request(3, address4("198.18.2.2")) +
    echo_request(4, address6("2001:2:0:2::2")) + frame(0x02, struct.pack("!Q", 3)),
    "refused_broadcast": echo_request(5, address4("255.255.255.255")),
    "refused_size": echo_request(6, address4("198.18.2.2"), payload=65508),
    "unknown_type": frame(0x44, b"\0") + echo_request(7, address4("198.18.2.2")),
    "other_version": b"\x02\x01\0\0\0\0",
    "hello": frame(0x81, struct.pack("!IIII", 0, 97, 1000, 200)),
    "outcomes": outcome(1, 0, address4("198.18.2.2"), b"\xc0" * 8) +
    outcome(2, 1, address6("2001:2:0:1::1")) + outcome(3, 5),
    "error": frame(0x83, struct.pack("!QBH", 5, 5, 4) + b"busy"),
}
for name, stream in streams.items():
    write("fuzz_prober_wire", name, stream)
