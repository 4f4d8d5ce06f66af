"""The IPv4 configuration in QEMU: the shell's ifconfig and ping over the IPv4 driver on a virtio
network card and QEMU's user network, the stored configuration across restarts and resets, the
link going away and coming back, DHCP transaction ids that differ between boots alike, the IPv4
page of the device manager, and the VLAN page, whose new VLAN is an interface of its own on the
next boot. tshark judges what QEMU's filter dump captured of the card's frames."""

import re
import subprocess
import time
from itertools import combinations
from uuid import UUID

from harness.disk import make_gpt_disk, virtio_disk
from harness.guest import Key
from harness.ipv4_peer import ICMP, Ipv4Peer, checksum
from harness.variables import read_variables
from test_setup_pages import choose, open_device_manager_page

IP4_CONFIG2 = "5B446ED1-E30B-4FAA-871A-3654ECA36080"
READY = b"@echo -off\r\nfs0:\r\necho ready\r\n"


def network(capture=None, mac="52:54:00:12:34:56"):
    """A virtio card on QEMU's user network (10.0.2.0/24, router 10.0.2.2, DNS 10.0.2.3)."""
    arguments = ["-netdev", "user,id=net",
                 "-device", f"virtio-net-pci,netdev=net,mac={mac},romfile="]
    if capture:
        arguments += ["-object", f"filter-dump,id=dump,netdev=net,file={capture}"]
    return arguments


def start_shell(boot, tmp_path, capture=None, **options):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": READY})
    guest = boot("smm", extra=[*virtio_disk(disk), *network(capture)], **options)
    wait_for_prompt(guest)
    return guest


def wait_for_prompt(guest):
    guest.wait_for_screen(r"^ready\s*$")
    guest.wait_for_console(r"FS0:\\>")


def run(guest, line, pattern=None):
    """Types line at a cleared screen, waits until it has run, and then for pattern on the screen.
    Without a pattern, returns what the command wrote, escape sequences taken out."""
    guest.type("cls\r")
    guest.wait_for_screen(r"\A\s*FS0:\\>\s*\Z")
    guest.type(line + "\r")
    written = guest.wait_for_console(re.escape(line) + r"[\s\S]*?FS0:\\>")[0]
    if pattern:
        return guest.wait_for_screen(pattern)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", written)


def run_until(guest, line, pattern, tries=60):
    """Runs line again until its output matches: the address comes when DHCP is done."""
    for _ in range(tries):
        written = run(guest, line)
        if re.search(pattern, written, re.MULTILINE):
            return written
    raise AssertionError(f"{line!r} never showed {pattern!r}:\n{written}")


def tshark(capture, display_filter, *fields, options=()):
    """One line per frame of the capture that passes the filter: its fields, tab-separated."""
    arguments = ["tshark", "-r", str(capture), "-Y", display_filter, "-T", "fields", *options]
    for field in fields:
        arguments += ["-e", field]
    return subprocess.run(arguments, check=True, capture_output=True, text=True).stdout.split("\n")[:-1]


def check_dhcp_configuration(guest):
    screen = run_until(guest, "ifconfig -l eth0", r"ipv4 address : 10\.0\.2\.15")
    assert re.search(r"^policy       : dhcp", screen, re.MULTILINE), screen
    assert re.search(r"subnet mask  : 255\.255\.255\.0", screen), screen
    assert re.search(r"default gateway: 10\.0\.2\.2", screen), screen
    assert re.search(r"DNS server   :\s+10\.0\.2\.3", screen), screen


