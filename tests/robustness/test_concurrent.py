"""Launchers started together on one installation take turns: one brings it up
to date while the others wait, then each makes its own check, finds everything
current and starts its application, which checks every file it was installed
with. A launcher killed while it holds the turn lets the next one in; the wait
has a bound; a launcher that cannot make the lock goes on without it; and an
update installed while the old version runs leaves the running one its files.

The payload takes half a second and more to install natively (seconds under
Wine). KELVANTO_STAGGER_SEED replays the spread starts (the seed is printed)."""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from robust import (AS_NOBODY, APP, TIMEOUT, WINDOWS, WINE_PREFIX, WINE_RUN, Result, RobustTest, md5,
                    payload_entries, skip)

LAUNCHERS = 8
# Each round's checks run one after another: fewer rounds under Wine and the
# sanitizers, where each takes seconds.
ROUNDS = 1 if WINDOWS or os.environ.get("KELVANTO_SANITIZED") == "1" else 2
PACK = os.environ.get("KELVANTO_PACK", "")
STUB = os.environ.get("KELVANTO_STUB", "")
PROBE = os.environ.get("KELVANTO_PROBE", "")
# The bound a launcher waits for the lock in the test that watches it give up.
SHORT_BOUND_MS = 2000
# Under Wine, what an up-to-date check of the payload takes several times over.
WINE_CHECK_SECONDS = 10
NOT_LOCKED = "another launcher kept the installation directory locked: going on without the lock\n"


def checks_of(report_path):
    """(files the probe read, the paths it found differing) from its report."""
    with open(report_path, "rb") as f:
        lines = f.read().decode("utf-8", "replace").splitlines()
    verified = [int(line.split("=", 1)[1]) for line in lines if line.startswith("verified=")]
    return (verified[-1] if verified else None), [line.split("=", 1)[1] for line in lines
                                                  if line.startswith("mismatch=")]


def wait_until(predicate, what):
    deadline = time.monotonic() + TIMEOUT
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting until " + what)
        time.sleep(0.01)


def waits_on_a_lock(pid):
    """True when `pid` is blocked in flock: /proc/locks lists it as a waiter."""
    with open("/proc/locks") as f:
        return any("->" in line and f" {pid} " in line for line in f)


