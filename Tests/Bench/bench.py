"""Prints the benchmark's table: the median of each measure over RUNS rounds, with both sides of
each ratio taken in turn within a round, and what the ratio must reach.

Guests are q35 under TCG with 512 MiB, 2 processors and one virtio disk, no debug console, and
variables from an earlier boot of the same disk. The iSCSI guest has a virtio card as well, on the
tap of a network namespace where tgt serves its LUN.

usage: bench.py [RUNS]
"""

import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import Guest
from harness.codeflash import room_in_code
from harness.disk import make_disk, make_gpt_disk
from harness.iscsi import MAP_ENTRY, TARGET, configured_attempt, plant_attempt
from harness.netns import Namespace, Target
from harness.paths import firmware_directory, image

BUILDS = ("smm", "plain")
EXIT_PORT = ["-device", "isa-debug-exit,iobase=0xf4,iosize=4"]
# What the debug-exit device makes of the byte 0 that the boot mark writes.
EXIT_STATUS = 1
SMM = ["-global", "driver=cfi.pflash01,property=secure,value=on",
       "-global", "ICH9-LPC.disable_s3=1"]
TIMEOUT = 600
# What each build's boot may take against QEMU's own BIOS.
BOOT_LIMITS = {"smm": "<= 3.3", "plain": "<= 3.0"}

# mov al, 0; out 0xf4, al; hlt; jmp $-1
MARK_CODE = bytes([0xB0, 0x00, 0xE6, 0xF4, 0xF4, 0xEB, 0xFD])


def qemu(build, disk, variables, memory=512, cpus=2, serial="null"):
    machine = "q35,smm=on" if build == "smm" else "q35"
    code = firmware_directory(build) / "code.bin"
    return ["qemu-system-x86_64", "-M", machine, "-m", str(memory), "-smp", str(cpus),
            "-nodefaults", "-display", "none", "-serial", serial,
            *(SMM if build == "smm" else []),
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
            "-drive", f"if=none,id=d,format=raw,file={disk}", "-device", "virtio-blk-pci,drive=d",
            *EXIT_PORT]


def bios(disk, rom=None):
    return ["qemu-system-x86_64", "-M", "q35", "-m", "512", "-smp", "2", "-nodefaults",
            "-display", "none", *(["-bios", str(rom)] if rom else []),
            "-drive", f"if=none,id=d,format=raw,file={disk}", "-device", "virtio-blk-pci,drive=d",
            *EXIT_PORT]


def timed(command, capture=False):
    start = time.monotonic()
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=TIMEOUT)
    elapsed = time.monotonic() - start
    if result.returncode != EXIT_STATUS:
        sys.exit(f"bench: {command[0]} ended with {result.returncode}: "
                 f"{result.stderr.decode(errors='replace')}")
    return (elapsed, result.stdout.decode("latin-1")) if capture else elapsed


class Machine:
    """A build with a disk, and the variables that an earlier boot of that disk left."""

    def __init__(self, folder, build, loader):
        self.build, self.folder = build, folder
        self.disk = make_disk(folder / f"{build}-{loader}.img",
                              {"EFI/BOOT/BOOTX64.EFI": image(loader)})
        self.warm = folder / f"{build}-{loader}-vars.bin"
        shutil.copyfile(firmware_directory(build) / "vars.bin", self.warm)
        self.run()
        shutil.copyfile(self.variables, self.warm)

    @property
    def variables(self):
        return self.folder / f"{self.build}-run-vars.bin"

    def run(self, capture=False, **size):
        if self.warm.exists():
            shutil.copyfile(self.warm, self.variables)
        serial = "stdio" if capture else "null"
        return timed(qemu(self.build, self.disk, self.variables, serial=serial, **size), capture)


def boot_sector_disk(folder):
    sector = MARK_CODE.ljust(510, b"\0") + b"\x55\xAA"
    disk = folder / "bios.img"
    disk.write_bytes(sector.ljust(1 << 20, b"\0"))
    return disk


def empty_rom(folder):
    rom = bytearray(64 << 10)
    rom[0xFFF0:0xFFF0 + len(MARK_CODE)] = MARK_CODE
    path = folder / "empty.rom"
    path.write_bytes(rom)
    return path


PROBE_LINES = {
    "kept": r"bench: kept (\d+) KiB",
    "get": r"bench: get (\d+) set (\d+) mmi (\d+) failures (\d+)",
    "reclaim": r"bench: reclaim (\d+) live (\d+) program (\d+)",
}


def probe(machine):
    _, output = machine.run(capture=True)
    figures = {}
    for name, pattern in PROBE_LINES.items():
        match = re.search(pattern, output)
        if not match:
            sys.exit(f"bench: the probe on {machine.build} printed no {name!r} line")
        figures[name] = [int(value) for value in match.groups()]
    return figures


