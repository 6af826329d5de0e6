#!/usr/bin/env python3
"""Fails when a library's headers or raw GLib scheduling calls leak out of their folder.

Each library is reached through one platform folder that turns its types into the project's
own; raw signal connections, timeouts and idle sources belong to the runtime (async/) and the
platform folders, which wrap them in owners that end them. Views use gtkmm's own signals.
"""
import pathlib
import re
import sys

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
INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)

# Raw GLib and GDK names, allowed only under these folders.
NAMES = [
    (re.compile(r"\bg_signal_connect\w*\s*\("), ("async", "platform"), "g_signal_connect"),
    (re.compile(r"\bg_timeout_add\w*\s*\("), ("async", "platform"), "g_timeout_add"),
    (re.compile(r"\bg_idle_add\w*\s*\("), ("async", "platform"), "g_idle_add"),
    (re.compile(r"\b(GUri|g_uri_\w+)\b"), ("platform",), "GUri"),
    (re.compile(r"\bGdkMonitor\b"), ("platform",), "GdkMonitor"),
]
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def folder(rel):
    return rel.rsplit("/", 1)[0] if "/" in rel else ""


def under(rel, top):
    return rel == top or rel.startswith(top + "/")


def main():
    src = pathlib.Path(sys.argv[1])
    problems = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(src).as_posix()
        own = folder(rel)
        text = file.read_text(errors="replace")
        for inc in INCLUDE.findall(text):
            for pattern, allowed, library in HEADERS:
                if pattern.match(inc) and own != allowed:
                    problems.append(f"{rel}: {library} ({inc}) gehört nach src/{allowed}")
        code = COMMENT.sub("", text)
        for pattern, allowed, name in NAMES:
            if pattern.search(code) and not any(under(own, top) for top in allowed):
                where = " oder ".join("src/" + top for top in allowed)
                problems.append(f"{rel}: {name} nur in {where}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
