"""Boot options as Linux's efibootmgr sees and makes them, and as the boot manager keeps them when
disks come and go, move or break; the machine as Linux finds it."""

import re
import struct
from uuid import UUID

import pytest
from harness import firmware_directory, read_variables, virtio_disk
from harness.disk import make_gpt_disk
from harness.linux import EFIVARS_INIT, VIRTIO_DISK_MODULES, linux_disk, linux_images
from harness.variables import write_variable

GLOBAL = UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")
# The cache of the full paths that satisfied hard-drive short forms, most recent first.
HDDP = ("HDDP", UUID("FAB7E9E1-39DD-4F2B-8408-E20E906CB6DE"))
# What the boot manager stores as an automatic option's data.
AUTOMATIC_DATA = bytes.fromhex("4eac0881119f594d850ee21a522c59b2")

# Prints what efibootmgr sees; without mark=3 on its command line, where the option it makes
# puts it, makes that option: the kernel itself on the first partition of the disk, in the
# hard-drive short form, with its command line as data.
EFIBOOTMGR_INIT = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox insmod /efivarfs.ko
%s
/bin/busybox mount -t efivarfs efivarfs /sys/firmware/efi/efivars
/bin/busybox echo "corvat: cmdline $(/bin/busybox cat /proc/cmdline)"
/bin/busybox echo "corvat: efibootmgr begin"
/bin/efibootmgr -v
/bin/busybox echo "corvat: efibootmgr end"
if ! /bin/busybox grep -q mark=3 /proc/cmdline; then
  /bin/efibootmgr -q -c -d /dev/vda -p 1 -L "Corvat Linux" -l '\\vmlinuz' \\
    -u 'console=ttyS0 initrd=\\initrd.img mark=3' && /bin/busybox echo "corvat: option made"
fi
/bin/busybox poweroff -f
""" % "\n".join(f"/bin/busybox insmod /{module}.ko" for module in VIRTIO_DISK_MODULES).encode()


@pytest.fixture(scope="module")
def efibootmgr_linux():
    return linux_images(EFIBOOTMGR_INIT, ("efibootmgr",), VIRTIO_DISK_MODULES)


def disk_at(path, slot):
    """A virtio disk in PCI slot `slot`, so that a test can move it."""
    name = f"disk-{path.stem}"
    return ["-drive", f"if=none,id={name},format=raw,file={path}",
            "-device", f"virtio-blk-pci,drive={name},addr={slot:#x}"]


def efibootmgr(guest):
    """What efibootmgr -v printed in the last boot: BootCurrent, BootOrder and {number: line}."""
    guest.wait_for_console(r"corvat: efibootmgr end")
    text = guest.console[guest.console.rindex("corvat: efibootmgr begin"):]
    current = re.search(r"BootCurrent: (\w{4})", text).group(1)
    order = re.search(r"BootOrder: ([\w,]+)", text).group(1).split(",")
    options = dict(re.findall(r"Boot(\w{4})\*? (.*?)\r?\n", text))
    return current, order, options


def boot_order(variables):
    data = read_variables(variables)[("BootOrder", GLOBAL)].data
    return [f"{number:04X}" for number in struct.unpack(f"<{len(data) // 2}H", data)]


def pci_devices(path):
    """The PCI device numbers along each instance of a multi-instance device path."""
    instances, devices, offset = [], [], 0
    while offset + 4 <= len(path):
        kind, subtype, length = struct.unpack_from("<BBH", path, offset)
        if (kind, subtype) == (1, 1):
            devices.append(path[offset + 5])
        elif kind == 0x7F:
            instances.append(devices)
            devices = []
            if subtype == 0xFF:
                break
        offset += length
    return instances


def automatic_options(variables):
    """{number: PCI slot} of the automatic options, whose paths are the disks' own."""
    options = {}
    for (name, vendor), variable in read_variables(variables).items():
        if vendor != GLOBAL or not re.fullmatch(r"Boot[0-9A-F]{4}", name):
            continue
        if not variable.data.endswith(AUTOMATIC_DATA):
            continue
        (path_length,) = struct.unpack_from("<H", variable.data, 4)
        description_end = variable.data.index(b"\0\0", 6)
        description_end += (description_end - 6) % 2  # UCS-2: the terminator is 2-aligned.
        path = variable.data[description_end + 2 : description_end + 2 + path_length]
        options[name[4:]] = pci_devices(path)[0][-1]
    return options


def automatic_slots(variables):
    return set(automatic_options(variables).values())


