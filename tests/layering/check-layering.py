#!/usr/bin/env python3
"""Checks the source folders' boundaries; `layers`, `boundaries` or `includes` picks the check.

layers: fails when a source folder includes a header of a folder above it. Order, lowest
first: async, platform (and its sub-folders), core, server, playback, pagevideo/render, the
services (pagevideo/service, models3d, diagnostics), app, ui.

boundaries: fails when a library's headers or raw GLib scheduling calls leak out of their
folder. Each library is reached through one platform folder that turns its types into the
project's own; raw signal connections, timeouts and idle sources belong to the runtime
(async/) and the platform folders, which wrap them in owners that end them. Views use
gtkmm's own signals.

includes: fails when the build lets a library see a folder it may not include, or hides one
it may. Each library target vistaro_<folder> has a staged include folder,
BUILD/include/vistaro_<folder>/, that must hold exactly the folders `allowed` names, each
under its own name and leading to that folder's files in src/; and no compile command of
the build (BUILD/compile_commands.json) may have src/ or a folder below it on its include
path, nor reach through its include path a header of a folder its file's folder may not
include.
"""
import json
import os
import pathlib
import re
import shlex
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
# Sub-folders of platform that build on one another: web views hand out media frames; the
# stage has its decoded pictures converted by media.
PLATFORM_USES = {("platform/web", "platform/media"), ("platform/stage", "platform/media")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Header prefixes (inside <...>) and the one folder allowed to include them.
HEADERS = [
    (re.compile(r"lib(avcodec|avformat|avutil|avfilter|avdevice|swscale|swresample)/"),
     "platform/media", "FFmpeg"),
    (re.compile(r"gst/"), "platform/stage", "GStreamer"),
    (re.compile(r"(webkit2|webkit|webkitgtk-[^/]*|JavaScriptCore|jsc)/"), "platform/web",
     "WebKitGTK"),
    (re.compile(r"libsoup/"), "platform/http", "libsoup"),
    (re.compile(r"(X11/|xcb/|gdk/gdkx\.h|gdk/x11/)"), "platform/x11", "X11"),
    (re.compile(r"(jpeglib\.h|turbojpeg\.h|png\.h|libpng[^/]*/)"), "platform/image",
     "Bild-Codecs"),
    (re.compile(r"openssl/"), "platform", "OpenSSL"),
]
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)

# Raw GLib and GDK names, allowed only under these folders.
NAMES = [
    (re.compile(r"\bg_signal_connect\w*\s*\("), ("async", "platform"), "g_signal_connect"),
    (re.compile(r"\bg_timeout_add\w*\s*\("), ("async", "platform"), "g_timeout_add"),
    (re.compile(r"\bg_idle_add\w*\s*\("), ("async", "platform"), "g_idle_add"),
    (re.compile(r"\b(GUri|g_uri_\w+)\b"), ("platform",), "GUri"),
    (re.compile(r"\bGdkMonitor\b"), ("platform",), "GdkMonitor"),
]
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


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
    # The shell's main view hosts the pages of the other views.
    if own == "ui/shell" and inc.startswith("ui/"):
        return True
    return own.startswith("ui/") and inc == "ui/kit"


def layer_problems(rel, text):
    own = folder_of(rel)
    if own is None:
        return []  # main.cpp sits above everything
    problems = []
    for inc in INCLUDE.findall(text):
        target = folder_of(inc)
        if target is not None and not allowed(own, target):
            problems.append(f"{rel}: {own} darf {inc} ({target}) nicht einbinden")
    return problems


def boundary_problems(rel, text):
    own = rel.rsplit("/", 1)[0] if "/" in rel else ""
    problems = []
    for inc in SYSTEM_INCLUDE.findall(text):
        for pattern, where, library in HEADERS:
            if pattern.match(inc) and own != where:
                problems.append(f"{rel}: {library} ({inc}) gehört nach src/{where}")
    code = COMMENT.sub("", text)
    for pattern, tops, name in NAMES:
        if pattern.search(code) and not any(own == t or own.startswith(t + "/") for t in tops):
            places = " oder ".join("src/" + t for t in tops)
            problems.append(f"{rel}: {name} nur in {places}")
    return problems


