"""S3 in the build without SMRAM. Before the operating system starts, S3SaveDxe saves the lock boxes
and the executor; a sleeping guest wakes through PEI, the wake path and the executor into the
operating system's real-mode waking vector, and finds its memory as it left it."""

import hashlib
import mmap
import re
from uuid import UUID

import pytest
from harness import image, read_variables, virtio_disk
from harness.disk import make_gpt_disk
from harness.linux import VARIABLE, linux_disk, linux_images

MACHINES = ["q35", "pc"]
# 512 KiB and 32 KiB for each of the two processors, just below the top of low RAM.
PEI_MEMORY = r"^PeiInstallPeiMemory MemoryBegin 0x1FF70000, MemoryLength 0x90000$"

# Keeps random data in memory, sleeps twice, and shows the data's digest before and after each;
# then writes a variable through efivarfs and reads it back.
SLEEPER = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mkdir -p /dev
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox dd if=/dev/urandom of=/tmp/data bs=1M count=64 2>/dev/null
/bin/busybox echo "corvat: data $(/bin/busybox md5sum < /tmp/data)"
/bin/busybox echo deep > /sys/power/mem_sleep
for wake in 1 2; do
  /bin/busybox echo "corvat: sleep $wake"
  /bin/busybox echo mem > /sys/power/state || /bin/busybox echo "corvat: no sleep"
  /bin/busybox echo "corvat: awake $wake, data $(/bin/busybox md5sum < /tmp/data)"
done
/bin/busybox insmod /efivarfs.ko
/bin/busybox mount -t efivarfs efivarfs /sys/firmware/efi/efivars
/bin/busybox printf '\\007\\000\\000\\000written after waking' > %s
/bin/busybox echo "corvat: the variable holds '$(/bin/busybox tail -c +5 %s)'"
/bin/busybox poweroff -f
""" % (VARIABLE.encode(), VARIABLE.encode())


def wake(guest):
    """Wakes a sleeping guest, which must come back through the whole S3 path; gives the waking
    vector that the wake path entered."""
    assert guest.qmp("query-status")["status"] == "suspended"
    guest.qmp("system_wakeup")
    guest.wait_for_log(PEI_MEMORY)
    guest.wait_for_log(r"^Enter S3 PEIM$")
    facs = int(guest.wait_for_log(r"^AcpiS3Context->AcpiFacsTable = (\w+)$")[1], 16)
    guest.wait_for_log(r"^transfer control to Standalone Boot Script Executor$")
    vector = int(guest.wait_for_log(r"^Transfer to 16bit OS waking vector - (\w+)$")[1], 16)
    return facs, vector


def ram_digest(guest, ranges):
    """One digest of the memory in the ranges, read through QEMU while the guest sleeps."""
    end = max(start + size for start, size in ranges)
    path = guest.directory / "ram.bin"
    guest.qmp("pmemsave", val=0, size=end, filename=str(path))
    digest = hashlib.sha256()
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as ram:
        for start, size in sorted(ranges):
            digest.update(ram[start:start + size])
    return digest.hexdigest()


@pytest.mark.parametrize("machine", MACHINES)
def test_a_payload_wakes_twice_into_its_real_mode_vector_with_its_memory_unchanged(
        boot, tmp_path, machine):
    disk = make_gpt_disk(tmp_path / "payload.img", {"EFI/BOOT/BOOTX64.EFI": image("S3Payload")},
                         megabytes=16)
    guest = boot("plain", machine=machine, memory=512, smp="2", extra=virtio_disk(disk))
    saved = guest.wait_for_log(r"^S3SaveDxe: FACS at (\w+), executor at (\w+), context at \w+$")
    facs = int(guest.wait_for_log(r"^S3Payload: FACS at (\w+), going to sleep$")[1], 16)
    assert facs == int(saved[1], 16)
    ranges = [(int(start, 16), int(size, 16))
              for start, size in re.findall(r"^S3Payload: RAM (\w+) (\w+)$", guest.log, re.MULTILINE)]
    assert sum(size for _, size in ranges) > 400 << 20

    guest.wait_for_event("SUSPEND")
    asleep = ram_digest(guest, ranges)
    for _ in range(2):
        assert wake(guest)[0] == facs
        guest.wait_for_log(r"^S3Payload: woken in real mode$")
        guest.wait_for_event("SUSPEND")
        assert ram_digest(guest, ranges) == asleep


@pytest.mark.parametrize("machine", MACHINES)
def test_linux_sleeps_and_wakes_twice_and_then_writes_a_variable(boot, grub, tmp_path, machine):
    disk = linux_disk(tmp_path / "linux.img", grub, linux_images(SLEEPER))
    guest = boot("plain", machine=machine, memory=512, smp="2", extra=virtio_disk(disk))
    # The FACS that Linux finds is the one that the wake path reads the waking vector from.
    facs = int(guest.wait_for_console(r"ACPI: FACS 0x(\w+) ")[1], 16)
    data = guest.wait_for_console(r"corvat: data (\w{32})")[1]
    for wakes in (1, 2):
        guest.wait_for_console(rf"corvat: sleep {wakes}\r?\n")
        guest.wait_for_event("SUSPEND")
        assert wake(guest)[0] == facs
        assert guest.wait_for_console(rf"corvat: awake {wakes}, data (\w{{32}})")[1] == data
    # The runtime services work as before the sleeps, as far as the flash.
    guest.wait_for_console(r"corvat: the variable holds 'written after waking'")
    guest.wait_for_console(r"reboot: Power down")
    name, vendor = VARIABLE.rsplit("/", 1)[1].split("-", 1)
    assert read_variables(guest.variables)[(name, UUID(vendor))].data == b"written after waking"

