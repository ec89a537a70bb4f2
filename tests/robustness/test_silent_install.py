"""A silent install wipes the installation directory, and nothing else, whatever
the tree holds: links to outside folders at several depths, links to the
directory's own parent and to itself, link loops, dangling links and read-only
entries. The run goes on and starts the application.

Under Wine no link to a file is planted: Wine cannot tell a link to a file from
the file, and deletes the target. Wine shows directory links as reparse points,
which the wipe steps around and leaves in place."""
import os
import random
import subprocess
import threading
import time
import unittest

from robust import AS_NOBODY, WINDOWS, WINE_PREFIX, WINE_RUN, RobustTest, md5, payload_entries, snapshot

APP_STATUS = 29
OLD = b"old contents\n"


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


class SilentInstallStaysInside(RobustTest):
    def setUp(self):
        super().setUp()
        self.entries = payload_entries("robust-small", "small")
        self.outside = os.path.join(self.tmp, "outside")
        write(os.path.join(self.outside, "a", "x.txt"), b"x")
        write(os.path.join(self.outside, "a", "inner", "y.txt"), b"y", 0o600)
        write(os.path.join(self.outside, "b", "run.sh"), b"#!/bin/sh\n", 0o755)
        write(os.path.join(self.outside, "c", "deep.txt"), b"deep", 0o444)
        write(os.path.join(self.outside, "file.txt"), b"a file")
        self.parent = os.path.dirname(self.install_dir)
        if not WINDOWS:
            write(os.path.join(self.parent, "sibling", "keep.txt"), b"beside the installation")
            write(os.path.join(self.outside, "locked", "r.txt"), b"r", 0o444)
            os.chmod(os.path.join(self.outside, "locked"), 0o555)

    def plant(self):
        """Links and read-only entries inside an installed tree. Returns the paths the
        wipe must leave (Wine: directory links and read-only files), those it may
        leave, and the stored paths whose old contents may stay."""
        inside = self.install_dir
        links = {  # where, relative to the installation: target
            "l-top": os.path.join(self.outside, "a"),
            "data/l-mid": os.path.join(self.outside, "b"),
            "data/deep/er/l-deep": os.path.join(self.outside, "c"),
            "data/deep/l-relative": os.path.relpath(self.outside, os.path.join(inside, "data", "deep")),
            "l-parent": self.parent,
            "data/l-parent-relative": os.path.join("..", ".."),
            "l-itself": inside,
            "data/deep/l-up": "..",
        }
        # Links to no directory: Wine may leave them or remove them as links.
        odd = {"loop-a": "loop-b", "loop-b": "loop-a", "l-dangling": os.path.join(self.tmp, "nowhere")}
        if not WINDOWS:
            links.update({"data/l-file": os.path.join(self.outside, "file.txt"),
                          "l-locked": os.path.join(self.outside, "locked")})
        for where, target in {**links, **odd}.items():
            os.symlink(target, os.path.join(inside, *where.split("/")))
        write(os.path.join(inside, "extra", "ro.txt"), b"read-only, not packed", 0o444)
        if WINDOWS:
            write(self.path(".\\readme.txt"), OLD)
            for stored in (".\\extra\\ro.txt", ".\\readme.txt"):
                marked = self.capture([WINE_RUN, WINE_PREFIX, "cmd", "/c", "attrib", "+r", self.shown(stored)])
                self.assertEqual(marked.returncode, 0, marked.stderr)
            return set(links) | {"extra/ro.txt", "extra"}, set(odd), {".\\readme.txt"}
        write(self.path(".\\locked\\inside.txt"), OLD, 0o444)
        write(os.path.join(inside, "locked", "stray.txt"), b"stray", 0o444)
        os.chmod(os.path.join(inside, "locked"), 0o555)
        return set(), set(), set()

    def outside_state(self):
        return {"outside": snapshot(self.outside), "parent": snapshot(self.parent, skip={self.install_dir})}

    def installed_paths(self):
        out = set()
        for top, dirs, files in os.walk(self.install_dir):
            for name in dirs + files:
                out.add(os.path.relpath(os.path.join(top, name), self.install_dir))
        return out

    def payload_paths(self):
        out = set()
        for entry in self.entries:
            parts = entry.stored[2:].split("\\")
            out.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
        return out

    def check(self, prefix, stays, old, may_stay=()):
        before = self.outside_state()
        report = self.report("silent")
        os.chmod(self.tmp, 0o755)
        result = self.run_launcher("robust-small", ["--silent-install"], prefix=prefix,
                                   env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
        self.assertEqual(result.errors, "")
        self.assert_app_ran(result, report, APP_STATUS)
        self.assertEqual(self.outside_state(), before)
        # A file that survives the wipe differs from its packed contents: it is
        # rewritten, or passed over where it cannot be written.
        expected = []
        for entry in self.entries:
            if entry.stored in old:
                expected += ["writing " + self.shown(entry.stored), entry.digest + " -> " + md5(OLD)]
        self.assertEqual(result.extraction_lines, expected)
        self.assert_installed(self.entries, passed_over=old)
        self.assertEqual(self.installed_paths() - set(may_stay), self.payload_paths() | stays)

    @unittest.skipIf(WINDOWS, "as root under Wine: the Wine case below")
    def test_as_root(self):
        self.run_launcher("robust-small")
        self.plant()
        self.check((), set(), set())

    @unittest.skipIf(WINDOWS, "users and modes are Linux's")
    def test_as_an_unprivileged_user(self):
        # A wipe that followed a link could delete what nobody may delete: everything
        # outside belongs to nobody too.
        subprocess.run(["chown", "-R", "nobody:nogroup", self.tmp], check=True)
        self.assertEqual(self.run_launcher("robust-small", prefix=AS_NOBODY).status, 0)
        self.plant()
        subprocess.run(["chown", "-R", "-h", "nobody:nogroup", self.install_dir], check=True)
        # The read-only folder keeps its entries; the old file in it is passed over.
        self.check(AS_NOBODY, {"locked/stray.txt"}, {".\\locked\\inside.txt"})
        self.assertEqual(os.stat(self.path(".\\locked\\inside.txt")).st_mode & 0o777, 0o444)

    def test_a_directory_swapped_for_a_link_during_the_wipe(self):
        # Between the listing of a folder and the deletion of its entries another
        # process swaps a folder inside for a link to an outside one.
        for seed in range(5):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                self.remove_install_dir()
                self.run_launcher("robust-small")
                folders = [os.path.join(self.install_dir, "bulk", f"d{i:02}") for i in range(40)]
                for folder in folders:
                    for j in range(25):
                        write(os.path.join(folder, f"f{j:02}.txt"), b"bulk")
                before = self.outside_state()
                done = threading.Event()
                swapper = threading.Thread(target=self.swap_until, args=(done, rng, folders))
                swapper.start()
                try:
                    result = self.run_launcher("robust-small", ["--silent-install"])
                finally:
                    done.set()
                    swapper.join()
                self.assertEqual(result.status, 0, result.stderr)
                self.assertEqual(self.outside_state(), before)

    def swap_until(self, done, rng, folders):
        target = os.path.join(self.outside, "a")
        while not done.is_set():
            folder = rng.choice(folders)
            try:
                os.rename(folder, folder + "-moved")
                os.symlink(target, folder)
            except OSError:
                pass  # the wipe got there first
            time.sleep(rng.uniform(0, 0.002))

    @unittest.skipUnless(WINDOWS, "the Linux cases above")
    def test_under_wine(self):
        self.run_launcher("robust-small")
        stays, may_stay, old = self.plant()
        self.check((), stays, old, may_stay)
        for where in stays:
            self.assertTrue(os.path.lexists(os.path.join(self.install_dir, *where.split("/"))), where)


if __name__ == "__main__":
    unittest.main()
