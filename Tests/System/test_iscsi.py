"""The iSCSI initiator in QEMU against Debian's tgt and dnsmasq, each test on a network namespace
of its own whose tap carries the guest's virtio card: the shell's IPv4 stack leases its address
from dnsmasq."""

import pytest

from harness.disk import make_gpt_disk, virtio_disk
from harness.netns import Dnsmasq, Namespace
from test_network_config import READY, run, run_until, wait_for_prompt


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
