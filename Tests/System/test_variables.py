"""Variable services in MM, in both builds: NvStoreMm starts over the formatted store of the build,
writes its error flag at the end of DXE, and starts over a store that an interrupted reclaim had
erased once the fault-tolerant write service has finished it. Linux replaces a variable through
efivarfs, a boot-time writer fills the store until it is reclaimed, and on the smm build the flash
takes no program command from outside MM. The flash file is judged by an independent parser."""

import re
import uuid

import pytest
from harness import firmware_directory, virtio_disk
from harness.linux import EFIVARS_INIT, linux_disk, linux_images
from harness.variables import read_records, read_variables
from test_fault_tolerant_write import STORE_REGION, WORK_SPACE, interrupted_reclaim

ERROR_FLAG = ("VarErrorFlag", uuid.UUID("04B37FE8-F6AE-480B-BDD5-37D98C5E89AA"))
STAGED = ("CorvatStaged", uuid.UUID("6C1F0A11-0000-4000-8000-0000000000D3"))


def wait_for_error_flag(guest):
    guest.wait_for_log(r"^Variable driver common space: 0xDF9C 0xDF9C 0xDF9C$")
    guest.wait_for_log(r"^Variable driver will work with auth variable format!$")
    guest.wait_for_log(r"^Variable forwarder: payload 0x27F4, caches in use$")
    guest.wait_for_log(r"^\[Variable\]SMM_END_OF_DXE is signaled$")
    guest.wait_for_log(r"^Initialize variable error flag \(FF\)$")
    # MM has written the flag when anything is logged after it.
    guest.wait_for_log(r"^.+$")
    guest.stop()
    return read_variables(guest.variables)


def test_the_first_start_writes_the_error_flag(boot):
    guest = boot("smm", memory=256)
    variables = wait_for_error_flag(guest)
    assert variables[ERROR_FLAG].data == b"\xff"
    assert variables[ERROR_FLAG].attributes == 7
    assert "Variable Store header is corrupted" not in guest.log


# A reclaim that the power cut while it erased the store's first block left the volume header
# erased too; one cut later left the whole store erased.
@pytest.mark.parametrize("build", ["smm", "plain"])
@pytest.mark.parametrize("erased", [0x1000, STORE_REGION], ids=["block-0", "whole-store"])
def test_a_store_erased_by_an_interrupted_reclaim_comes_back_whole(boot, tmp_path, build, erased):
    flash, _ = interrupted_reclaim(erase_store=False)
    flash[:erased] = b"\xff" * erased
    path = tmp_path / "vars.bin"
    path.write_bytes(flash)
    guest = boot(build, memory=256, variables=path)
    guest.wait_for_log(r"^Ftw: Restart last write - Success$")
    variables = wait_for_error_flag(guest)
    assert "Variable FV header is not valid" not in guest.log
    assert variables[STAGED].data == b"the new store"
    assert ERROR_FLAG in variables


REPLACED = ("CorvatReplaced", uuid.UUID("6C1F0A11-0000-4000-8000-0000000000E5"))
REPLACED_FILE = b"/sys/firmware/efi/efivars/CorvatReplaced-6c1f0a11-0000-4000-8000-0000000000e5"
# Writes the variable and replaces it when it is not there, and shows it when it is.
REPLACING_INIT = EFIVARS_INIT + b"""\
if [ -e %(file)s ]; then
  /bin/busybox echo "corvat: stored '$(/bin/busybox tail -c +5 %(file)s)'"
else
  /bin/busybox printf '\\007\\000\\000\\000first' > %(file)s
  # efivarfs makes the files of variables that it does not know immutable, and cannot truncate.
  /bin/chattr -i %(file)s
  /bin/busybox printf '\\007\\000\\000\\000second' 1<> %(file)s
  /bin/busybox echo "corvat: replaced by '$(/bin/busybox tail -c +5 %(file)s)'"
fi
/bin/busybox poweroff -f
""" % {b"file": REPLACED_FILE}


# After SetVirtualAddressMap, so in the plain build with MM in runtime memory that Linux maps.
@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "pc")])
def test_linux_replaces_a_variable_that_a_new_boot_reads(boot, grub, tmp_path, build, machine):
    linux = linux_images(REPLACING_INIT, ("e2fsprogs",))  # For chattr.
    disk = linux_disk(tmp_path / "linux.img", grub, linux)
    guest = boot(build, machine=machine, extra=virtio_disk(disk))
    guest.wait_for_console(r"corvat: replaced by 'second'")
    guest.wait_for_console(r"reboot: Power down")
    guest.stop()
    records = [(state, variable.data) for state, name, vendor, variable
               in read_records(guest.variables) if (name, vendor) == REPLACED]
    assert records == [(0x3C, b"first"), (0x3F, b"second")]

    guest.restart()
    guest.wait_for_console(r"corvat: stored 'second'")


FILL_VENDOR = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000E4")
KEPT = [f"CorvatKept{index}" for index in range(3)]


@pytest.mark.parametrize("build", ["smm", "plain"])
def test_a_store_filled_by_rewrites_is_reclaimed_and_keeps_every_variable(boot, build):
    guest = boot(f"{build}-variable-fill", memory=256)
    guest.wait_for_log(r"^VariableFillProbe: kept variables written: Success$")
    guest.wait_for_log(r"^Ftw: Write\(\) success, \(Lba:Offset\)=\(0:0x48\), Length: 0xDFB8$")
    guest.wait_for_log(r"^VariableFillProbe: 20 rewrites of 4 KiB: Success$")
    guest.stop()
    # The services list every variable that was there before, and the rewritten one.
    listed = {when: set(re.findall(rf"^VariableFillProbe: {when} (\S+) (\S+)$", guest.log, re.M))
              for when in ("before", "after")}
    fill = (str(FILL_VENDOR).upper(), "CorvatFill")
    assert {(str(FILL_VENDOR).upper(), name) for name in KEPT} <= listed["before"]
    assert listed["after"] == listed["before"] | {fill}
    # The flash holds the last value of each.
    variables = read_variables(guest.variables)
    for name in KEPT:
        assert variables[(name, FILL_VENDOR)].data == (name + "\0").encode("utf-16-le")
    assert variables[("CorvatFill", FILL_VENDOR)].data == bytes([20]) * 4096


def test_outside_mm_the_flash_takes_no_program_command(boot):
    guest = boot("smm-variable-fill", memory=256)
    programmed = guest.wait_for_log(r"^VariableFillProbe: programmed 0 at 0x(\w+), which reads "
                                    r"0x(\w+)$")
    guest.wait_for_log(r"^VariableFillProbe: kept variables written: Success$")
    guest.stop()
    flash = guest.variables.read_bytes()
    formatted = (firmware_directory("smm") / "vars.bin").read_bytes()
    assert int(programmed[2], 16) == 0xFF
    assert flash[STORE_REGION:WORK_SPACE] == formatted[STORE_REGION:WORK_SPACE]
    assert int(programmed[1], 16) - 0xFFE00000 in range(STORE_REGION, WORK_SPACE)
    # What SetVariable wrote in MM is there.
    assert (KEPT[0], FILL_VENDOR) in read_variables(guest.variables)
