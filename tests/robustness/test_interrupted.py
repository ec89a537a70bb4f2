"""A first install ended abruptly at random moments: the next start prints exactly
what the files left on disk call for, brings every file to its packed contents
and starts the application. On Linux the same for an update of every file: a
kill leaves each file old or new, never half of one, and nothing beside them
once the next start has run.

Each moment is drawn from a window that follows what the runs before it took, so
a machine that speeds up or slows down still sees its installs cut short.
KELVANTO_KILL_SEED replays the draws (the seed is printed)."""
import os
import random
import signal
import subprocess
import sys
import time
import unittest

from robust import (APP, BIN, TIMEOUT, WINDOWS, WINE_PREFIX, WINE_RUN, RobustTest, payload_entries, skip, snapshot,
                    windows_form)

# Runs that must be ended by the kill, and the most starts tried for them.
KILLED = 8 if WINDOWS else 40
ATTEMPTS = 3 * KILLED
APP_STATUS = 23
# A kill that found the run still going widens the window a little, so the moments
# near the end stay in reach as the machine slows; a run that ended first narrows
# it to what that run took.
WIDEN = 1.05


class InterruptedFirstInstall(RobustTest):
    def setUp(self):
        super().setUp()
        self.entries = payload_entries("robust-many", "many")
        self.seed = int(os.environ.get("KELVANTO_KILL_SEED", random.SystemRandom().randrange(1 << 32)))
        print(f"\nKELVANTO_KILL_SEED={self.seed}", file=sys.stderr)
        self.rng = random.Random(self.seed)
        if WINDOWS:
            # What a kill may leave stuck in this suite's own prefix ends with it.
            self.addCleanup(subprocess.run, ["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=WINE_PREFIX),
                            capture_output=True)

    def kill_linux(self, delay, env):
        """Ends the launcher with SIGKILL `delay` seconds after its start unless it
        ended first. Returns whether the kill ended it, and the seconds from its
        start to its end."""
        process = self.popen(self.command("robust-many"), env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = time.monotonic()
        try:
            process.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
        status = process.wait(timeout=TIMEOUT)
        return status == -signal.SIGKILL, time.monotonic() - started

    def kill_wine(self, delay, env):
        """Ends the launcher with TerminateProcess from a Windows helper, `delay`
        seconds after CreateProcessW. Returns whether it was still running then,
        and the seconds from its start to its end."""
        command = [WINE_RUN, WINE_PREFIX, os.path.join(BIN, "start_child.exe"), "terminate-after",
                   str(int(delay * 1000)), windows_form(self.launcher("robust-many"))]
        completed = self.capture(command, env)
        verdict = completed.stdout.decode(errors="replace").splitlines()[-1].split()
        self.assertIn(verdict[0], ("terminated", "exited"), completed.stdout)
        return verdict[0] == "terminated", float(verdict[-1]) / 1000

    def kill(self, delay, env):
        return self.kill_wine(delay, env) if WINDOWS else self.kill_linux(delay, env)

    def first_install_seconds(self, prepare):
        """The shortest of three normal runs over what `prepare` leaves, timed as the
        kills are."""
        times = []
        for i in range(3):
            prepare()
            env = {"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": self.report(f"timing-{i}")[1]}
            ended_by_kill, seconds = self.kill(TIMEOUT, env)
            self.assertFalse(ended_by_kill)
            times.append(seconds)
        prepare()
        return min(times)

    def old_contents(self, entry):
        return b"old " + entry.contents[: len(entry.contents) // 2]

    def prepare_old_version(self):
        """Every file of the payload there, each with other contents than its packed ones."""
        self.remove_install_dir()
        for entry in self.entries:
            os.makedirs(os.path.dirname(self.path(entry.stored)), exist_ok=True)
            with open(self.path(entry.stored), "wb") as f:
                f.write(self.old_contents(entry))
        os.chmod(self.path(".\\app.exe"), 0o755)

    def strays(self):
        """What is in the installation that the payload does not name."""
        known = {os.path.normpath(self.path(e.stored)) for e in self.entries}
        return sorted(os.path.join(top, name) for top, _, files in os.walk(self.install_dir) for name in files
                      if os.path.join(top, name) not in known)

    def test_next_start_repairs_whatever_a_kill_left(self):
        self.kill_at_random(self.remove_install_dir, lambda: None)

    @unittest.skipIf(WINDOWS, "Windows rewrites a file in place")
    def test_an_update_cut_short_leaves_each_file_old_or_new(self):
        left_beside = []

        def each_file_whole():
            for entry in self.entries:
                with open(self.path(entry.stored), "rb") as f:
                    contents = f.read()
                self.assertTrue(contents in (entry.contents, self.old_contents(entry)), entry.stored + " is cut")
            left_beside.append(len(self.strays()))

        self.kill_at_random(self.prepare_old_version, each_file_whole)
        self.assertEqual(self.strays(), [])
        print(f"files left beside the installation by a kill, before the next start: {sum(left_beside)}",
              file=sys.stderr)

    @unittest.skipIf(WINDOWS, "Windows writes every file under its own name")
    @unittest.skipIf(os.environ.get("KELVANTO_SANITIZED") == "1", "a sanitizer does not start without /proc")
    def test_a_start_of_the_other_version_takes_away_what_a_killed_update_left(self):
        """Where files cannot be written unnamed (here: no /proc to name them by), an
        update killed while it wrote leaves each file's replacement under its
        temporary name. A start of the version in place finds those files current,
        and takes the leftovers beside them away; one no entry names stays. The
        leftovers are planted, as an update killed at one exact moment would leave
        them: a kill cannot be aimed there."""
        if os.geteuid() != 0:
            self.skipTest("hiding /proc needs root")
        # Its own mount namespace, /proc hidden under an empty tmpfs.
        no_proc = ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$@"']
        result = self.run_launcher("robust-many", env={"PROBE_EXIT": str(APP_STATUS)}, prefix=no_proc)
        self.assertEqual((result.status, result.errors), (APP_STATUS, ""))
        self.assert_installed(self.entries)
        planted = [e for i, e in enumerate(self.entries) if i % 3 == 0 or e.stored == APP]
        for entry in planted:
            with open(self.left_beside(entry.stored), "wb") as f:
                f.write(b"new " + entry.contents[: len(entry.contents) // 3])
        stray = os.path.join(self.install_dir, ".kelvanto-new-0000000000000000")
        with open(stray, "wb") as f:
            f.write(b"no entry's")
        before = self.files_kept(skip={self.left_beside(e.stored) for e in planted})

        report = self.report("other-version")
        result = self.run_launcher("robust-many", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]},
                                   prefix=no_proc)
        self.assertEqual(result.extraction_lines, [skip(e.stored) for e in self.entries])
        self.assert_app_ran(result, report, APP_STATUS)
        self.assertEqual([e.stored for e in planted if os.path.lexists(self.left_beside(e.stored))], [])
        self.assertEqual(self.files_kept(), before)
        self.assertEqual(self.strays(), [stray])

    def files_kept(self, skip=()):
        """The files of the installation (contents, mode, owner, time), `skip` left out."""
        return {path: what for path, what in snapshot(self.install_dir, skip).items() if what[0][0] != "dir"}

    def left_beside(self, stored):
        """The temporary name a write of `stored` takes in its folder (64-bit FNV-1a of its name)."""
        folder, leaf = os.path.split(os.path.normpath(self.path(stored)))
        h = 0xcbf29ce484222325
        for c in os.fsencode(leaf):
            h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        return os.path.join(folder, f".kelvanto-new-{h:016x}")

    def kill_at_random(self, prepare, check_killed):
        """Runs over what `prepare` leaves ended at random moments; after each,
        `check_killed` and a rerun that must print what the disk calls for, leave
        nothing the payload does not name and start the application."""
        window = self.first_install_seconds(prepare)
        print(f"uninterrupted run: {window * 1000:.0f} ms", file=sys.stderr)
        killed, attempts, complete_counts = 0, 0, []
        while killed < KILLED and attempts < ATTEMPTS:
            delay = self.rng.uniform(0, window)
            env = {"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": self.report(f"killed-{attempts}")[1]}
            ended_by_kill, seconds = self.kill(delay, env)
            killed += ended_by_kill
            window = window * WIDEN if ended_by_kill else seconds
            with self.subTest(attempt=attempts, delay_ms=round(delay * 1000, 1), killed=ended_by_kill):
                check_killed()
                expected = self.lines_for_disk(self.entries)
                complete_counts.append(sum(line.startswith("skip ") for line in expected))
                report = self.report(f"rerun-{attempts}")
                result = self.run_launcher("robust-many", env={"PROBE_EXIT": str(APP_STATUS),
                                                               "PROBE_REPORT": report[1]})
                self.assertEqual(result.extraction_lines, expected,
                                 f"status {result.status}, stderr {result.errors!r}, stdout ends {result.stdout[-300:]!r}")
                self.assertEqual(result.errors, "")
                self.assert_installed(self.entries)
                self.assertEqual(self.strays(), [])
                self.assert_app_ran(result, report, APP_STATUS)
            prepare()
            attempts += 1
        print(f"{killed} of {attempts} runs ended by the kill, last window {window * 1000:.0f} ms; complete files "
              f"found before the reruns: min {min(complete_counts)}, "
              f"median {sorted(complete_counts)[len(complete_counts) // 2]}, max {max(complete_counts)} "
              f"of {len(self.entries)}", file=sys.stderr)
        # Runs that all ended before their kill would test nothing.
        self.assertEqual(killed, KILLED, f"only {killed} of {attempts} runs were ended by the kill")


if __name__ == "__main__":
    unittest.main()
