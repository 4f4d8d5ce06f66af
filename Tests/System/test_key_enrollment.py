"""The secure-boot key enrolment page of the smm build, used at the serial console as a person
would: keys and images come from a FAT disk that mtools makes, and what the page wrote is read
from the variable flash file."""

import base64
import hashlib
import re
import struct
import subprocess
from uuid import UUID

from harness import image
from harness.disk import make_disk, virtio_disk
from harness.guest import Key
from harness.variables import read_variables, write_variable
from harness.linux import EFIVARS_INIT, linux_disk, linux_images
from test_auth_variables import efivar, make_key, mutable_tool, sha256_list, signed_write
from test_setup_pages import choose, drawn, move_to, open_device_manager_page, row_of

GLOBAL = UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")
IMAGE_DATABASE = UUID("D719B2CB-3D3A-4596-A3BC-DAD00E67656F")
CUSTOM_MODE = UUID("C076EC0C-7028-4399-A072-71EE5C448B9F")
SECURE_BOOT_ENABLE = UUID("F0A30BC7-AF08-4556-99C4-001009C93A44")
X509 = UUID("A5C059A1-94E4-4AA7-87B5-AB155C2BF072")
SHA256 = UUID("C1C41626-504C-4092-ACA9-41F936934328")
X509_SHA256 = UUID("3BD2A492-96C0-4079-B420-FCF98EF103ED")
OWNER = "5b9c2a17-6e34-4f81-a0d3-9c1e7f2b4a60"


def open_key_page(guest):
    open_device_manager_page(guest, r"► Secure Boot Configuration", r"select Secure Boot")
    guest.wait_for_screen(r"Current Secure Boot State")


def open_custom_options(guest):
    """Switches the mode one-of to "Custom Mode", which shows the link to the options."""
    choose(guest, r"Secure Boot Mode", r"Custom Mode lets", first=4)
    guest.wait_for_screen(r"│ +Custom Mode +│")
    move_to(guest, row_of(guest, r"│ +Custom Mode "), background="cyan", columns=(32, 33, 34))
    guest.type(Key.ENTER)
    choose(guest, r"► Custom Secure Boot Options", r"Enroll or delete", first=4)
    guest.wait_for_screen(r"► PK Options")


def choose_file(guest, prompt, name):
    """From an enrolment form: the explorer, the first volume, then the file."""
    choose(guest, prompt, r"", first=4)
    guest.wait_for_screen(r"NO VOLUME LABEL|\[PciRoot")
    guest.type(Key.ENTER)
    guest.wait_for_screen(name)
    choose(guest, name, r"", first=4)
    guest.wait_for_screen(r"Commit Changes and Exit")
    guest.wait_for_screen(name)


def choose_signature_file(guest, database, name):
    """From the custom options: the database's enrolment form with the file chosen."""
    choose(guest, rf"► {database} Options", r"", first=4)
    choose(guest, r"► Enroll Signature\b", r"", first=4)
    choose_file(guest, r"► Enroll Signature Using File", name)


def leave_page(guest):
    """Esc back to the device manager, discarding the browser's copy where it asks: the page has
    written its variables already."""
    while True:
        guest.wait_until(lambda: drawn(guest), "the page to be drawn")
        if "Devices List" in guest.screen:
            return
        guest.type(Key.ESCAPE)
        guest.wait_until(lambda: not drawn(guest) or "Devices List" in guest.screen
                         or "Press 'Y' to save" in guest.screen, "the page to change")
        if "Press 'Y' to save" in guest.screen:
            guest.type("N")


def type_owner(guest):
    choose(guest, r"Signature GUID", r"The owner, as", first=4)
    guest.type(OWNER + Key.ENTER)
    guest.wait_for_screen(OWNER)