def test_linux_decodes_the_automatic_option_and_the_current_one(boot, grub, tmp_path,
                                                                 efibootmgr_linux):
    disk = linux_disk(tmp_path / "linux.img", grub, efibootmgr_linux, arguments="mark=3")
    guest = boot("smm", extra=virtio_disk(disk))
    current, order, options = efibootmgr(guest)
    # The disk's automatic option booted GRUB, which started Linux.
    assert "PciRoot(0x0)/Pci(" in options[current] and current in order
    # efibootmgr shows the data's bytes as text: 4E ('N'), five unprintable, 59 4D ('YM'), ...
    assert options[current].endswith("N.....YM....R,Y.")
    guest.wait_for_power_off()
    variables = read_variables(guest.variables)
    assert variables[(f"Boot{current}", GLOBAL)].data.endswith(AUTOMATIC_DATA)
    assert boot_order(guest.variables) == order


def test_a_hand_made_option_outlives_restarts_and_changed_disks(boot, grub, tmp_path,
                                                                efibootmgr_linux):
    linux = linux_disk(tmp_path / "linux.img", grub, efibootmgr_linux)
    gone = make_gpt_disk(tmp_path / "gone.img", {"hello.txt": b"hello"}, megabytes=16)
    new = make_gpt_disk(tmp_path / "new.img", {"hello.txt": b"hello"}, megabytes=16)

    # First boot: GRUB starts Linux, where efibootmgr makes an option for the kernel itself.
    guest = boot("smm", extra=[*disk_at(linux, 4), *disk_at(gone, 5)])
    guest.wait_for_console(r"corvat: option made")
    guest.wait_for_power_off()
    hand_made = boot_order(guest.variables)[0]
    assert automatic_slots(guest.variables) == {4, 5} and hand_made not in automatic_options(
        guest.variables)
    before = read_variables(guest.variables)[(f"Boot{hand_made}", GLOBAL)]

    # The second disk is gone and another is in a new slot: the firmware boots the kernel by the
    # option that efibootmgr made, whose data becomes the command line.
    moved = boot("smm", variables=guest.variables, extra=[*disk_at(linux, 4), *disk_at(new, 6)])
    current, _, options = efibootmgr(moved)
    assert "mark=3" in moved.console[moved.console.rindex("corvat: cmdline"):].splitlines()[0]
    assert current == hand_made and "HD(1,GPT," in options[hand_made]
    moved.wait_for_power_off()
    assert read_variables(moved.variables)[(f"Boot{hand_made}", GLOBAL)] == before
    # The boot reached its option, so the automatic options wait for a boot that needs every
    # device.
    assert automatic_slots(moved.variables) == {4, 5}
    assert pci_devices(read_variables(moved.variables)[HDDP].data)[0] == [4]

    # The Linux disk moves to another slot: the short form still finds it, and the cache now
    # begins with the disk's new full path.
    again = boot("smm", variables=moved.variables, extra=disk_at(linux, 9))
    current, _, _ = efibootmgr(again)
    assert current == hand_made
    again.wait_for_power_off()
    assert pci_devices(read_variables(again.variables)[HDDP].data)[0] == [9]

    # Without the Linux disk the boot falls back to the shell, before which the automatic options
    # follow the disks: the new disk's comes in front of the firmware's applications.
    shell = boot("smm", variables=again.variables, extra=disk_at(new, 6))
    shell.wait_for_log(r"^\[Bds\]Booting UEFI Shell$")
    shell.wait_for_console(r"Shell> ")
    shell.stop()
    assert automatic_slots(shell.variables) == {6}
    (added,) = automatic_options(shell.variables)
    assert boot_order(shell.variables)[:2] == [hand_made, added]


def test_an_option_too_short_to_read_leaves_the_order(boot, tmp_path):
    guest = boot("smm")
    guest.wait_for_console(r"Shell> ")
    guest.stop()
    order = boot_order(guest.variables)
    write_variable(guest.variables, "Boot0005", GLOBAL, b"\x01\x00\x00")
    write_variable(guest.variables, "BootOrder", GLOBAL,
                   struct.pack(f"<{len(order) + 1}H", 5, *(int(number, 16) for number in order)))
    guest.start()
    guest.wait_for_log(r"^\[Bds\] Boot0005 doesn't exist - Update \*\*\*\*Order variable to "
                       r"remove the reference!!$")
    guest.wait_for_console(r"Shell> ")
    guest.stop()
    variables = read_variables(guest.variables)
    assert ("Boot0005", GLOBAL) not in variables
    assert boot_order(guest.variables) == order


# The order of the legacy BIOS's devices, which FrontDesk keeps beside its legacy options.
LEGACY_DEV_ORDER = ("LegacyDevOrder", UUID("A56074DB-65FE-45F7-BD21-2D2BDD8E9652"))


def legacy_option(description, device_type, table_index):
    """A boot option for an entry of a legacy BIOS's BBS table, as FrontDesk makes them."""
    text = description.encode("ascii") + b"\0"
    node = struct.pack("<BBHHH", 5, 1, 8 + len(text), device_type, 0) + text
    paths = node + struct.pack("<BBH", 0x7F, 0xFF, 4)
    return (struct.pack("<IH", 1, len(paths)) + (description + "\0").encode("utf-16-le") + paths
            + struct.pack("<H", table_index))


