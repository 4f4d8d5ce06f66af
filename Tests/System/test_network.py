"""The network in QEMU, over a virtio network card whose frames travel as UDP datagrams on the
loopback to a scripted peer: a test boot manager resolves the peer with ARP and trades a frame with
it through the managed network, untagged and then on VLAN 10, and the peer also asks the guest for
its own address; the shell and the peer ping each other with fragmented datagrams through the IPv4
driver; a test boot manager joins and leaves a multicast group; the shell leases an address from
QEMU's user network by DHCP; and a test boot manager trades data over TCP with an echo peer."""

import re
import socket
import struct
import threading

from harness.disk import make_gpt_disk, virtio_disk
from harness.ipv4_peer import ICMP, IGMP, PEER_IP, Ipv4Peer, checksum

GUEST_MAC = bytes.fromhex("525400123456")
PEER_MAC = bytes.fromhex("525500000202")
BROADCAST = b"\xff" * 6
GUEST_IP = bytes([10, 0, 2, 15])
PEER_IP = bytes([10, 0, 2, 2])
ARP, PROBE, VLAN = 0x0806, 0x88B5, 0x8100


def arp(operation, sender_mac, sender_ip, target_mac, target_ip):
    return struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, operation, sender_mac, sender_ip,
                       target_mac, target_ip)


def frame(destination, source, kind, payload):
    return (destination + source + struct.pack("!H", kind) + payload).ljust(60, b"\0")


class Peer(threading.Thread):
    """Answers ARP for 10.0.2.2, echoes probe frames and, after the first, asks for the guest."""

    def __init__(self):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.5)
        self.port = self.socket.getsockname()[1]
        self.qemu = None
        self.frames = []
        self.answered = threading.Event()
        self.running = True

    def send(self, data):
        self.socket.sendto(data, self.qemu)

    def run(self):
        while self.running:
            try:
                data, self.qemu = self.socket.recvfrom(2048)
            except socket.timeout:
                continue
            self.frames.append(data)
            kind = struct.unpack("!H", data[12:14])[0]
            source = data[6:12]
            if kind == ARP and len(data) >= 42:
                operation, = struct.unpack("!H", data[20:22])
                if operation == 1 and data[38:42] == PEER_IP:
                    self.send(frame(source, PEER_MAC, ARP,
                                    arp(2, PEER_MAC, PEER_IP, source, data[28:32])))
                elif operation == 2 and data[28:32] == GUEST_IP:
                    self.answered.set()
            elif kind == PROBE:
                self.send(frame(source, PEER_MAC, PROBE, b"hello from the peer"))
                self.send(frame(BROADCAST, PEER_MAC, ARP,
                                arp(1, PEER_MAC, PEER_IP, b"\0" * 6, GUEST_IP)))
            elif kind == VLAN and data[16:18] == b"\x88\xb5":
                self.send(frame(source, PEER_MAC, VLAN, data[14:18] + b"hello on VLAN 10"))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_arp_and_the_managed_network_carry_frames_to_a_peer_and_back(boot):
    peer = Peer()
    peer.start()
    try:
        netdev = f"socket,id=net,udp=127.0.0.1:{peer.port},localaddr=127.0.0.1:{free_port()}"
        guest = boot("network-smm", extra=[
            "-netdev", netdev,
            "-device", "virtio-net-pci,netdev=net,mac=52:54:00:12:34:56,romfile="])
        guest.wait_for_log(r"NetProbe: done")
        log = guest.log
        assert "NetProbe: 1 interfaces" in log
        assert "NetProbe: resolved Success 52:55:00:00:02:02" in log
        assert "NetProbe: untagged transmit Success" in log
        assert 'NetProbe: untagged received "hello from the peer"' in log
        assert "NetProbe: VLAN set Success" in log
        assert 'NetProbe: tagged received "hello on VLAN 10"' in log
        assert peer.answered.wait(10), "the guest did not answer an ARP request"

        probes = [data for data in peer.frames if data[12:14] == b"\x88\xb5"]
        assert len(probes) == 1
        assert probes[0][:12] == PEER_MAC + GUEST_MAC
        assert probes[0][14:34] == b"hello from the guest"
        tagged = [data for data in peer.frames if data[12:14] == b"\x81\x00"]
        assert len(tagged) == 1
        assert tagged[0][14:18] == bytes([3 << 5, 10, 0x88, 0xB5])  # Priority 3, VLAN 10.
        assert tagged[0][18:35] == b"hello on the VLAN"
        request = next(data for data in peer.frames if data[12:14] == b"\x08\x06")
        assert request[:6] == BROADCAST
        assert request[14:42] == arp(1, GUEST_MAC, GUEST_IP, b"\0" * 6, PEER_IP)
    finally:
        peer.running = False
        peer.join()


