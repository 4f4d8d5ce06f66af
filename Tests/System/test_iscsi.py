"""The iSCSI initiator in QEMU against Debian's tgt and dnsmasq, each test on a network namespace
of its own whose tap carries the guest's virtio card (harness.netns). The shell's IPv4 stack leases
its address from dnsmasq; an attempt entered on the iSCSI page logs in to tgt after a reboot, and
the shell works on the LUN's FAT volume, also across a restart of tgt, and copies 32 MiB from it
with hardly a segment sent again and no READ waiting; one-way and mutual CHAP log in, and a target
that answers with another secret or name is refused; Linux boots from the LUN and finds the boot
table; dnsmasq's root path names the target. tshark judges the frames that QEMU captured."""

import os
import re
import struct
import time

import pytest

from harness.disk import make_gpt_disk, read_from_disk, virtio_disk
from harness.guest import Key
from harness.iscsi import (ATTEMPT_SIZE, INITIATOR, INITIATOR_NAME_GUID, ISCSI_CONFIG, MAC,
                           MAP_ENTRY, NV_BS, TARGET, blank_variables, configured_attempt, ipv4,
                           plant_attempt)
from harness.linux import linux_disk, linux_images
from harness.netns import HOST_IP, Dnsmasq, Namespace, Target
from harness.paths import image
from harness.variables import read_variables
from test_network_config import READY, run, run_until, tshark, wait_for_prompt
from test_setup_pages import choose, drawn, open_device_manager_page, rows

LUN_OFFSET = 2048 * 512  # Of the FAT partition in make_gpt_disk's image.


@pytest.fixture
def namespace():
    network = Namespace()
    yield network
    network.close()


def shell_on_tap(boot, tmp_path, namespace, capture=None, flash="smm", **options):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": READY})
    guest = boot(flash, wrapper=namespace.inside(),
                 extra=[*virtio_disk(disk), *namespace.netdev(capture=capture)], **options)
    wait_for_prompt(guest)
    return guest


def test_the_shell_leases_its_address_from_dnsmasq_on_the_tap(boot, tmp_path, namespace):
    dnsmasq = Dnsmasq(namespace, tmp_path)
    guest = shell_on_tap(boot, tmp_path, namespace)
    run(guest, "ifconfig -s eth0 dhcp")
    screen = run_until(guest, "ifconfig -l eth0", r"ipv4 address : 10\.0\.2\.15")
    assert "default gateway: 10.0.2.2" in screen, screen
    run(guest, "ping -n 1 10.0.2.2", r"1 packets transmitted, 1 received, 0% packet loss")
    assert "DHCPACK(tap0) 10.0.2.15 52:54:00:12:34:56" in dnsmasq.log.read_text()


# --- The LUN and the guests that use it.

def lun_disk(path, files=None):
    """A GPT disk whose FAT volume starts the shell's startup.nsh: fs0 is the LUN."""
    return make_gpt_disk(path, {"startup.nsh": READY, **(files or {})}, megabytes=32)


def lun_file(path, name):
    return read_from_disk(f"{path}@@{LUN_OFFSET}", name)


def boot_from_target(boot, namespace, variables, capture=None, flash="smm"):
    """A guest with the card on the tap and no disk of its own."""
    return boot(flash, variables=variables, wrapper=namespace.inside(),
                extra=namespace.netdev(capture=capture))


def shell_without_disk(guest):
    """The shell's prompt when no file system holds a startup.nsh; what map lists."""
    guest.wait_for_screen(r"^Shell>\s*$")
    guest.wait_for_console(r"Shell>")
    guest.type("map\r")
    return guest.wait_for_console(r"map[\s\S]*?Shell>")[0]


