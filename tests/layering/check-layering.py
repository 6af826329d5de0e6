#!/usr/bin/env python3
"""Checks the source folders' boundaries; `layers` or `boundaries` picks the check.

layers: fails when a source folder includes a header of a folder above it. Order, lowest
first: async, platform (and its sub-folders), core, server, playback, pagevideo/render, the
services (pagevideo/service, models3d, diagnostics), app, ui.

boundaries: fails when a library's headers or raw GLib scheduling calls leak out of their
folder. Each library is reached through one platform folder that turns its types into the
project's own; raw signal connections, timeouts and idle sources belong to the runtime
(async/) and the platform folders, which wrap them in owners that end them. Views use
gtkmm's own signals.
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


def main():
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
