"""Runs real launchers for the end-to-end scenarios: natively on Linux, or the
Windows build under Wine. Each scenario gets an installation directory of its own
on Linux; under Wine they share the prefix's one, emptied before each scenario.
"""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

PLATFORM = os.environ.get("KELVANTO_E2E_PLATFORM", "linux")
BIN = os.environ.get("KELVANTO_E2E_BIN", "")
FIXTURES = os.path.join(BIN, "fixtures")
WINE_RUN = os.environ.get("KELVANTO_WINE_RUN", "")
WINE_PREFIX = os.environ.get("KELVANTO_WINE_PREFIX", "")
# The suites read every progress line, which a Linux launcher prints only when
# asked; its quiet default is tested on its own, with this taken out again
# (`env={"KELVANTO_VERBOSE": None}`).
os.environ["KELVANTO_VERBOSE"] = "1"
WINDOWS = PLATFORM == "windows"
SEP = "\\" if WINDOWS else "/"
# The launcher's progress lines: standard output on Windows, standard error on
# Linux, whose standard output belongs to the application.
PROGRESS_ON_STDOUT = WINDOWS
TIMEOUT = 120


def fast_failed(status):
    """True for the status a fast fail leaves: SIGABRT on Linux; under Wine the
    low byte of STATUS_STACK_BUFFER_OVERRUN (0xC0000409)."""
    return status == 0xC0000409 & 0xFF if WINDOWS else status == -signal.SIGABRT


def wine_local_app_data():
    users = [u for u in glob.glob(os.path.join(WINE_PREFIX, "drive_c", "users", "*")) if not u.endswith("Public")]
    if len(users) != 1:
        raise RuntimeError(f"expected one Wine user folder in {WINE_PREFIX}, found {users}")
    return os.path.join(users[0], "AppData", "Local")


def wine_prepare():
    """Creates the Wine prefix (once) by running a trivial command in it."""
    completed = Captured([WINE_RUN, WINE_PREFIX, "cmd", "/c", "exit"], os.environ, None).finish()
    if completed.returncode != 0:
        raise RuntimeError(f"the Wine prefix {WINE_PREFIX} runs no program: status {completed.returncode}, "
                           f"{completed.stderr!r}")


class Captured:
    """A started process whose output goes to files, not pipes. Every Wine run
    of these suites goes through here: a run that starts the prefix's wineserver
    leaves its standard error open in the processes Wine starts with it until
    the server ends, a few seconds after the last program in the prefix, so
    reading a pipe to its end waits as long as other suites keep the shared
    prefix busy: minutes, in a loaded ctest run."""

    def __init__(self, command, env, cwd):
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdout=self.out, stderr=self.err)

    def finish(self, timeout=TIMEOUT):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        with self.out, self.err:
            self.out.seek(0)
            self.err.seek(0)
            return subprocess.CompletedProcess(self.process.args, status, self.out.read(), self.err.read())


def skip(stored):
    """The skip line of a stored path such as .\\data\\a.txt, in the platform's separators."""
    return "skip " + stored.replace("\\", SEP)


def is_failure_line(line):
    return line.startswith("thread 'main' panicked at ") or line == "not found data local dir"


class Result:
    """A launcher's run: `progress` holds its progress lines up to and including
    "executing", `extraction_lines` those before it, `errors` standard error
    without the progress lines (the failure lines and what the application wrote)."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout.decode("utf-8", "replace")
        self.stderr = completed.stderr.decode("utf-8", "replace")
        lines = (self.stdout if PROGRESS_ON_STDOUT else self.stderr).splitlines(keepends=True)
        end = len(lines)
        for i, line in enumerate(lines):
            if line.startswith("executing ") or is_failure_line(line.rstrip("\n")):
                end = i + 1 if line.startswith("executing ") else i
                break
        self.progress = [line.rstrip("\n") for line in lines[:end]]
        self.extraction_lines = [line for line in self.progress if not line.startswith("executing ")]
        self.errors = self.stderr if PROGRESS_ON_STDOUT else "".join(lines[end:])


class LauncherTest(unittest.TestCase):
    """Base of the scenarios: `self.install_dir`, `run()`, `file()` and friends."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelvanto-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        if WINDOWS:
            wine_prepare()
            self.install_dir = os.path.join(wine_local_app_data(), "kelvanto")
            self.remove_install_dir()
            self.addCleanup(self.remove_install_dir)
            # What the launcher prints: the Windows form of the directory.
            self.install_dir_text = "C:\\users\\" + os.path.basename(os.path.dirname(os.path.dirname(
                os.path.dirname(self.install_dir)))) + "\\AppData\\Local\\kelvanto"
        else:
            self.data_home = os.path.join(self.tmp, "data")
            self.install_dir = os.path.join(self.data_home, "kelvanto")
            self.install_dir_text = self.install_dir

    def remove_install_dir(self):
        if os.path.lexists(self.install_dir):
            subprocess.run(["chmod", "-R", "u+w", self.install_dir], capture_output=True)
            shutil.rmtree(self.install_dir, ignore_errors=True)

    def launcher(self, target):
        return os.path.join(BIN, target + (".exe" if WINDOWS else ""))

    def environment(self, extra=None):
        """The test's own environment for a launcher: on Linux its data folder is the
        test's, and `extra` goes on top (a None value takes the variable out)."""
        env = dict(os.environ)
        if not WINDOWS:
            env["XDG_DATA_HOME"] = self.data_home
        env.update(extra or {})
        return {name: value for name, value in env.items() if value is not None}

    def command(self, target, args=(), name=None):
        """The command that runs the launcher built as `target` (under Wine for the
        Windows build), copied under `name` first if given."""
        path = self.launcher(target)
        if name is not None:
            named = os.path.join(self.tmp, "named", name)
            os.makedirs(os.path.dirname(named), exist_ok=True)
            # Replaced rather than written over: Linux refuses writes to a program
            # for some milliseconds after a run of it that had threads has ended.
            shutil.copy2(path, named + ".new")
            os.replace(named + ".new", named)
            path = named
        return ([WINE_RUN, WINE_PREFIX, path] if WINDOWS else [path]) + list(args)

    def start(self, command, env=None, cwd=None):
        """Starts `command` in the test's folder (or `cwd`) with `environment(env)`."""
        return Captured(command, self.environment(env), cwd or self.tmp)

    def run_launcher(self, target, args=(), name=None, env=None, cwd=None, prefix=()):
        """Runs the launcher built as `target` to its end: copied under `name` if
        given, started with `env` added, in `cwd`, behind the `prefix` command."""
        return Result(self.start(list(prefix) + self.command(target, args, name), env, cwd).finish())

    def path(self, stored):
        """The file on disk for a stored path such as .\\data\\a.txt."""
        return os.path.join(self.install_dir, *stored.split("\\"))

    def shown(self, stored):
        """A destination path as the launcher prints it."""
        return self.install_dir_text + SEP + stored.replace("\\", SEP)

    def read(self, stored):
        with open(self.path(stored), "rb") as f:
            return f.read()

    def source(self, fixture, relative):
        with open(os.path.join(FIXTURES, fixture, *relative.split("/")), "rb") as f:
            return f.read()
