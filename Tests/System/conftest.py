"""The fixtures of the system tests."""

import pytest
from harness import Guest
from harness.linux import grub_image, linux_images

_running = []


def _guests(tmp_path_factory):
    started = []

    def start(flash="smm", **options):
        guest = Guest(tmp_path_factory.mktemp("guest"), flash, **options)
        started.append(guest)
        _running.append(guest)
        return guest

    yield start
    for guest in started:
        guest.stop()
        _running.remove(guest)


@pytest.fixture
def boot(tmp_path_factory):
    """boot(flash, **options) starts a Guest that lasts as long as the test."""
    yield from _guests(tmp_path_factory)


@pytest.fixture(scope="module")
def shared_boot(tmp_path_factory):
    """As boot, for a module's fixture whose guest several tests examine."""
    yield from _guests(tmp_path_factory)


@pytest.fixture(scope="session")
def grub():
    """Debian's GRUB as one EFI image."""
    return grub_image()


@pytest.fixture(scope="session")
def linux():
    """Debian's kernel and an initramfs whose init reports and powers off (harness.linux)."""
    return linux_images()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport():
    report = (yield).get_result()
    if report.failed:
        report.sections += [(f"guest in {guest.directory}", guest.report()) for guest in _running]