def headers_below(root):
    """The headers reachable under `root` (links followed), as {path as included: real path}."""
    found = {}
    for dirpath, _, files in os.walk(root, followlinks=True):
        for name in files:
            if name.endswith(".h"):
                path = pathlib.Path(dirpath, name)
                found[path.relative_to(root).as_posix()] = pathlib.Path(os.path.realpath(path))
    return found


def seen_folders(root, real_src, where):
    """The project folders whose headers are reachable under `root`, and what is wrong there."""
    problems = []
    folders = set()
    for rel, real in headers_below(root).items():
        folder = folder_of(rel)
        if folder is None:
            continue
        if real != real_src / rel:
            problems.append(f"{where}: {rel} führt nicht zu src/{rel}, sondern zu {real}")
        folders.add(folder)
    return folders, problems


def may_include(own):
    return {folder for folder in RANKS if allowed(own, folder)}


def include_dirs(command):
    args = command["arguments"] if "arguments" in command else shlex.split(command["command"])
    dirs = []
    for i, arg in enumerate(args):
        if arg in ("-I", "-isystem", "-iquote", "-idirafter") and i + 1 < len(args):
            dirs.append(args[i + 1])
        elif arg.startswith("-I") and len(arg) > 2:
            dirs.append(arg[2:])
    return [pathlib.Path(command["directory"], d) for d in dirs]


def include_problems(src, build):
    real_src = pathlib.Path(os.path.realpath(src))
    # Only the project's own include folders can hold its headers; system folders are left out.
    own_trees = (real_src.parent, pathlib.Path(os.path.realpath(build)))
    problems = []
    for own in sorted(RANKS):
        target = "vistaro_" + own.replace("/", "_")
        stage = build / "include" / target
        if not stage.is_dir():
            problems.append(f"{target}: kein Include-Ordner {stage}")
            continue
        folders, wrong = seen_folders(stage, real_src, target)
        problems += wrong
        for folder in sorted(folders - may_include(own)):
            problems.append(f"{target}: sieht {folder}, das {own} nicht einbinden darf")
        for folder in sorted(may_include(own) - folders):
            problems.append(f"{target}: sieht {folder} nicht, das {own} einbinden darf")

    commands = json.loads((build / "compile_commands.json").read_text())
    seen_by_dir = {}
    for command in commands:
        file = pathlib.Path(command["directory"], command["file"])
        real_file = pathlib.Path(os.path.realpath(file))
        own = None
        if real_file.is_relative_to(real_src):
            own = folder_of(real_file.relative_to(real_src).as_posix())
        for path in include_dirs(command):
            real = pathlib.Path(os.path.realpath(path))
            if real == real_src or real.is_relative_to(real_src):
                problems.append(f"{file}: src/ im Include-Pfad ({path})")
                continue
            if own is None or not path.is_dir() or not any(
                    real.is_relative_to(tree) for tree in own_trees):
                continue
            if real not in seen_by_dir:
                seen_by_dir[real] = seen_folders(real, real_src, str(path))[0]
            for folder in sorted(seen_by_dir[real] - may_include(own)):
                problems.append(f"{file}: sieht über {path} {folder}, das {own} nicht "
                                f"einbinden darf")
    if not commands:
        problems.append(f"{build}/compile_commands.json nennt keinen Compiler-Aufruf")
    return problems


def main():
    if sys.argv[1] == "includes":
        problems = include_problems(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
        for p in problems:
            print(p)
        return 1 if problems else 0
    check = layer_problems if sys.argv[1] == "layers" else boundary_problems
    src = pathlib.Path(sys.argv[2])
    problems = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(src).as_posix()
        problems += check(rel, file.read_text(errors="replace"))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