def login_requests(capture, port=3260):
    """The login requests that the guest sent: TCP stream, TSIH, CmdSN and the keys."""
    lines = tshark(capture, "iscsi.opcode == 0x03 && ip.src == 10.0.2.15", "tcp.stream",
                   "iscsi.tsih", "iscsi.cmdsn", "iscsi.keyvalue",
                   options=("-d", f"tcp.port=={port},iscsi"))
    requests = []
    for line in lines:
        stream, tsih, cmdsn, keys = (line.split("\t") + [""])[:4]
        requests.append((int(stream), int(tsih, 0), int(cmdsn, 0), keys))
    return requests


def challenges(capture):
    """The CHAP_C values of the guest's login requests."""
    return [key[len("CHAP_C="):] for *_, keys in login_requests(capture)
            for key in keys.split(",") if key.startswith("CHAP_C=")]


# --- The boot table: found in guest memory by its signature and checksum.

def table_in_memory(guest, signature=b"iBFT", memory=512 << 20, chunk=32 << 20):
    for start in range(memory - chunk, -1, -chunk):
        data = guest.read_memory(start, chunk)
        for found in re.finditer(re.escape(signature), data):
            at = found.start()
            length, = struct.unpack_from("<I", data, at + 4)
            table = data[at:at + length]
            if 36 <= length == len(table) and sum(table) % 256 == 0:
                return table
    raise AssertionError(f"no {signature} table in the guest's memory")


def boot_table(table):
    """The first NIC and target of a boot table, with the initiator's name."""

    def text(length_at, structure):
        length, offset = struct.unpack_from("<HH", table, structure + length_at)
        return table[offset:offset + length].decode()

    assert table[:4] == b"iBFT" and table[8] == 1
    initiator, nic, target = struct.unpack_from("<HHH", table, 48 + 8)
    return {
        "initiator": text(70, initiator),
        "origin": table[nic + 23],
        "mac": table[nic + 90:nic + 96].hex(":"),
        "nic flags": table[nic + 5],
        "target ip": table[target + 6:target + 22],
        "port": struct.unpack_from("<H", table, target + 22)[0],
        "lun": table[target + 24:target + 32],
        "chap": table[target + 32],
        "target": text(34, target),
    }


# --- The iSCSI page.

def highlight(guest):
    """The first row of the one question whose prompt or value is highlighted (a long value takes
    several rows); None while there are none or several (a field just edited keeps its colours
    until the page is drawn again)."""
    found = sorted({row for row in range(3, 21) for column in (3, 30)
                    if guest.colours(column, row)[1] == "black"
                    and rows(guest)[row][column:].strip()})
    if not drawn(guest) or not found or found[-1] - found[0] != len(found) - 1:
        return None
    return found[0]


def steady_highlight(guest):
    """The highlighted row once the screen has stayed the same for half a second."""
    seen = []

    def steady():
        seen.append((time.monotonic(), guest.screen, highlight(guest)))
        first = next(each for each in seen if each[1:] == seen[-1][1:])
        return seen[-1][2] is not None and seen[-1][0] - first[0] > 0.5 and seen[-1][2]

    return guest.wait_until(steady, "a steady highlight")


def go_to(guest, prompt):
    """Moves the highlight down, the page scrolling, to the question of that prompt."""
    for _ in range(40):
        row = steady_highlight(guest)
        if re.search(prompt, rows(guest)[row]):
            return
        before = (guest.screen, row)
        guest.type(Key.DOWN)
        guest.wait_until(lambda: highlight(guest) and (guest.screen, highlight(guest)) != before,
                         "the highlight to move")
    raise AssertionError(f"no question {prompt!r} below the highlight:\n{guest.screen}")


def enter_text(guest, prompt, text):
    go_to(guest, prompt)
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Please type in your data")
    guest.type(Key.BACKSPACE * 24 + text + Key.ENTER)
    guest.wait_until(lambda: drawn(guest) and "Please type in your data" not in guest.screen,
                     "the page again")


