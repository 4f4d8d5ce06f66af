"""A network of a test's own: a network namespace holding a tap for QEMU, with the host's end at
10.0.2.2/24, and peers that run inside it (tgtd as an iSCSI target, dnsmasq as a DHCP server).
Nothing here touches the host's own network, and every process is stopped by its own id."""

import itertools
import os
import signal
import subprocess
import time
from pathlib import Path

HOST_IP = "10.0.2.2"
GUEST_IP = "10.0.2.15"
TAP = "tap0"

_names = itertools.count()


class Namespace:
    """`ip netns` namespace with a loopback and a tap at 10.0.2.2/24, both up."""

    def __init__(self):
        self.name = f"corvat-{os.getpid()}-{next(_names)}"
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self._processes = []
        try:
            for command in (["ip", "link", "set", "lo", "up"],
                            ["ip", "tuntap", "add", "dev", TAP, "mode", "tap"],
                            ["ip", "address", "add", f"{HOST_IP}/24", "dev", TAP],
                            ["ip", "link", "set", TAP, "up"]):
                self.run(*command)
        except BaseException:
            self.close()
            raise

    def inside(self, *command):
        """The command line that runs command in the namespace (ip execs it, so its process id is
        that of the command itself)."""
        return ["ip", "netns", "exec", self.name, *map(str, command)]

    def run(self, *command, **options):
        return subprocess.run(self.inside(*command), check=True, capture_output=True, text=True,
                              **options)

    def start(self, *command, log):
        """A long-running process in the namespace, its output in log; stopped by close."""
        with open(log, "ab") as output:
            process = subprocess.Popen(self.inside(*command), stdin=subprocess.DEVNULL,
                                       stdout=output, stderr=subprocess.STDOUT)
        self._processes.append(process)
        return process

    def stop(self, process):
        if process in self._processes:
            self._processes.remove(process)
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def netdev(self, mac="52:54:00:12:34:56", capture=None):
        """QEMU's arguments for a virtio card on the tap; QEMU must run inside (Guest's wrapper)."""
        # Without the virtio header, which a capture of the netdev would otherwise carry.
        arguments = ["-netdev", f"tap,id=net,ifname={TAP},script=no,downscript=no,vnet_hdr=off",
                     "-device", f"virtio-net-pci,netdev=net,mac={mac},romfile="]
        if capture:
            arguments += ["-object", f"filter-dump,id=dump,netdev=net,file={capture}"]
        return arguments

    def close(self):
        for process in list(self._processes):
            self.stop(process)
        subprocess.run(["ip", "netns", "delete", self.name], check=False)


class Dnsmasq:
    """DHCP on the tap: the guest gets 10.0.2.15/24 with router and DNS server 10.0.2.2, and the
    root path (option 17) when one is given. No DNS service."""

    def __init__(self, namespace, directory, root_path=None):
        self.namespace = namespace
        self.log = Path(directory) / "dnsmasq.log"
        options = [f"--interface={TAP}", "--bind-interfaces", "--except-interface=lo",
                   "--port=0", "--no-hosts", "--no-resolv", "--conf-file=/dev/null",
                   "--user=root", "--group=root", "--log-dhcp", "--log-facility=-",
                   f"--dhcp-leasefile={Path(directory) / 'dnsmasq.leases'}",
                   f"--dhcp-range={GUEST_IP},{GUEST_IP},255.255.255.0,1h",
                   f"--dhcp-option=option:router,{HOST_IP}",
                   f"--dhcp-option=option:dns-server,{HOST_IP}"]
        if root_path:
            options.append(f"--dhcp-option=option:root-path,{root_path}")
        self.process = namespace.start("dnsmasq", "--keep-in-foreground", *options, log=self.log)
        _wait_for(lambda: "started" in self.log.read_text() or self.process.poll() is not None,
                  "dnsmasq to start")
        if self.process.poll() is not None:
            raise RuntimeError(f"dnsmasq ended:\n{self.log.read_text()}")

    def stop(self):
        self.namespace.stop(self.process)


_control_ports = itertools.count(1)


class Target:
    """tgtd in the namespace on its own control port: target 1 with LUN 1 backed by a disk image.
    Accounts are given as (user, password); an outgoing one is what the target answers mutual
    CHAP with."""

    def __init__(self, namespace, directory, disk, name, port=3260, accounts=(), outgoing=None):
        self.namespace = namespace
        self.directory = Path(directory)
        self.disk = Path(disk)
        self.name = name
        self.port = port
        self.accounts = list(accounts)
        self.outgoing = outgoing
        # A unix socket under /var/run/tgtd whose name ends in the control port: different for
        # each test process and target.
        self.control = 1000 + (os.getpid() % 500) * 50 + next(_control_ports)
        self.log = self.directory / "tgtd.log"
        self.process = None
        self.start()

    def start(self):
        Path("/var/run/tgtd").mkdir(parents=True, exist_ok=True)
        self.process = self.namespace.start(
            "tgtd", "-f", "-C", self.control, "--iscsi", f"portal={HOST_IP}:{self.port}",
            log=self.log)
        _wait_for(self._answers, "tgtd to answer")
        self.admin("--op", "new", "--mode", "target", "--tid", "1", "-T", self.name)
        self.admin("--op", "new", "--mode", "logicalunit", "--tid", "1", "--lun", "1",
                   "-b", self.disk)
        for user, password in self.accounts:
            self.admin("--op", "new", "--mode", "account", "--user", user, "--password", password)
            self.admin("--op", "bind", "--mode", "account", "--tid", "1", "--user", user)
        if self.outgoing:
            user, password = self.outgoing
            self.admin("--op", "new", "--mode", "account", "--user", user, "--password", password)
            self.admin("--op", "bind", "--mode", "account", "--tid", "1", "--user", user,
                       "--outgoing")
        self.admin("--op", "bind", "--mode", "target", "--tid", "1", "-I", "ALL")

    def stop(self):
        if self.process:
            self.namespace.stop(self.process)
            self.process = None

    def restart(self):
        self.stop()
        self.start()

    def admin(self, *arguments):
        """tgtadm on this target's control port; its output."""
        return self.namespace.run("tgtadm", "-C", self.control, "--lld", "iscsi",
                                  *arguments).stdout

    def connections(self):
        """What `tgtadm -m conn -o show` tells of target 1's connections."""
        return self.admin("--mode", "conn", "--op", "show", "--tid", "1")

    def _answers(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"tgtd ended:\n{self.log.read_text()}")
        return subprocess.run(self.namespace.inside("tgtadm", "-C", self.control, "--lld",
                                                    "iscsi", "--mode", "target", "--op", "show"),
                              capture_output=True).returncode == 0


def _wait_for(condition, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"gave up waiting for {what}")
        time.sleep(0.1)