def shell_disk(folder):
    host = folder / "files"
    for count in (250, 2000, 8000, 32000):
        listing = host / f"L{count}"
        listing.mkdir(parents=True)
        for index in range(count):
            (listing / f"F{index:04}.TXT").write_bytes(b"x")
    for lines in (250, 2000):
        body = "".join("if a == b then\r\n" if line % 2 == 0 else "endif\r\n"
                       for line in range(lines - 2))
        (host / f"S{lines}.NSH").write_text(f"@echo -off\r\n{body}echo ran-{lines}\r\n")
    big = {"B4.BIN": 4, "B32.BIN": 32}
    disk = make_disk(folder / "shell.img",
                     {name: bytes(range(256)) * (size << 12) for name, size in big.items()},
                     megabytes=256, fat32=True)
    for entry in sorted(host.iterdir()):
        subprocess.run(["mcopy", "-s", "-i", disk, entry, "::/"], check=True)
    return disk


class Shell:
    PROMPT = r"FS0:\\> "

    def __init__(self, folder, disk, name="shell", extra=(), **options):
        self.guest = Guest(folder / name, "smm", debug_console=False,
                           extra=["-drive", f"if=none,id=d,format=raw,file={disk}",
                                  "-device", "virtio-blk-pci,drive=d", *extra], **options)
        self.guest.wait_for_console(r"Shell> ", timeout=TIMEOUT)
        self.command("fs0:")

    def command(self, line, shows=None):
        """The seconds from sending the line to the next prompt; shows, if given, must be seen
        before it."""
        start = time.monotonic()
        self.guest.type(line + "\r")
        if shows:
            self.guest.wait_for_console(shows, timeout=TIMEOUT)
        self.guest.wait_for_console(self.PROMPT, timeout=TIMEOUT)
        return time.monotonic() - start

    def copy(self, name):
        self.command(f"rm -q {name}.CP")
        return self.command(f"cp {name}.BIN {name}.CP", r"\[ok\]")


class IscsiShell(Shell):
    """The shell with B32.BIN on a virtio disk (FS0) and on the LUN of tgt, which runs in a network
    namespace of its own with the guest's virtio card on its tap; the attempt logs in at boot."""

    def __init__(self, folder):
        self.namespace = Namespace()
        try:
            payload = bytes(range(256)) * (32 << 12)
            lun = make_gpt_disk(folder / "lun.img", {"B32.BIN": payload}, megabytes=40)
            disk = make_gpt_disk(folder / "iscsi.img", {"B32.BIN": payload}, megabytes=112)
            Target(self.namespace, folder, lun, TARGET)
            variables = plant_attempt(shutil.copyfile(firmware_directory("smm") / "vars.bin",
                                                      folder / "iscsi-vars.bin"),
                                      configured_attempt())
            super().__init__(folder, disk, "iscsi", self.namespace.netdev(),
                             variables=variables, wrapper=self.namespace.inside())
            seen = len(self.guest.console)
            self.command("map")
            mapped = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", self.guest.console[seen:])
            self.volume = next(name for name, entry in
                               re.findall(MAP_ENTRY, mapped, re.MULTILINE)
                               if "iSCSI(" in re.sub(r"\r?\n", "", entry))
        except BaseException:
            self.stop()
            raise

    def copies(self):
        """The seconds of a cp of B32.BIN from the LUN and from the virtio disk."""
        self.command("rm -q LUN.CP")
        self.command("rm -q DISK.CP")
        from_lun = self.command(f"cp {self.volume}:\\B32.BIN LUN.CP", r"\[ok\]")
        from_disk = self.command("cp B32.BIN DISK.CP", r"\[ok\]")
        return from_lun, from_disk

    def stop(self):
        if getattr(self, "guest", None):
            self.guest.stop()
        self.namespace.close()


def ratio(table, name, small, large, limit):
    a, b = statistics.median(small), statistics.median(large)
    table.append((name, f"{a:.4g}", f"{b:.4g}", b / a if a else float("inf"), limit))


