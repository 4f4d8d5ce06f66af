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


def test_the_console_finds_what_a_search_of_the_whole_text_finds():
    # The timed commands wait on the console, which keeps the serial output in the pieces that
    # came and looks only at what it needs of them.
    import random
    import re

    from harness.guest import _Console

    chooser = random.Random(1)
    text = "".join(chooser.choice(["ab", "\n", "Shell> ", "F31999.TXT", "x", "FS0:\\> "])
                   for _ in range(3000))
    console = _Console()
    for start in range(0, len(text), 7):
        console.add(text[start:start + 7])
    assert console.text() == text and len(console) == len(text)
    for pattern in (r"^Shell> ", r"F31999\.TXT", r"\bab", r"ab[\s\S]*?x"):
        expression = re.compile(pattern, re.MULTILINE)
        for start in [*chooser.sample(range(len(text)), 100), 0, len(text)]:
            match, offset = console.search(expression, start)
            whole = expression.search(text, start)
            assert (match and (offset + match.start(), offset + match.end())) == \
                (whole and whole.span()), (pattern, start)
