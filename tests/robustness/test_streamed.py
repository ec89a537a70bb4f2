"""A file large enough to take many pieces, whose contents are written (on Linux)
to a file of no name while they decode: its name appears only once its digest
matched. A stream whose last piece decodes to a wrong byte leaves the name never
made (watched with inotify during the run) or the old file whole, the entries
before it written, nothing after it made and nothing started. A kill while it
is written leaves no name behind; without /proc to name unnamed files by, the
contents are held and written as before."""
import os
import signal
import subprocess
import time
import unittest

from robust import APP, WINDOWS, RobustTest, fast_failed, md5, skip  # first: it finds the shared modules
import payload_format  # noqa: E402
from stress_layout import PACK, PROBE  # noqa: E402

STUB = os.environ.get("KELVANTO_STUB", "")
LARGE = ".\\large.bin"
APP_STATUS = 19
# Without /proc (a mount namespace of its own, /proc hidden under an empty tmpfs).
NO_PROC = ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$@"']


def contents_of(size, seed):
    """`size` bytes that differ from piece to piece."""
    block = bytes((seed * 131 + i * 7) % 251 for i in range(65521))
    return (block * (size // len(block) + 1))[:size]


class Entry:
    def __init__(self, stored, contents, stream=None):
        self.stored, self.contents, self.digest = stored, contents, md5(contents)
        self.stream = payload_format.stored_stream(contents) if stream is None else stream


class StreamedFiles(RobustTest):
    def build(self, entries):
        """A launcher of `entries` (the probe last, as the application)."""
        payload = os.path.join(self.tmp, "streamed.payload")
        with open(payload, "wb") as f:
            f.write(payload_format.payload([payload_format.entry(e.stored, stream=e.stream, digest=e.digest.encode())
                                            for e in entries], APP))
        self.built = os.path.join(self.tmp, "streamed" + (".exe" if WINDOWS else ""))
        subprocess.run([PACK, "build", "--payload", payload, "--unchecked", "--stub", STUB,
                        "--target", "windows" if WINDOWS else "linux", "-o", self.built],
                       check=True, capture_output=True)

    def launcher(self, target):
        return self.built

    def entries(self, large_stream=None, large_size=12 << 20):
        with open(PROBE, "rb") as f:
            probe = f.read()
        large = contents_of(large_size, 3)
        return [Entry(".\\a.txt", b"before\n"), Entry(".\\sub\\b.txt", b"before too\n"),
                Entry(LARGE, large, large_stream), Entry(".\\z.txt", b"after\n"),
                Entry(".\\later\\c.txt", b"after too\n"), Entry(APP, probe)]

    def watched_run(self, folder, env=None, prefix=()):
        """A run of the launcher, with every name made in `folder` and below during it."""
        watch = subprocess.Popen(["inotifywait", "-m", "-r", "-e", "create,moved_to", "--format", "%w%f", folder],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            for line in watch.stderr:
                if line.startswith("Watches established"):
                    break
            result = self.run_launcher("streamed", env=env, prefix=prefix)
            time.sleep(0.2)  # the last events reach the watcher
        finally:
            watch.terminate()
        names = [os.path.relpath(p, self.install_dir).replace(os.sep, "/") for p in watch.communicate()[0].split("\n")
                 if p]
        return result, names

    def test_a_wrong_last_byte_leaves_no_name_and_the_old_file(self):
        """A first install (the installation folder made empty) and an update over
        old files, each natively and, on Linux as root, without /proc."""
        good = self.entries()
        large = next(e for e in good if e.stored == LARGE)
        wrong = bytearray(large.contents)
        wrong[-1] ^= 0x40
        entries = self.entries(payload_format.stored_stream(bytes(wrong)))
        self.build(entries)
        ways = [("", ())]
        if not WINDOWS and os.geteuid() == 0 and os.environ.get("KELVANTO_SANITIZED") != "1":
            ways.append((" without /proc", NO_PROC))
        for old in (False, True):
            for way, prefix in ways:
                with self.subTest(update=old, way=way):
                    self.remove_install_dir()
                    os.makedirs(self.install_dir)
                    if old:
                        for e in entries:
                            os.makedirs(os.path.dirname(self.path(e.stored)), exist_ok=True)
                            with open(self.path(e.stored), "wb") as f:
                                f.write(b"old " + e.stored.encode())
                    report = self.report("wrong" + str(old) + way)
                    result, names = self.watched_run(self.install_dir, {"PROBE_REPORT": report[1]}, prefix)
                    self.assertTrue(fast_failed(result.status), (result.status, result.errors))
                    self.assertRegex(result.errors, r"large\.bin: digest mismatch: stored " + large.digest)
                    self.assertNotIn("large.bin", names)
                    self.assertFalse(os.path.exists(report[0]), "the application was started")
                    for e in entries[:2]:
                        self.assertEqual(self.read(e.stored), e.contents, e.stored)
                    for e in entries[2:]:
                        if old:
                            self.assertEqual(self.read(e.stored), b"old " + e.stored.encode(), e.stored)
                        else:
                            self.assertFalse(os.path.lexists(self.path(e.stored)), e.stored)
                    # Replaced files show their temporary names too (Linux); nothing else is made.
                    # (a name made in a folder just made may be missed by the watch).
                    made = {n for n in names if ".kelvanto-new-" not in n}
                    self.assertLessEqual(made, {"a.txt", "sub", "sub/b.txt"}, names)

    @unittest.skipIf(WINDOWS, "Windows writes a file only once it is checked")
    def test_a_kill_while_it_streams_leaves_no_name(self):
        """Killed while an unnamed file of the run is open (seen in /proc): the
        large file's name is missing or its contents whole, nothing is left beside
        the files, and the next start completes the installation."""
        entries = self.entries(large_size=160 << 20)
        self.build(entries)
        seen = 0
        for attempt in range(3):
            self.remove_install_dir()
            process = self.popen(self.command("streamed"), {"PROBE_EXIT": str(APP_STATUS)},
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            unnamed = self.wait_for_unnamed_file(process.pid)
            process.send_signal(signal.SIGKILL)
            process.wait()
            seen += unnamed
            with self.subTest(attempt=attempt, unnamed=unnamed):
                for top, _, files in os.walk(self.data_home):
                    for name in files:
                        path = os.path.join(top, name)
                        if path == self.install_dir + ".lock":
                            continue
                        e = next((e for e in entries if os.path.normpath(self.path(e.stored)) == path), None)
                        self.assertIsNotNone(e, path + " is left")
                        self.assertEqual(md5(open(path, "rb").read()), e.digest, path + " is cut short")
                report = self.report(f"after-kill-{attempt}")
                result = self.run_launcher("streamed", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
                self.assert_installed(entries)
                self.assert_app_ran(result, report, APP_STATUS)
        self.assertGreater(seen, 0, "no run was seen writing an unnamed file")

    @staticmethod
    def wait_for_unnamed_file(pid):
        """True once the process `pid` holds a file of no name open, false when it ended first."""
        folder = f"/proc/{pid}/fd"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                fds = os.listdir(folder)
            except OSError:
                return False
            for fd in fds:
                try:
                    target = os.readlink(os.path.join(folder, fd))
                except OSError:  # closed meanwhile
                    continue
                if "/#" in target and target.endswith(" (deleted)"):
                    return True
        return False

    @unittest.skipIf(WINDOWS, "Windows writes a file only once it is checked")
    def test_without_proc_the_held_contents_are_written(self):
        """Where unnamed files cannot be named, a large file is held and written as
        before: the first install and the next start give the lines of a normal run."""
        if os.geteuid() != 0 or os.environ.get("KELVANTO_SANITIZED") == "1":
            self.skipTest("hiding /proc needs root, and a sanitizer does not start without it")
        entries = self.entries()
        self.build(entries)
        for run, expected in (("first", []), ("again", [skip(e.stored) for e in entries])):
            report = self.report(run)
            result = self.run_launcher("streamed", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]},
                                       prefix=NO_PROC)
            self.assertEqual(result.extraction_lines, expected)
            self.assert_installed(entries)
            self.assert_app_ran(result, report, APP_STATUS)


if __name__ == "__main__":
    unittest.main()