def test_the_stack_survives_disconnecting_and_reconnecting_everything(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": b"@echo -off\r\nfs0:\r\n"
                                                                b"echo ready\r\n"})
    guest = boot("smm", extra=[*virtio_disk(disk), "-netdev", "user,id=net",
                               "-device", "virtio-net-pci,netdev=net,romfile="])
    guest.wait_for_screen(r"^ready\s*$")
    guest.wait_for_console(r"ready")
    for line in ("disconnect -r", "echo after-disconnect", "reconnect -r", "echo after-reconnect"):
        guest.type(line + "\r")
        guest.wait_for_console(re.escape(line))
        guest.wait_for_console(r"FS0:\\>")
    # The interface is back with every service, those above IPv4 included, and its path ends in
    # the MAC address. The VLAN page's record comes first, then the mark of the iSCSI initiator,
    # whose start found no attempt; the line wraps at 80 columns.
    guest.type("cls\r")
    guest.wait_for_screen(r"\A\s*FS0:\\>\s*\Z")
    guest.type("dh -p ARPServiceBinding\r")
    expected = ("E4F61863-FE2C-4B56-A8F4-08519BC439DF FA3CDE4C-87C2-427D-AEDE-7DD096C88C58 "
                "Dns4ServiceBinding TCPv4ServiceBinding "
                "DHCPv4ServiceBinding IPv4Config2 IPv4ServiceBinding ARPServiceBinding VlanConfig "
                "ManagedNetworkServiceBinding DevicePath(..2,0x0)/MAC(525400123456,0x1)) "
                "SimpleNetwork")
    squeezed = expected.replace(" ", "")  # A wrap may take the space at its place.
    guest.wait_until(lambda: squeezed in re.sub(r"\s", "", guest.screen), repr(expected))
    assert not re.search(r"ASSERT|Exception", guest.log)


def test_the_vlan_page_driver_binds_each_network_controller(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": b"@echo -off\r\nfs0:\r\n"
                                                                b"echo ready\r\n"})
    guest = boot("smm", extra=[*virtio_disk(disk), "-netdev", "user,id=net",
                               "-device", "virtio-net-pci,netdev=net,romfile="])
    guest.wait_for_screen(r"^ready\s*$")
    guest.type("cls\r")
    guest.wait_for_screen(r"\A\s*FS0:\\>\s*\Z")
    # One controller managed, one child: the handle of its page.
    guest.type("drivers\r")
    guest.wait_for_screen(r"0000000A B - -  1  1 VLAN Configuration Driver")
    assert not re.search(r"ASSERT|Exception", guest.log)


def test_pings_in_fragments_both_ways_with_a_linux_like_peer(boot, tmp_path):
    peer = Ipv4Peer()
    peer.start()
    try:
        script = (b"@echo -off\r\nifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2\r\n"
                  b"ping -n 1 -l 3000 10.0.2.2\r\necho ready\r\n")
        disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": script})
        guest = boot("smm", extra=[*virtio_disk(disk), *peer.netdev()])
        guest.wait_for_console(r"1 packets transmitted, 1 received, 0% packet loss")
        guest.wait_for_console(r"ready")

        # The guest's request: last fragment first, one identification, good checksums.
        request = [piece for piece in peer.fragments
                   if piece.header[9] == ICMP and piece.header[16:20] == PEER_IP]
        assert [piece.offset for piece in request] == [2960, 1480, 0]
        assert len({piece.identification for piece in request}) == 1
        assert all(piece.header_good for piece in request)
        sent = peer.wait_for(lambda each: each.destination == PEER_IP and each.protocol == ICMP)
        assert len(sent.payload) == 3000 and checksum(sent.payload) == 0

        # The idle guest answers a ping of 20000 bytes with the same payload.
        asked = peer.ping_guest(20000)
        reply = peer.wait_for(lambda each: each.protocol == ICMP and each.payload[0] == 0
                              and each.destination == PEER_IP)
        assert reply is not None, "the guest did not answer the large ping"
        assert reply.payload[4:] == asked[4:]
        assert reply.ttl == 64
        assert checksum(reply.payload) == 0
        assert not re.search(r"ASSERT|Exception", guest.log)
    finally:
        peer.stop()


def test_a_member_of_a_group_reports_it_twice_and_leaves_it(boot):
    peer = Ipv4Peer()
    peer.start()
    group = bytes([239, 1, 2, 3])
    try:
        guest = boot("groups-smm", extra=peer.netdev())
        guest.wait_for_log(r"GroupProbe: done", timeout=90)
        assert "GroupProbe: configure Success" in guest.log
        assert "GroupProbe: join Success" in guest.log
        assert "GroupProbe: leave Success" in guest.log
        messages = [each for each in peer.datagrams if each.protocol == IGMP]
        kinds = [(each.payload[0], each.destination, each.payload[4:8]) for each in messages]
        assert kinds == [(0x16, group, group), (0x16, group, group),
                         (0x17, bytes([224, 0, 0, 2]), group)]
        # Ten service ticks; a loaded host makes the guest lose some, so allow a few seconds more.
        assert 9 <= messages[1].arrived - messages[0].arrived <= 15
        for each in messages:
            assert each.ttl == 1
            assert each.options == bytes([0x94, 0x04, 0x00, 0x00])
            assert checksum(each.payload) == 0
    finally:
        peer.stop()


