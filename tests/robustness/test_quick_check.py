"""Launchers built with --quick-check: a start of the payload the installation
record names takes a file whose size, times and identity are unchanged as
current without reading it, and writes nothing when nothing changed. Each of
the changes below makes the next start check that file in full and repair it.

The launchers are packed by the suite from KELVANTO_PACK, KELVANTO_STUB and the
probe (test_remove_stale's RecordTest)."""
import os
import subprocess
import time
import unittest

import test_remove_stale
from robust import WINDOWS, WINE_PREFIX, WINE_RUN, Result, skip
from test_remove_stale import PACK, RECORD_SUFFIX, RecordTest, decode_facts, decode_full, encode_facts, stored

CMAKE_LAUNCHER = os.environ.get("KELVANTO_CMAKE_QUICK_LAUNCHER", "")  # kelvanto_add_launcher(... QUICK_CHECK)
FILES = {"data/big.dat": bytes(range(256)) * 800, "plugins/a.dll": b"a" * 300, "readme.txt": b"version 1"}
# Another payload: the same names, one file's contents changed.
OTHER = dict(FILES, **{"readme.txt": b"version 2"})
TARGET = "data/big.dat"
# A change a second after a file's last one cannot share its times: only then are its facts kept.
SETTLE = 1.1


def keep_times(path, change):
    """Applies `change` to `path`, then gives it its modification time back (touch -r)."""
    before = os.stat(path)
    change(path)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def change_a_byte(path):
    with open(path, "r+b") as f:
        f.seek(1000)
        byte = f.read(1)
        f.seek(1000)
        f.write(bytes([byte[0] ^ 1]))


def replace_same_size(path):
    with open(path, "rb") as f:
        size = len(f.read())
    with open(path + ".other", "wb") as f:
        f.write(b"x" * size)
    os.replace(path + ".other", path)


def cut_short(path):
    # What a write killed half-way leaves under the name.
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


