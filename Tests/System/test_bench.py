"""The benchmark runs: one round of every measure, and a table with a figure for each."""

import os
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parents[1] / "Bench" / "bench.py"


def test_the_benchmark_prints_a_figure_for_every_measure():
    environment = {**os.environ, "PYTHONPATH": str(Path(__file__).parent)}
    result = subprocess.run([sys.executable, BENCH, "1"], capture_output=True, text=True,
                            env=environment, timeout=1200)
    assert result.returncode == 0, result.stderr
    rows = result.stdout.splitlines()
    for measure in ("start to BOOTX64.EFI", "8 CPUs and 8 GiB", "GetVariable", "reclaim",
                    "RAM kept", "cp of 32 MiB", "ls of 2,000", "ls of 8,000", "ls of 32,000",
                    "script of 2,000", "iSCSI: cp of 32 MiB",
                    "room left"):
        assert sum(measure in row for row in rows) >= 1, measure
    assert "reaches the shell with 128 MiB" in rows[-1]
    assert "raised an MMI" not in rows[-1] and "failed" not in rows[-1]
