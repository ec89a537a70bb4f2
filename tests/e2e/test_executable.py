"""The launcher as a file. Windows: windowed subsystem, the icon group with its
five images, no version block and no manifest, the same bytes from the same
inputs. Both platforms: the hardening of the launcher and the packer as built
(Linux: PIE, full RELRO, the stack protector, checked copies, branch targets;
Windows: only KnownDLLs imported, ASLR with high entropy, NX), and, under Wine,
stand-in DLLs planted beside a launcher are not loaded."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import BIN, WINDOWS, LauncherTest

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SANITIZED = os.environ.get("KELVANTO_SANITIZED", "0") in ("1", "ON", "TRUE")
# The KnownDLLs of 64-bit Windows 10 and 11 (Session Manager\KnownDLLs), and ntdll,
# which every process has: the loader takes these from System32 only.
KNOWN_DLLS = {"advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp",
              "imm32", "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4",
              "sechost", "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32", "ntdll"}
IMAGE_DLLCHARACTERISTICS = {"high-entropy VA": 0x20, "ASLR": 0x40, "NX": 0x100}


def built_binaries():
    """The launchers and the packer of this build, by name."""
    suffix = ".exe" if WINDOWS else ""
    build = os.path.dirname(BIN)
    return {name: os.path.join(build, path + suffix) for name, path in (
        ("fixture launcher", os.path.join("tests", "fixture-basic")),
        ("kelvanto-launcher", "kelvanto-launcher"),
        ("packer", os.path.join("tools", "pack", "kelvanto-pack")))}


def newer_than(built, pack):
    """What the rebuild reads that changed after `built` was made: the packer and
    the files of the source tree outside its build folder."""
    made = os.path.getmtime(built)
    found = [pack] if os.path.getmtime(pack) > made else []
    for folder, dirs, files in os.walk(SOURCE_ROOT):
        dirs[:] = [d for d in dirs if not (folder == SOURCE_ROOT and d in ("build", ".git"))]
        found += [os.path.join(folder, f) for f in files if os.path.getmtime(os.path.join(folder, f)) > made]
    return sorted(os.path.relpath(path, SOURCE_ROOT) for path in found) or ["nothing"]


class Pe:
    """Just enough of a PE reader for the subsystem and the resource tree."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0"
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        rsrc_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            _, vsize, rva, _, raw = struct.unpack_from("<8sIIII", data, at)
            self.sections.append((rva, max(vsize, 1), raw))
        self.rsrc = self.offset(rsrc_rva) if rsrc_rva else None
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(16)]

    def imports(self):
        """The names of the DLLs in the import table, lower case, without ".dll"."""
        at, names = self.offset(self.directories[1][0]), []
        while True:
            name_rva = struct.unpack_from("<12xI", self.data, at)[0]
            if name_rva == 0:
                return names
            start = self.offset(name_rva)
            names.append(self.data[start:self.data.index(b"\0", start)].decode().lower().removesuffix(".dll"))
            at += 20

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(hex(rva))

    def entries(self, table):
        """(name or id, offset of subtable or data entry, is subtable) of a directory table."""
        named, ids = struct.unpack_from("<12xHH", self.data, self.rsrc + table)
        out = []
        for i in range(named + ids):
            key, value = struct.unpack_from("<II", self.data, self.rsrc + table + 16 + 8 * i)
            if key & 0x80000000:
                at = self.rsrc + (key & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            out.append((key, value & 0x7FFFFFFF, bool(value & 0x80000000)))
        return out

    def resources(self):
        """{type: {name: bytes}} of the first language of each resource."""
        tree = {}
        for rtype, names, _ in self.entries(0):
            for name, languages, _ in self.entries(names):
                _, data_entry, _ = self.entries(languages)[0]
                rva, size = struct.unpack_from("<II", self.data, self.rsrc + data_entry)
                tree.setdefault(rtype, {})[name] = self.data[self.offset(rva):self.offset(rva) + size]
        return tree


@unittest.skipUnless(WINDOWS, "a property of the Windows build")
class WindowsExecutable(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(BIN, "fixture-basic.exe"), "rb") as f:
            self.pe = Pe(f.read())

    def test_windowed_with_the_icon_and_nothing_else(self):
        self.assertEqual(self.pe.subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI
        resources = self.pe.resources()
        self.assertNotIn(RT_VERSION, resources)
        self.assertNotIn(RT_MANIFEST, resources)
        group = resources[RT_GROUP_ICON]["KELVANTO_ICON"]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 5))
        images = []
        for i in range(count):
            width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            image = resources[RT_ICON][icon_id]
            self.assertEqual(len(image), size)
            png = image.startswith(b"\x89PNG")
            if png:
                pixels = struct.unpack_from(">I", image, 16)[0]
            else:
                pixels = struct.unpack_from("<i", image, 4)[0]
                self.assertEqual(struct.unpack_from("<H", image, 14)[0], bits)
            images.append((width or 256, height or 256, bits, png, pixels))
        self.assertEqual(sorted(images), [(16, 16, 8, False, 16), (32, 32, 8, False, 32), (48, 48, 8, False, 48),
                                          (128, 128, 8, False, 128), (256, 256, 32, True, 256)])

    def test_same_inputs_give_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="kelvanto-repro-") as tmp:
            build = os.path.join(tmp, "build")
            pack = os.path.join(SOURCE_ROOT, "build", "linux", "tools", "pack", "kelvanto-pack")
            for command in (["cmake", "-S", SOURCE_ROOT, "-B", build, "-DKELVANTO_BUILD_TESTS=OFF",
                             "-DCMAKE_BUILD_TYPE=Release", "-DKELVANTO_PACK_EXECUTABLE=" + pack,
                             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE_ROOT, "cmake", "mingw-w64.cmake")],
                            ["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target", "kelvanto-launcher"]):
                completed = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(completed.returncode, 0, completed.stdout[-3000:] + completed.stderr[-3000:])
            rebuilt = os.path.join(build, "kelvanto-launcher.exe")
            original = os.path.join(os.path.dirname(BIN), "kelvanto-launcher.exe")
            with open(rebuilt, "rb") as a, open(original, "rb") as b:
                same = a.read() == b.read()
            # The rebuild reads the sources as they are now: edited since the build
            # tree was made, they differ for that alone.
            self.assertTrue(same, "two builds of the launcher differ; newer than the build's: " +
                            ", ".join(newer_than(original, pack)))


