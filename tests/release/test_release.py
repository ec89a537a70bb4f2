"""The release archives: written twice from the same builds they are the same
bytes; each is one folder kelvanto-<version>/ with the packer and both stubs
(stripped, their debug information in the -debug archive beside, which each
names), the CMake package, the user README, LICENSE and THIRD-PARTY-NOTICES,
whose sections name exactly the components the link maps show in each program;
and from the unpacked Linux archive alone a project that enables no language
builds a Windows launcher that runs under Wine.

Run by ctest in the Windows build with KELVANTO_LINUX_BUILD, KELVANTO_WINDOWS_BUILD,
KELVANTO_PROBE (the Windows probe), KELVANTO_WINE_RUN and KELVANTO_WINE_PREFIX."""
import filecmp
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile
import zlib

import link_map

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAKE = os.path.join(ROOT, "scripts", "make_archives.py")
WINE = [os.environ["KELVANTO_WINE_RUN"], os.environ["KELVANTO_WINE_PREFIX"]]
DEMO = """cmake_minimum_required(VERSION 3.21)
project(demo NONE)
find_package(kelvanto CONFIG REQUIRED)
kelvanto_add_launcher(demo-setup APP_DIR "${CMAKE_CURRENT_SOURCE_DIR}/app" EXE demo.exe INSTALL_DIR_NAME kv-demo)
"""


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL, **kwargs)


