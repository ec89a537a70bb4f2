#!/usr/bin/env python3
"""Writes the launcher-image fuzz target's seed corpus into OUT: launchers that
kelvanto-pack build wrote, for both targets, from the smallest stubs that have
what the real ones have (a PE32+ image with a section table and relocations, an
ELF64 file with a section name table), from the real stubs where they are small
enough, and the layouts the reader refuses made from them: the payload section's
offset moved into a sector or into the headers, its virtual size past its file
bytes, a relocation into it, a second section over it, SizeOfHeaders 0.

usage: make_image_corpus.py OUT KELVANTO_PACK [STUB...]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import payload_format  # noqa: E402  where a launcher keeps its payload

MOST = 1 << 20  # a seed larger than this slows the fuzzer more than it teaches it
OPT = 0x40 + 24  # the PE32+ optional header in the small PE stub
TABLE = OPT + 240


def small_pe():
    """Headers in 0x200 bytes, .text at RVA 0x1000 and .reloc at 0x2000, whose one
    block patches 8 bytes of .text."""
    b = bytearray(0x600)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x40)
    b[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH", b, 0x44, 0x8664, 2)
    struct.pack_into("<H", b, 0x54, 240)
    struct.pack_into("<H", b, OPT, 0x20B)
    struct.pack_into("<II", b, OPT + 32, 0x1000, 0x200)  # SectionAlignment, FileAlignment
    struct.pack_into("<II", b, OPT + 56, 0x3000, 0x200)  # SizeOfImage, SizeOfHeaders
    struct.pack_into("<I", b, OPT + 108, 16)
    struct.pack_into("<II", b, OPT + 112 + 5 * 8, 0x2000, 12)
    struct.pack_into("<8sIIII", b, TABLE, b".text", 0x10, 0x1000, 0x200, 0x200)
    struct.pack_into("<8sIIII", b, TABLE + 40, b".reloc", 12, 0x2000, 0x200, 0x400)
    struct.pack_into("<IIH", b, 0x400, 0x1000, 12, 0xA008)
    return bytes(b)


def small_elf():
    """The null section and the name table, the header table last."""
    names = b"\0.shstrtab\0"
    b = bytearray(0x50 + 2 * 64)
    b[0:7] = b"\x7fELF\x02\x01\x01"
    b[0x40:0x40 + len(names)] = names
    struct.pack_into("<Q", b, 0x28, 0x50)
    struct.pack_into("<HHH", b, 0x3A, 64, 2, 1)
    struct.pack_into("<II", b, 0x50 + 64, 1, 3)
    struct.pack_into("<QQ", b, 0x50 + 64 + 0x18, 0x40, len(names))
    return bytes(b)


def spoiled(data):
    """{suffix: image} of the layouts the reader must refuse, made from a PE launcher."""
    header = payload_format.payload_section_header(data)
    if header is None:
        return {}
    vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, header + 8)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    out = {}
    moved = bytearray(data) + bytes(0x200)
    struct.pack_into("<I", moved, header + 20, raw + 0x100)
    out["offset-in-sector"] = moved
    grown = bytearray(data)
    struct.pack_into("<I", grown, header + 8, raw_size + 1)
    out["virtual-past-raw"] = grown
    overlapped = bytearray(data)
    struct.pack_into("<I", overlapped, pe + 24 + struct.unpack_from("<H", data, pe + 20)[0] + 8, rva + 0x10)
    out["section-over-it"] = overlapped
    in_headers = bytearray(data)
    struct.pack_into("<I", in_headers, header + 20, 0)
    out["offset-in-headers"] = in_headers
    no_headers = bytearray(data)
    struct.pack_into("<I", no_headers, pe + 24 + 60, 0)
    out["headers-size-0"] = no_headers
    return out


def main():
    out, pack = sys.argv[1], sys.argv[2]
    stubs = {"small.exe": ("windows", small_pe()), "small-elf": ("linux", small_elf())}
    for path in sys.argv[3:]:
        if os.path.isfile(path) and os.path.getsize(path) < MOST:
            with open(path, "rb") as f:
                data = f.read()
            stubs[os.path.basename(path)] = ("windows" if data[:2] == b"MZ" else "linux", data)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with tempfile.TemporaryDirectory(prefix="kelvanto-image-corpus-") as work:
        app = os.path.join(work, "app")
        os.makedirs(os.path.join(app, "data"))
        for name, contents in (("app.exe", b"MZ program"), ("data/readme.txt", b"hello " * 40)):
            with open(os.path.join(app, name), "wb") as f:
                f.write(contents)
        for stub_name, (target, data) in stubs.items():
            stub = os.path.join(work, stub_name)
            with open(stub, "wb") as f:
                f.write(data)
            for name in ("kelvanto", "Acme Tools"):
                launcher = os.path.join(work, "launcher")
                subprocess.run([pack, "build", app, "--exe", "app.exe", "-o", launcher, "--target", target,
                                "--stub", stub, "--name", name, "--quiet", "--quality", "5", "--jobs", "1"],
                               check=True)
                with open(launcher, "rb") as f:
                    built = f.read()
                seed = f"{stub_name}-{name.replace(' ', '-')}"
                with open(os.path.join(out, seed), "wb") as f:
                    f.write(built)
                for suffix, image in spoiled(built).items():
                    with open(os.path.join(out, f"{seed}-{suffix}"), "wb") as f:
                        f.write(image)


if __name__ == "__main__":
    main()
