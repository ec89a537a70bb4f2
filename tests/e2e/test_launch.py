"""Launch scenarios: the arguments the application gets by name and command line,
its environment, working directory and handles, and the exit status."""
import os
import pty
import signal
import subprocess
import sys
import time
import unittest

from harness import BIN, WINDOWS, WINE_PREFIX, WINE_RUN, Captured, LauncherTest, Result, fast_failed, skip

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "probe"))
import probe_report  # noqa: E402


class Launch(LauncherTest):
    def probe(self, result):
        report = probe_report.parse(result.stdout)
        self.assertIsNotNone(report, result.stdout + result.errors)
        return report

    def installed_marker(self):
        """A file the silent-install wipe would remove."""
        marker = os.path.join(self.install_dir, "marker.txt")
        os.makedirs(self.install_dir, exist_ok=True)
        with open(marker, "wb") as f:
            f.write(b"x")
        return marker

    def test_arguments_chosen_by_name_and_command_line(self):
        cases = [  # launcher name, arguments, what the application gets, wiped first
            ("App-Install.EXE", [], ["--install"], True),
            ("app-install.exe", [], ["--install"], True),
            ("app-QS.exe", [], ["--quick_support"], False),
            ("app-install.exe", ["--foo"], ["--foo"], False),
            ("app.exe", ["a", "--silent-install", "b"], ["a", "--silent-install", "b"], True),
            ("app.exe", ["--install"], ["--install"], False),
            ("app.exe", ["--quick_support"], ["--quick_support"], False),
            ("app.exe", [], [], False),
        ]
        if not WINDOWS:  # Linux programs have no ".exe"
            cases += [
                ("tool-install", [], ["--install"], True),
                ("Tool-QS", [], ["--quick_support"], False),
                ("tool-install", ["x"], ["x"], False),
                ("tool-installer", [], [], False),
            ]
        for name, args, expected, wiped in cases:
            with self.subTest(name=name, args=args):
                marker = self.installed_marker()
                result = self.run_launcher("fixture-basic", args=args, name=name)
                self.assertEqual(result.status, 0, result.errors)
                self.assertEqual(self.probe(result)["args"][1:], expected)
                self.assertEqual(os.path.exists(marker), not wiped)

    def test_hard_arguments_arrive_unchanged(self):
        args = ["with space", "", "tab\there", 'quote"inside', "trailing\\", "both \\\"\\", "\\\\server\\share\\",
                "caf\u00e9 \u65e5\u672c", "end\\\\"]
        result = self.run_launcher("fixture-basic", args=args)
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(self.probe(result)["args"][1:], args)

    def test_executing_line_and_argument_0_agree(self):
        result = self.run_launcher("fixture-basic")
        report = self.probe(result)
        executing = [line for line in result.progress if line.startswith("executing ")]
        self.assertEqual(executing, ["executing " + self.shown(".\\app.exe")])
        self.assertEqual(report["args"][0], self.shown(".\\app.exe"))

    def test_application_name_and_working_directory(self):
        cwd = os.path.join(self.tmp, "started here")
        os.makedirs(cwd)
        original = "fixture-basic" + (".exe" if WINDOWS else "")
        for name, env in [(None, {}), ("Kelvanto-\u00c9t\u00e9.exe", {"kelvanto_appname": "stale"})]:
            with self.subTest(name=name):
                result = self.run_launcher("fixture-basic", name=name, env=env, cwd=cwd)
                report = self.probe(result)
                self.assertEqual(report["appname"], name or original)
                names = [entry.split("=", 1)[0] for entry in report["env"]]
                if WINDOWS:
                    self.assertNotIn("kelvanto_appname", names)
                    self.assertEqual(report["cwd"], "Z:" + cwd.replace("/", "\\"))
                else:
                    self.assertEqual(report["cwd"], cwd)

    def test_exit_status_is_the_applications(self):
        for status in [0, 1, 5]:
            with self.subTest(status=status):
                result = self.run_launcher("fixture-basic", env={"PROBE_EXIT": str(status)})
                self.assertEqual(result.status, status, result.errors)
                self.assertIsNotNone(probe_report.parse(result.stdout))

    def test_missing_executable(self):
        result = self.run_launcher("fixture-missing-exe", name="kelvanto.exe")
        self.assertTrue(fast_failed(result.status), result.status)
        self.assertEqual(result.progress, ["executing " + self.shown(".\\missing.exe")])
        self.assertRegex(result.errors.splitlines()[0],
                         r"^thread 'main' panicked at 'failed to execute \"kelvanto\.exe\": .*\d.*', "
                         r"libs/launcher/src/app_launch\.cpp:\d+:\d+$")

    def test_data_file_as_the_executable(self):
        # The system's message for the error comes without its inserts filled in:
        # no "%1" where the program's name would go.
        result = self.run_launcher("fixture-data-exe", name="kelvanto.exe")
        self.assertTrue(fast_failed(result.status), result.status)
        line = result.errors.splitlines()[0]
        self.assertRegex(line, r"^thread 'main' panicked at 'failed to execute \"kelvanto\.exe\": "
                               r"[^%']+ \(os error \d+, [a-z ]+\)', libs/launcher/src/app_launch\.cpp:")
        # Linux refuses the file for its mode before it looks at the contents.
        if WINDOWS:
            self.assertIn("(os error 193, not an executable)", line)

    def test_no_standard_handles(self):
        report_file = os.path.join(self.tmp, "report.txt")
        env = self.environment({"PROBE_REPORT": report_file, "PROBE_EXIT": "7"})
        if WINDOWS:
            command = [WINE_RUN, WINE_PREFIX, os.path.join(BIN, "start_without_handles.exe"),
                       self.launcher("fixture-basic")]
            completed = Captured(command, env, self.tmp).finish()
        else:
            launcher = self.launcher("fixture-basic")
            completed = subprocess.run(["sh", "-c", 'exec "$0" <&- >&- 2>&-', launcher], env=env,
                                       capture_output=True, timeout=120)
        self.assertEqual(completed.returncode, 7)
        self.assertEqual(completed.stdout + completed.stderr, b"")
        with open(report_file, "rb") as f:
            report = probe_report.parse(f.read())
        self.assertEqual((report["stdin"], report["stdout"], report["stderr"]), (False, False, False))
        self.assertTrue(os.path.isfile(self.path(".\\readme.txt")))