def cpu_ticks(pid):
    """The user and system time `pid` has used, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class Launchers(RobustTest):
    def setUp(self):
        super().setUp()
        self.entries = payload_entries("robust-checked", "checked")
        self.all_skip = [skip(e.stored) for e in self.entries]

    def start_checked(self, name, status, args=(), env=None, **popen):
        """A robust-checked launcher whose probe checks the installation and exits
        with `status`; (its process, its report)."""
        report = self.report(name)
        env = dict(env or {}, PROBE_EXIT=str(status), PROBE_VERIFY="1", PROBE_REPORT=report[1])
        return self.start(self.command("robust-checked", args), env), report

    def assert_checked_app_ran(self, result, report, status):
        self.assert_app_ran(result, report, status)
        self.assertEqual(checks_of(report[0]), (len(self.entries) - 1, []), "the application's check")

    def frozen_mid_install(self):
        """A first install stopped (SIGSTOP) while it holds the lock: the disk is
        still incomplete. The program is there already, so the stopped one holds
        no handle on it that would keep another from starting it. Returns its
        process."""
        program = next(e for e in self.entries if e.stored == APP)
        for attempt in range(5):
            self.remove_install_dir()
            os.makedirs(self.install_dir)
            with open(self.path(APP), "wb") as f:
                f.write(program.contents)
            os.chmod(self.path(APP), 0o755)
            run, _ = self.start_checked(f"frozen-{attempt}", 0)
            wait_until(lambda: len(os.listdir(self.install_dir)) > 1 or run.process.poll() is not None,
                       "the install has begun")
            os.kill(run.process.pid, signal.SIGSTOP)
            if self.lines_for_disk(self.entries) != self.all_skip:
                self.addCleanup(self.end_frozen, run)
                return run
            os.kill(run.process.pid, signal.SIGCONT)
            run.finish()
        self.fail("every install ended before it could be stopped")

    def end_frozen(self, run):
        if run.process.poll() is None:
            run.process.kill()
        run.finish()

    def holds_the_turn(self, run):
        """True once `run`, a silent install over a complete installation, holds
        the lock (natively: /proc/locks says so; under Wine: it has begun to wipe),
        or has ended."""
        if run.process.poll() is not None:
            return True
        if WINDOWS:
            return self.lines_for_disk(self.entries) != self.all_skip
        with open("/proc/locks") as f:
            return any("->" not in line and f" {run.process.pid} " in line for line in f)

    def test_eight_together_take_turns(self):
        seed = int(os.environ.get("KELVANTO_STAGGER_SEED", random.SystemRandom().randrange(1 << 32)))
        print(f"\nKELVANTO_STAGGER_SEED={seed}", file=sys.stderr)
        rng = random.Random(seed)
        self.remove_install_dir()
        duration = self.timed_run("robust-checked", {"PROBE_REPORT": self.report("timing")[1]})
        print(f"first install: {duration * 1000:.0f} ms", file=sys.stderr)
        # At once and spread over a first install's time on an empty folder; and
        # seven at once while a silent install wipes and rewrites a complete one.
        for round_, kind in enumerate(["at once", "spread", "silent install first"] * ROUNDS):
            spread = kind == "spread"
            starts = sorted(rng.uniform(0, duration) for _ in range(LAUNCHERS)) if spread else [0] * LAUNCHERS
            with self.subTest(round=round_, kind=kind, starts_ms=[round(t * 1000) for t in starts]):
                self.remove_install_dir()
                runs = []
                if kind == "silent install first":
                    self.timed_run("robust-checked", {"PROBE_REPORT": self.report(f"{round_}-before")[1]})
                    runs.append(self.start_checked(f"{round_}-silent", 40, ["--silent-install"]) + (40,))
                    wait_until(lambda: self.holds_the_turn(runs[0][0]), "the silent install has the turn")
                began = time.monotonic()
                for i in range(len(runs), LAUNCHERS):
                    time.sleep(max(0.0, began + starts[i] - time.monotonic()))
                    runs.append(self.start_checked(f"{round_}-{i}", 40 + i) + (40 + i,))
                # All end before any check, so a failed round leaves none running.
                results = [(Result(run.finish()), report, status) for run, report, status in runs]
                for result, report, status in results:
                    self.assertEqual(result.errors, "", f"launcher {status - 40}")
                    self.assert_checked_app_ran(result, report, status)
                    # Whoever had the turn found nothing and wrote everything; every
                    # other one found everything current. Nobody saw a file half written.
                    self.assertIn(result.extraction_lines, ([], self.all_skip), f"launcher {status - 40}")
                if kind == "silent install first":
                    self.assertEqual([r.extraction_lines for r, _, _ in results],
                                     [[]] + [self.all_skip] * (LAUNCHERS - 1), "the silent install came first")
                self.assertEqual(sum(r.extraction_lines == [] for r, _, _ in results), 1, "one wrote the files")
                self.assert_installed(self.entries)

    def test_a_killed_holder_lets_the_waiting_one_in(self):
        frozen = self.frozen_mid_install()
        waiting, report = self.start_checked("waiting", 7)
        if WINDOWS:
            # Nothing shows a wait for a mutex from outside: a launcher that did not
            # wait would have checked and ended well within this.
            try:
                waiting.process.wait(timeout=WINE_CHECK_SECONDS)
            except subprocess.TimeoutExpired:
                pass
            self.assertIsNone(waiting.process.poll(), "the second launcher did not wait")
        else:
            wait_until(lambda: waits_on_a_lock(waiting.process.pid), "the second launcher waits for the lock")
        # Blocked, not spinning: half a second of waiting costs no processor time
        # (a tick at most, for a sanitizer's own thread).
        before = cpu_ticks(waiting.process.pid)
        time.sleep(0.5)
        self.assertLessEqual(cpu_ticks(waiting.process.pid) - before, 1, "clock ticks spent waiting")
        expected = self.lines_for_disk(self.entries)  # the holder is stopped: the disk stays
        frozen.process.kill()
        self.assertEqual(frozen.process.wait(), -signal.SIGKILL)
        result = Result(waiting.finish())
        self.assertEqual(result.errors, "")
        self.assertEqual(result.extraction_lines, expected)
        self.assert_checked_app_ran(result, report, 7)
        self.assert_installed(self.entries)

    def test_the_wait_has_a_bound(self):
        self.frozen_mid_install()
        expected = self.lines_for_disk(self.entries)
        run, report = self.start_checked("bounded", 9, env={"KELVANTO_TEST_LOCK_WAIT_MS": str(SHORT_BOUND_MS)})
        result = Result(run.finish())
        # It goes on as it would alone, after one line saying so (on Linux, among
        # the progress lines on standard error).
        if WINDOWS:
            self.assertEqual((result.errors, result.extraction_lines), (NOT_LOCKED, expected))
        else:
            self.assertEqual((result.errors, result.extraction_lines), ("", [NOT_LOCKED.rstrip("\n")] + expected))
        self.assert_checked_app_ran(result, report, 9)

    @unittest.skipIf(WINDOWS, "signals are forwarded on Linux")
    def test_a_signal_ends_a_waiting_launcher(self):
        self.frozen_mid_install()
        waiting, report = self.start_checked("signalled", 3)
        wait_until(lambda: waits_on_a_lock(waiting.process.pid), "the second launcher waits for the lock")
        waiting.process.send_signal(signal.SIGTERM)
        self.assertEqual(waiting.finish().returncode, -signal.SIGTERM)  # 143 to a shell
        self.assertFalse(os.path.exists(report[0]), "the application ran")

    @unittest.skipIf(WINDOWS, "the lock file is the Linux lock")
    def test_without_a_lock_file_it_goes_on_alone(self):
        if os.geteuid() != 0:
            self.skipTest("making the data folder read-only for another user needs root")
        os.makedirs(self.install_dir)
        for entry in self.entries[:40]:
            os.makedirs(os.path.dirname(self.path(entry.stored)), exist_ok=True)
            with open(self.path(entry.stored), "wb") as f:
                f.write(b"old\n")
        subprocess.run(["chown", "-R", "nobody", self.tmp], check=True)
        os.chmod(self.tmp, 0o755)
        os.chmod(self.data_home, 0o555)  # no lock file can be made beside the installation
        expected = self.lines_for_disk(self.entries)
        report = self.report("read-only-data")
        result = self.run_launcher("robust-checked", prefix=AS_NOBODY,
                                   env={"PROBE_EXIT": "4", "PROBE_VERIFY": "1", "PROBE_REPORT": report[1]})
        self.assertEqual(result.errors, "")
        self.assertEqual(result.extraction_lines, expected)
        self.assert_checked_app_ran(result, report, 4)
        self.assertFalse(os.path.exists(self.install_dir + ".lock"))


class ProgramHeldOpen(RobustTest):
    @unittest.skipIf(WINDOWS, "the wait is for Linux, which refuses to start a file open for writing")
    def test_program_still_being_written_is_started_once_let_go(self):
        # What a launcher meets when another writer (one that could not take the
        # lock) holds the program open as it finds everything current: it waits,
        # then starts the finished file.
        entries = payload_entries("robust-many", "many")
        self.remove_install_dir()
        self.timed_run("robust-many", {"PROBE_REPORT": self.report("install")[1]})
        report = self.report("held")
        with open(self.path(APP), "r+b"):
            run = self.start(self.command("robust-many"), {"PROBE_EXIT": "3", "PROBE_REPORT": report[1]})
            time.sleep(0.5)
            self.assertIsNone(run.process.poll(), "the launcher did not wait for the writer")
            self.assertFalse(os.path.exists(report[0]), "the program ran while being written")
        result = Result(run.finish())
        self.assertEqual(result.errors, "")
        self.assertEqual(result.extraction_lines, [skip(e.stored) for e in entries])
        self.assert_app_ran(result, report, 3)


class UpdateWhileTheOldVersionRuns(RobustTest):
    """Version 2 of a product installed while version 1 runs with its library
    mapped: the running program keeps the old file. Linux replaces it, so the
    next start finds the new one current; Windows cannot write a file in use, so
    the update passes it over and the first start after the program ended
    writes it."""

    def build(self, version, lib):
        app = os.path.join(self.tmp, f"app-{version}")
        os.makedirs(app)
        shutil.copy(PROBE, os.path.join(app, "app.exe"))
        with open(os.path.join(app, "lib.bin"), "wb") as f:
            f.write(lib)
        out = os.path.join(self.tmp, f"v{version}" + (".exe" if WINDOWS else ""))
        subprocess.run([PACK, "build", app, "--exe", "app.exe", "-o", out, "--target",
                        "windows" if WINDOWS else "linux", "--stub", STUB, "--quality", "1", "--quiet"], check=True)
        return [WINE_RUN, WINE_PREFIX, out] if WINDOWS else [out]

    @staticmethod
    def complete(path):
        if not os.path.exists(path):
            return False
        with open(path, "rb") as f:
            return f.read().endswith(b"[end]\n")

    def run_version(self, command, name):
        return Result(self.capture(command, {"PROBE_REPORT": self.report(name)[1]}))

    def test_the_running_program_keeps_its_mapped_file(self):
        rng = random.Random(7)
        old, new = rng.randbytes(4 << 20), rng.randbytes(4 << 20)
        v1, v2 = self.build(1, old), self.build(2, new)
        self.assertEqual(self.run_version(v1, "install").status, 0)
        report = self.report("mapped")
        output = tempfile.TemporaryFile()
        running = self.popen(v1, {"PROBE_MAP": "lib.bin", "PROBE_EXIT": "5", "PROBE_REPORT": report[1]},
                             stdin=subprocess.PIPE, stdout=output, stderr=output)
        rewrite = [skip(".\\app.exe"), "writing " + self.shown(".\\lib.bin"), md5(new) + " -> " + md5(old)]
        try:
            wait_until(lambda: self.complete(report[0]), "version 1's program has mapped its library")
            update = self.run_version(v2, "update")
            self.assertEqual((update.status, update.extraction_lines), (0, rewrite), update.errors)
        finally:
            running.stdin.close()
            status = running.wait(timeout=TIMEOUT)
            output.close()
        self.assertEqual(status, 5, "version 1's launcher")  # not 135, a SIGBUS
        with open(report[0], "rb") as f:
            lines = f.read().decode().splitlines()
        crc = f"mapped={zlib.crc32(old):08x}"
        self.assertEqual([line for line in lines if line.startswith("mapped")], [crc, crc.replace("=", "_after=")])
        if WINDOWS:
            self.assertEqual(self.run_version(v2, "written").extraction_lines, rewrite)
        self.assertEqual(self.run_version(v2, "after").extraction_lines, [skip(".\\app.exe"), skip(".\\lib.bin")])


@unittest.skipIf(WINDOWS, "a Linux interpreter")
class EightInterpretersAtOnce(RobustTest):
    """The system's own Python 3 with its standard library (the interpreter and
    every file of its library but the packages installed beside it), packed for
    Linux: eight launchers at once on an empty installation, in rounds; each
    interpreter imports modules with extensions and checks every file of its
    installation."""

    INTERPRETER = os.path.realpath("/usr/bin/python3")  # the one the suites run with may be another
    VERSION = os.path.basename(INTERPRETER)
    LIBRARY = "/usr/lib/" + VERSION
    CHECK = ("import hashlib, json, os, sqlite3, ssl, sys, email.mime.text\n"
             "root = os.path.dirname(os.path.dirname(sys.executable))\n"
             "bad = [p for d, p in (l.split(' ', 1) for l in open(os.path.join(root, 'manifest.txt')).read().splitlines())\n"
             "       if hashlib.md5(open(os.path.join(root, p), 'rb').read()).hexdigest() != d]\n"
             "print('OK' if not bad else 'MISMATCH ' + ' '.join(bad))\n")

    def pack_python(self):
        app = os.path.join(self.tmp, "python")
        version = self.VERSION
        ignore = shutil.ignore_patterns("__pycache__", "site-packages", "dist-packages", "config-3*")
        shutil.copytree(self.LIBRARY, os.path.join(app, "lib", version), ignore=ignore,
                        ignore_dangling_symlinks=True)
        os.makedirs(os.path.join(app, "bin"))
        shutil.copy(self.INTERPRETER, os.path.join(app, "bin", version))
        lines = []
        for top, _, files in os.walk(app):
            for name in files:
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    lines.append(hashlib.md5(f.read()).hexdigest() + " " + os.path.relpath(path, app))
        with open(os.path.join(app, "manifest.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        out = os.path.join(self.tmp, "python-launcher")
        subprocess.run([PACK, "build", app, "--exe", f"bin/{version}", "-o", out, "--target", "linux",
                        "--stub", STUB, "--quality", "1", "--quiet"], check=True)
        return out, len(lines) + 1

    def test_no_interpreter_fails(self):
        if not os.path.isfile(os.path.join(self.LIBRARY, "os.py")):
            self.skipTest("no standard library at " + self.LIBRARY)
        launcher, files = self.pack_python()
        print(f"\n{files} files", file=sys.stderr)
        env = {"PYTHONDONTWRITEBYTECODE": "1", "PYTHONNOUSERSITE": "1"}
        for round_ in range(3):
            with self.subTest(round=round_):
                self.remove_install_dir()
                runs = [self.start([launcher, "-c", self.CHECK], env) for _ in range(LAUNCHERS)]
                results = [Result(run.finish()) for run in runs]
                for i, result in enumerate(results):
                    self.assertEqual((result.status, result.stdout, result.errors), (0, "OK\n", ""), f"launcher {i}")
                    self.assertIn(len(result.extraction_lines), (0, files), f"launcher {i}")
                    self.assertFalse([line for line in result.extraction_lines if not line.startswith("skip ")])


if __name__ == "__main__":
    unittest.main()
