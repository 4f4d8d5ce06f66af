"""Checks the format of every source file, lints the firmware and the tools, and refuses a
function of the firmware that is longer than long_functions.py allows.

usage: lint.py BUILD_DIRECTORY
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import long_functions

ROOT = Path(__file__).resolve().parents[2]


def source_files():
    folders = [*ROOT.glob("*Pkg"), ROOT / "Tools", ROOT / "Tests"]
    return sorted(
        path for folder in folders for path in folder.rglob("*") if path.suffix in (".h", ".c", ".cpp")
    )


def is_formatted(files):
    return subprocess.run(["clang-format-19", "--dry-run", "-Werror", *files]).returncode == 0


def shipped_compilations(build, files):
    """One compilation of each file that is not built for host tests alone."""
    ours = {str(path) for path in files if path.suffix == ".cpp"}
    entries = json.loads((build / "compile_commands.json").read_text())
    return {
        entry["file"]: entry
        for entry in entries
        if entry["file"] in ours and "-fsanitize=address" not in entry["command"]
    }


def is_tidy(build, files):
    compilations = shipped_compilations(build, files)
    database = build / "lint"
    database.mkdir(exist_ok=True)
    (database / "compile_commands.json").write_text(json.dumps(list(compilations.values())))

    def check(file):
        result = subprocess.run(
            ["clang-tidy-19", "--quiet", "-p", database, file], capture_output=True, text=True
        )
        if result.returncode != 0:
            print(result.stdout or result.stderr, flush=True)
        return result.returncode == 0

    with ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        return all(list(pool.map(check, compilations)))


def is_short(limit=long_functions.LIMIT):
    """Whether every function of the firmware is within the limit, but for the named exceptions."""
    tables = len(long_functions.TABLES)
    if tables > long_functions.MAX_TABLES:
        print(f"long_functions.py names {tables} tables, more than {long_functions.MAX_TABLES}")
        return False
    found = long_functions.long_functions(limit)
    over = [(length, path, line, name) for length, path, line, name in found
            if (str(path), name) not in long_functions.TABLES]
    for length, path, line, name in over:
        print(f"{path}:{line}: {name} has {length} lines, more than {limit}: split it into named steps")
    return not over


if __name__ == "__main__":
    sources = source_files()
    verdicts = [is_formatted(sources), is_tidy(Path(sys.argv[1]), sources), is_short()]
    sys.exit(0 if all(verdicts) else 1)