def test_dhcp_configures_the_interface_and_ping_reaches_the_router(boot, tmp_path):
    capture = tmp_path / "frames.pcap"
    guest = start_shell(boot, tmp_path, capture)
    run(guest, "ifconfig -s eth0 dhcp")
    check_dhcp_configuration(guest)

    run(guest, "ping -n 3 10.0.2.2", r"3 packets transmitted, 3 received, 0% packet loss")
    replies = re.findall(r"^16 bytes from 10\.0\.2\.2 : icmp_seq=(\d) ttl=0 time", guest.screen,
                         re.MULTILINE)
    assert replies == ["1", "2", "3"], guest.screen

    # The client asked for mask, router and DNS servers, and the exchange completed.
    requests = tshark(capture, "dhcp.option.dhcp == 3", "dhcp.option.request_list_item")
    assert requests and all(line == "1,3,6" for line in requests), requests
    assert tshark(capture, "dhcp.option.dhcp == 5", "dhcp.ip.your") == ["10.0.2.15"]
    # The echo requests: sequence 1 to 3, TTL 128, good checksums.
    echoes = tshark(capture, "icmp.type == 8 && ip.src == 10.0.2.15",
                    "ip.ttl", "icmp.checksum.status", "icmp.seq_le")
    assert echoes == ["128\t1\t1", "128\t1\t2", "128\t1\t3"], echoes
    assert "ASSERT" not in guest.log


def test_boots_alike_start_dhcp_with_transaction_ids_far_apart(boot, tmp_path):
    # Each boot starts from the same variable file, so only a random source tells them apart.
    ids = []
    for number in range(3):
        directory = tmp_path / f"boot-{number}"
        directory.mkdir()
        capture = directory / "frames.pcap"
        guest = start_shell(boot, directory, capture)
        run(guest, "ifconfig -s eth0 dhcp")
        run_until(guest, "ifconfig -l eth0", r"ipv4 address : 10\.0\.2\.15")
        guest.stop()
        ids.append(int(tshark(capture, "dhcp.option.dhcp == 1", "dhcp.id")[0], 16))
    assert all(abs(first - second) > 65536 for first, second in combinations(ids, 2)), ids


def test_a_ping_of_4001_bytes_leaves_in_three_fragments_and_comes_back(boot, tmp_path):
    # QEMU's user network (libslirp 4.7) crashes on a datagram whose last fragment comes first,
    # so a scripted host answers here.
    peer = Ipv4Peer()
    peer.start()
    try:
        disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": READY})
        guest = boot("smm", extra=[*virtio_disk(disk), *peer.netdev()])
        wait_for_prompt(guest)
        run(guest, "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2")
        run(guest, "ping -n 1 -l 4001 10.0.2.2", r"1 packets transmitted, 1 received")
        assert re.search(r"^4001 bytes from 10\.0\.2\.2 : icmp_seq=1", guest.screen, re.MULTILINE)
        request = peer.wait_for(lambda datagram: datagram.protocol == ICMP
                                and datagram.payload[0] == 8)
        assert len(request.payload) == 4001 and checksum(request.payload) == 0
        pieces = [piece for piece in peer.fragments if piece.header[9] == ICMP]
        assert sorted(piece.offset for piece in pieces) == [0, 1480, 2960]
        assert all(piece.header_good for piece in pieces)
        assert len({piece.identification for piece in pieces}) == 1
        assert "ASSERT" not in guest.log
    finally:
        peer.stop()


def test_a_static_address_lasts_through_a_reset_and_a_new_power_on(boot, tmp_path):
    guest = start_shell(boot, tmp_path)
    run(guest, "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2")
    run(guest, "ifconfig -l eth0", r"ipv4 address : 10\.0\.2\.15")
    # The stored configuration: policy, address and gateway, each data block from the end.
    stored = read_variables(guest.variables)
    key = next(key for key in stored if key[0] == "525400123456" and str(key[1]).upper() == IP4_CONFIG2)
    assert stored[key].data.hex() == ("47ed0300" "340000000400000001000000" "2c0000000800000002000000"
                                      "280000000400000003000000" "0a000202" "0a00020fffffff00"
                                      "00000000")

    guest.type("reset\r")
    wait_for_prompt(guest)
    run(guest, "ifconfig -l eth0", r"ipv4 address : 10\.0\.2\.15")
    assert re.search(r"^policy       : static", guest.screen, re.MULTILINE), guest.screen

    guest.restart()
    wait_for_prompt(guest)
    run(guest, "ping -n 1 10.0.2.2", r"1 packets transmitted, 1 received, 0% packet loss")
    run(guest, "drivers", r"0000000A B - - +\d+ +\d+ IP4 Network Service Driver")
    assert "ASSERT" not in guest.log