@unittest.skipIf(WINDOWS, "standard output, signals and links of Linux programs")
class LinuxProgram(LauncherTest):
    def test_standard_output_holds_only_the_applications(self):
        for run, progress in [("first", []), ("up to date", [skip(".\\app.exe")])]:
            with self.subTest(run=run):
                result = self.run_launcher("fixture-basic")
                self.assertEqual(result.status, 0, result.errors)
                self.assertTrue(result.stdout.startswith("[probe]\n") and result.stdout.endswith("[end]\n"),
                                result.stdout[:200])
                self.assertEqual(result.extraction_lines[:len(progress)], progress)
                self.assertEqual(result.progress[-1], "executing " + self.shown(".\\app.exe"))

    def test_a_link_is_named_as_started(self):
        link = os.path.join(self.tmp, "myapp-qs")
        os.symlink(self.launcher("fixture-basic"), link)
        env = dict(os.environ, XDG_DATA_HOME=self.data_home)
        result = Result(Captured([link], env, self.tmp).finish())
        report = probe_report.parse(result.stdout)
        self.assertEqual((report["args"][1:], report["appname"]), (["--quick_support"], "myapp-qs"))

    def test_signals_reach_the_application(self):
        for sig in [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2]:
            with self.subTest(signal=sig.name):
                report = os.path.join(self.tmp, "report-" + sig.name)
                env = dict(os.environ, XDG_DATA_HOME=self.data_home, PROBE_WAIT="1", PROBE_REPORT=report)
                run = Captured([self.launcher("fixture-basic")], env, self.tmp)
                deadline = time.monotonic() + 60
                while not os.path.exists(report) and time.monotonic() < deadline:
                    time.sleep(0.01)
                run.process.send_signal(sig)
                # The launcher's status is the application's: killed by the signal.
                self.assertEqual(run.finish(timeout=60).returncode, 128 + sig)

    def wait_for(self, path):
        deadline = time.monotonic() + 60
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.01)

    def test_ctrl_c_reaches_the_application(self):
        """A terminal's Ctrl-C goes to the launcher and the application alike, and
        the launcher lives on to end with the application's status. The probe exits
        with the SIGINTs it counted: a copy passed on by the launcher shows as 2,
        unless it merged with the terminal's while both were pending."""
        report = os.path.join(self.tmp, "report")
        env = dict(os.environ, XDG_DATA_HOME=self.data_home, PROBE_WAIT="sigint", PROBE_REPORT=report)
        pid, terminal = pty.fork()  # the child leads a session on a terminal of its own
        if pid == 0:
            os.execve(self.launcher("fixture-basic"), [self.launcher("fixture-basic")], env)
        try:
            self.wait_for(report)
            os.write(terminal, b"\x03")
            _, status = os.waitpid(pid, 0)
        finally:
            os.close(terminal)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)
        # Sent to the launcher alone, it is passed on, once.
        os.remove(report)
        run = Captured([self.launcher("fixture-basic")], env, self.tmp)
        self.wait_for(report)
        run.process.send_signal(signal.SIGINT)
        self.assertEqual(run.finish(timeout=60).returncode, 1)


if __name__ == "__main__":
    unittest.main()
