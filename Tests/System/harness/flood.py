"""A sender of Ethernet frames at a steady rate through a raw socket on an interface of the
network namespace (harness.netns): first fragments that never complete, UDP datagrams to a closed
port, or echo requests, all from the namespace's end of the tap to the guest. Run as a program in
the namespace; it prints how many frames it sent and in what time.

    flood.py INTERFACE KIND RATE COUNT     KIND is fragments, udp or echo"""

import socket
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from ipv4_peer import ICMP, IPV4, echo, ethernet, ipv4_header  # noqa: E402

GUEST_MAC = bytes.fromhex("525400123456")
GUEST_IP = bytes([10, 0, 2, 15])
HOST_IP = bytes([10, 0, 2, 2])
UDP = 17
MORE_FRAGMENTS = 0x2000
CLOSED_PORT = 9999
BATCH = 64  # Frames made ahead of the sending loop, and reused round-robin.


def mac_of(interface):
    return bytes.fromhex(Path(f"/sys/class/net/{interface}/address").read_text().strip().replace(":", ""))


def fragment(source_mac, number):
    """The first 8 bytes of a UDP datagram that never gets its other fragments; ids differ."""
    payload = struct.pack("!HHHH", CLOSED_PORT, CLOSED_PORT, 16, 0)
    header = ipv4_header(HOST_IP, GUEST_IP, UDP, len(payload), number & 0xFFFF, MORE_FRAGMENTS)
    return ethernet(GUEST_MAC, source_mac, IPV4, header + payload)


def udp(source_mac, number):
    payload = struct.pack("!HHHH", CLOSED_PORT, CLOSED_PORT, 8 + 18, 0) + b"flood of datagrams"
    header = ipv4_header(HOST_IP, GUEST_IP, UDP, len(payload), number & 0xFFFF, 0)
    return ethernet(GUEST_MAC, source_mac, IPV4, header + payload)


def echo_request(source_mac, number):
    message = echo(8, 0x4242, number & 0xFFFF, b"flood of echo requests")
    header = ipv4_header(HOST_IP, GUEST_IP, ICMP, len(message), number & 0xFFFF, 0)
    return ethernet(GUEST_MAC, source_mac, IPV4, header + message)


KINDS = {"fragments": fragment, "udp": udp, "echo": echo_request}


def main(interface, kind, rate, count):
    rate, count = float(rate), int(count)
    source_mac = mac_of(interface)
    make = KINDS[kind]
    # Fragments must each have an id of their own; the others may repeat.
    frames = [make(source_mac, number) for number in range(count if kind == "fragments" else BATCH)]
    sender = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    sender.bind((interface, 0))
    start = time.monotonic()
    sent = 0
    while sent < count:
        due = min(count, int((time.monotonic() - start) * rate) + 1)
        while sent < due:
            try:
                sender.send(frames[sent % len(frames)])
            except BlockingIOError:
                break
            sent += 1
        if sent < due:
            continue
        time.sleep(max(0.0, sent / rate - (time.monotonic() - start)))
    print(f"sent {sent} in {time.monotonic() - start:.3f} s", flush=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
