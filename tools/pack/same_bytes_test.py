"""The Windows packer, run under Wine, writes the same payload bytes as the Linux
packer from the same directory, and accepts them with its own list and verify;
it packs trees whose paths pass 260 characters completely, and refuses what the
Linux packer refuses (a link to a directory, a folder it cannot list) rather
than leave it out; on a console, what it writes reads as the text it is.

Run by ctest in the Windows build, with KELVANTO_LINUX_PACK, KELVANTO_WINDOWS_PACK,
KELVANTO_WINE_RUN and KELVANTO_WINE_PREFIX in the environment."""

import os
import pty
import random
import re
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


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class WholeTreesOrNothing(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvanto-whole-tree-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.app = os.path.join(self.scratch, "app")
        write(os.path.join(self.app, "app.exe"), b"MZ app")
        # Started from an empty folder: a listing that fell back on the current
        # one would find nothing there to mistake for the tree's.
        self.cwd = os.path.join(self.scratch, "empty")
        os.makedirs(self.cwd)

    def pack(self, pack, out):
        command = [pack, "pack", self.app, "--exe", "app.exe", "-o", out, "--quality", "1", "--quiet"]
        return subprocess.run((WINE if pack == WINDOWS_PACK else []) + command, cwd=self.cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)

    def test_paths_past_260_characters_pack_completely(self):
        level = "level-of-a-deep-tree-with-long-names-"
        deep = self.app
        for depth in range(10):  # 400 characters below the application folder
            deep = os.path.join(deep, f"{level}{depth}")
            write(os.path.join(deep, f"file-at-depth-{depth}.txt"), f"{depth}\n".encode() * (depth + 1))
        write(os.path.join(deep, "ü-the-deepest-file.bin"), bytes(range(256)) * 9)
        self.assertGreater(len(os.path.join(deep, "ü-the-deepest-file.bin")) - len(self.app), 300)
        linux_out, windows_out = os.path.join(self.scratch, "linux.payload"), os.path.join(self.scratch, "w.payload")
        linux = self.pack(LINUX_PACK, linux_out)
        self.assertEqual(linux.returncode, 0, linux.stderr)
        windows = self.pack(WINDOWS_PACK, windows_out)
        self.assertEqual(windows.returncode, 0, windows.stderr)
        self.assertEqual(windows.stderr, b"")
        listed = run([*WINE, WINDOWS_PACK, "list", windows_out])
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("ü-the-deepest-file.bin\t".encode(), listed.stdout)
        self.assertEqual(listed.stdout.count(b"file-at-depth-"), 10)
        with open(linux_out, "rb") as f, open(windows_out, "rb") as g:
            self.assertTrue(f.read() == g.read(), "payloads differ")
        # And written back as deep by extract.
        out = os.path.join(self.scratch, "extracted")
        extracted = run([*WINE, WINDOWS_PACK, "extract", windows_out, "-o", out])
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        with open(os.path.join(deep, "ü-the-deepest-file.bin"), "rb") as f, \
                open(os.path.join(out, os.path.relpath(deep, self.app), "ü-the-deepest-file.bin"), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def refused_by_both(self, expected):
        for pack in (LINUX_PACK, WINDOWS_PACK):
            with self.subTest(pack=os.path.basename(pack)):
                out = os.path.join(self.scratch, "out.payload")
                packed = self.pack(pack, out)
                self.assertEqual(packed.returncode, 1, packed.stderr)
                self.assertRegex(packed.stderr.decode(), expected)
                self.assertFalse(os.path.exists(out))

    def test_a_link_to_a_directory_is_refused(self):
        outside = os.path.join(self.scratch, "outside")
        write(os.path.join(outside, "a.txt"), b"a")
        os.symlink(outside, os.path.join(self.app, "linked"))
        self.refused_by_both(r"linked: symbolic link to a directory, which the payload cannot carry")

    def test_a_folder_that_cannot_be_listed_is_an_error_naming_it(self):
        # Deeper than any path the system opens (PATH_MAX), made one level at a time.
        name = "n" * 200
        made = os.open(self.app, os.O_RDONLY)
        try:
            for _ in range(24):
                os.mkdir(name, dir_fd=made)
                below = os.open(name, os.O_RDONLY, dir_fd=made)
                os.close(made)
                made = below
            fd = os.open("deep.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=made)
            os.close(fd)
        finally:
            os.close(made)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.app]))
        self.refused_by_both(name + r": (cannot read the directory|cannot examine)")


def on_a_terminal(command):
    """(exit status, what COMMAND wrote to the terminal it ran on, escapes left out)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(WINEDEBUG="-all", LANG="C.UTF-8")
        os.execv(command[0], command)
    out = b""
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:  # the terminal's far end went away with the program
            break
        if not data:
            break
        out += data
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]", b"", out)


class Console(unittest.TestCase):
    def test_a_message_naming_a_non_ascii_path_reads_right_on_a_console(self):
        # Wine makes a terminal the program's console, shown in the terminal's UTF-8.
        missing = "Z:\\nowhere\\données-日本-ελληνικά.payload"
        status, shown = on_a_terminal([*WINE, WINDOWS_PACK, "list", missing])
        self.assertEqual(status, 1, shown)
        self.assertIn(f"{missing}: cannot read: ".encode(), shown)

    def test_a_listing_of_non_ascii_names_reads_right_on_a_console(self):
        # Standard output on the console as well: list's rows, in the order written.
        scratch = tempfile.mkdtemp(prefix="kelvanto-console-")
        self.addCleanup(shutil.rmtree, scratch)
        app = os.path.join(scratch, "app")
        os.makedirs(os.path.join(app, "bin"))
        names = ["données-日本-ελληνικά.txt", "zürich.txt"]
        for relative in [*names, os.path.join("bin", "app.exe")]:
            with open(os.path.join(app, relative), "wb") as f:
                f.write(b"MZ" + relative.encode())
        payload = os.path.join(scratch, "app.payload")
        packed = run([LINUX_PACK, "pack", app, "--exe", "bin\\app.exe", "--quiet", "-o", payload])
        self.assertEqual(packed.returncode, 0, packed.stderr)
        status, shown = on_a_terminal([*WINE, WINDOWS_PACK, "list", payload])
        self.assertEqual(status, 0, shown)
        rows = [shown.find(f".\\{name}".encode()) for name in names]
        self.assertTrue(all(at >= 0 for at in rows), shown)
        self.assertLess(rows[0], rows[1], shown)
        self.assertGreater(shown.find(b"executable"), rows[1], shown)


if __name__ == "__main__":
    unittest.main()