def enter_number(guest, prompt, number):
    """Types the number into the question's field, which takes keys once it is drawn empty."""
    go_to(guest, prompt)
    guest.type(Key.ENTER)
    guest.wait_for_screen(prompt + r" +\[ +\]")
    guest.type(str(number))
    guest.wait_for_screen(prompt + rf" +\[{number} *\]")
    guest.type(Key.ENTER)
    guest.wait_until(lambda: drawn(guest) and re.search(prompt + rf" +\[{number}\]", guest.screen),
                     "the number taken")


def pick(guest, prompt, downs, shown):
    """Opens a one-of, moves down that many options and takes it; shown is the new value."""
    go_to(guest, prompt)
    guest.type(Key.ENTER)
    guest.wait_until(lambda: "│" in guest.screen, "the options")
    guest.type(Key.DOWN * downs + Key.ENTER)
    guest.wait_for_screen(shown)


def enter_attempt_on_the_page(guest):
    """Names the initiator, adds an attempt on the card for tgt's LUN 1, with the address from
    DHCP and no authentication, and saves it. The page is open."""
    guest.wait_for_screen(r"► Add an Attempt")
    enter_text(guest, r"iSCSI Initiator Name", INITIATOR)
    guest.wait_for_screen(re.escape(INITIATOR[:20]))
    choose(guest, r"► Add an Attempt", r"", first=3)
    guest.wait_for_screen(r"MAC Selection")
    choose(guest, rf"► MAC {MAC.upper()}", r"PFA: Bus", first=3)
    guest.wait_for_screen(r"iSCSI Attempt Name")
    pick(guest, r"iSCSI Mode", 1, r"iSCSI Mode +<Enabled>")
    enter_number(guest, r"Connection Establishing", 10000)
    go_to(guest, r"Enable DHCP")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Enable DHCP +\[X\]")
    enter_text(guest, r"Target Name", TARGET)
    enter_text(guest, r"Target Address", HOST_IP)
    enter_text(guest, r"Boot LUN", "1")
    pick(guest, r"Authentication Type", 1, r"Authentication Type +<None>")
    go_to(guest, r"Save Changes")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Devices List|► Add an Attempt|MAC Selection")


def test_an_attempt_saved_on_the_page_logs_in_and_carries_the_shells_files(boot, tmp_path,
                                                                           namespace):
    payload = os.urandom(1 << 20)
    before, after = os.urandom(256 << 10), os.urandom(256 << 10)
    disk = lun_disk(tmp_path / "lun.img", {"src.bin": payload, "one.bin": before, "two.bin": before,
                                           "three.bin": after, "four.bin": after})
    target = Target(namespace, tmp_path, disk, TARGET)
    Dnsmasq(namespace, tmp_path)

    # A blank flash: the driver creates its eight attempts, numbered in "InitialAttemptOrder".
    page = boot("setup-smm", wrapper=namespace.inside(), extra=namespace.netdev())
    open_device_manager_page(page, r"► iSCSI Configuration", r"Configure the iSCSI")
    stored = read_variables(page.variables)
    assert stored[("InitialAttemptOrder", ISCSI_CONFIG)].data == bytes(range(1, 9))
    for number in range(1, 9):
        attempt = stored[(f"Attempt {number}", INITIATOR_NAME_GUID)]
        assert attempt.attributes == NV_BS and len(attempt.data) == ATTEMPT_SIZE, number
        assert attempt.data[182:184] == b"\xbc\x0c" and attempt.data[473:475] == b"\xe8\x03"
    enter_attempt_on_the_page(page)
    page.stop()
    stored = read_variables(page.variables)
    assert stored[("AttemptOrder", ISCSI_CONFIG)].data == b"\x01"
    attempt = stored[("Attempt 1", INITIATOR_NAME_GUID)].data
    assert (attempt[184], attempt[222], attempt[757], attempt[1048]) == (1, 1, 0, 1)
    assert attempt[224:224 + len(TARGET) + 1] == TARGET.encode() + b"\0"

    # The reboot logs in; the shell finds the LUN's volume and copies 1 MiB onto it.
    capture = tmp_path / "iscsi.pcap"
    guest = boot_from_target(boot, namespace, page.variables, capture)
    wait_for_prompt(guest)
    assert f"Initiator: {INITIATOR}" in target.connections()
    run(guest, "cp src.bin dst.bin", r"- \[ok\]")
    run(guest, "comp one.bin two.bin", r"\[no differences encountered\]")

    # tgt comes back as a new process, which knows no session: the next read logs in afresh.
    target.restart()
    run(guest, "comp three.bin four.bin", r"\[no differences encountered\]")
    assert f"Initiator: {INITIATOR}" in target.connections()
    guest.stop()

    assert lun_file(disk, "dst.bin") == payload
    logins = login_requests(capture)
    streams = sorted({stream for stream, *_ in logins})
    assert len(streams) == 2, logins
    first_of_second = next(each for each in logins if each[0] == streams[1])
    assert first_of_second[1:3] == (0, 1), logins
    # A write carries its first 8192 bytes with the command; the rest goes out as R2T asks, in
    # Data-Out PDUs no longer than the 8192 bytes that the target takes.
    def lengths(opcode, field="iscsi.datasegmentlength"):
        return [int(each) for line in tshark(capture, f"iscsi.opcode == {opcode}", field)
                for each in line.split(",") if each]

    asked = lengths(0x31, "iscsi.desireddatalength")
    data_out = lengths(0x05)
    assert asked and data_out and max(data_out) <= 8192, (asked, data_out)
    assert sum(data_out) >= sum(asked)  # A frame may hold a command after a Data-Out.
    assert sum(lengths(0x01)) + sum(data_out) >= len(payload)
    assert "ASSERT" not in page.log + guest.log