def test_a_legacy_option_without_a_legacy_bios_goes_at_the_next_front_page(boot, grub, tmp_path,
                                                                           efibootmgr_linux):
    disk = virtio_disk(linux_disk(tmp_path / "linux.img", grub, efibootmgr_linux,
                                  arguments="mark=3"))
    variables = tmp_path / "vars.bin"
    variables.write_bytes((firmware_directory("plain-no-shell") / "vars.bin").read_bytes())
    write_variable(variables, "Boot0007", GLOBAL, legacy_option("Old Floppy", 1, 0))
    write_variable(variables, "BootOrder", GLOBAL, struct.pack("<H", 7))
    write_variable(variables, *LEGACY_DEV_ORDER, bytes.fromhex("010400" "0000"), attributes=3)

    # The boot manager keeps the option: Linux lists it.
    linux = boot("plain-no-shell", variables=variables, extra=disk)
    _, order, options = efibootmgr(linux)
    assert "0007" in order and options["0007"].startswith("Old Floppy")
    linux.wait_for_power_off()

    # Without a disk nothing boots, and the front page's refresh removes what is legacy.
    front = boot("plain-no-shell", variables=linux.variables)
    front.wait_for_log(r"^\[Bds\]Booting UEFI FrontDesk$")
    front.wait_for_screen(r"<Enter>=Select Entry")
    front.stop()
    stored = read_variables(front.variables)
    assert ("Boot0007", GLOBAL) not in stored and LEGACY_DEV_ORDER not in stored

    again = boot("plain-no-shell", variables=front.variables, extra=disk)
    _, order, options = efibootmgr(again)
    assert "0007" not in order and "0007" not in options


def test_a_driver_that_needs_a_repair_is_repaired_before_the_boot(boot):
    guest = boot("health-smm")
    guest.wait_for_console(r"\[BDS\]RepairNotify: 1/1")
    guest.wait_for_log(r"^\[BDS\]RepairNotify: 1/1$")
    guest.wait_for_log(r"^HealthProbe: repaired$")
    guest.wait_for_console(r"Shell> ")


MACHINE_INIT = EFIVARS_INIT + b"""\
/bin/busybox echo "corvat: processors $(/bin/busybox grep -c ^processor /proc/cpuinfo)"
/bin/busybox echo "corvat: $(/bin/busybox grep MemTotal /proc/meminfo)"
TABLES=$(/bin/busybox ls /sys/firmware/acpi/tables | /bin/busybox tr '\\n' ' ')
/bin/busybox echo "corvat: acpi $TABLES"
/bin/busybox echo "corvat: product $(/bin/busybox cat /sys/class/dmi/id/product_name)"
DMI=/sys/class/dmi/id
BIOS="$(/bin/busybox cat $DMI/bios_vendor) $(/bin/busybox cat $DMI/bios_version)"
/bin/busybox echo "corvat: bios $BIOS $(/bin/busybox cat $DMI/bios_date)"
/bin/busybox echo "corvat: year $(/bin/busybox date +%Y)"
# The variable marks the second start, which powers off.
MARK=/sys/firmware/efi/efivars/CorvatRebooted-6c1f0a11-0000-4000-8000-0000000000e2
[ -e $MARK ] && /bin/busybox poweroff -f
/bin/busybox printf '\\007\\000\\000\\000\\001' > $MARK
/bin/busybox reboot -f
"""


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "pc")])
def test_linux_finds_the_machine_and_restarts_and_stops_through_the_firmware(
        boot, grub, tmp_path, build, machine):
    linux = linux_images(MACHINE_INIT)
    disk = linux_disk(tmp_path / "linux.img", grub, linux, arguments="reboot=efi")
    guest = boot(build, machine=machine, memory=1024, smp="3",
                 extra=[*virtio_disk(disk), "-rtc", "base=2031-05-06T07:08:09"])
    guest.wait_for_console(r"corvat: processors 3")
    total = int(guest.wait_for_console(r"corvat: MemTotal: +(\d+) kB").group(1))
    assert 900 * 1024 < total < 1024 * 1024
    tables = guest.wait_for_console(r"corvat: acpi ([^\r\n]*)\r?\n").group(1).split()
    assert {"APIC", "FACP", "DSDT", "HPET"} <= set(tables)
    guest.wait_for_console(r"corvat: product Standard PC \((Q35|i440FX)")
    # QEMU gives no firmware information, so the firmware's own is there.
    guest.wait_for_console(r"corvat: bios Corvat 1\.0 12/29/2026\r?\n")
    guest.wait_for_console(r"corvat: year 2031")
    guest.wait_for_log(r"^ResetSystem: cold reset$")
    guest.wait_for_event("RESET")
    # The second start finds the mark and powers off.
    guest.wait_for_console(r"corvat: year 2031")
    guest.wait_for_power_off()