def test_the_link_coming_back_starts_dhcp_again(boot, tmp_path):
    capture = tmp_path / "frames.pcap"
    guest = start_shell(boot, tmp_path, capture)
    run(guest, "ifconfig -s eth0 dhcp")
    check_dhcp_configuration(guest)
    assert len(tshark(capture, "dhcp.option.dhcp == 1", "frame.number")) == 1
    guest.monitor("set_link net off")
    # The driver sees the media gone, then back; "ifconfig -l" waits for nothing.
    run_until(guest, "ifconfig -l eth0", r"Media disconnected")
    # ifconfig asks the card itself; the driver's own watch looks every half second, and a loaded
    # host makes the guest miss some of those ticks. Three seconds off, as a person would unplug it,
    # let the watch see the link gone before it comes back.
    time.sleep(3)
    guest.monitor("set_link net on")
    guest.wait_until(lambda: len(tshark(capture, "dhcp.option.dhcp == 1", "frame.number")) == 2,
                     "a second DHCP discover")
    check_dhcp_configuration(guest)
    assert "ASSERT" not in guest.log


def test_the_driver_can_be_disconnected_from_the_card_and_connected_again(boot, tmp_path):
    guest = start_shell(boot, tmp_path)
    run(guest, "ifconfig -s eth0 static 10.0.2.15 255.255.255.0 10.0.2.2")
    run(guest, "drivers", r"^\s*([0-9A-F]+) 0000000A .* IP4 Network Service Driver")
    # The IPv4 driver holds the card's managed network child, not the card: it goes with the
    # drivers below it when the card is disconnected, and comes back with them.
    nic = run(guest, "dh -p ManagedNetworkServiceBinding", r"^\s*([0-9A-F]+): [\s\S]*?MAC\(")[1]
    run(guest, f"disconnect {nic}", r"Result Success\.")
    written = run(guest, "ifconfig -l")
    assert "eth0" not in written, written
    # Straight after, without the cls of run, whose status it would be.
    guest.type("echo %lasterror%\r")
    guest.wait_for_console(r"echo %lasterror%\s+0xE\s")
    run(guest, f"connect -r {nic}", r"Result Success\.")
    run(guest, "ping -n 1 10.0.2.2", r"1 packets transmitted, 1 received, 0% packet loss")
    assert "ASSERT" not in guest.log


def edit_string(guest, prompt, help_text, text):
    """Opens a string question, replaces its text and enters it."""
    choose(guest, prompt, help_text, first=3)
    guest.wait_for_screen(r"Please type in your data")
    guest.type(Key.BACKSPACE * 20 + text + Key.ENTER)


def test_the_ipv4_page_refuses_a_bad_mask_and_saves_good_values(boot, tmp_path):
    mac = "52:54:00:12:34:58"
    guest = boot("setup-smm", extra=network(mac=mac))
    open_device_manager_page(guest, r"► Network Device List", r"Select the network")
    choose(guest, rf"► MAC:{mac.upper()}", r"Network Device", first=4)
    choose(guest, r"► IPv4 Network Configuration", r"Configure network", first=4)
    guest.wait_for_screen(r"\(MAC:525400123458\)")
    choose(guest, r"Configured", r"Indicate whether", first=3)
    guest.wait_for_screen(r"Local NetMask")
    edit_string(guest, r"Local NetMask", r"Enter NetMask", "255.0.255.0")
    guest.wait_for_screen(r"Invalid Subnet Mask!")
    guest.type(Key.ENTER)
    edit_string(guest, r"Local NetMask", r"Enter NetMask", "255.255.255.0")
    edit_string(guest, r"Local IP Address", r"Enter IP address", "10.0.2.15")
    edit_string(guest, r"Local Gateway", r"Enter Gateway", "10.0.2.2")
    edit_string(guest, r"Local DNS Servers", r"Enter DNS Servers", "10.0.2.3")
    choose(guest, r"Save Changes and Exit", r"Save Changes and Exit", first=3)
    # The browser saves and stays on the form; nothing is left unsaved to ask about on leaving.
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"► IPv4 Network Configuration")

    # The shell of the plain boot path shows what the page saved.
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": READY})
    shell = boot("smm", variables=guest.variables,
                 extra=[*virtio_disk(disk), *network(mac=mac)])
    wait_for_prompt(shell)
    run(shell, "ifconfig -l eth0", r"ipv4 address : 10\.0\.2\.15")
    screen = shell.screen
    assert re.search(r"^policy       : static", screen, re.MULTILINE), screen
    assert re.search(r"default gateway: 10\.0\.2\.2", screen), screen
    assert re.search(r"DNS server   :\s+10\.0\.2\.3", screen), screen
    assert "ASSERT" not in guest.log + shell.log


