"""A first install ended abruptly at random moments: the next start prints exactly
what the files left on disk call for, brings every file to its packed contents
and starts the application.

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

from robust import BIN, TIMEOUT, WINDOWS, WINE_PREFIX, WINE_RUN, RobustTest, payload_entries, windows_form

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

    def first_install_seconds(self):
        """The shortest of three normal first installs, timed as the kills are."""
        times = []
        for i in range(3):
            self.remove_install_dir()
            env = {"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": self.report(f"timing-{i}")[1]}
            ended_by_kill, seconds = self.kill(TIMEOUT, env)
            self.assertFalse(ended_by_kill)
            times.append(seconds)
        self.remove_install_dir()
        return min(times)

    def test_next_start_repairs_whatever_a_kill_left(self):
        window = self.first_install_seconds()
        print(f"first install: {window * 1000:.0f} ms", file=sys.stderr)
        killed, attempts, complete_counts = 0, 0, []
        while killed < KILLED and attempts < ATTEMPTS:
            delay = self.rng.uniform(0, window)
            env = {"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": self.report(f"killed-{attempts}")[1]}
            ended_by_kill, seconds = self.kill(delay, env)
            killed += ended_by_kill
            window = window * WIDEN if ended_by_kill else seconds
            with self.subTest(attempt=attempts, delay_ms=round(delay * 1000, 1), killed=ended_by_kill):
                expected = self.lines_for_disk(self.entries)
                complete_counts.append(sum(line.startswith("skip ") for line in expected))
                report = self.report(f"rerun-{attempts}")
                result = self.run_launcher("robust-many", env={"PROBE_EXIT": str(APP_STATUS),
                                                               "PROBE_REPORT": report[1]})
                self.assertEqual(result.extraction_lines, expected,
                                 f"status {result.status}, stderr {result.errors!r}, stdout ends {result.stdout[-300:]!r}")
                self.assertEqual(result.errors, "")
                self.assert_installed(self.entries)
                self.assert_app_ran(result, report, APP_STATUS)
            self.remove_install_dir()
            attempts += 1
        print(f"{killed} of {attempts} runs ended by the kill, last window {window * 1000:.0f} ms; complete files "
              f"found before the reruns: min {min(complete_counts)}, "
              f"median {sorted(complete_counts)[len(complete_counts) // 2]}, max {max(complete_counts)} "
              f"of {len(self.entries)}", file=sys.stderr)
        # Runs that all ended before their kill would test nothing.
        self.assertEqual(killed, KILLED, f"only {killed} of {attempts} runs were ended by the kill")


if __name__ == "__main__":
    unittest.main()
