#!/usr/bin/env python3
"""Writes the robustness fixtures into OUT: application directories for the packer
and damaged containers written byte by byte. Contents come from a fixed seed, so
every build packs the same bytes.

usage: make_payloads.py OUT MAIN_EXE
MAIN_EXE is the program built for the target (the probe), copied in as app.exe.
"""
import os
import random
import shutil
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from payload_format import EXAMPLE, MAGIC, EXAMPLE_FIELDS as AT  # noqa: E402

SEED = 0x6B656C76

# Damaged forms of the worked example, cut or changed in its fields (AT: where
# each starts), and the failure line each must end with.
DAMAGED = {
    "bad-magic": (b"Kelvanto" + EXAMPLE[len(MAGIC):], "bin file is not vaild!"),
    "huge-path-length": (EXAMPLE[:AT["path length"]] + b"\xff\xff\xff\xf0" + EXAMPLE[AT["path"]:],
                         "range end index 4294967292 out of range for slice of length 78"),
    "cut-in-data-length": (EXAMPLE[:AT["data length"] + 2], "index out of bounds: the len is 21 but the index is 21"),
    "cut-in-digest": (EXAMPLE[:AT["digest"] + 11], "range end index 61 out of range for slice of length 40"),
    "no-end-magic": (EXAMPLE[:AT["end magic"]], "range end index 69 out of range for slice of length 61"),
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def text_bytes(rng, size):
    words = [b"launcher", b"payload", b"stream", b"digest", b"folder", b"entry", b"window", b"install"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def fresh(out, main_exe):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    shutil.copy(main_exe, os.path.join(out, "app.exe"))


def app_many(out, main_exe):
    """About 6 MB over 200 files: empty, tiny, medium and large, text and
    incompressible, up to five levels deep. The root holds only app.exe and two
    small files, so the program is written before anything large."""
    fresh(out, main_exe)
    rng = random.Random(SEED)
    write(os.path.join(out, "readme.txt"), b"many files\n")
    write(os.path.join(out, "zero.dat"), b"")
    sizes = [0] * 6 + [rng.randint(1, 1024) for _ in range(100)] + \
            [rng.randint(4096, 65536) for _ in range(80)] + [rng.randint(100_000, 400_000) for _ in range(10)] + \
            [1_300_000]
    rng.shuffle(sizes)
    for i, size in enumerate(sizes):
        depth = i % 6
        folder = [f"d{i % 7}"] + [f"level{k}" for k in range(1, depth)]
        data = rng.randbytes(size) if i % 3 == 0 else text_bytes(rng, size)
        write(os.path.join(out, *folder, f"f{i:03}.{'bin' if i % 3 == 0 else 'txt'}"), data)


def app_small(out, main_exe):
    """A few files over a few folders, for the command-line and tree scenarios."""
    fresh(out, main_exe)
    write(os.path.join(out, "readme.txt"), b"small fixture\n")
    write(os.path.join(out, "data", "a.txt"), b"a\n")
    write(os.path.join(out, "data", "deep", "er", "leaf.txt"), b"leaf\n")
    write(os.path.join(out, "locked", "inside.txt"), b"inside\n")


def app_ten_thousand(out, main_exe):
    """10,000 small files in 100 folders."""
    fresh(out, main_exe)
    for i in range(10_000):
        write(os.path.join(out, f"dir{i // 100:02}", f"file{i:05}.txt"), b"file %d\n" % i)


def write_manifest(out):
    """The probe's PROBE_VERIFY list: every file of the directory, but the list,
    as its CRC-32 and path, one a line."""
    lines = []
    for top, _, files in os.walk(out):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                lines.append(f"{zlib.crc32(f.read()):08x} {os.path.relpath(path, out).replace(os.sep, '/')}\n")
    write(os.path.join(out, "manifest.txt"), "".join(sorted(lines)).encode())


def app_checked(out, main_exe):
    """An application whose first install takes long enough for launchers started
    together to meet in it (half a second and more, natively and under Wine):
    10,000 small files in 100 folders and 48 files of 1 MiB, which a reader may
    catch half written, and the list the probe checks them by."""
    fresh(out, main_exe)
    rng = random.Random(SEED + 1)
    for i in range(10_000):
        write(os.path.join(out, f"small{i % 100:02}", f"s{i:04}.txt"), text_bytes(rng, rng.randint(1, 2048)))
    for i in range(48):
        data = rng.randbytes(1 << 20) if i % 2 else text_bytes(rng, 1 << 20)
        write(os.path.join(out, f"large{i % 4}", f"l{i:02}.bin"), data)
    write_manifest(out)


def main():
    out, main_exe = sys.argv[1], sys.argv[2]
    app_many(os.path.join(out, "many"), main_exe)
    app_checked(os.path.join(out, "checked"), main_exe)
    app_small(os.path.join(out, "small"), main_exe)
    app_ten_thousand(os.path.join(out, "ten_thousand"), main_exe)
    for name, (data, _) in DAMAGED.items():
        write(os.path.join(out, name + ".payload"), data)


if __name__ == "__main__":
    main()
