#!/usr/bin/env python3
"""Fails when code or a comment points at a numbered subsystem, part or piece of the design
documents instead of saying in its own words what it means."""
import pathlib
import re
import sys

NUMBERING = re.compile(r"\b(subsystem|part|piece)[ -]\d+(\.\d+)?\b", re.I)
SUFFIXES = {".h", ".cpp", ".py", ".txt", ".cmake", ".in"}


def main():
    problems = []
    for root in sys.argv[1:]:
        for file in sorted(pathlib.Path(root).rglob("*")):
            if file.suffix not in SUFFIXES or not file.is_file():
                continue
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                if NUMBERING.search(line):
                    problems.append(f"{file}:{number}: {line.strip()}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
