"""Descriptor and memory discipline of the Linux launcher: 10,000 files under a
limit of 64 open descriptors, and memcheck over whole runs."""
import os
import shutil
import unittest

from robust import BIN, WINDOWS, RobustTest, payload_entries, skip

APP_STATUS = 5


@unittest.skipIf(WINDOWS, "descriptor limits and valgrind are Linux tools")
class Descriptors(RobustTest):
    def test_ten_thousand_files_with_64_descriptors(self):
        entries = payload_entries("robust-ten-thousand", "ten_thousand")
        self.assertEqual(len(entries), 10_001)
        prefix = ["bash", "-c", 'ulimit -n 64 && exec "$@"', "limit"]
        for run, expected in [("first", []), ("again", [skip(e.stored) for e in entries])]:
            with self.subTest(run=run):
                report = self.report(run)
                result = self.run_launcher("robust-ten-thousand", prefix=prefix,
                                           env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
                self.assertEqual(result.errors, "")
                # A leaked descriptor per file would make writes fail silently past
                # the 60th file, and the re-check's reads fail loudly.
                self.assertEqual(result.extraction_lines, expected)
                self.assert_installed(entries)
                self.assert_app_ran(result, report, APP_STATUS)


@unittest.skipIf(WINDOWS, "descriptor limits and valgrind are Linux tools")
@unittest.skipIf(os.environ.get("KELVANTO_SANITIZED") == "1", "a sanitized launcher cannot run under valgrind")
@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
class Memcheck(RobustTest):
    VALGRIND = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=definite,indirect",
                "--errors-for-leak-kinds=definite,indirect"]

    # Valgrind follows the allocations of a program whose C library is shared: the
    # same launcher from the stub built so, where the build links them statically.
    LAUNCHER = "robust-many-shared-libc" if os.path.exists(os.path.join(BIN, "robust-many-shared-libc")) else "robust-many"

    def test_first_install_up_to_date_and_repair(self):
        entries = payload_entries("robust-many", "many")
        changed = entries[-1]

        def damage():
            os.remove(self.path(entries[5].stored))
            with open(self.path(changed.stored), "wb") as f:
                f.write(b"changed")

        runs = [("first install", None, []),
                ("up to date", None, [skip(e.stored) for e in entries]),
                ("repair", damage, None)]
        for name, before, expected in runs:
            with self.subTest(run=name):
                if before:
                    before()
                    expected = self.lines_for_disk(entries)
                report = self.report(name.replace(" ", "-"))
                result = self.run_launcher(self.LAUNCHER, prefix=self.VALGRIND,
                                           env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
                self.assertEqual(result.errors, "", "memcheck reported")
                self.assertEqual(result.extraction_lines, expected)
                self.assert_installed(entries)
                self.assert_app_ran(result, report, APP_STATUS)


if __name__ == "__main__":
    unittest.main()
