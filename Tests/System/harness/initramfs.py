"""An initramfs in the kernel's "newc" cpio format, written here so that the host needs no cpio."""

import stat

_TRAILER = "TRAILER!!!"


def _entry(name, mode, data=b""):
    encoded = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
    header = b"070701" + b"".join(f"{field:08X}".encode() for field in fields)
    record = header + encoded
    record += b"\0" * (-len(record) % 4) + data
    return record + b"\0" * (-len(record) % 4)


def make_initramfs(path, files):
    """`files` maps paths such as "bin/busybox" to (bytes, executable); folders are made for them."""
    folders = sorted({"/".join(name.split("/")[:depth]) for name in files
                      for depth in range(1, name.count("/") + 1)})
    archive = b"".join(_entry(folder, stat.S_IFDIR | 0o755) for folder in folders)
    for name, (data, executable) in files.items():
        archive += _entry(name, stat.S_IFREG | (0o755 if executable else 0o644), data)
    archive += _entry(_TRAILER, 0)
    path.write_bytes(archive)
    return path
