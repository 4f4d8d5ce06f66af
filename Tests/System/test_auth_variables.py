"""Authenticated variables on the smm build: the first start in setup mode, and PK, KEK and db
enrolled from Linux through efivarfs, after ready-to-lock, with payloads signed by openssl. Linux
reports what each write gave, and the next start is in user mode."""

import base64
import os
import struct
import subprocess
import uuid
from pathlib import Path

from harness import BUILD, read_variables, virtio_disk
from harness.linux import EFIVARS_INIT, linux_disk, linux_images

GLOBAL = uuid.UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")
IMAGE_DATABASE = uuid.UUID("D719B2CB-3D3A-4596-A3BC-DAD00E67656F")
CUSTOM_MODE = uuid.UUID("C076EC0C-7028-4399-A072-71EE5C448B9F")
PRIVATE = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000A7")
X509 = uuid.UUID("A5C059A1-94E4-4AA7-87B5-AB155C2BF072")
SHA256 = uuid.UUID("C1C41626-504C-4092-ACA9-41F936934328")
PKCS7 = uuid.UUID("4AAFD29D-68DF-49EE-8AA9-347D375665A7")
OWNER = uuid.UUID("5B9C2A17-6E34-4F81-A0D3-9C1E7F2B4A60")
TIME_BASED = 0x27  # NV, BS, RT, time-based authenticated.
CONTENT_INFO_HEADER = 19  # What `openssl smime` puts around the SignedData.