def test_a_certificate_enrolled_as_pk_ends_setup_mode(boot, tmp_path):
    _, _, der = make_key("enrolled-pk")
    disk = make_disk(tmp_path / "keys.img", {"pk.der": der})
    guest = boot("setup-smm", extra=virtio_disk(disk))
    open_key_page(guest)
    open_custom_options(guest)
    choose(guest, r"► PK Options", r"", first=4)
    choose(guest, r"► Enroll PK\b", r"", first=4)
    choose_file(guest, r"► Enroll PK Using File", r"pk\.der")
    choose(guest, r"► Commit Changes and Exit", r"", first=4)
    guest.wait_for_screen(r"► KEK Options")
    # Leaving the page closes its forms, which returns the variables to standard mode.
    leave_page(guest)
    guest.stop()
    stored = read_variables(guest.variables)
    pk = stored[("PK", GLOBAL)].data
    entry = 16 + len(der)
    assert pk == X509.bytes_le + struct.pack("<III", 28 + entry, 0, entry) + GLOBAL.bytes_le + der
    assert stored[("CustomMode", CUSTOM_MODE)].data == b"\x00"

    # The modes are volatile: the variable services say what they are at the next start.
    guest.start()
    guest.wait_for_log(r"^Variable SetupMode is 0$")
    guest.wait_for_log(r"^Variable VendorKeys is 0$")
    open_key_page(guest)
    guest.wait_for_screen(r"Current Secure Boot State +Enabled")
    guest.wait_for_screen(r"Attempt Secure Boot +\[X\]")

    # Secure boot off: the next start keeps PK and reports SecureBoot 0.
    choose(guest, r"Attempt Secure Boot", r"Enforce secure boot", first=4)
    guest.wait_for_screen(r"Configuration changed, please reset the platform to take effect!")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Attempt Secure Boot +\[ \]")
    leave_page(guest)
    guest.stop()
    guest.start()
    guest.wait_for_log(r"^Variable SecureBoot is 0$")
    assert "Variable PK does not exist" not in guest.log


def test_delete_pk_returns_to_setup_mode(boot, tmp_path):
    _, _, der = make_key("deleted-pk")
    disk = make_disk(tmp_path / "keys.img", {"pk.cer": der})
    guest = boot("setup-smm", extra=virtio_disk(disk))
    open_key_page(guest)
    open_custom_options(guest)
    choose(guest, r"► PK Options", r"", first=4)
    choose(guest, r"► Enroll PK\b", r"", first=4)
    choose_file(guest, r"► Enroll PK Using File", r"pk\.cer")
    choose(guest, r"► Commit Changes and Exit", r"", first=4)
    guest.wait_for_screen(r"► KEK Options")
    # The main form reads the variables again as it opens.
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"Current Secure Boot State +Enabled")
    open_custom_options(guest)
    choose(guest, r"► PK Options", r"", first=4)
    choose(guest, r"Delete Pk", r"Delete the platform", first=4)
    guest.wait_for_screen(r"Are you sure you want to delete PK\?")
    guest.type("Y")
    guest.wait_for_screen(r"Delete Pk")
    leave_page(guest)
    guest.stop()
    stored = read_variables(guest.variables)
    assert ("PK", GLOBAL) not in stored
    assert stored[("CustomMode", CUSTOM_MODE)].data == b"\x00"
    guest.start()
    guest.wait_for_log(r"^Variable PK does not exist\.$")
    guest.wait_for_log(r"^Variable SetupMode is 1$")


def calculated_digest(path):
    """What osslsigncode computes as the image's Authenticode digest."""
    report = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True,
                            text=True).stdout
    return bytes.fromhex(re.search(r"Calculated message digest *: *([0-9A-Fa-f]+)", report)[1])


