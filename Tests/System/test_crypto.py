"""The crypto wrapper inside MM: a probe MM driver verifies a signature made by openssl at build
time, through the gate that gives the library its own stack."""

import re

import pytest

RESULT = (r"^CryptoProbe: (?P<label>[\w-]+) verify (?P<verified>TRUE|FALSE) in (?P<us>\d+) us, "
          r"stack (?P<stack>\d+) bytes, (?P<blocks>\d+) blocks \((?P<bytes>\d+) bytes\) held$")
GATE_STACK = 64 * 1024


@pytest.fixture(scope="module")
def probe(shared_boot):
    guest = shared_boot("smm-crypto", memory=256)
    results = {}
    for _ in range(4):
        match = guest.wait_for_log(RESULT)
        results[match["label"]] = match
    seed = guest.wait_for_log(r"^CryptoProbe: seed (\w+) in (\d+) us$")
    summary = guest.wait_for_log(r"^CryptoProbe: FS base kept (\w+), peak stack (\d+) bytes$")
    return results, summary, seed


def test_a_signature_verifies_inside_mm_and_a_changed_or_nested_one_does_not(probe):
    results, *_ = probe
    verdicts = [results[label]["verified"] for label in ("first", "second", "changed-content", "nested")]
    assert verdicts == ["TRUE", "TRUE", "FALSE", "FALSE"]


def test_the_library_stays_within_the_stack_of_the_gate_and_leaves_fs_alone(probe):
    results, summary, _ = probe
    depths = {label: int(result["stack"]) for label, result in results.items()}
    assert all(0 < depth < GATE_STACK for depth in depths.values())
    # A SignedData nested 40 deep, 1.2 KB, goes deepest.
    assert depths["nested"] == max(depths.values())
    assert summary[1] == "yes"
    assert int(summary[2]) == max(depths.values())


def test_a_second_verify_leaves_no_allocation_behind(probe):
    results, *_ = probe
    kept = {label: (int(result["blocks"]), int(result["bytes"])) for label, result in results.items()}
    # The first call sets up the library's tables, which it keeps; later calls free all they take.
    assert kept["first"][0] > 0
    assert kept["second"] == kept["first"] == kept["changed-content"]


def test_a_seed_of_timer_noise_takes_its_32_blocks_of_waits(probe):
    *_, seed = probe
    assert seed[1] == "TRUE"
    # 32 blocks of five 10-microsecond waits each.
    assert int(seed[2]) >= 32 * 5 * 10