def main(runs):
    table, notes = [], []
    with tempfile.TemporaryDirectory() as directory:
        folder = Path(directory)
        marks = {build: Machine(folder, build, "BootMark") for build in BUILDS}
        probes = {build: Machine(folder, build, "BenchProbe") for build in BUILDS}
        sector, rom = boot_sector_disk(folder), empty_rom(folder)

        boots = {key: [] for key in ("bios", "rom", *BUILDS, *(f"{b}-big" for b in BUILDS))}
        figures = {build: [] for build in BUILDS}
        for _ in range(runs):
            boots["bios"].append(timed(bios(sector)))
            boots["rom"].append(timed(bios(sector, rom)))
            for build in BUILDS:
                boots[build].append(marks[build].run())
                boots[f"{build}-big"].append(marks[build].run(memory="8G", cpus=8))
                figures[build].append(probe(probes[build]))

        for build in BUILDS:
            ratio(table, f"{build}: start to BOOTX64.EFI / BIOS to boot sector (s)",
                  boots["bios"], boots[build], BOOT_LIMITS[build])
            ratio(table, f"{build}: 8 CPUs and 8 GiB / 2 and 512 MiB (s)",
                  boots[build], boots[f"{build}-big"], "<= 2")
        notes.append(f"an empty ROM reaches its first port write in "
                     f"{statistics.median(boots['rom']):.3f} s")

        for build in BUILDS:
            runs_of = figures[build]
            gets = [run["get"][0] for run in runs_of]
            sets = [run["get"][1] for run in runs_of]
            ratio(table, f"{build}: GetVariable of 200 / SetVariable of 32 new bytes (ticks)",
                  sets, gets, "<= 0.1")
            if any(run["get"][2] for run in runs_of):
                notes.append(f"{build}: a GetVariable raised an MMI")
            if any(run["get"][3] for run in runs_of):
                notes.append(f"{build}: some variable calls failed")
        programs = [run["reclaim"][2] for run in figures["plain"]]
        for build in BUILDS:
            reclaims = [run["reclaim"][0] for run in figures[build]]
            live = statistics.median(run["reclaim"][1] for run in figures[build])
            ratio(table, f"{build}: reclaim of {live / 1024:.1f} KiB live / programming every "
                  f"byte it rewrites (ticks)", programs, reclaims, "<= 0.333")
            kept = statistics.median(run["kept"][0] for run in figures[build])
            table.append((f"{build}: RAM kept from the OS beyond SMRAM (KiB)", "", f"{kept:.0f}",
                          kept / 1024, "<= 4 MiB"))
        notes.append("the flash is programmed from outside MM in the plain build only; both "
                      "builds' reclaims are set against that")

        for build in BUILDS:
            with tempfile.TemporaryDirectory() as small:
                guest = Guest(small, build, memory=128, debug_console=False,
                              extra=["-drive", f"if=none,id=d,format=raw,file={sector}",
                                     "-device", "virtio-blk-pci,drive=d"])
                guest.wait_for_console(r"Shell> ", timeout=TIMEOUT)
                guest.stop()
            notes.append(f"{build}: reaches the shell with 128 MiB")

        shell = Shell(folder, shell_disk(folder))
        times = {key: [] for key in ("cp4", "cp32", "ls250", "ls2000", "ls8000", "ls32000",
                                     "s250", "s2000")}
        for _ in range(runs):
            times["cp4"].append(shell.copy("B4"))
            times["cp32"].append(shell.copy("B32"))
            times["ls250"].append(shell.command("ls L250", r"F0249\.TXT"))
            times["ls2000"].append(shell.command("ls L2000", r"F1999\.TXT"))
            times["ls8000"].append(shell.command("ls L8000", r"F7999\.TXT"))
            times["ls32000"].append(shell.command("ls L32000", r"F31999\.TXT"))
            times["s250"].append(shell.command("S250.NSH", r"ran-250\r"))
            times["s2000"].append(shell.command("S2000.NSH", r"ran-2000\r"))
        shell.guest.stop()
        ratio(table, "shell: cp of 32 MiB / 4 MiB (s)", times["cp4"], times["cp32"], "<= 10")
        ratio(table, "shell: ls of 2,000 files / 250 (s)", times["ls250"], times["ls2000"],
              "<= 10")
        ratio(table, "shell: ls of 8,000 files / 2,000 (s)", times["ls2000"], times["ls8000"],
              "< 5")
        ratio(table, "shell: ls of 32,000 files / 8,000 (s)", times["ls8000"], times["ls32000"],
              "< 5")
        ratio(table, "shell: script of 2,000 lines / 250 (s)", times["s250"], times["s2000"],
              "<= 10")
        iscsi = IscsiShell(folder)
        try:
            lun, disk = zip(*(iscsi.copies() for _ in range(runs)))
        finally:
            iscsi.stop()
        ratio(table, "iSCSI: cp of 32 MiB from the LUN / from a virtio-blk disk (s)", disk, lun,
              "<= 4")
        for build in BUILDS:
            room = room_in_code((firmware_directory(build) / "code.bin").read_bytes())
            table.append((f"{build}: room left in code.bin (KiB)", "", f"{room / 1024:.0f}",
                          room / 1024, ">= 700"))

    width = max(len(row[0]) for row in table)
    print(f"{'measure':{width}}  {'base':>10}  {'measured':>10}  {'figure':>8}  must reach")
    for name, base, measured, figure, limit in table:
        print(f"{name:{width}}  {base:>10}  {measured:>10}  {figure:8.3f}  {limit}")
    print(f"medians of {runs} run{'s' * (runs != 1)}; " + "; ".join(notes))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
