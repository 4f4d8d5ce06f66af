"""The IPv4 receive path under a flood, in QEMU on a tap of a network namespace of its own
(harness.netns): with 2,000 datagrams held for reassembly, 10,000 UDP datagrams a second to a closed
port and then 10,000 echo requests a second do not starve the shell, which still answers every line
typed during a burst within 1.5 s, and pings the namespace's host afterwards."""

import re
import sys
import time
from pathlib import Path

import pytest

from harness.disk import make_gpt_disk, virtio_disk
from harness.netns import HOST_IP, GUEST_IP, TAP, Namespace
from test_network_config import READY, run, wait_for_prompt

FLOOD = Path(__file__).parent / "harness" / "flood.py"
HELD_DATAGRAMS = 2000
RATE = 10_000
BURST_SECONDS = 15
MIN_LINES = 5
ANSWER_SECONDS = 1.5


@pytest.fixture
def namespace():
    network = Namespace()
    yield network
    network.close()


def flood(namespace, tmp_path, kind, rate, count):
    log = tmp_path / f"flood-{kind}.log"
    return namespace.start(sys.executable, FLOOD, TAP, kind, rate, count, log=log), log


def finish(namespace, sender, log, count, rate):
    sender.wait(BURST_SECONDS * 4)
    namespace.stop(sender)
    report = re.search(r"sent (\d+) in ([\d.]+) s", log.read_text())
    assert report, log.read_text()
    sent, seconds = int(report[1]), float(report[2])
    assert sent == count, report[0]
    # A sender that fell well behind would not show what the test is for.
    assert sent / seconds > 0.9 * rate, report[0]


def answer_time(guest, name):
    """Types an echo line and returns the seconds until its output appears."""
    started = time.monotonic()
    guest.type(f"echo line-{name}-answered\r")
    guest.wait_for_console(rf"^line-{name}-answered\r?$", timeout=30)
    return time.monotonic() - started


def test_the_shell_answers_during_floods_while_datagrams_wait_for_reassembly(boot, tmp_path,
                                                                              namespace):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": READY})
    guest = boot("smm", wrapper=namespace.inside(),
                 extra=[*virtio_disk(disk), *namespace.netdev()])
    wait_for_prompt(guest)
    run(guest, f"ifconfig -s eth0 static {GUEST_IP} 255.255.255.0 {HOST_IP}")
    run(guest, f"ping -n 1 {HOST_IP}", r"1 packets transmitted, 1 received, 0% packet loss")

    # Slowly enough that the guest takes every one; each stays held for its 120 s.
    sender, log = flood(namespace, tmp_path, "fragments", 1000, HELD_DATAGRAMS)
    finish(namespace, sender, log, HELD_DATAGRAMS, 1000)
    run(guest, "cls")

    count = RATE * BURST_SECONDS
    for kind in ("udp", "echo"):
        sender, log = flood(namespace, tmp_path, kind, RATE, count)
        waits = []
        while sender.poll() is None:  # One line after another for as long as the burst lasts.
            waits.append(answer_time(guest, f"{kind}-{len(waits)}"))
        finish(namespace, sender, log, count, RATE)
        assert len(waits) >= MIN_LINES and max(waits) < ANSWER_SECONDS, (kind, waits)

    run(guest, f"ping -n 3 {HOST_IP}", r"3 packets transmitted, 3 received, 0% packet loss")
    assert "ASSERT" not in guest.log
