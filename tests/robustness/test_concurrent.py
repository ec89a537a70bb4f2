"""Eight launchers started on one empty installation directory, all at once or
spread over a first install's time: each runs the application and ends with its
status, and the installation they leave is whole.

KELVANTO_STAGGER_SEED replays the spread starts (the seed is printed)."""
import os
import random
import sys
import time
import unittest

from robust import APP, WINDOWS, Result, RobustTest, payload_entries, skip

LAUNCHERS = 8
ROUNDS = 1 if WINDOWS else 3


class ConcurrentFirstInstall(RobustTest):
    def test_eight_at_once_and_spread(self):
        entries = payload_entries("robust-many", "many")
        seed = int(os.environ.get("KELVANTO_STAGGER_SEED", random.SystemRandom().randrange(1 << 32)))
        print(f"\nKELVANTO_STAGGER_SEED={seed}", file=sys.stderr)
        rng = random.Random(seed)
        self.remove_install_dir()
        duration = self.timed_run("robust-many", {"PROBE_REPORT": self.report("timing")[1]})
        for round_ in range(2 * ROUNDS):
            # Odd rounds start each launcher later than the one before, so some find
            # files, the program among them, that others are writing or running.
            starts = sorted(rng.uniform(0, duration) for _ in range(LAUNCHERS)) if round_ % 2 else [0] * LAUNCHERS
            with self.subTest(round=round_, starts_ms=[round(t * 1000) for t in starts]):
                self.remove_install_dir()
                runs = []
                began = time.monotonic()
                for i in range(LAUNCHERS):
                    time.sleep(max(0.0, began + starts[i] - time.monotonic()))
                    report = self.report(f"{round_}-{i}")
                    env = {"PROBE_EXIT": str(40 + i), "PROBE_REPORT": report[1]}
                    runs.append((self.start(self.command("robust-many"), env), report, 40 + i))
                # All end before any check, so a failed round leaves none running.
                results = [(Result(run.finish()), report, status) for run, report, status in runs]
                for result, report, status in results:
                    self.assertEqual(result.errors, "", f"launcher {status - 40}")
                    self.assert_app_ran(result, report, status)
                    # A file caught half written by another launcher is rewritten: any
                    # line is one of skip or the writing pair.
                    for line in result.extraction_lines:
                        self.assertRegex(line, r"^(skip \.[\\/]|writing |[0-9a-f]{32} -> [0-9a-f]{32}$)")
                self.assert_installed(entries)
                report = self.report(f"{round_}-after")
                result = self.run_launcher("robust-many", env={"PROBE_EXIT": "7", "PROBE_REPORT": report[1]})
                self.assertEqual(result.errors, "")
                self.assertEqual(result.extraction_lines, [skip(e.stored) for e in entries])
                self.assert_app_ran(result, report, 7)

    @unittest.skipIf(WINDOWS, "the wait is for Linux, which refuses to start a file open for writing")
    def test_program_still_being_written_is_started_once_let_go(self):
        # What a launcher meets when another one is rewriting the program just as
        # it finds everything current: it waits, then starts the finished file.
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


if __name__ == "__main__":
    unittest.main()