def lun_volume(guest):
    """The shell's name of the LUN's file system, from map."""
    mapped = run(guest, "map")
    for name, entry in re.findall(MAP_ENTRY, mapped, re.MULTILINE):
        if "iSCSI(" in re.sub(r"\r?\n", "", entry):  # The console breaks long paths.
            return name
    raise AssertionError(f"no file system on the LUN:\n{mapped}")


def test_a_32_mib_copy_from_the_lun_loses_nothing_and_never_waits(boot, tmp_path, namespace):
    payload = os.urandom(32 << 20)
    lun = make_gpt_disk(tmp_path / "lun.img", {"big.bin": payload}, megabytes=40)
    Target(namespace, tmp_path, lun, TARGET)
    scratch = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": READY, "orig.bin": payload},
                            megabytes=80)
    variables = plant_attempt(blank_variables(tmp_path), configured_attempt())
    capture = tmp_path / "copy.pcap"
    guest = boot("smm", variables=variables, wrapper=namespace.inside(),
                 extra=[*virtio_disk(scratch), *namespace.netdev(capture=capture)])
    wait_for_prompt(guest)
    volume = lun_volume(guest)
    start = time.time()
    run(guest, f"cp {volume}:\\big.bin copy.bin", r"- \[ok\]")
    end = time.time()
    run(guest, "comp copy.bin orig.bin", r"\[no differences encountered\]")
    guest.stop()
    assert "ASSERT" not in guest.log

    # The target's segments: hardly one is sent again.
    options = ("-d", "tcp.port==3260,iscsi")
    sent = tshark(capture, "ip.src == 10.0.2.2 && tcp.len > 0", "tcp.analysis.retransmission",
                  "tcp.analysis.fast_retransmission", options=options)
    again = sum(any(field) for field in (line.split("\t") for line in sent))
    assert len(sent) > 20000 and again < len(sent) / 100, (again, len(sent))
    # The READ commands of the copy follow each other without a wait.
    reads = [float(line) for line in tshark(capture, "scsi_sbc.opcode == 0x28 && ip.src == 10.0.2.15",
                                            "frame.time_epoch", options=options)]
    reads = [moment for moment in reads if start <= moment <= end]
    gaps = [later - earlier for earlier, later in zip(reads, reads[1:])]
    # The file system reads a sequential file 128 KiB at a time at most.
    assert len(reads) >= (32 << 20) // (128 << 10) and max(gaps) <= 0.5, (
        len(reads), max(gaps, default=None))