VLAN_LIST = "1D9A5E63-8B1E-4F44-9C07-6A2E4B1F53C8"


def edit_number(guest, prompt, help_text, number):
    choose(guest, prompt, help_text, first=3)
    guest.type(f"{number}" + Key.ENTER)


def test_a_vlan_added_on_its_page_is_listed_kept_and_tags_the_frames_of_its_interface(boot,
                                                                                       tmp_path):
    guest = boot("setup-smm", extra=network())
    open_device_manager_page(guest, r"► Network Device List", r"Select the network")
    choose(guest, r"► MAC:52:54:00:12:34:56", r"Network Device", first=4)
    choose(guest, r"► VLAN Configuration", r"\(MAC:525400123456\)", first=4)
    choose(guest, r"► Enter Configuration Menu", r"Press ENTER to enter", first=3)
    edit_number(guest, r"^ +VLAN ID +\[", r"VLAN ID of new VLAN", 10)
    guest.wait_for_screen(r"VLAN ID +\[10\]")
    edit_number(guest, r"^ +Priority +\[", r"802\.1Q Priority", 3)
    guest.wait_for_screen(r"Priority +\[3\]")
    choose(guest, r"Add VLAN", r"Create a new VLAN", first=3)
    # The list shows what the card now holds; the questions start again from 0.
    guest.wait_for_screen(r"  VLAN ID:  10, Priority:3\b")
    guest.wait_for_screen(r"VLAN ID +\[0\]")
    guest.stop()
    # One record of the card's list: VLAN ID 10, priority 3 and a byte of padding.
    stored = read_variables(guest.variables)[("525400123456", UUID(VLAN_LIST))]
    assert (stored.attributes, stored.data) == (3, bytes.fromhex("0a000300"))

    # On the next boot the VLAN is an interface of its own, whose frames carry its tag both ways.
    peer = Ipv4Peer()
    peer.start()
    try:
        capture = tmp_path / "frames.pcap"
        disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": READY})
        shell = boot("smm", variables=guest.variables,
                     extra=[*virtio_disk(disk), *peer.netdev(),
                            "-object", f"filter-dump,id=dump,netdev=net,file={capture}"])
        wait_for_prompt(shell)
        # The line is wider than the screen: the console's copy is judged, its wraps taken out.
        written = run(shell, f"dmpstore 525400123456 -guid {VLAN_LIST}").replace("\r\n", "")
        assert re.search(rf"(?i)Variable NV\+BS '{VLAN_LIST}:525400123456' DataSize = 0x04\s+"
                         r"00000000: 0A 00 03 00 ", written), written
        run(shell, "ifconfig -s eth1 static 10.0.2.15 255.255.255.0 10.0.2.2")
        run(shell, "ping -n 1 10.0.2.2", r"1 packets transmitted, 1 received, 0% packet loss")
        for kind in ("arp", "icmp"):
            tags = tshark(capture, f"{kind} && eth.src == 52:54:00:12:34:56",
                          "vlan.id", "vlan.priority")
            assert tags and all(each == "10\t3" for each in tags), (kind, tags)
        assert "ASSERT" not in guest.log + shell.log
    finally:
        peer.stop()
