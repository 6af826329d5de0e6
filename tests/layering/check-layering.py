#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder above it.

Order, lowest first: async, platform (and its sub-folders), core, server, playback,
pagevideo/render, the services (pagevideo/service, models3d, diagnostics), app, ui.
"""
import pathlib
import re
import sys

RANKS = {
    "async": 0,
    "platform": 1, "platform/http": 1, "platform/web": 1, "platform/media": 1,
    "platform/stage": 1, "platform/x11": 1, "platform/image": 1,
    "platform/process": 1,
    "core": 2, "server": 3, "playback": 4, "pagevideo/render": 5,
    "pagevideo/service": 6, "models3d": 6, "diagnostics": 6,
    "app": 7,
    "ui/kit": 8, "ui/displays": 8, "ui/diagnostics": 8, "ui/models3d": 8, "ui/shell": 8,
}
# Sub-folders of platform that build on one another: web views hand out media frames.
PLATFORM_USES = {("platform/web", "platform/media")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    best = None
    for name in RANKS:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def allowed(own, inc):
    if own == inc or RANKS[inc] < RANKS[own]:
        return True
    if own.startswith("platform/") and inc == "platform":
        return True
    if (own, inc) in PLATFORM_USES:
        return True
    return own.startswith("ui/") and inc == "ui/kit"


def main():
    src = pathlib.Path(sys.argv[1])
    problems = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(src).as_posix()
        own = folder_of(rel)
        if own is None:
            continue  # main.cpp sits above everything
        for inc in INCLUDE.findall(file.read_text(errors="replace")):
            target = folder_of(inc)
            if target is not None and not allowed(own, target):
                problems.append(f"{rel}: {own} darf {inc} ({target}) nicht einbinden")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