class QuickCheck(RecordTest):
    def setUp(self):
        super().setUp()
        self.build("quick", FILES, switches=("--quick-check",))
        self.build("both", FILES, switches=("--remove-stale", "--quick-check"))
        self.build("other", OTHER, switches=("--quick-check",))

    def record_bytes(self):
        with open(self.install_dir + RECORD_SUFFIX, "rb") as f:
            return f.read()

    def settle(self, label):
        """Installs `label` and starts it again once the files have settled: the
        record then holds every file's facts."""
        self.remove_install_dir()
        self.remove_record()
        self.run_version(label)
        time.sleep(SETTLE)
        self.run_version(label)
        names, payload = decode_facts(self.record_bytes())
        self.assertIsNotNone(payload)
        self.assertEqual(sorted(name for name, facts in names if facts), sorted(stored(p) for p in self.files[label]))

    def assert_repaired(self, result, label, relative, wiped=False):
        """`result` rewrote `relative` (after the two "writing" lines, unless the
        folder was `wiped`) and the folder holds `label`'s files again."""
        if not wiped:
            self.assertIn("writing " + self.shown(stored(relative)), result.extraction_lines)
        self.assert_holds(self.files[label], {})

    def test_each_change_makes_the_next_start_check_that_file_and_repair_it(self):
        def damage_record(_):
            data = bytearray(self.record_bytes())
            data[12] ^= 1
            with open(self.install_dir + RECORD_SUFFIX, "wb") as f:
                f.write(data)
        # (case, change of the file, more done after it, the start's environment and arguments)
        cases = [
            ("a byte changed, size and times restored", change_a_byte, None, {}, ()),
            ("replaced by another of the same size", replace_same_size, None, {}, ()),
            ("cut short by a killed write", cut_short, None, {}, ()),
            ("the record damaged", change_a_byte, damage_record, {}, ()),
            ("a full check asked for", change_a_byte, None, {"KELVANTO_FULL_CHECK": "1"}, ()),
            ("a silent install", change_a_byte, None, {}, ("--silent-install",)),
            ("no lock", change_a_byte, None, {"KELVANTO_TEST_NO_LOCK": "1"}, ()),
        ]
        for label in ("quick", "both"):
            for case, change, more, env, args in cases:
                with self.subTest(launcher=label, case=case):
                    self.settle(label)
                    record = self.record_bytes()
                    keep_times(os.path.join(self.install_dir, *TARGET.split("/")), change)
                    if more:
                        more(None)
                    self.assert_repaired(self.run_version(label, args, env), label, TARGET, bool(args))
                    if "KELVANTO_TEST_NO_LOCK" in env:
                        self.assertEqual(self.record_bytes(), record)  # left alone without the lock
                    # Its facts are the repaired file's: the start after it finds it current.
                    after = self.run_version(label)
                    self.assertIn(skip(stored(TARGET)), after.extraction_lines)

    def start_unread(self, label):
        """Starts `label` on an installation whose files the record shows
        unchanged: every line a "skip", and (traced on Linux) no payload file
        opened. The run."""
        trace = os.path.join(self.tmp, "trace")
        prefix = [] if WINDOWS else ["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace]
        command = ([WINE_RUN, WINE_PREFIX] if WINDOWS else []) + [self.launchers[label]]
        env = {"PROBE_REPORT": self.report(label)[1]}
        if prefix:
            # A sanitized build's leak check cannot run under a tracer.
            env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        result = Result(self.start(prefix + command, env).finish())
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(sorted(result.extraction_lines), sorted(skip(stored(p)) for p in self.files[label]))
        if not WINDOWS:
            with open(trace) as f:
                opened = [line for line in f if "openat(" in line or "open(" in line]
            # The probe, started last, opens what it is given; the launcher opens its own record.
            for relative in FILES:
                self.assertFalse([line for line in opened if '"' + relative.rsplit("/", 1)[-1] + '"' in line],
                                 relative)
            self.assertTrue([line for line in opened if RECORD_SUFFIX in line], "the trace sees the opens")
        return result

    def test_an_up_to_date_start_opens_no_payload_file_and_writes_nothing(self):
        for label in ("quick", "both"):
            with self.subTest(launcher=label):
                self.settle(label)
                record = os.stat(self.install_dir + RECORD_SUFFIX)
                tree = {p: os.stat(os.path.join(self.install_dir, *p.split("/"))).st_mtime_ns for p in FILES}
                self.start_unread(label)
                after = os.stat(self.install_dir + RECORD_SUFFIX)
                self.assertEqual((after.st_ino, after.st_mtime_ns), (record.st_ino, record.st_mtime_ns))
                self.assertEqual(
                    {p: os.stat(os.path.join(self.install_dir, *p.split("/"))).st_mtime_ns for p in FILES}, tree)

    def test_the_index_reads_the_record_keeps_are_hints_and_nothing_more(self):
        """The record keeps where the payload's index lies, so that a cold start
        asks for those pages together. Hints of the form before (none), wrong
        ones or ones out of range change nothing a start trusts or finds: the
        facts still count, the right hints are recorded once, then nothing is
        written."""
        self.settle("quick")
        reads = decode_full(self.record_bytes())[2]
        size = os.path.getsize(self.launchers["quick"])
        self.assertTrue(reads and all(offset + length <= size for offset, length in reads), reads)
        cases = [
            ("the form before, without them", None),
            ("none", []),
            ("past the end and of any size", [(2**64 - 1, 2**64 - 1), (2**63, 10), (size, 1), (0, 2**64 - 1)]),
            ("each a page off and backwards", [(offset + 4096, length) for offset, length in reversed(reads)]),
        ]
        for case, hints in cases:
            with self.subTest(case=case):
                self.settle("quick")
                names, payload, _ = decode_full(self.record_bytes())
                with open(self.install_dir + RECORD_SUFFIX, "wb") as f:
                    f.write(encode_facts(names, payload, hints))
                self.start_unread("quick")
                self.assertEqual(decode_full(self.record_bytes())[1:], (payload, reads))
                record = os.stat(self.install_dir + RECORD_SUFFIX)
                self.run_version("quick")
                after = os.stat(self.install_dir + RECORD_SUFFIX)
                self.assertEqual((after.st_ino, after.st_mtime_ns), (record.st_ino, record.st_mtime_ns))

    def test_a_different_payload_checks_every_file(self):
        self.settle("quick")
        first = decode_facts(self.record_bytes())[1]
        keep_times(os.path.join(self.install_dir, *TARGET.split("/")), change_a_byte)
        result = self.run_version("other")
        self.assert_repaired(result, "other", TARGET)
        self.assertIn("writing " + self.shown(stored("readme.txt")), result.extraction_lines)
        self.assertNotEqual(decode_facts(self.record_bytes())[1], first)  # the record names the new payload

    def test_list_shows_the_switch(self):
        self.launchers["cmake"] = CMAKE_LAUNCHER
        listed = {label: subprocess.run([PACK, "list", self.launchers[label]], capture_output=True,
                                        check=True).stdout for label in ("quick", "both", "cmake")}
        self.assertTrue(listed["quick"].endswith(b"executable\t.\\app.exe\nquick check\tyes\n"), listed["quick"])
        self.assertTrue(listed["both"].endswith(b"\nremoves stale files\tyes\nquick check\tyes\n"), listed["both"])
        self.assertTrue(listed["cmake"].endswith(b"\nquick check\tyes\n"), listed["cmake"])


class StaleFilesWithQuickCheck(test_remove_stale.StaleFiles):
    """Both switches: the stale files' sequences, kills and concurrent starts hold
    as with --remove-stale alone (the record in its form with facts)."""
    def build(self, label, files, switch=True, name=None, exe="app.exe", switches=("--remove-stale",)):
        return super().build(label, files, switch, name, exe, tuple(switches) + ("--quick-check",))

    # The rest of the stale files' suite does not touch what the quick check changes.
    test_the_dropped_plug_in_goes_and_the_folders_it_leaves_empty = None
    test_without_the_switch_nothing_is_removed_or_recorded = None
    test_a_record_that_cannot_be_trusted_removes_nothing_it_does_not_name_safely = None
    test_a_planted_link_leads_nowhere = None
    test_each_product_keeps_its_own_record = None
    test_a_file_in_use_stays_until_its_program_has_ended = None


if __name__ == "__main__":
    unittest.main()