def make_key(name):
    """A self-signed RSA certificate: (key file, certificate file, DER bytes). The keys last in the
    build folder, so that the same writes, and so the same initramfs, come again."""
    folder = BUILD / "test-keys"
    folder.mkdir(exist_ok=True)
    key, cert = folder / f"{name}.key", folder / f"{name}.pem"
    if not cert.exists():
        # Made aside and renamed, the certificate last, so that a test beside this one never
        # sees half a key.
        made_key, made_cert = (folder / f"{name}.{os.getpid()}.{kind}" for kind in ("key", "pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "3650", "-subj", f"/CN={name}", "-keyout", made_key, "-out", made_cert],
                       check=True, capture_output=True)
        made_key.rename(key)
        made_cert.rename(cert)
    der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return key, cert, der


def x509_list(der):
    entry = OWNER.bytes_le + der
    return X509.bytes_le + struct.pack("<III", 28 + len(entry), 0, len(entry)) + entry


def sha256_list(digest):
    entry = OWNER.bytes_le + digest
    return SHA256.bytes_le + struct.pack("<III", 28 + len(entry), 0, len(entry)) + entry


def descriptor(year, signed_data):
    stamp = struct.pack("<HBBBBBBIhBB", year, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0)
    certificate = struct.pack("<IHH", 24 + len(signed_data), 0x0200, 0x0EF1) + PKCS7.bytes_le
    return stamp, stamp + certificate + signed_data


def signed_write(folder, signer, name, vendor, year, payload):
    """The efivarfs file of a time-based write: attributes, descriptor, SignedData, payload."""
    key, cert, _ = signer
    stamp, _ = descriptor(year, b"")
    signed = name.encode("utf-16-le") + vendor.bytes_le + struct.pack("<I", TIME_BASED) + stamp
    (folder / "signed.bin").write_bytes(signed + payload)
    content_info = subprocess.run(
        ["openssl", "smime", "-sign", "-binary", "-noattr", "-md", "sha256", "-signer", cert,
         "-inkey", key, "-outform", "DER", "-in", folder / "signed.bin"],
        check=True, capture_output=True).stdout
    _, data = descriptor(year, content_info[CONTENT_INFO_HEADER:])
    return struct.pack("<I", TIME_BASED) + data + payload


def nested_signed_data(depth):
    """SignedData that holds SignedData `depth` levels deep, and no signer."""
    def der(tag, content):
        return bytes([tag, 0x82]) + struct.pack(">H", len(content)) + content
    version = bytes([0x02, 0x01, 0x01])
    digests = bytes.fromhex("310f300d0609608648016503040201" "0500")
    data_oid = bytes.fromhex("06092a864886f70d010701")
    signed_data_oid = bytes.fromhex("06092a864886f70d010702")
    inner = der(0x30, version + digests + der(0x30, data_oid) + b"\x31\x00")
    for _ in range(depth - 1):
        content = der(0x30, signed_data_oid + der(0xA0, inner))
        inner = der(0x30, version + digests + content + b"\x31\x00")
    return inner


def efivar(name, vendor):
    return f"/sys/firmware/efi/efivars/{name}-{vendor}"


# Each write is one write() call, as efivarfs takes it. Linux makes the file of every variable
# immutable, so a second write of one first lifts that.
WRITES = [
    ("pk", "PK", GLOBAL), ("kek", "KEK", GLOBAL), ("db", "db", IMAGE_DATABASE),
    ("replay", "KEK", GLOBAL), ("flipped", "KEK", GLOBAL), ("foreign", "db", IMAGE_DATABASE),
    ("nested", "CorvatNested", PRIVATE),
]
MUTABLE = Path(__file__).parent / "linux" / "mutable.c"


def mutable_tool(folder):
    """A static Linux program that clears a file's immutable flag."""
    target = folder / "mutable"
    subprocess.run(["clang-19", "-static", "-nostdlib", "-ffreestanding", "-fno-stack-protector",
                    "-O2", "-o", target, MUTABLE], check=True)
    return target.read_bytes()


def init_script(files):
    """An init that unpacks `files` (name: (bytes, executable)) into /tmp, makes the writes of
    WRITES in turn and says what each gave."""
    lines = EFIVARS_INIT.decode().splitlines()
    for name, (data, executable) in files.items():
        lines += [f"/bin/busybox base64 -d > /tmp/{name} <<'EOF'",
                  base64.encodebytes(data).decode().rstrip("\n"), "EOF"]
        if executable:
            lines.append(f"/bin/busybox chmod +x /tmp/{name}")
    for file, name, vendor in WRITES:
        target = efivar(name, vendor)
        lines += [
            f"[ -e {target} ] && /tmp/mutable {target}",
            f"if /bin/busybox dd if=/tmp/{file}.auth of={target} bs=65536 conv=notrunc 2>/tmp/err; then",
            f"  /bin/busybox echo 'corvat: {file} accepted'",
            "else",
            f"  /bin/busybox echo \"corvat: {file} refused: $(/bin/busybox grep -o '[A-Z][a-z]* denied' /tmp/err)\"",
            "fi",
        ]
    lines += [
        "/bin/busybox echo \"corvat: SetupMode holds$(/bin/busybox hexdump -v -e '1/1 \" %02x\"' "
        f"{efivar('SetupMode', GLOBAL)})\"",
        "/bin/busybox echo 'corvat: still running'",
        "/bin/busybox poweroff -f",
    ]
    return ("\n".join(lines) + "\n").encode()


def test_the_first_start_is_in_setup_mode(boot):
    guest = boot("smm", memory=256)
    guest.wait_for_log(r"^Variable driver common space: 0xDF9C 0xDF9C 0xDF9C$")
    guest.wait_for_log(r"^Variable PK does not exist\.$")
    guest.wait_for_log(r"^Variable CustomMode is 0$")
    guest.wait_for_log(r"^Variable driver will work with auth variable support!$")
    guest.wait_for_log(r"^\[Variable\]SMM_END_OF_DXE is signaled$")
    guest.wait_for_log(r"^.+$")
    guest.stop()
    flash = guest.variables.read_bytes()
    # The first record: start id, state added, attributes NV and BS; it is CustomMode.
    assert flash[0x64:0x6C] == bytes([0xAA, 0x55, 0x3F, 0x00, 0x03, 0x00, 0x00, 0x00])
    variables = read_variables(guest.variables)
    assert variables[("CustomMode", CUSTOM_MODE)].data == b"\x00"


def test_keys_signed_by_openssl_are_enrolled_from_linux(boot, grub, tmp_path):
    platform, exchange, stranger = (make_key(name)
                                    for name in ("PlatformKey", "ExchangeKey", "Stranger"))
    kek, db = x509_list(exchange[2]), sha256_list(bytes(range(32)))
    flipped = bytearray(signed_write(tmp_path, platform, "KEK", GLOBAL, 2027, x509_list(stranger[2])))
    flipped[-1] ^= 1
    files = {
        "pk.auth": signed_write(tmp_path, platform, "PK", GLOBAL, 2026, x509_list(platform[2])),
        "kek.auth": signed_write(tmp_path, platform, "KEK", GLOBAL, 2026, kek),
        "db.auth": signed_write(tmp_path, exchange, "db", IMAGE_DATABASE, 2026, db),
        "replay.auth": signed_write(tmp_path, platform, "KEK", GLOBAL, 2026, kek),
        "flipped.auth": bytes(flipped),
        "foreign.auth": signed_write(tmp_path, stranger, "db", IMAGE_DATABASE, 2027,
                                     sha256_list(bytes(32))),
        "nested.auth": struct.pack("<I", TIME_BASED) + descriptor(2026, nested_signed_data(40))[1],
    }
    files = {name: (data, False) for name, data in files.items()}
    files["mutable"] = (mutable_tool(tmp_path), True)
    disk = linux_disk(tmp_path / "linux.img", grub, linux_images(init_script(files)))
    guest = boot("smm", extra=virtio_disk(disk))
    for file in ("pk", "kek", "db"):
        guest.wait_for_console(rf"corvat: {file} accepted\r?$")
    for file in ("replay", "flipped", "foreign", "nested"):
        guest.wait_for_console(rf"corvat: {file} refused: Permission denied\r?$")
    guest.wait_for_console(r"corvat: SetupMode holds 06 00 00 00 00\r?$")
    guest.wait_for_console(r"corvat: still running\r?$")
    guest.stop()

    variables = read_variables(guest.variables)
    assert variables[("KEK", GLOBAL)].data == kek
    assert variables[("db", IMAGE_DATABASE)].data == db
    restart = boot("smm", memory=256, variables=guest.variables)
    restart.wait_for_log(r"^Variable PK exists\.$")
    restart.wait_for_log(r"^Variable SecureBoot is 1$")