def test_signed_and_unsigned_images_enter_db_as_their_authenticode_digest(boot, tmp_path):
    key, cert_pem, _ = make_key("image-signer")
    unsigned = tmp_path / "app.efi"
    unsigned.write_bytes(image("AbortingApp").read_bytes())
    assert len(unsigned.read_bytes()) % 8 == 0, "signing would pad the image"
    signed = tmp_path / "signed.efi"
    subprocess.run(["osslsigncode", "sign", "-certs", cert_pem, "-key", key, "-in", unsigned,
                    "-out", signed], check=True, capture_output=True)
    digest = calculated_digest(signed)
    disk = make_disk(tmp_path / "images.img", {"signed.efi": signed.read_bytes(),
                                              "plain.efi": unsigned.read_bytes()})
    guest = boot("setup-smm", extra=virtio_disk(disk))
    open_key_page(guest)
    open_custom_options(guest)
    for name in (r"signed\.efi", r"plain\.efi"):
        choose_signature_file(guest, "DB", name)
        type_owner(guest)
        choose(guest, r"► Commit Changes and Exit", r"", first=4)
        guest.wait_for_screen(r"► KEK Options")
    guest.stop()
    db = read_variables(guest.variables)[("db", IMAGE_DATABASE)].data
    one = SHA256.bytes_le + struct.pack("<III", 28 + 48, 0, 48) + UUID(OWNER).bytes_le + digest
    # The unsigned file has the signed one's digest, so appending it adds nothing: the variable
    # services leave out an entry that db holds already.
    assert db == one


def test_a_file_that_dbx_cannot_take_is_refused_with_the_whole_reason(boot, tmp_path):
    disk = make_disk(tmp_path / "junk.img", {"junk.bin": bytes(range(256)) * 4})
    guest = boot("setup-smm", extra=virtio_disk(disk))
    open_key_page(guest)
    open_custom_options(guest)
    choose_signature_file(guest, "DBX", r"junk\.bin")
    choose(guest, r"► Commit Changes and Exit", r"", first=4)
    # The reason is wider than the screen: it goes on, whole, on the row below.
    guest.wait_for_screen(r"^│ +ERROR: Unsupported file type! +│$")
    guest.wait_for_screen(r"^│ Only supports DER-encoded X509 certificate, AUTH_2 format data "
                          r"& executable  │\n│ +EFI image +│$")
    guest.type(Key.ENTER)
    guest.wait_until(lambda: "EFI image" not in guest.screen, "the pop-up to close")
    guest.stop()
    assert ("dbx", IMAGE_DATABASE) not in read_variables(guest.variables)


def db_writes_init(files):
    """An init that writes each file of `files` (name: bytes, the last the tool that lifts the
    immutable flag) to db through efivarfs and says what each write gave."""
    lines = EFIVARS_INIT.decode().splitlines()
    for name, data in files.items():
        lines += [f"/bin/busybox base64 -d > /tmp/{name} <<'EOF'",
                  base64.encodebytes(data).decode().rstrip("\n"), "EOF"]
    lines.append("/bin/busybox chmod +x /tmp/mutable")
    target = efivar("db", IMAGE_DATABASE)
    for name in files:
        if name == "mutable":
            continue
        lines += [f"[ -e {target} ] && /tmp/mutable {target}",
                  f"if /bin/busybox dd if=/tmp/{name} of={target} bs=65536 2>/dev/null; then",
                  f"  /bin/busybox echo 'corvat: {name} accepted'",
                  "else", f"  /bin/busybox echo 'corvat: {name} refused'", "fi"]
    lines += ["/bin/busybox echo 'corvat: done'", "/bin/busybox poweroff -f"]
    return ("\n".join(lines) + "\n").encode()


