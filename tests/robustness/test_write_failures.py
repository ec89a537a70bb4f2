"""Writes that fail (a file-size limit or a full file system, running out inside
the program or inside a data file): no file is left cut short, the files that
do not fit are passed over silently and the run goes on, starting the
application when its program is whole and else ending with the start failure
line; a later run without the limit restores everything."""
import os
import subprocess
import unittest

from robust import APP, AS_NOBODY, WINDOWS, RobustTest, fast_failed, md5, payload_entries, skip

APP_STATUS = 17


class WriteFailures(RobustTest):
    def setUp(self):
        super().setUp()
        self.entries = payload_entries("robust-many", "many")
        self.app_size = len(next(e for e in self.entries if e.stored == APP).contents)

    def run_app(self, name, prefix=()):
        report = self.report(name)
        result = self.run_launcher("robust-many", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]},
                                   prefix=prefix)
        return result, report

    def assert_none_cut_short(self):
        """Every entry's file is whole or missing; the missing ones, in payload order."""
        missing = []
        for entry in self.entries:
            if not os.path.lexists(self.path(entry.stored)):
                missing.append(entry.stored)
                continue
            with open(self.path(entry.stored), "rb") as f:
                self.assertTrue(f.read() == entry.contents, entry.stored + " is left cut short")
        leftovers = [os.path.join(top, name) for top, _, names in os.walk(self.install_dir)
                     for name in names if name.startswith(".kelvanto-new-")]
        self.assertEqual(leftovers, [])
        return missing

    def assert_outcome(self, result, report, program_fits):
        """The files that did not fit are missing, never cut short; the run goes on
        silently and starts the program when it is whole, else ends with the start
        failure line and starts nothing."""
        missing = self.assert_none_cut_short()
        self.assertGreaterEqual(len(missing), 1 if program_fits else 0, "everything fitted")
        self.assertEqual(APP in missing, not program_fits, missing)
        if program_fits:
            self.assertEqual(result.errors, "")
            self.assert_app_ran(result, report, APP_STATUS)
        else:
            self.assertTrue(fast_failed(result.status), result.status)
            self.assertRegex(result.errors, r"^thread 'main' panicked at 'failed to execute \"robust-many(\.exe)?\": ")
            self.assertFalse(os.path.exists(report[0]), "a program was started")

    def check_restored(self):
        """A run without the limit prints what the disk calls for and repairs it all."""
        expected = self.lines_for_disk(self.entries)
        result, report = self.run_app("restore")
        self.assertEqual(result.extraction_lines, expected)
        self.assert_installed(self.entries)
        self.assert_app_ran(result, report, APP_STATUS)
        result, report = self.run_app("after")
        self.assertEqual(result.extraction_lines, [skip(e.stored) for e in self.entries])

    # Where the room runs out: inside the program, or inside data files once the
    # program is written.
    CASES = [("inside the program", False), ("inside a data file", True)]

    @unittest.skipIf(WINDOWS, "the limit would hold the Wine server started under it, which writes the prefix")
    def test_file_size_limit(self):
        for case, program_fits in self.CASES:
            with self.subTest(case):
                self.remove_install_dir()
                # In the 1024-byte blocks of bash's ulimit -f.
                limit = self.app_size // 1024 + 1 if program_fits else self.app_size // 2048
                too_big = [e for e in self.entries if len(e.contents) > limit * 1024]
                self.assertGreaterEqual(len(too_big), 5, "the fixture has too few files past the limit")
                # With SIGXFSZ ignored a write past the limit fails with EFBIG instead of ending the process.
                prefix = ["bash", "-c", 'trap "" XFSZ; ulimit -f "$1"; shift; exec "$@"', "limit", str(limit)]
                result, report = self.run_app("limited-" + case.replace(" ", "-"), prefix)
                self.assertEqual(result.extraction_lines, [])
                self.assert_outcome(result, report, program_fits)
                self.assertEqual(self.assert_none_cut_short(), [e.stored for e in too_big])
                self.check_restored()

    @unittest.skipIf(WINDOWS, "users and modes are Linux's")
    def test_a_file_rewritten_in_place_is_not_cut_short(self):
        """In a folder nothing may be added to, a file the user may write is
        rewritten in place: one whose new contents do not fit keeps its old ones."""
        if os.geteuid() != 0:
            self.skipTest("running as another user needs root")
        subprocess.run(["chown", "-R", "nobody:nogroup", self.tmp], check=True)
        result, report = self.run_app("as-nobody", AS_NOBODY)
        self.assert_app_ran(result, report, APP_STATUS)
        big = max(self.entries, key=lambda e: len(e.contents))
        old = b"old " + big.contents[:len(big.contents) // 3]
        with open(self.path(big.stored), "wb") as f:
            f.write(old)
        folder = os.path.dirname(self.path(big.stored))
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        limit = len(big.contents) // 2048  # half the file, in bash's 1024-byte blocks
        prefix = AS_NOBODY + ["bash", "-c", 'trap "" XFSZ; ulimit -f "$1"; shift; exec "$@"', "limit", str(limit)]
        expected = self.lines_for_disk(self.entries)
        self.assertIn(big.digest + " -> " + md5(old), expected)
        result, report = self.run_app("in-place", prefix)
        self.assertEqual(result.extraction_lines, expected)
        self.assert_app_ran(result, report, APP_STATUS)
        with open(self.path(big.stored), "rb") as f:
            self.assertTrue(f.read() == old, big.stored + " is left cut short")
        os.chmod(folder, 0o755)
        self.check_restored()

    def test_full_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        for case, program_fits in self.CASES:
            with self.subTest(case):
                self.remove_install_dir()
                os.makedirs(self.install_dir)
                size = (self.app_size + 256 * 1024 if program_fits else self.app_size // 2) // 4096 * 4096
                mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.install_dir],
                                         capture_output=True, text=True)
                if mounted.returncode != 0:
                    self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.strip())
                try:
                    expected = []
                    if program_fits:
                        # The program is in place already, as after an earlier install: the
                        # rest overflows the room left. (Left to the run, its write would
                        # race the workers writing the files after it for that room.)
                        app = next(e for e in self.entries if e.stored == APP)
                        with open(self.path(APP), "wb") as f:
                            f.write(app.contents)
                        os.chmod(self.path(APP), 0o755)
                        expected = [skip(APP)]
                    result, report = self.run_app("full-" + case.replace(" ", "-"))
                    self.assertEqual(result.extraction_lines, expected)
                    self.assert_outcome(result, report, program_fits)
                    subprocess.run(["mount", "-o", "remount,size=64m", self.install_dir], check=True)
                    self.check_restored()
                finally:
                    subprocess.run(["umount", "-l", self.install_dir], capture_output=True)
                    self.remove_install_dir()


if __name__ == "__main__":
    unittest.main()
