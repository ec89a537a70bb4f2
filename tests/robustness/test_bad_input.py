"""Input the launcher must refuse before it looks for the installation directory:
arguments that are not valid Unicode (bytes that are not UTF-8 on Linux, unpaired
surrogates on Windows) and a damaged payload, each with --silent-install among
the arguments. A present installation stays as it was; a missing one stays missing."""
import os
import re
import shutil
import subprocess
import unittest

from make_payloads import DAMAGED
from robust import BIN, TIMEOUT, WINDOWS, WINE_PREFIX, WINE_RUN, RobustTest, fast_failed, snapshot, windows_form

# (case, argument 0, arguments, index of the first bad one). Linux: bytes.
LINUX_ARGS = [
    ("lone continuation byte", None, [b"\xff"], 1),
    ("after good ones", None, [b"--silent-install", b"ok", b"\xc3\x28"], 3),
    ("overlong slash", None, [b"--silent-install", b"\xc0\xaf"], 2),
    ("encoded surrogate", None, [b"\xed\xa0\x80", b"--silent-install"], 1),
    ("cut short", None, [b"--silent-install", b"abc\xe2\x82"], 2),
    ("past U+10FFFF", None, [b"\xf4\x90\x80\x80", b"--silent-install"], 1),
    ("argument 0", b"\xfelauncher", [b"--silent-install"], 0),
]
# Windows: the command line, \uXXXX standing for one UTF-16 code unit.
WINDOWS_LINES = [
    ("lone high surrogate", r'"launcher.exe" \uD800 --silent-install', 1),
    ("lone low surrogate inside", r'"launcher.exe" --silent-install x\uDC00y', 2),
    ("high surrogate before a letter", r'"launcher.exe" --silent-install \uD83DA', 2),
    ("good pair, then a lone low one", r'"launcher.exe" \uD83D\uDE00 --silent-install \uDFFF', 3),
    ("argument 0", r'"launch\uD800er.exe" --silent-install', 0),
]


class RefusedBeforeTheInstallation(RobustTest):
    def prepare(self, state):
        """Returns what the test's trees hold now: a previous installation with a
        marker file beside it, or nothing at all."""
        if state == "present":
            self.run_launcher("robust-small")
            with open(os.path.join(self.install_dir, "marker.txt"), "wb") as f:
                f.write(b"mine")
            return self.state()
        return None

    def state(self):
        if os.path.lexists(self.install_dir) or (not WINDOWS and os.path.lexists(self.data_home)):
            return snapshot(self.install_dir if WINDOWS else self.data_home)
        return None

    def check_refused(self, completed, message, source):
        stderr = completed.stderr.decode(errors="replace")
        self.assertTrue(fast_failed(completed.returncode), (completed.returncode, stderr))
        self.assertRegex(stderr.splitlines()[0], "^thread 'main' panicked at '" + re.escape(message) +
                         "', libs/launcher/src/" + source + r":\d+:\d+$")
        self.assertEqual(completed.stdout, b"")

    def refused(self, table, run, source):
        """Runs each case of `table` over a present and a missing installation:
        `run(case)` starts the launcher and returns its end and failure message."""
        for case in table:
            for state in ("present", "missing"):
                with self.subTest(case=case[0], installation=state):
                    self.remove_install_dir()
                    if not WINDOWS:
                        shutil.rmtree(self.data_home, ignore_errors=True)
                    before = self.prepare(state)
                    completed, message = run(case)
                    self.check_refused(completed, message, source)
                    self.assertEqual(self.state(), before)

    @unittest.skipIf(WINDOWS, "Windows arguments are UTF-16; the surrogate cases cover them")
    def test_arguments_that_are_not_utf8(self):
        launcher = self.launcher("robust-small")

        def run(case):
            _, arg0, args, index = case
            completed = subprocess.run([arg0 or launcher.encode()] + args, executable=launcher, cwd=self.tmp,
                                       env=self.environment(), capture_output=True, timeout=TIMEOUT)
            return completed, f"argument {index} is not valid Unicode"
        self.refused(LINUX_ARGS, run, r"run_sequence\.cpp")

    @unittest.skipUnless(WINDOWS, "unpaired surrogates exist only in UTF-16 command lines")
    def test_command_lines_with_unpaired_surrogates(self):
        def run(case):
            _, line, index = case
            completed = self.capture([WINE_RUN, WINE_PREFIX, os.path.join(BIN, "start_child.exe"), "command-line",
                                      windows_form(self.launcher("robust-small")), line])
            return completed, f"argument {index} is not valid Unicode"
        self.refused(WINDOWS_LINES, run, r"run_sequence\.cpp")

    def test_damaged_payload(self):
        def run(case):
            name, (_, message) = case
            return self.capture(self.command("robust-" + name, ["--silent-install"])), message
        self.refused(DAMAGED.items(), run, r"checked_payload\.cpp")


if __name__ == "__main__":
    unittest.main()