class ReleaseArchives(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvanto-release-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def make(self, out):
        made = run(["python3", MAKE, "--linux-build", os.environ["KELVANTO_LINUX_BUILD"],
                    "--windows-build", os.environ["KELVANTO_WINDOWS_BUILD"], "--out", out])
        self.assertEqual(made.returncode, 0, made.stderr)
        return made.stdout.split()

    def test_archives_are_reproducible_and_hold_one_folder(self):
        first = self.make(os.path.join(self.scratch, "one"))
        second = self.make(os.path.join(self.scratch, "two"))
        self.assertEqual([os.path.basename(p) for p in first], [os.path.basename(p) for p in second])
        self.assertEqual(len(first), 4)
        for a, b in zip(first, second):
            self.assertTrue(filecmp.cmp(a, b, shallow=False), a)
        for path, pack in ((first[0], "bin/kelvanto-pack"), (first[2], "bin/kelvanto-pack.exe")):
            names = sorted(read_archive(path))
            top = {name.split("/")[0] for name in names}
            self.assertEqual(len(top), 1)
            (folder,) = top
            self.assertTrue(folder.startswith("kelvanto-"))
            for expected in (pack, "bin/kelvanto-stub-linux", "bin/kelvanto-stub-windows.exe",
                             "lib/cmake/kelvanto/kelvantoConfig.cmake", "README.md", "LICENSE", "THIRD-PARTY-NOTICES"):
                self.assertIn(folder + "/" + expected, names)

    def test_programs_are_stripped_and_name_their_debug_information(self):
        tar_path, tar_debug, zip_path, zip_debug = self.make(os.path.join(self.scratch, "dist"))
        for archive, debug_archive in ((tar_path, tar_debug), (zip_path, zip_debug)):
            files, debug = read_archive(archive), read_archive(debug_archive)
            programs = {name: data for name, data in files.items() if "/bin/" in name}
            self.assertEqual(len(programs), 3, archive)
            for name, data in programs.items():
                with self.subTest(program=name):
                    path = os.path.join(self.scratch, os.path.basename(name))
                    with open(path, "wb") as f:
                        f.write(data)
                    described = run(["file", "-b", path]).stdout
                    if name.endswith(".exe"):
                        # objdump lists a PE file's symbol table; a stripped one has none.
                        symbols = run(["x86_64-w64-mingw32-objdump", "-t", path]).stdout
                        self.assertIsNone(re.search(r"^\[ *[0-9]+\]", symbols, re.M))
                    else:
                        self.assertIn(", stripped", described)
                    self.assertNotIn(".debug_info", run(["objdump", "-h", path]).stdout)
                    if name.endswith("kelvanto-stub-windows.exe"):
                        continue  # linked stripped: no debug information to keep
                    link = debuglink(path)
                    self.assertIsNotNone(link, "no .gnu_debuglink")
                    linked_name, crc = link
                    kept = debug.get(name + ".debug")
                    self.assertIsNotNone(kept, f"{name}.debug missing from {debug_archive}")
                    self.assertEqual(linked_name, os.path.basename(name) + ".debug")
                    self.assertEqual(crc, zlib.crc32(kept))
            license_text = files[next(n for n in files if n.endswith("/LICENSE"))].decode()
            self.assertIn("MIT License", license_text)
            self.assertIn("Copyright (c) 2026 the kelvanto authors", license_text)
            with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
                self.assertEqual(f.read().decode(), license_text)
            readme = files[next(n for n in files if n.endswith("/README.md"))].decode()
            self.assertNotIn("preset", readme)
            for word in ("kelvanto-pack build", "--name", "osslsigncode", "verify", "extract", "find_package(kelvanto"):
                self.assertIn(word, readme)

    def test_a_project_with_no_language_makes_a_windows_launcher_from_the_linux_archive(self):
        tar_path = self.make(os.path.join(self.scratch, "dist"))[0]
        unpacked = os.path.join(self.scratch, "unpacked")
        with tarfile.open(tar_path) as tar:
            tar.extractall(unpacked)
        (prefix,) = [os.path.join(unpacked, d) for d in os.listdir(unpacked)]
        project = os.path.join(self.scratch, "demo")
        os.makedirs(os.path.join(project, "app"))
        shutil.copy(os.environ["KELVANTO_PROBE"], os.path.join(project, "app", "demo.exe"))
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write(DEMO)
        build = os.path.join(self.scratch, "demo-build")
        configured = run(["cmake", "-S", project, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix])
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        built = run(["cmake", "--build", build])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        started = run(WINE + [os.path.join(build, "demo-setup.exe"), "from the archive"],
                      env=dict(os.environ, WINEDEBUG="-all"))
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertIn("[probe]", started.stdout)
        self.assertIn("kv-demo", started.stdout)


class ThirdPartyNotices(unittest.TestCase):
    """Each shipped program's link map against the sections of THIRD-PARTY-NOTICES."""

    PROGRAMS = {
        "kelvanto-pack": ("KELVANTO_LINUX_BUILD", "kelvanto-pack"),
        "kelvanto-stub-linux": ("KELVANTO_LINUX_BUILD", "kelvanto-stub-linux"),
        "kelvanto-pack.exe": ("KELVANTO_WINDOWS_BUILD", "kelvanto-pack.exe"),
        "kelvanto-stub-windows.exe": ("KELVANTO_WINDOWS_BUILD", "kelvanto-stub-windows.exe"),
    }

    def test_every_component_linked_has_its_notice_and_no_notice_is_idle(self):
        with open(os.path.join(ROOT, "THIRD-PARTY-NOTICES"), encoding="utf-8") as f:
            notices = f.read()
        sections = re.findall(r"^={78}\n(.+)\nLinked into: (.+)\n={78}$", notices, re.M)
        self.assertTrue(sections)
        listed = {}
        for title, into in sections:
            for program in into.split(", "):
                self.assertIn(program, self.PROGRAMS, title)
                listed.setdefault(program, set()).add(title)
        for program, (build, file_name) in self.PROGRAMS.items():
            with self.subTest(program=program):
                with open(os.path.join(os.environ[build], "tools", "pack", file_name + ".map")) as f:
                    found, unknown = link_map.components(f.read())
                self.assertEqual(unknown, [], "inputs no notice covers")
                self.assertIn("kelvanto", found)
                self.assertEqual(listed.get(program, set()), found - {"kelvanto"})


def read_archive(path):
    """{name: bytes} of a .tar.gz or .zip."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return {name: archive.read(name) for name in archive.namelist()}
    with tarfile.open(path) as archive:
        return {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}


def debuglink(path):
    """(file name, CRC-32) in the .gnu_debuglink section of PATH, or None."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "link")
        objcopy = "x86_64-w64-mingw32-objcopy" if path.endswith(".exe") else "objcopy"
        dumped = run([objcopy, "--dump-section", ".gnu_debuglink=" + out, path, os.path.join(scratch, "copy")])
        if dumped.returncode != 0 or not os.path.exists(out):
            return None
        with open(out, "rb") as f:
            data = f.read()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


if __name__ == "__main__":
    unittest.main()