MUTUAL = ("initiator1", "initsecret12", "target1", "targetsecret")


def test_one_way_chap_logs_in_with_an_answer_and_no_challenge_of_its_own(boot, tmp_path,
                                                                        namespace):
    disk = lun_disk(tmp_path / "lun.img")
    one_way = MUTUAL[:2]
    variables = plant_attempt(blank_variables(tmp_path), configured_attempt(chap=one_way))
    target = Target(namespace, tmp_path, disk, TARGET, accounts=[one_way])
    capture = tmp_path / "chap.pcap"
    guest = boot_from_target(boot, namespace, variables, capture)
    wait_for_prompt(guest)
    assert f"Initiator: {INITIATOR}" in target.connections()
    guest.stop()
    target.stop()
    answers = [keys for *_, keys in login_requests(capture) if "CHAP_R=" in keys]
    assert len(answers) == 1, answers
    assert sorted(key.split("=")[0] for key in answers[0].split(",")) == ["CHAP_N", "CHAP_R"]
    assert "ASSERT" not in guest.log


def test_mutual_chap_logs_in_and_a_target_with_another_secret_or_name_is_refused(boot,
                                                                                 tmp_path,
                                                                                 namespace):
    disk = lun_disk(tmp_path / "lun.img")
    variables = plant_attempt(blank_variables(tmp_path), configured_attempt(chap=MUTUAL))
    accounts = [(MUTUAL[0], MUTUAL[1])]

    seen = []
    for outgoing in [(MUTUAL[2], MUTUAL[3])] * 2:
        target = Target(namespace, tmp_path, disk, TARGET, accounts=accounts, outgoing=outgoing)
        capture = tmp_path / f"chap{len(seen)}.pcap"
        guest = boot_from_target(boot, namespace, variables, capture)
        wait_for_prompt(guest)
        assert f"Initiator: {INITIATOR}" in target.connections()
        guest.stop()
        variables = guest.variables
        target.stop()
        seen += challenges(capture)
    # One challenge per boot, 16 bytes each, and nothing alike between them.
    assert len(seen) == 2 and seen[0] != seen[1], seen
    for value in seen:
        data = bytes.fromhex(value[2:])
        assert len(data) == 16
        assert len({(data[i + 1] - data[i]) % 256 for i in range(15)}) > 1, value

    for outgoing in ((MUTUAL[2], "othersecret12"), ("someone", MUTUAL[3])):
        target = Target(namespace, tmp_path, disk, TARGET, accounts=accounts, outgoing=outgoing)
        guest = boot_from_target(boot, namespace, variables)
        mapped = shell_without_disk(guest)
        assert not re.search(r"FS\d", mapped), (outgoing, mapped)
        guest.stop()
        target.stop()
        assert "ASSERT" not in guest.log


IBFT_INIT = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox insmod /iscsi_boot_sysfs.ko
/bin/busybox insmod /iscsi_ibft.ko
for f in initiator/initiator-name target0/target-name target0/port ethernet0/mac; do
  /bin/busybox echo "corvat: ibft $f=$(/bin/busybox cat /sys/firmware/ibft/$f)"
