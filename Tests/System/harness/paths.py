"""Where the build leaves its products."""

from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = ROOT / "build"


def firmware_directory(flash):
    """Holds code.bin and vars.bin of "smm", "plain" or a test flash."""
    return BUILD / "firmware" / flash


def image(name):
    return BUILD / "images" / f"{name}.efi"
