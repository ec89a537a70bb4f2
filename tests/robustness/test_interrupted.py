"""A first install ended abruptly at random moments: the next start prints exactly
what the files left on disk call for, brings every file to its packed contents
and starts the application.

KELVANTO_KILL_SEED replays a run's moments (the seed is printed)."""
import os
import random
import signal
import subprocess
import sys
import time
import unittest

from robust import BIN, TIMEOUT, WINDOWS, WINE_PREFIX, WINE_RUN, RobustTest, payload_entries, windows_form

KILLS = 10 if WINDOWS else 50
APP_STATUS = 23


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
        process = self.popen(self.command("robust-many"), env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        return process.wait(timeout=TIMEOUT) == -signal.SIGKILL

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

    def first_install_seconds(self):
        """The shortest of three normal first installs, timed as the kills are."""
        times = []
        for i in range(3):
            self.remove_install_dir()
            env = {"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": self.report(f"timing-{i}")[1]}
            times.append(self.kill_wine(60, env)[1] if WINDOWS else self.timed_run("robust-many", env))
        self.remove_install_dir()
        return min(times)

    def test_next_start_repairs_whatever_a_kill_left(self):
        duration = self.first_install_seconds()
        print(f"first install: {duration * 1000:.0f} ms", file=sys.stderr)
        killed, complete_counts = 0, []
        for i in range(KILLS):
            if i and i % 10 == 0 and not WINDOWS:
                duration = self.first_install_seconds()  # follows the machine's load
            delay = self.rng.uniform(0, duration)
            env = {"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": self.report(f"killed-{i}")[1]}
            ended_early = self.kill_wine(delay, env)[0] if WINDOWS else self.kill_linux(delay, env)
            killed += ended_early
            with self.subTest(kill=i, delay_ms=round(delay * 1000, 1)):
                expected = self.lines_for_disk(self.entries)
                complete_counts.append(sum(line.startswith("skip ") for line in expected))
                report = self.report(f"rerun-{i}")
                result = self.run_launcher("robust-many", env={"PROBE_EXIT": str(APP_STATUS),
                                                               "PROBE_REPORT": report[1]})
                self.assertEqual(result.extraction_lines, expected,
                                 f"status {result.status}, stderr {result.errors!r}, stdout ends {result.stdout[-300:]!r}")
                self.assertEqual(result.errors, "")
                self.assert_installed(self.entries)
                self.assert_app_ran(result, report, APP_STATUS)
            self.remove_install_dir()
        print(f"{killed} of {KILLS} runs ended by the kill; complete files found before the reruns: "
              f"min {min(complete_counts)}, median {sorted(complete_counts)[len(complete_counts) // 2]}, "
              f"max {max(complete_counts)} of {len(self.entries)}", file=sys.stderr)
        # Kills that all land after the run ended would test nothing.
        self.assertGreaterEqual(killed, KILLS // 2)


if __name__ == "__main__":
    unittest.main()
