#!/usr/bin/env python3
"""Writes kelvanto's release archives from built programs:
dist/kelvanto-<version>-linux-x86_64.tar.gz and dist/kelvanto-<version>-windows-x86_64.zip,
each one folder kelvanto-<version>/ with bin/ (the packer and both launcher stubs,
stripped), lib/cmake/kelvanto/ (the CMake package), the user README, LICENSE and
THIRD-PARTY-NOTICES; and beside each a -debug archive with the debug information
taken out of its programs (bin/NAME.debug, which each stripped program names in
its .gnu_debuglink). Same inputs, same bytes: entries sorted, timestamps, owners
and modes fixed.

usage: make_archives.py --version V --linux-build DIR --windows-build DIR --out DIR [--only linux|windows]"""
import argparse
import array
import gzip
import io
import os
import re
import subprocess
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EPOCH = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def version_of_project():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(kelvanto VERSION ([0-9.]+)", f.read()).group(1)


def contents(version, linux_build, windows_build, platform):
    """{archive path: (source file, kind)} for PLATFORM's archive; kind is "elf" or
    "pe" for a program to strip, "program" for one shipped as built, else "data"."""
    top = f"kelvanto-{version}/"
    pack = (os.path.join(linux_build, "tools", "pack", "kelvanto-pack"), "elf") if platform == "linux" else \
        (os.path.join(windows_build, "tools", "pack", "kelvanto-pack.exe"), "pe")
    return {
        top + "bin/" + os.path.basename(pack[0]): pack,
        top + "bin/kelvanto-stub-linux": (os.path.join(linux_build, "tools", "pack", "kelvanto-stub-linux"), "elf"),
        # Linked stripped already (-s): it has nothing to take out.
        top + "bin/kelvanto-stub-windows.exe":
            (os.path.join(windows_build, "tools", "pack", "kelvanto-stub-windows.exe"), "program"),
        top + "lib/cmake/kelvanto/kelvantoConfig.cmake": (os.path.join(ROOT, "cmake", "kelvantoConfig.cmake"), "data"),
        top + "lib/cmake/kelvanto/KelvantoLauncher.cmake": (os.path.join(ROOT, "cmake", "KelvantoLauncher.cmake"), "data"),
        top + "README.md": (os.path.join(ROOT, "packaging", "README.md"), "data"),
        top + "LICENSE": (os.path.join(ROOT, "LICENSE"), "data"),
        top + "THIRD-PARTY-NOTICES": (os.path.join(ROOT, "THIRD-PARTY-NOTICES"), "data"),
    }


OBJCOPY = {"elf": "objcopy", "pe": "x86_64-w64-mingw32-objcopy"}


def stripped(source, kind):
    """(the program without its symbols and debug information, naming NAME.debug
    in its .gnu_debuglink; NAME.debug, what was taken out)."""
    objcopy = OBJCOPY[kind]
    with open(source, "rb") as f:
        original = f.read()
    with tempfile.TemporaryDirectory() as scratch:
        debug = os.path.join(scratch, os.path.basename(source) + ".debug")
        out = os.path.join(scratch, os.path.basename(source))
        subprocess.run([objcopy, "--only-keep-debug", source, debug], check=True)
        if kind == "pe":
            # Before the link takes the debug file's checksum.
            with open(debug, "rb") as f:
                fixed = with_time_stamp_of(original, f.read())
            with open(debug, "wb") as f:
                f.write(fixed)
        subprocess.run([objcopy, "--strip-all", "--add-gnu-debuglink=" + debug, source, out], check=True)
        with open(out, "rb") as f, open(debug, "rb") as g:
            program, debug_info = f.read(), g.read()
    if kind == "pe":
        program = with_time_stamp_of(original, program)
    return program, debug_info


def with_time_stamp_of(original, image):
    """The PE file IMAGE with the time stamp of ORIGINAL (none, as it was linked)
    instead of the moment objcopy wrote it, and its checksum made again for that."""
    def header(data):
        return int.from_bytes(data[0x3C:0x40], "little")
    stamp = header(original) + 8
    out = bytearray(image)
    at = header(out)
    out[at + 8:at + 12] = original[stamp:stamp + 4]
    checksum_at = at + 24 + 64  # the optional header's CheckSum
    if checksum_at + 4 <= len(out) and out[checksum_at:checksum_at + 4] != bytes(4):
        out[checksum_at:checksum_at + 4] = pe_checksum(out, checksum_at).to_bytes(4, "little")
    return bytes(out)


def pe_checksum(image, checksum_at):
    """The PE image checksum, as the loader and signing tools compute it."""
    words = array.array("H", bytes(image) + b"\0" * (len(image) % 2))
    skip = checksum_at // 2
    total = 0
    for i, word in enumerate(words):
        if i != skip and i != skip + 1:
            total += word
            total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def version_file(version):
    return (f'set(PACKAGE_VERSION "{version}")\n'
            'if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n'
            '  set(PACKAGE_VERSION_COMPATIBLE FALSE)\nelse()\n  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n'
            '  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)\n    set(PACKAGE_VERSION_EXACT TRUE)\n'
            '  endif()\nendif()\n').encode()


def entries(version, linux_build, windows_build, platform):
    """(sorted [(archive path, bytes, executable)] of the archive, the same of its
    debug archive)."""
    found, debug = [], []
    for name, (source, kind) in contents(version, linux_build, windows_build, platform).items():
        if kind in OBJCOPY:
            program, debug_info = stripped(source, kind)
            found.append((name, program, True))
            debug.append((name + ".debug", debug_info, False))
        else:
            with open(source, "rb") as f:
                found.append((name, f.read(), kind == "program"))
    found.append((f"kelvanto-{version}/lib/cmake/kelvanto/kelvantoConfigVersion.cmake", version_file(version), False))
    return sorted(found), sorted(debug)


def write_tar_gz(path, items):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data, executable in items:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.mode = len(data), EPOCH, 0o755 if executable else 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f, gzip.GzipFile(fileobj=f, mode="wb", mtime=EPOCH, filename="") as gz:
        gz.write(raw.getvalue())


def write_zip(path, items):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, executable in items:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            archive.writestr(info, data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", default=version_of_project())
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", choices=["linux", "windows"])
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for platform in ["linux", "windows"] if not args.only else [args.only]:
        items, debug = entries(args.version, args.linux_build, args.windows_build, platform)
        base = os.path.join(args.out, f"kelvanto-{args.version}-{platform}-x86_64")
        write, suffix = (write_tar_gz, ".tar.gz") if platform == "linux" else (write_zip, ".zip")
        write(base + suffix, items)
        write(base + "-debug" + suffix, debug)
        print(base + suffix)
        print(base + "-debug" + suffix)


if __name__ == "__main__":
    main()
