"""What the robustness scenarios share on top of the end-to-end harness: the
payload's entries read from the packed file, the lines a rerun must print for
what is on disk, checks that the application ran, snapshots of trees, and, in
a ThreadSanitizer build, a failure for every report a launcher left."""
import hashlib
import os
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(HERE), os.path.join(os.path.dirname(HERE), "e2e")]

import payload_format  # noqa: E402
from harness import (BIN, FIXTURES, TIMEOUT, WINDOWS, WINE_PREFIX, WINE_RUN, Captured, LauncherTest, Result, skip,  # noqa: E402
                     fast_failed)

APP = ".\\app.exe"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
# A ThreadSanitizer build gives each suite a folder of its own: every sanitized
# process writes its reports there, wherever its standard error went (nowhere,
# for some runs), so that no report goes unseen.
TSAN_REPORTS = os.environ.get("KELVANTO_TSAN_REPORTS", "")
if TSAN_REPORTS:
    os.makedirs(TSAN_REPORTS, exist_ok=True)
    os.chmod(TSAN_REPORTS, 0o1777)  # runs as nobody report too
    os.environ["TSAN_OPTIONS"] = os.environ.get("TSAN_OPTIONS", "") + ":log_path=" + \
        os.path.join(TSAN_REPORTS, "report")


def md5(data):
    return hashlib.md5(data).hexdigest()


def windows_form(path):
    """A Linux path as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def payload_entries(target, fixture):
    """The entries of the payload packed for `target`, in payload order, each with
    `contents`: the file in the fixture directory it was packed from."""
    with open(os.path.join(BIN, target + ".payload"), "rb") as f:
        entries, _ = payload_format.parse(f.read())
    for entry in entries:
        with open(os.path.join(FIXTURES, fixture, *entry.stored[2:].split("\\")), "rb") as f:
            entry.contents = f.read()
        assert md5(entry.contents) == entry.digest, entry.stored
    return entries


def snapshot(root, skip=()):
    """Every path below `root` (links not followed) with its kind, contents or link
    target, permission bits, owner and modification time; `skip` names subtrees
    left out."""
    out = {}
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(top, d) not in skip]
        for name in dirs + files:
            full = os.path.join(top, name)
            if full in skip:
                continue
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(full))
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    what = ("file", f.read())
            else:
                what = ("dir", None)
            out[os.path.relpath(full, root)] = (what, stat.S_IMODE(st.st_mode), st.st_uid, st.st_mtime_ns)
    return out


def tsan_reports():
    return set(os.listdir(TSAN_REPORTS)) if TSAN_REPORTS else set()


class RobustTest(LauncherTest):
    def setUp(self):
        super().setUp()
        before = tsan_reports()
        self.addCleanup(self.assert_no_new_tsan_reports, before)

    def assert_no_new_tsan_reports(self, before):
        texts = []
        for name in sorted(tsan_reports() - before):
            with open(os.path.join(TSAN_REPORTS, name), errors="replace") as f:
                texts.append(name + ":\n" + f.read())
        self.assertEqual(texts, [], "ThreadSanitizer reports")

    def report(self, name):
        """(path to read, value of PROBE_REPORT) for a probe report in the test's folder."""
        path = os.path.join(self.tmp, "report-" + name + ".txt")
        return path, windows_form(path) if WINDOWS else path

    def popen(self, command, env, **kwargs):
        return subprocess.Popen(command, env=self.environment(env), cwd=self.tmp, **kwargs)

    def capture(self, command, env=None):
        return self.start(command, env).finish()

    def timed_run(self, target, env):
        """A normal run's wall time in seconds, from start to exit."""
        started = time.monotonic()
        completed = self.start(self.command(target), env).finish()
        self.assertEqual(completed.returncode, int(env.get("PROBE_EXIT", "0")), completed.stderr)
        return time.monotonic() - started

    def lines_for_disk(self, entries):
        """What a normal run prints for the files on disk now: "skip" for a file
        with its packed contents, the two "writing" lines for one that differs,
        nothing for one that is missing."""
        lines = []
        for entry in entries:
            path = self.path(entry.stored)
            if not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    computed = md5(f.read())
            except FileNotFoundError:
                continue  # wiped by a silent install between the check and the read
            if computed == entry.digest:
                lines.append(skip(entry.stored))
            else:
                lines += ["writing " + self.shown(entry.stored), entry.digest + " -> " + computed]
        return lines

    def assert_installed(self, entries, passed_over=()):
        for entry in entries:
            if entry.stored in passed_over:
                continue
            with open(self.path(entry.stored), "rb") as f:
                self.assertTrue(f.read() == entry.contents, entry.stored + " differs from its packed contents")

    def assert_app_ran(self, result, report, app_status):
        """The run printed its "executing" line last, the unpacked program wrote its
        report, and its status is the launcher's."""
        self.assertEqual(result.status, app_status, result.errors)
        self.assertEqual(result.progress[len(result.extraction_lines):], ["executing " + self.shown(APP)])
        with open(report[0], "rb") as f:
            text = f.read()
        self.assertTrue(text.startswith(b"[probe]\n") and text.endswith(b"[end]\n"), text[:200])

