"""A scripted IPv4 host on the far side of a QEMU socket netdev: it answers ARP for its address,
reassembles the guest's datagrams, answers echo requests as a Linux host would (fragments of 1480
bytes, time to live 64), and can ping the guest itself. A frame with an 802.1Q tag is answered with
the same tag. Every IPv4 frame that arrives is kept with the time it came and its tag."""

import socket
import struct
import threading
import time

GUEST_MAC = bytes.fromhex("525400123456")
PEER_MAC = bytes.fromhex("525500000202")
BROADCAST = b"\xff" * 6
GUEST_IP = bytes([10, 0, 2, 15])
PEER_IP = bytes([10, 0, 2, 2])
ARP, IPV4, VLAN = 0x0806, 0x0800, 0x8100
ICMP, IGMP = 1, 2
FRAGMENT_PAYLOAD = 1480


def checksum(data):
    """The ones'-complement sum of the 16-bit words, as the field wants it."""
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ethernet(destination, source, kind, payload):
    return (destination + source + struct.pack("!H", kind) + payload).ljust(60, b"\0")


def untagged(data):
    """The frame without its 802.1Q tag, and the tag (None when it has none)."""
    if len(data) >= 18 and struct.unpack("!H", data[12:14])[0] == VLAN:
        return data[:12] + data[16:], data[14:16]
    return data, None


def arp(operation, sender_mac, sender_ip, target_mac, target_ip):
    return struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, operation, sender_mac, sender_ip,
                       target_mac, target_ip)


def ipv4_header(source, destination, protocol, length, identification, fragment, ttl=64):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + length, identification, fragment, ttl,
                         protocol, 0, source, destination)
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:]


def fragments(source, destination, protocol, payload, identification):
    """The datagram cut as Linux cuts it, first fragment first."""
    pieces = []
    for offset in range(0, len(payload), FRAGMENT_PAYLOAD):
        piece = payload[offset:offset + FRAGMENT_PAYLOAD]
        more = 0x2000 if offset + FRAGMENT_PAYLOAD < len(payload) else 0
        pieces.append(ipv4_header(source, destination, protocol, len(piece), identification,
                                  more | offset // 8) + piece)
    return pieces


def echo(kind, identifier, sequence, data):
    message = struct.pack("!BBHHH", kind, 0, 0, identifier, sequence) + data
    return message[:2] + struct.pack("!H", checksum(message)) + message[4:]


class Datagram:
    def __init__(self, header, payload, arrived, tag=None):
        self.arrived = arrived  # That of its last piece.
        self.tag = tag
        self.header = header
        self.payload = payload
        self.ttl = header[8]
        self.protocol = header[9]
        self.source = header[12:16]
        self.destination = header[16:20]
        self.options = header[20:]


class Fragment:
    """One IPv4 frame as it came, with its place in its datagram."""

    def __init__(self, arrived, data, tag=None):
        self.arrived = arrived
        self.tag = tag
        length = (data[14] & 0x0F) * 4
        self.header = data[14:14 + length]
        total, self.identification, field = struct.unpack("!HHH", self.header[2:8])
        self.more = bool(field & 0x2000)
        self.offset = (field & 0x1FFF) * 8
        self.payload = data[14 + length:14 + total]
        self.header_good = checksum(self.header) == 0


class Ipv4Peer(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.qemu = None
        self.fragments = []  # Every IPv4 frame from the guest.
        self.datagrams = []  # The guest's datagrams, reassembled.
        self.received = threading.Condition()
        self._pieces = {}
        self.running = True

    def netdev(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            local = probe.getsockname()[1]
        return ["-netdev", f"socket,id=net,udp=127.0.0.1:{self.port},localaddr=127.0.0.1:{local}",
                "-device", "virtio-net-pci,netdev=net,mac=52:54:00:12:34:56,romfile="]

    def send(self, data, tag=None):
        """Sends a frame; with a tag (its two bytes of priority and VLAN ID), tagged."""
        if tag is not None:
            data = data[:12] + struct.pack("!H", VLAN) + tag + data[12:]
        self.socket.sendto(data, self.qemu)

    def stop(self):
        self.running = False
        self.join()

    def run(self):
        while self.running:
            try:
                data, self.qemu = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            data, tag = untagged(data)
            kind = struct.unpack("!H", data[12:14])[0]
            if kind == ARP and len(data) >= 42:
                self._arp(data, tag)
            elif kind == IPV4 and len(data) >= 34:
                self._ipv4(Fragment(time.monotonic(), data, tag))

    def _arp(self, data, tag):
        operation, = struct.unpack("!H", data[20:22])
        if operation == 1 and data[38:42] == PEER_IP:
            self.send(ethernet(data[6:12], PEER_MAC, ARP,
                               arp(2, PEER_MAC, PEER_IP, data[6:12], data[28:32])), tag)

    def _ipv4(self, piece):
        with self.received:
            self.fragments.append(piece)
            key = (piece.header[12:16], piece.identification, piece.header[9])
            pieces = self._pieces.setdefault(key, [])
            pieces.append(piece)
            datagram = self._reassemble(pieces)
            if datagram is None:
                return
            del self._pieces[key]
            self.datagrams.append(datagram)
            self.received.notify_all()
        if (datagram.protocol == ICMP and datagram.destination == PEER_IP
                and datagram.payload[0] == 8):
            identifier, sequence = struct.unpack("!HH", datagram.payload[4:8])
            reply = echo(0, identifier, sequence, datagram.payload[8:])
            for data in fragments(PEER_IP, datagram.source, ICMP, reply, 0x4242):
                self.send(ethernet(GUEST_MAC, PEER_MAC, IPV4, data), datagram.tag)

    @staticmethod
    def _reassemble(pieces):
        last = [piece for piece in pieces if not piece.more]
        if not last:
            return None
        total = last[0].offset + len(last[0].payload)
        payload = bytearray(total)
        covered = 0
        for piece in sorted(pieces, key=lambda each: each.offset):
            if piece.offset > covered:
                return None
            payload[piece.offset:piece.offset + len(piece.payload)] = piece.payload
            covered = max(covered, piece.offset + len(piece.payload))
        first = next((piece for piece in pieces if piece.offset == 0), None)
        if first is None or covered < total:
            return None
        return Datagram(first.header, bytes(payload), max(piece.arrived for piece in pieces),
                        first.tag)

    def ping_guest(self, size, identification=0x5151):
        """Sends the guest an echo request of size data bytes."""
        request = echo(8, 0x77, 1, bytes(index % 251 for index in range(size)))
        for data in fragments(PEER_IP, GUEST_IP, ICMP, request, identification):
            self.send(ethernet(GUEST_MAC, PEER_MAC, IPV4, data))
        return request

    def wait_for(self, matches, timeout=30):
        """The first reassembled datagram for which matches holds."""
        deadline = time.monotonic() + timeout
        with self.received:
            while True:
                found = next((each for each in self.datagrams if matches(each)), None)
                if found is not None or time.monotonic() > deadline:
                    return found
                self.received.wait(0.5)
