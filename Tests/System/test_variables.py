"""Variable services in MM: NvStoreMm starts over the formatted store of the build, writes its
error flag at the end of DXE, and starts over a store that an interrupted reclaim had erased once
the fault-tolerant write service has finished it. The flash file is judged by an independent
parser."""

import uuid

from harness import read_variables
from test_fault_tolerant_write import interrupted_reclaim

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


def test_a_store_erased_by_an_interrupted_reclaim_comes_back_whole(boot, tmp_path):
    flash, _ = interrupted_reclaim(erase_store=True)
    path = tmp_path / "vars.bin"
    path.write_bytes(flash)
    guest = boot("smm", memory=256, variables=path)
    guest.wait_for_log(r"^Ftw: Restart last write - Success$")
    variables = wait_for_error_flag(guest)
    assert variables[STAGED].data == b"the new store"
    assert ERROR_FLAG in variables