@unittest.skipUnless(WINDOWS, "a property of the Windows build")
class WindowsHardening(unittest.TestCase):
    def test_only_known_dlls_imported_with_aslr_and_nx(self):
        for name, path in built_binaries().items():
            with open(path, "rb") as f:
                pe = Pe(f.read())
            imports = pe.imports()
            self.assertIn("kernel32", imports, name)
            self.assertEqual(sorted(set(imports) - KNOWN_DLLS), [], name)
            self.assertEqual(pe.directories[13], (0, 0), name + " has delay-loaded imports")
            self.assertNotEqual(pe.directories[5][1], 0, name + " has no relocations, so no ASLR")
            for flag, bit in IMAGE_DLLCHARACTERISTICS.items():
                self.assertTrue(pe.dll_characteristics & bit, f"{name}: {flag} off")


@unittest.skipUnless(WINDOWS, "the Windows loader's search order")
class PlantedDlls(LauncherTest):
    # Names a web page could drop into Downloads beside the launcher, none a KnownDLL
    # and none that Wine's own system DLLs import before any code of the launcher's runs.
    PLANTED = ("bcrypt", "bcryptprimitives", "cryptbase", "cryptsp", "userenv", "profapi", "propsys")

    def test_stand_ins_beside_the_launcher_are_not_loaded(self):
        folder = os.path.join(self.tmp, "named")
        os.makedirs(folder)
        for dll in self.PLANTED:
            shutil.copy(os.path.join(BIN, "stand_in.dll"), os.path.join(folder, dll + ".dll"))
        # Native before built-in, as a planted DLL would be on Windows itself.
        env = {"WINEDLLOVERRIDES": ",".join(self.PLANTED) + "=n,b"}
        first = self.run_launcher("fixture-basic", name="setup.exe", env=env)
        again = self.run_launcher("fixture-basic", name="setup.exe", env=env)
        self.assertEqual((first.status, first.stderr), (0, ""))
        # The second run digests every file through the system's MD5.
        self.assertEqual((again.status, again.stderr), (0, ""))
        self.assertTrue(again.extraction_lines and all(line.startswith("skip ") for line in again.extraction_lines))
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.endswith(".loaded")), [])


def own_calls(path):
    """The functions this project's C++ code in the program at PATH calls, one a
    line: the calls in functions of a namespace not the C++ runtime's."""
    code = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", path], capture_output=True, text=True,
                          check=True).stdout
    runtime = ("std::", "__gnu_cxx::", "__cxxabiv1::", "__gnu_debug::")
    called, own = [], False
    for line in code.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            own = "::" in header.group(1) and not header.group(1).startswith(runtime)
        elif own:
            target = re.search(r"\bcall\s+[0-9a-f]+ <([^>+]+)", line)
            if target:
                called.append(target.group(1))
    return "\n".join(called)


@unittest.skipIf(WINDOWS, "a property of the Linux build")
class LinuxHardening(unittest.TestCase):
    def readelf(self, *args):
        return subprocess.run(["readelf", "-W", *args], capture_output=True, text=True, check=True).stdout

    def test_pie_full_relro_stack_protector_fortify_and_branch_targets(self):
        for name, path in built_binaries().items():
            self.assertIn("DYN (Position-Independent Executable file)", self.readelf("-h", path), name)
            dynamic = self.readelf("-d", path)
            self.assertIn("BIND_NOW", dynamic, name)
            self.assertRegex(dynamic, r"FLAGS_1\).*\bPIE\b", name)
            self.assertIn("GNU_RELRO", self.readelf("-l", path), name)
            if "INTERP" in self.readelf("-l", path):
                called = self.readelf("--dyn-syms", path)
            else:
                # A static program carries the C library, whose own code calls
                # these as well: only the calls from this project's code count.
                called = own_calls(path)
            self.assertIn("__stack_chk_fail", called, name)
            if not SANITIZED:  # the sanitizers check those calls in their own way
                self.assertRegex(called, r"__\w+_chk\b", name + " calls no checked copy (FORTIFY)")
            # -fcf-protection: the entry of main is a branch target.
            code = subprocess.run(["objdump", "-d", "--disassemble=main", path], capture_output=True,
                                  text=True, check=True).stdout
            self.assertRegex(code, r"<main>:\n\s*[0-9a-f]+:\s+f3 0f 1e fa\s+endbr64", name)


if __name__ == "__main__":
    unittest.main()
