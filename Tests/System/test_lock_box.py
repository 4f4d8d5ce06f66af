"""The lock-box service in MM, as a DXE driver uses it before and after MM ready-to-lock."""


def test_a_box_saved_before_the_lock_is_restored_and_no_box_is_saved_after(boot):
    guest = boot("smm-lock-box", memory=256)
    guest.wait_for_log(r"^LockBoxProbe: save Success$")
    guest.wait_for_log(r"^LockBoxProbe: restore after lock Success, 6144 bytes, 0 differ$")
    guest.wait_for_log(r"^MmSealVault Locked!$")
    guest.wait_for_log(r"^LockBoxProbe: save after lock Access Denied$")