done
TABLE=/sys/firmware/acpi/tables/iBFT
/bin/busybox echo "corvat: iBFT$(/bin/busybox hexdump -v -e '1/1 " %02x"' $TABLE) end"
/bin/busybox poweroff -f
"""


def test_linux_boots_from_the_lun_and_reads_the_boot_table(boot, grub, tmp_path, namespace):
    linux = linux_images(IBFT_INIT, (), ("iscsi_boot_sysfs", "iscsi_ibft"))
    disk = linux_disk(tmp_path / "lun.img", grub, linux)
    Target(namespace, tmp_path, disk, TARGET)
    variables = plant_attempt(blank_variables(tmp_path), configured_attempt())
    capture = tmp_path / "linux.pcap"
    guest = boot_from_target(boot, namespace, variables, capture)
    guest.wait_for_console(r"corvat: iBFT((?: [0-9a-f]{2})*) end", timeout=240)
    from_linux = bytes.fromhex(re.findall(r"corvat: iBFT((?: [0-9a-f]{2})*) end",
                                          guest.console)[-1])
    reported = dict(re.findall(r"corvat: ibft (\S+)=(.*?)\r?\n", guest.console))
    assert reported == {"initiator/initiator-name": INITIATOR, "target0/target-name": TARGET,
                        "target0/port": "3260", "ethernet0/mac": MAC}, reported
    # Linux keeps the firmware's table where it was.
    from_memory = table_in_memory(guest)
    assert from_memory == from_linux
    table = boot_table(from_memory)
    assert (table["origin"], table["nic flags"], table["chap"]) == (1, 7, 0)
    assert table["target ip"] == bytes(10) + b"\xff\xff" + ipv4(HOST_IP)
    assert table["lun"] == bytes([0, 1, 0, 0, 0, 0, 0, 0])
    guest.wait_for_power_off()

    # At exit boot services the firmware ends its connection with a reset; Linux itself sends
    # nothing to the target.
    resets = tshark(capture, "tcp.flags.reset == 1 && ip.src == 10.0.2.15 && tcp.port == 3260",
                    "frame.number")
    last = tshark(capture, "ip.src == 10.0.2.15 && tcp.port == 3260", "frame.number")[-1]
    assert resets and resets[-1] == last
    assert "ASSERT" not in guest.log


def test_an_attempt_entered_after_the_first_boot_boots_its_lun(boot, tmp_path, namespace):
    disk = make_gpt_disk(tmp_path / "lun.img", {"EFI/BOOT/BOOTX64.EFI": image("AbortingApp")},
                         megabytes=32)
    Target(namespace, tmp_path, disk, TARGET)
    # The first boot has nothing to boot but the firmware's applications, and keeps their options.
    first = boot_from_target(boot, namespace, blank_variables(tmp_path))
    shell_without_disk(first)
    first.stop()
    # What the page leaves once an attempt is entered: the next start boots the LUN.
    variables = plant_attempt(first.variables, configured_attempt())
    guest = boot_from_target(boot, namespace, variables)
    guest.wait_for_console(r"AbortingApp: giving up", timeout=240)
    guest.wait_for_log(r"^\[Bds\]Booting UEFI Shell$")
    assert "ASSERT" not in first.log + guest.log


def test_the_root_path_from_dnsmasq_names_the_target_and_its_port(boot, tmp_path, namespace):
    name = "iqn.2000-01.a:b:c"
    disk = lun_disk(tmp_path / "lun.img")
    target = Target(namespace, tmp_path, disk, name, port=3261)
    Dnsmasq(namespace, tmp_path, root_path=f"iscsi:{HOST_IP}::3261:1:{name}")
    variables = plant_attempt(blank_variables(tmp_path),
                              configured_attempt(target="", dhcp=True, target_from_dhcp=True))
    capture = tmp_path / "dhcp.pcap"
    guest = boot_from_target(boot, namespace, variables, capture)
    wait_for_prompt(guest)
    assert f"Initiator: {INITIATOR}" in target.connections()
    assert any(f"TargetName={name}" in keys for *_, keys in login_requests(capture, 3261))
    assert "1,3,6,17" in tshark(capture, "dhcp.option.dhcp == 1", "dhcp.option.request_list_item")
    table = boot_table(table_in_memory(guest))
    assert (table["origin"], table["target"], table["port"]) == (3, name, 3261)
    assert table["target ip"] == bytes(10) + b"\xff\xff" + ipv4(HOST_IP)
    assert "ASSERT" not in guest.log
