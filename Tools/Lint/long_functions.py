"""Lists the functions of the firmware's sources that are longer than a limit, longest first.

usage: long_functions.py [LIMIT]

A function's length runs from the line of its name to its closing brace. Host tests, the tools
and the guest test programs are left out. TABLES names the few functions that are plainly tables
and may stay long; the exit status is 1 when any other function is over the limit.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LIMIT = 60

# Functions whose bodies are one table: reading them whole is the point. At most MAX_TABLES of
# them, as (path from the root, name) pairs.
TABLES = {
    ("ShellPkg/Library/UefiShellDebug1CommandsLib/SmbiosView/PrintTypes.cpp",
     "SmbiosViewPrintTypes16To44"),
}
MAX_TABLES = 3

_TOKENS = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S,
)


def _blank(match):
    """Keeps the newlines of a comment or literal, so that line numbers stay right."""
    text = match.group(0)
    if text.startswith("/") or text.startswith("R"):
        return re.sub(r"[^\n]", " ", text)
    return text[0] * 2


def _strip(text):
    text = _TOKENS.sub(_blank, text)
    return re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*$", "", text, flags=re.M)


_NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype"}
_QUALIFIERS = re.compile(r"(\s*(const|noexcept|override|final|->\s*[\w:<>,\s*&]+))+$")


def _opening(text, close):
    """The index of the bracket that the one at CLOSE closes."""
    pair = {")": "(", "}": "{", "]": "["}[text[close]]
    depth = 0
    for index in range(close, -1, -1):
        if text[index] == text[close]:
            depth += 1
        elif text[index] == pair:
            depth -= 1
            if depth == 0:
                return index
    return 0


def _name_before(text, brace):
    """The name of the function whose body the brace opens, or None."""
    head = _QUALIFIERS.sub("", text[:brace].rstrip())
    while head.endswith(")") or head.endswith("}"):
        before = head[: _opening(head, len(head) - 1)].rstrip()
        match = re.search(r"(operator\s*\S+?|~?[A-Za-z_][\w:~]*(?:<[^;{}()]*>)?)$", before)
        if match is None:
            return None
        name = match.group(1)
        rest = before[: match.start()].rstrip()
        if rest.endswith(",") or (rest.endswith(":") and not rest.endswith("::")):
            # A member of a constructor's initialiser list: walk back to its parameters.
            head = _QUALIFIERS.sub("", rest[:-1].rstrip())
            continue
        if head.endswith("}") or name.split("::")[-1] in _NOT_FUNCTIONS:
            return None
        return name
    return None


def functions(path):
    text = _strip(path.read_text(errors="replace"))
    index = 0
    while True:
        brace = text.find("{", index)
        if brace < 0:
            return
        name = _name_before(text, brace)
        end = _matching(text, brace)
        if name is None:
            index = brace + 1
            continue
        start = text.rfind("\n", 0, text.rfind(name.split("::")[-1], 0, brace)) + 1
        first = text.count("\n", 0, start) + 1
        last = text.count("\n", 0, end) + 1
        yield name, first, last - first + 1
        index = end + 1


def _matching(text, brace):
    depth = 0
    for index in range(brace, len(text)):
        if text[index] == "{":
            depth += 1
        elif text[index] == "}":
            depth -= 1
            if depth == 0:
                return index
    return len(text) - 1


def firmware_sources():
    for path in sorted(ROOT.glob("*Pkg/**/*")):
        if path.suffix not in (".c", ".cpp", ".h") or "Test" in path.relative_to(ROOT).parts:
            continue
        yield path


def long_functions(limit):
    found = []
    for path in firmware_sources():
        for name, line, length in functions(path):
            if length > limit:
                found.append((length, path.relative_to(ROOT), line, name))
    return sorted(found, key=lambda item: (-item[0], str(item[1]), item[2]))


if __name__ == "__main__":
    limit = int(sys.argv[1]) if len(sys.argv) > 1 else LIMIT
    failed = False
    for length, path, line, name in long_functions(limit):
        key = (str(path), name)
        mark = " (table)" if key in TABLES else ""
        failed |= not mark
        print(f"{length:5} {path}:{line} {name}{mark}")
    sys.exit(1 if failed else 0)
