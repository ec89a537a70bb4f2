"""The Windows launcher as a file: windowed subsystem, the icon group with its five
images, no version block and no manifest, and the same bytes from the same inputs."""
import os
import struct
import subprocess
import tempfile
import unittest

from harness import BIN, WINDOWS

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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
                self.assertTrue(a.read() == b.read(), "two builds of the launcher differ")


if __name__ == "__main__":
    unittest.main()