def dhcp_options(message):
    """The options of a BOOTP message, by code."""
    options, at = {}, 240
    while at < len(message) and message[at] != 255:
        if message[at] == 0:
            at += 1
            continue
        options[message[at]] = message[at + 2:at + 2 + message[at + 1]]
        at += 2 + message[at + 1]
    return options


def captured(capture, protocol):
    """(IPv4 header, payload) of each datagram of a protocol in a capture of QEMU's filter-dump
    (pcap, Ethernet frames)."""
    data = capture.read_bytes()
    datagrams, at = [], 24
    while at + 16 <= len(data):
        length = struct.unpack("<I", data[at + 8:at + 12])[0]
        packet = data[at + 16:at + 16 + length]
        at += 16 + length
        if packet[12:14] == b"\x08\x00" and packet[23] == protocol:
            start = 14 + (packet[14] & 15) * 4
            datagrams.append((packet[14:start], packet[start:]))
    return datagrams


def dhcp_messages(capture):
    """The DHCP messages of a capture."""
    return [udp[8:] for _, udp in captured(capture, 17)
            if struct.unpack("!HH", udp[:4]) in ((68, 67), (67, 68))]


def test_dhcp_leases_the_address_of_qemus_user_network(boot, tmp_path):
    capture = tmp_path / "dhcp.pcap"
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": b"@echo -off\r\nfs0:\r\n"
                                                                b"ifconfig -s eth0 dhcp\r\n"
                                                                b"echo ready\r\n"})
    guest = boot("smm", extra=[*virtio_disk(disk), "-netdev", "user,id=net",
                               "-device", "virtio-net-pci,netdev=net,romfile=",
                               "-object", f"filter-dump,id=dump,netdev=net,file={capture}"])
    guest.wait_for_console(r"ready")
    # The exchange runs in the background: ask until the interface has its address.
    for _ in range(30):
        guest.type("ifconfig -l eth0\r")
        guest.wait_for_console(r"DNS server[\s\S]*?FS0:\\>")
        if re.search(r"ipv4 address\s*:\s*10\.0\.2\.15", guest.console[-2000:]):
            break
    text = guest.console[-2000:]
    assert re.search(r"ipv4 address\s*:\s*10\.0\.2\.15", text)
    assert re.search(r"subnet mask\s*:\s*255\.255\.255\.0", text)
    assert re.search(r"default gateway\s*:\s*10\.0\.2\.2", text)
    assert re.search(r"DNS server\s*:\s*10\.0\.2\.3", text)
    guest.type("ping -n 3 10.0.2.2\r")
    guest.wait_for_console(r"3 packets transmitted, 3 received, 0% packet loss")

    messages = dhcp_messages(capture)
    kinds = [dhcp_options(each)[53][0] for each in messages]
    assert kinds[:4] == [1, 2, 3, 5]  # DISCOVER, OFFER, REQUEST, ACK.
    discover = messages[0]
    assert struct.unpack("!H", discover[10:12])[0] & 0x8000  # Replies by broadcast.
    assert discover[28:34] == GUEST_MAC
    assert dhcp_options(discover)[55] == bytes([1, 3, 6])
    assert dhcp_options(messages[2])[50] == GUEST_IP
    assert not re.search(r"ASSERT|Exception", guest.log)


def test_a_tcp_child_trades_64_kib_with_an_echo_peer_and_aborts(boot, tmp_path):
    # QEMU runs cat for each connection to 10.0.2.100:7: an echo peer that needs no host port.
    capture = tmp_path / "tcp.pcap"
    guest = boot("tcp-smm", extra=[
        "-netdev", "user,id=net,guestfwd=tcp:10.0.2.100:7-cmd:cat",
        "-device", "virtio-net-pci,netdev=net,romfile=",
        "-object", f"filter-dump,id=dump,netdev=net,file={capture},maxlen=128"])
    guest.wait_for_log(r"TcpProbe: done", timeout=120)
    log = guest.log
    assert "TcpProbe: 1 services" in log
    assert "TcpProbe: connect Success" in log
    assert "TcpProbe: echo Success, same bytes" in log
    assert "TcpProbe: abort Success" in log
    assert not re.search(r"ASSERT|Exception", log)
    # The guest's segments: a SYN with its MSS first, a reset last, checksums good.
    sent = [(header, tcp) for header, tcp in captured(capture, 6) if header[12:16] == GUEST_IP]
    assert sent[0][1][13] == 0x02 and sent[0][1][20:24] == bytes([2, 4, 0x05, 0xB4])
    assert sent[-1][1][13] & 0x04
    assert all(checksum(header) == 0 for header, _ in sent)
