"""Writes that fail (a file-size limit during a first install, a full file system
during an update): the files that do not fit are passed over silently, the run
goes on and starts the application, and a later run without the limit restores
everything."""
import os
import subprocess
import unittest

from robust import APP, WINDOWS, RobustTest, payload_entries, skip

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

    def check_restored(self):
        """A run without the limit prints what the disk calls for and repairs it all."""
        expected = self.lines_for_disk(self.entries)
        self.assertTrue(any(line.startswith("writing ") for line in expected), "nothing was cut short")
        result, report = self.run_app("restore")
        self.assertEqual(result.extraction_lines, expected)
        self.assert_installed(self.entries)
        self.assert_app_ran(result, report, APP_STATUS)
        result, report = self.run_app("after")
        self.assertEqual(result.extraction_lines, [skip(e.stored) for e in self.entries])

    @unittest.skipIf(WINDOWS, "the limit would hold the Wine server started under it, which writes the prefix")
    def test_file_size_limit(self):
        limit = self.app_size // 1024 + 1  # in the 1024-byte blocks of bash's ulimit -f
        too_big = [e for e in self.entries if len(e.contents) > limit * 1024]
        self.assertGreaterEqual(len(too_big), 5, "the fixture has too few files past the limit")
        # With SIGXFSZ ignored a write past the limit fails with EFBIG instead of ending the process.
        prefix = ["bash", "-c", 'trap "" XFSZ; ulimit -f "$1"; shift; exec "$@"', "limit", str(limit)]
        result, report = self.run_app("limited", prefix)
        self.assertEqual((result.extraction_lines, result.errors), ([], ""))
        self.assert_app_ran(result, report, APP_STATUS)
        for entry in self.entries:
            with open(self.path(entry.stored), "rb") as f:
                # Each write stops at the limit; what fitted stays.
                self.assertTrue(f.read() == entry.contents[:limit * 1024], entry.stored)
        self.check_restored()

    def test_full_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        os.makedirs(self.install_dir)
        size = (self.app_size + 256 * 1024 + 4095) // 4096 * 4096
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.install_dir],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.install_dir], capture_output=True)
        # The program is in place already, as after an earlier install: the rest
        # overflows the room left. (Left to the run, its write would race the
        # workers writing the files after it for that room.)
        app = next(e for e in self.entries if e.stored == APP)
        with open(self.path(APP), "wb") as f:
            f.write(app.contents)
        os.chmod(self.path(APP), 0o755)
        result, report = self.run_app("full")
        self.assertEqual((result.extraction_lines, result.errors), ([skip(APP)], ""))
        self.assert_app_ran(result, report, APP_STATUS)
        subprocess.run(["mount", "-o", "remount,size=64m", self.install_dir], check=True)
        self.check_restored()


if __name__ == "__main__":
    unittest.main()
