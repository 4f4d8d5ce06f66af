"""What the system tests use to run the firmware in QEMU and to judge it from outside."""

from .disk import make_disk, read_from_disk, virtio_disk
from .guest import Guest, GuestError, Key
from .paths import BUILD, ROOT, firmware_directory, image
from .variables import read_variables

__all__ = [
    "BUILD", "ROOT", "Guest", "GuestError", "Key", "firmware_directory", "image", "make_disk",
    "read_from_disk", "read_variables", "virtio_disk",
]
