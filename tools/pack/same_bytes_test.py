"""The Windows packer, run under Wine, writes the same payload bytes as the Linux
packer from the same directory, and accepts them with its own list and verify.

Run by ctest in the Windows build, with KELVANTO_LINUX_PACK, KELVANTO_WINDOWS_PACK,
KELVANTO_WINE_RUN and KELVANTO_WINE_PREFIX in the environment."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

LINUX_PACK = os.environ["KELVANTO_LINUX_PACK"]
WINDOWS_PACK = os.environ["KELVANTO_WINDOWS_PACK"]
WINE = [os.environ["KELVANTO_WINE_RUN"], os.environ["KELVANTO_WINE_PREFIX"]]


def build_tree(app):
    """A small mixed tree: binary and text, empty, deep, several read pieces,
    names that sort by case, non-ASCII names, and a link to a file."""
    rng = random.Random(7)
    text = "".join(rng.choice(["kelvanto packs files; ", "données ", "日本語 ", "\n"]) for _ in range(40000))
    files = {
        "bin/app.exe": b"MZ" + rng.randbytes(20000),
        "empty.txt": b"",
        "a.txt": b"a",
        "B.txt": b"B" * 3000,
        "_u.txt": text.encode(),
        "a/b/c/d/e/f/deep.txt": b"six levels down\n",
        "données/日本.txt": "こんにちは\n".encode(),
        "Ünïcødé/ελληνικά.bin": bytes(range(256)) * 64,
        "large/pieces.bin": (text.encode() + rng.randbytes(300000)) * 3,  # past 1 MiB
    }
    for name, data in files.items():
        path = os.path.join(app, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    # Wine shows a link to a file as that file, as the Linux packer reads it.
    os.symlink("bin/app.exe", os.path.join(app, "link.exe"))
    return len(files) + 1


def run(command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)


class SameBytes(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvanto-same-bytes-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.app = os.path.join(self.scratch, "app")
        self.entries = build_tree(self.app)

    def pack_both(self, *options):
        """Packs the tree with each packer (different --jobs), returning both payloads."""
        linux_out = os.path.join(self.scratch, "linux.payload")
        windows_out = os.path.join(self.scratch, "windows.payload")
        common = ["pack", self.app, "--exe", "bin\\app.exe", "--quiet", *options]
        linux = run([LINUX_PACK, *common, "-o", linux_out, "--jobs", "1"])
        self.assertEqual(linux.returncode, 0, linux.stderr)
        windows = run([*WINE, WINDOWS_PACK, *common, "-o", windows_out, "--jobs", "4"])
        self.assertEqual(windows.returncode, 0, windows.stderr)
        with open(linux_out, "rb") as f, open(windows_out, "rb") as g:
            return linux_out, windows_out, f.read(), g.read()

    def test_same_payload_at_each_setting(self):
        for options in ([], ["--quality", "5", "--window", "16"], ["--quality", "0", "--window", "10"]):
            with self.subTest(options=options):
                _, _, linux, windows = self.pack_both(*options)
                self.assertGreater(len(linux), 1000)
                self.assertTrue(linux == windows, f"payloads differ: {len(linux)} and {len(windows)} bytes")

    def test_windows_packer_lists_and_verifies_it(self):
        linux_out, windows_out, _, _ = self.pack_both("--quality", "4")
        verify = run([*WINE, WINDOWS_PACK, "verify", windows_out])
        self.assertEqual(verify.returncode, 0, verify.stderr)
        self.assertIn(f"all {self.entries} entries sound, executable .\\bin\\app.exe".encode(), verify.stdout)
        linux_list = run([LINUX_PACK, "list", linux_out])
        windows_list = run([*WINE, WINDOWS_PACK, "list", windows_out])
        self.assertEqual(windows_list.returncode, 0, windows_list.stderr)
        self.assertEqual(windows_list.stdout, linux_list.stdout)
        self.assertIn(".\\données\\日本.txt\t".encode(), windows_list.stdout)


if __name__ == "__main__":
    unittest.main()