def test_a_kek_enrolled_on_the_page_signs_db_updates_from_linux(boot, grub, tmp_path):
    platform, exchange, stranger = (make_key(name) for name in ("PagePk", "PageKek", "NotKek"))
    disk = make_disk(tmp_path / "keys.img", {"pk.der": platform[2], "kek.der": exchange[2]})
    guest = boot("setup-smm", extra=virtio_disk(disk))
    open_key_page(guest)
    open_custom_options(guest)
    choose(guest, r"► PK Options", r"", first=4)
    choose(guest, r"► Enroll PK\b", r"", first=4)
    choose_file(guest, r"► Enroll PK Using File", r"pk\.der")
    choose(guest, r"► Commit Changes and Exit", r"", first=4)
    choose(guest, r"► KEK Options", r"", first=4)
    choose(guest, r"► Enroll KEK\b", r"", first=4)
    choose_file(guest, r"► Enroll KEK using File", r"kek\.der")
    type_owner(guest)
    choose(guest, r"► Commit Changes and Exit", r"", first=4)
    guest.wait_for_screen(r"► DB Options")
    leave_page(guest)
    guest.stop()
    kek = read_variables(guest.variables)[("KEK", GLOBAL)].data
    entry = 16 + len(exchange[2])
    assert kek == (X509.bytes_le + struct.pack("<III", 28 + entry, 0, entry)
                   + UUID(OWNER).bytes_le + exchange[2])

    files = {
        "kek-signed": signed_write(tmp_path, exchange, "db", IMAGE_DATABASE, 2026,
                                   sha256_list(bytes(range(32)))),
        "other-signed": signed_write(tmp_path, stranger, "db", IMAGE_DATABASE, 2027,
                                     sha256_list(bytes(32))),
        "mutable": mutable_tool(tmp_path),
    }
    # Under secure boot Debian's GRUB loads no kernel without its shim: the switch goes off, as the
    # page turns it off in the test of PK.
    write_variable(guest.variables, "SecureBootEnable", SECURE_BOOT_ENABLE, b"\x00", attributes=3)
    linux = linux_disk(tmp_path / "linux.img", grub, linux_images(db_writes_init(files)))
    restart = boot("smm", variables=guest.variables, extra=virtio_disk(linux))
    restart.wait_for_console(r"corvat: kek-signed accepted\r?$")
    restart.wait_for_console(r"corvat: other-signed refused\r?$")
    restart.wait_for_console(r"corvat: done\r?$")
    restart.stop()
    assert read_variables(restart.variables)[("db", IMAGE_DATABASE)].data == sha256_list(
        bytes(range(32)))


def tbs_sha256(cert_pem, folder):
    """The SHA-256 of the to-be-signed part, as openssl cuts it out."""
    tbs = folder / "tbs.der"
    subprocess.run(["openssl", "asn1parse", "-in", cert_pem, "-strparse", "4", "-noout",
                    "-out", tbs], check=True, capture_output=True)
    return hashlib.sha256(tbs.read_bytes()).digest()


def test_a_certificate_hash_goes_into_dbx_once(boot, tmp_path):
    _, cert_pem, der = make_key("revoked")
    disk = make_disk(tmp_path / "keys.img", {"revoked.der": der})
    guest = boot("setup-smm", extra=virtio_disk(disk))
    open_key_page(guest)
    open_custom_options(guest)
    for attempt in range(2):
        choose_signature_file(guest, "DBX", r"revoked\.der")
        type_owner(guest)
        choose(guest, r"Signature Format", r"", first=4)
        guest.wait_for_screen(r"│ +X509 CERT SHA256 +│")
        move_to(guest, row_of(guest, r"│ +X509 CERT SHA256 "), background="cyan",
                columns=(32, 33, 34))
        guest.type(Key.ENTER)
        guest.wait_for_screen(r"Always Revocation")
        choose(guest, r"► Commit Changes and Exit", r"", first=4)
        if attempt == 1:
            guest.wait_for_screen(r"Enrollment failed! Same certificate had already been in the dbx!")
            guest.type(Key.ENTER)
        guest.wait_for_screen(r"► KEK Options")
    guest.stop()
    dbx = read_variables(guest.variables)[("dbx", IMAGE_DATABASE)].data
    entry = 16 + 32 + 16
    assert dbx == (X509_SHA256.bytes_le + struct.pack("<III", 28 + entry, 0, entry)
                   + UUID(OWNER).bytes_le + tbs_sha256(cert_pem, tmp_path) + bytes(16))
