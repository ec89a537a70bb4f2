#!/usr/bin/env python3
"""Writes the payload fuzz target's seed corpus into OUT: the 78-byte worked
example and cut-down variants of it, and sound payloads packed by kelvanto-pack
from small application directories made here.

usage: make_corpus.py OUT KELVANTO_PACK
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from payload_format import EXAMPLE, EXAMPLE_FIELDS, MAGIC  # noqa: E402


# Small application directories: {relative path: contents}; app.exe is the program.
APPS = {
    "one-file": {"app.exe": b"MZ program"},
    "text-and-binary": {"app.exe": b"MZ", "readme.txt": b"hello " * 40,
                        "data/blob.bin": bytes((i * 131) % 256 for i in range(1500))},
    "empty-and-deep": {"app.exe": b"", "a/b/c/d/leaf.txt": b"leaf\n", "a/empty.dat": b""},
    "names": {"app.exe": b"x", "d\u00e9j\u00e0 vu.txt": "caf\u00e9".encode(), "\u65e5\u672c/\u8a9e.txt": b"ja",
              "kelvanto": b"kelvanto"},
    "repeats": {"app.exe": b"x", "zeros.bin": bytes(3000), "pattern.txt": b"abcabcabd" * 300},
}


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def pack(pack_tool, files, out, quality):
    with tempfile.TemporaryDirectory(prefix="kelvanto-corpus-") as app:
        for relative, contents in files.items():
            full = os.path.join(app, *relative.split("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            write(full, contents)
        subprocess.run([pack_tool, "pack", app, "--exe", "app.exe", "-o", out, "--quiet",
                        "--quality", str(quality), "--jobs", "1"], check=True)


def main():
    out, pack_tool = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    write(os.path.join(out, "example"), EXAMPLE)
    # Cut at each field boundary and one byte either side of it.
    for boundary in EXAMPLE_FIELDS.values():
        for cut in (boundary - 1, boundary, boundary + 1):
            write(os.path.join(out, f"example-cut-{cut}"), EXAMPLE[:cut])
    stream, digest = EXAMPLE_FIELDS["stream"], EXAMPLE_FIELDS["digest"]
    write(os.path.join(out, "example-bad-stream"), EXAMPLE[:stream] + b"\xff" * (digest - stream) + EXAMPLE[digest:])
    write(os.path.join(out, "empty-payload"), MAGIC * 2)
    for name, files in APPS.items():
        for quality in (0, 5, 11):
            pack(pack_tool, files, os.path.join(out, f"{name}-q{quality}"), quality)


if __name__ == "__main__":
    main()
