"""A first start that shows its progress, only in launchers built with
`kelvanto-pack build --progress-window`: on Linux one line on standard error when
it is a terminal (driven through a pseudo-terminal), on Windows a window (under
Wine, on an X server of the test's own, found and named by xdotool). A launcher
without the switch shows neither and writes the same bytes as before.

Run by ctest with KELVANTO_PACK, KELVANTO_STUB, KELVANTO_PROBE, KELVANTO_TARGET
(windows or linux) and, for Windows, KELVANTO_WINE_RUN, KELVANTO_PROGRESS_PREFIX
(a Wine prefix of this suite's own) and KELVANTO_FOREGROUND_PROBE.
KELVANTO_PROGRESS_SHOT, when set, names a PNG file for the screenshot taken while
the window shows.

A failure that ends such a launcher started from the desktop (no standard
handles) shows in a message box, under Wine found by xdotool as the window is,
its texts read by KELVANTO_WINDOW_TEXTS and a screenshot kept in
KELVANTO_FAILURE_SHOT; KELVANTO_START_WITHOUT_HANDLES starts it as the desktop
would, KELVANTO_DAMAGED_PAYLOAD is a payload the launcher stops on."""
import ctypes
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from xwd_png import xwd_rows, xwd_to_png

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import payload_format  # noqa: E402

PACK = os.environ["KELVANTO_PACK"]
STUB = os.environ["KELVANTO_STUB"]
PROBE = os.environ["KELVANTO_PROBE"]
WINDOWS = os.environ["KELVANTO_TARGET"] == "windows"
WINE_RUN = os.environ.get("KELVANTO_WINE_RUN", "")
PREFIX = os.environ.get("KELVANTO_PROGRESS_PREFIX", "")
FOREGROUND_PROBE = os.environ.get("KELVANTO_FOREGROUND_PROBE", "")
SHOT = os.environ.get("KELVANTO_PROGRESS_SHOT", "")
WINDOW_TEXTS = os.environ.get("KELVANTO_WINDOW_TEXTS", "")
START_WITHOUT_HANDLES = os.environ.get("KELVANTO_START_WITHOUT_HANDLES", "")
FAILURE_SHOT = os.environ.get("KELVANTO_FAILURE_SHOT", "")
DAMAGED_PAYLOAD = os.environ.get("KELVANTO_DAMAGED_PAYLOAD", "")
CMAKE_LAUNCHER = os.environ.get("KELVANTO_CMAKE_LAUNCHER", "")
SUFFIX = ".exe" if WINDOWS else ""
TITLE = "Acme Tools"
TIMEOUT = 300
# How long one hold of the launcher waits for the line before it is let go and held again.
HOLD_TRY = 10
ERASE = b"\r\x1b[K"
PROGRESS_DELAY = 0.3  # seconds: the launcher's wait before it shows anything
LINE = re.compile(rb"Installing " + re.escape(TITLE.encode()) + rb"  (\d+)%  \d+\.\d/\d+\.\d MB")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL, **kwargs)


def make_app(directory, program, files, size, per_folder=0):
    """PROGRAM as app.exe and FILES files of SIZE random bytes, in folders of
    PER_FOLDER when given."""
    os.makedirs(directory)
    shutil.copy(program, os.path.join(directory, "app.exe"))
    for i in range(files):
        folder = os.path.join(directory, f"d{i // per_folder:02}") if per_folder else directory
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:04}.bin"), "wb") as f:
            f.write(os.urandom(size))


def build(app, out, name, *options):
    built = run([PACK, "build", app, "--exe", "app.exe", "-o", out, "--target", "windows" if WINDOWS else "linux",
                 "--stub", STUB, "--name", name, "--quality", "1", "--quiet", *options])
    if built.returncode != 0:
        raise AssertionError(built.stderr.decode(errors="replace"))
    return out


def wait_until(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.02)


class Terminal:
    """A launcher on a pseudo-terminal of its own: all it writes, read as it comes."""

    def __init__(self, launcher, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(launcher, [launcher], env)
            finally:
                os._exit(127)
        self.out = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        while True:
            ready, _, _ = select.select([self.fd], [], [], 1)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # EIO: the last writer closed the terminal
                return
            if not data:
                return
            with self.lock:
                self.out += data

    def text(self):
        with self.lock:
            return self.out

    def percents(self):
        return [int(m.group(1)) for m in LINE.finditer(self.text())]

    def finish(self):
        _, status = os.waitpid(self.pid, 0)
        self.reader.join(TIMEOUT)
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)


LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207


def ptrace(request, tid):
    if LIBC.ptrace(request, tid, None, None) != 0:
        raise OSError(ctypes.get_errno(), f"ptrace {request:#x} of {tid}")


def hold(pid):
    """Stops the launcher's main thread alone, which commits the entries in
    order: its progress stands still while the thread that shows it runs on."""
    ptrace(PTRACE_SEIZE, pid)
    ptrace(PTRACE_INTERRUPT, pid)
    os.waitpid(pid, 0x40000000)  # __WALL: until the thread has stopped


def files_in(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


@unittest.skipIf(WINDOWS, "the terminal line is the POSIX launcher's")
class TerminalLine(unittest.TestCase):
    """The launcher's main thread is held twice (ptrace), once after its first
    file and once some files later: its progress then stands still, long past
    the delay whatever the machine's load, while the line shows it."""

    FILES = 400
    CURRENT = range(300, 400)  # already in place: their "skip" lines go above the line

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kelvanto-progress-")
        cls.app = os.path.join(cls.scratch, "app")
        make_app(cls.app, PROBE, cls.FILES, 1 << 18)
        # Named alike, so that their applications are told the same name.
        for kind in ("shown", "plain"):
            os.makedirs(os.path.join(cls.scratch, kind))
        cls.shown = build(cls.app, os.path.join(cls.scratch, "shown", "launch"), "kv-progress", "--progress-window",
                          "--title", TITLE)
        cls.plain = build(cls.app, os.path.join(cls.scratch, "plain", "launch"), "kv-progress")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def env(self, data):
        # Every progress line, so that lines printed while the line shows are seen.
        return dict(os.environ, XDG_DATA_HOME=os.path.join(self.scratch, data), KELVANTO_VERBOSE="1")

    def prepared(self, data):
        """A fresh installation folder holding the CURRENT files already."""
        folder = os.path.join(self.scratch, data, "kv-progress")
        shutil.rmtree(os.path.join(self.scratch, data), ignore_errors=True)
        os.makedirs(folder)
        for i in self.CURRENT:
            shutil.copy(os.path.join(self.app, f"f{i:04}.bin"), folder)
        return folder

    def held_run(self, launcher, data, until):
        """Runs LAUNCHER on a terminal, its main thread held after its first
        file and again after ten more, each time until UNTIL(terminal, hold)
        is true (or the launcher ends)."""
        folder = self.prepared(data)
        terminal = Terminal(launcher, self.env(data))
        base = files_in(folder)
        deadline = time.monotonic() + TIMEOUT
        for hold_number, more in enumerate((1, 11)):
            while True:
                while files_in(folder) < base + more:
                    if time.monotonic() > deadline:
                        raise AssertionError(f"gave up waiting for file {more} of the run")
                hold(terminal.pid)
                try:
                    wait_until(lambda: until(terminal, hold_number), f"the line while held ({hold_number + 1})",
                               timeout=HOLD_TRY)
                    break
                except AssertionError:
                    # Held while it held a lock the drawing thread needs (the allocator's,
                    # a sanitizer's): let it go on by a file and hold it again.
                    if time.monotonic() > deadline:
                        raise
                    more = files_in(folder) - base + 1
                finally:
                    ptrace(PTRACE_DETACH, terminal.pid)
        self.assertEqual(terminal.finish(), 0)
        return terminal.text()

    def test_the_line_moves_and_is_erased_before_the_application_writes(self):
        seen = []

        def shown_while_held(terminal, hold_number):
            # Held, the line shows a percentage it had not shown before.
            percents = terminal.percents()
            if len(set(percents)) <= hold_number:
                return False
            seen.append(percents[-1])
            return True

        out = self.held_run(self.shown, "xdg-shown", shown_while_held)
        percents = [int(m.group(1)) for m in LINE.finditer(out)]
        self.assertEqual(len(set(seen)), 2, out[-2000:])
        self.assertEqual(percents, sorted(percents))
        last = out.rindex(ERASE)
        self.assertGreater(last, [m.start() for m in LINE.finditer(out)][-1])
        self.assertTrue(out[last + len(ERASE):].startswith(b"executing "), out[last:last + 80])
        self.assertLess(last, out.index(b"[probe]"))
        # Lines printed while the line shows go above it, each on a line of its own.
        self.assertIn(ERASE + b"skip ./f0350.bin\r\n", out)

    def test_no_line_without_the_switch_even_held_past_the_delay(self):
        held_since = {}

        def past_the_delay(terminal, hold_number):
            # Held well past the delay: the run with the switch shows its line by then.
            since = held_since.setdefault(hold_number, time.monotonic())
            return time.monotonic() - since > 3 * PROGRESS_DELAY

        out = self.held_run(self.plain, "xdg-plain", past_the_delay)
        self.assertNotIn(b"\x1b", out)
        self.assertIn(b"skip ./f0350.bin\r\n", out)
        self.assertIn(b"[probe]", out)

    def test_a_launcher_that_waits_for_another_says_so(self):
        import fcntl
        folder = self.prepared("xdg-waiting")
        # Another start holds the installation's lock until the line has shown.
        with open(folder + ".lock", "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            terminal = Terminal(self.shown, self.env("xdg-waiting"))
            wait_until(lambda: b"Waiting for another start\xe2\x80\xa6 " + TITLE.encode() in terminal.text(),
                       "the waiting line")
            written_while_held = files_in(folder)
        self.assertEqual(terminal.finish(), 0)
        out = terminal.text()
        self.assertEqual(written_while_held, len(self.CURRENT))
        self.assertLess(out.index(b"Waiting for another start"), out.index(b"[probe]"))
        self.assertNotIn(b"going on without the lock", out)

    def test_without_a_terminal_both_write_the_same_bytes(self):
        outputs = []
        for launcher in (self.plain, self.shown):
            shutil.rmtree(os.path.join(self.scratch, "xdg-pipe"), ignore_errors=True)
            done = run([launcher, "one"], env=self.env("xdg-pipe"))
            self.assertEqual(done.returncode, 0, done.stderr)
            outputs.append((done.stdout, done.stderr))
        self.assertEqual(outputs[0], outputs[1])
        self.assertIn(b"[probe]", outputs[0][0])


class Built(unittest.TestCase):
    @unittest.skipUnless(CMAKE_LAUNCHER, "needs the launcher kelvanto_add_launcher built")
    def test_kelvanto_add_launcher_puts_the_window_and_its_title_in(self):
        listed = run([PACK, "list", CMAKE_LAUNCHER])
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertTrue(listed.stdout.endswith(b"progress window\tyes\nwindow title\t" + TITLE.encode() + b"\n"),
                        listed.stdout)


def xdotool(display, *args):
    return run(["xdotool", *args], env=dict(os.environ, DISPLAY=display))


def progress_windows(display):
    found = xdotool(display, "search", "--onlyvisible", "--name", "^" + re.escape(TITLE) + "$")
    return found.stdout.split()


@unittest.skipUnless(WINDOWS, "the window is the Windows launcher's")
@unittest.skipUnless(all(shutil.which(p) for p in ("Xvfb", "twm", "xdotool", "xwd")),
                     "needs Xvfb, twm, xdotool and xwd")
class ProgressWindow(unittest.TestCase):
    """Under Wine on an X server of the suite's own: Wine makes each top-level
    window an X window named by its title. A window manager runs there as on a
    desktop: without one, Wine waits two seconds in DestroyWindow for a
    withdrawn state no one sets."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kelvanto-progress-")
        read, write = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                     "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            cls.display = ":" + f.readline().strip()
        cls.env = dict(os.environ, DISPLAY=cls.display)
        twmrc = os.path.join(cls.scratch, "twmrc")
        with open(twmrc, "w") as f:
            # Windows where they ask to be, without a click to place them; fonts every X server has.
            f.write('UsePPosition "on"\nRandomPlacement\nNoGrabServer\n' +
                    "".join(f'{kind}Font "fixed"\n' for kind in ("Title", "Menu", "Icon", "Resize", "IconManager")))
        cls.twm = subprocess.Popen(["twm", "-f", twmrc], env=cls.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        run([WINE_RUN, PREFIX, "cmd", "/c", "exit"], env=cls.env)
        cls.app = os.path.join(cls.scratch, "app")
        # Seconds of writing under Wine, where each file costs calls to its
        # server: far past the delay on any machine, and an up-to-date start of
        # them long enough that a window would be seen.
        make_app(cls.app, FOREGROUND_PROBE, 5000, 256, per_folder=500)
        cls.shown = build(cls.app, os.path.join(cls.scratch, "shown.exe"), "kv-progress", "--progress-window",
                          "--title", TITLE)
        cls.plain = build(cls.app, os.path.join(cls.scratch, "plain.exe"), "kv-progress")

    @classmethod
    def tearDownClass(cls):
        # This suite's own Wine server and X server, nothing else.
        run([os.path.join(os.path.dirname(os.path.realpath(shutil.which("wine64") or "/usr/lib/wine/wine64")),
                          "wineserver"), "-k"], env=dict(os.environ, WINEPREFIX=os.path.realpath(PREFIX)))
        cls.twm.terminate()
        cls.twm.wait(TIMEOUT)
        cls.xvfb.terminate()
        cls.xvfb.wait(TIMEOUT)
        shutil.rmtree(cls.scratch)

    def setUp(self):
        users = [u for u in os.listdir(os.path.join(PREFIX, "drive_c", "users")) if u != "Public"]
        self.installed = os.path.join(PREFIX, "drive_c", "users", users[0], "AppData", "Local", "kv-progress")

    def start(self, launcher, *args):
        # To files: an up-to-date start prints a line per file, more than a pipe holds
        # while the test looks for windows.
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.addCleanup(self.out.close)
        self.addCleanup(self.err.close)
        return subprocess.Popen([WINE_RUN, PREFIX, launcher, *args], env=self.env, stdout=self.out,
                                stderr=self.err, stdin=subprocess.DEVNULL)

    def watch(self, process):
        """Waits for the launcher to end, looking for its window all the while:
        the names of its X windows as first seen (a screenshot taken then) and
        its output."""
        seen = []
        while process.poll() is None and not seen:
            seen = progress_windows(self.display)
        # The names are read back while the window is still there.
        names = [xdotool(self.display, "getwindowname", window).stdout.strip().decode() for window in seen]
        if seen and SHOT:
            self.screenshot(process)
        process.wait(timeout=TIMEOUT)
        with self.out, self.err:
            self.out.seek(0)
            self.err.seek(0)
            self.assertEqual(process.returncode, 0, self.err.read())
            return names, self.out.read().decode("utf-8", "replace")

    def windows_until_end(self, process, title=TITLE):
        """The X windows named TITLE seen while PROCESS runs, and its status."""
        seen = set()
        while process.poll() is None:
            seen.update(progress_windows(self.display))
        return seen, process.wait(timeout=TIMEOUT)

    def start_from_desktop(self, launcher, *args):
        process = self.start(START_WITHOUT_HANDLES, "Z:" + launcher, *args)
        self.addCleanup(self.close_boxes, process)
        return process

    def close_boxes(self, process):
        """Closes what a failed test left open, so that the next sees no window of its."""
        while process.poll() is None:
            for window in progress_windows(self.display):
                xdotool(self.display, "windowfocus", "--sync", window, "key", "Return")
            time.sleep(0.1)

    def close_box(self, window):
        xdotool(self.display, "windowfocus", "--sync", window, "key", "Return")

    def test_a_failure_shows_in_a_box_only_when_there_is_no_standard_error(self):
        damaged = os.path.join(self.scratch, "damaged.exe")
        common = [PACK, "build", "--payload", DAMAGED_PAYLOAD, "--unchecked", "--stub", STUB, "--quiet"]
        for out, options in ((damaged, ["--progress-window", "--title", TITLE]),
                             (os.path.join(self.scratch, "damaged-plain.exe"), [])):
            built = run(common + ["-o", out, *options])
            self.assertEqual(built.returncode, 0, built.stderr)
        line = "thread 'main' panicked at 'bin file is not vaild!', libs/launcher/src/checked_payload.cpp:"
        process = self.start_from_desktop(damaged)
        wait_until(lambda: progress_windows(self.display) or process.poll() is not None, "the failure box")
        boxes = progress_windows(self.display)
        self.assertEqual(len(boxes), 1, "one box, and the launcher waits for it")
        self.assertIsNone(process.poll())
        texts = run([WINE_RUN, PREFIX, WINDOW_TEXTS, TITLE], env=self.env).stdout.decode("utf-8")
        self.assertTrue(texts.startswith("window #32770\n"), texts)  # the system's dialog class
        self.assertIn("\ntext The application could not be installed.\n\n" + line, texts)
        self.assertIn("\ntext OK\n", texts)
        if FAILURE_SHOT:
            shot = run(["xwd", "-root", "-silent", "-display", self.display]).stdout
            with open(FAILURE_SHOT, "wb") as f:
                f.write(xwd_to_png(shot))
        # Closed as a person would: the launcher then ends as it does without the box.
        self.close_box(boxes[0])
        self.assertEqual(process.wait(timeout=TIMEOUT), 9)  # the fast fail's status, as seen from Linux
        self.assertEqual(progress_windows(self.display), [])
        # With standard error the line goes there, and no box holds up a script.
        seen, status = self.windows_until_end(self.start(damaged))
        self.assertEqual((seen, status), (set(), 9))
        self.err.seek(0)
        self.assertIn(line.encode(), self.err.read())
        # Neither in a silent install nor from a launcher built without the window.
        for launcher, args in ((damaged, ["--silent-install"]), (os.path.join(self.scratch, "damaged-plain.exe"), [])):
            seen, status = self.windows_until_end(self.start_from_desktop(launcher, *args))
            self.assertEqual((seen, status), (set(), 9), (launcher, args))

    def test_the_progress_window_gives_way_to_the_box_of_a_failure_while_writing(self):
        # Seconds of files, then one whose contents do not give its digest.
        entries = [payload_format.entry(f".\\d{i // 500:02}\\f{i:04}.bin", os.urandom(256)) for i in range(5000)]
        entries.append(payload_format.entry(".\\z.bin", b"z", digest=b"0" * 32))
        payload = os.path.join(self.scratch, "late.payload")
        with open(payload, "wb") as f:
            f.write(payload_format.payload(entries, ".\\z.bin"))
        launcher = os.path.join(self.scratch, "late.exe")
        built = run([PACK, "build", "--payload", payload, "--unchecked", "-o", launcher, "--stub", STUB, "--name",
                     "kv-late", "--progress-window", "--title", TITLE, "--quiet"])
        self.assertEqual(built.returncode, 0, built.stderr)
        process = self.start_from_desktop(launcher)

        def texts():
            return run([WINE_RUN, PREFIX, WINDOW_TEXTS, TITLE], env=self.env).stdout.decode("utf-8")

        wait_until(lambda: progress_windows(self.display) or process.poll() is not None, "the progress window")
        wait_until(lambda: "window #32770" in texts() or process.poll() is not None, "the failure box")
        self.assertIn("text The application could not be installed.\n\nthread 'main' panicked at '.\\z.bin: digest "
                      "mismatch: stored 00000000000000000000000000000000", texts())
        # The progress window is still there, hidden: only the box shows.
        self.assertIn("window KelvantoProgress", texts())
        wait_until(lambda: len(progress_windows(self.display)) == 1, "the progress window hidden", timeout=30)
        self.close_box(progress_windows(self.display)[0])
        self.assertEqual(process.wait(timeout=TIMEOUT), 9)

    def test_a_start_failure_says_the_application_could_not_be_started(self):
        app = os.path.join(self.scratch, "unstartable")
        os.makedirs(app)
        with open(os.path.join(app, "app.exe"), "wb") as f:
            f.write(b"not a program\n")
        launcher = os.path.join(self.scratch, "unstartable.exe")
        built = run([PACK, "build", app, "--exe", "app.exe", "-o", launcher, "--stub", STUB, "--name", "kv-unstartable",
                     "--progress-window", "--title", TITLE, "--quiet"])
        self.assertEqual(built.returncode, 0, built.stderr)
        process = self.start_from_desktop(launcher)
        wait_until(lambda: progress_windows(self.display) or process.poll() is not None, "the failure box")
        boxes = progress_windows(self.display)
        self.assertEqual(len(boxes), 1)
        texts = run([WINE_RUN, PREFIX, WINDOW_TEXTS, TITLE], env=self.env).stdout.decode("utf-8")
        self.assertIn("\ntext The application could not be started.\n\nthread 'main' panicked at 'failed to execute ",
                      texts)
        self.close_box(boxes[0])
        self.assertEqual(process.wait(timeout=TIMEOUT), 9)

    def screenshot(self, process):
        """The screen once the window has drawn itself (the X server's own
        background is black), taken while the launcher still runs."""
        shot = b""
        while process.poll() is None:
            shot = run(["xwd", "-root", "-silent", "-display", self.display]).stdout
            if len(shot) > 100 and any(row.strip(b"\0") for row in xwd_rows(shot)[2]):
                break
        if shot:
            with open(SHOT, "wb") as f:
                f.write(xwd_to_png(shot))

    def test_a_first_install_shows_the_window_and_an_up_to_date_start_does_not(self):
        shutil.rmtree(self.installed, ignore_errors=True)
        seen, report = self.watch(self.start(self.shown))
        self.assertEqual(seen, [TITLE], "no progress window during a first install")
        # The application found the window gone and could take the foreground.
        self.assertIn("launcher_window=0", report)
        self.assertIn("foreground=1", report)
        seen, report = self.watch(self.start(self.shown))
        self.assertEqual(seen, [], "a window on an up-to-date start")
        self.assertIn("foreground=1", report)
        seen, report = self.watch(self.start(self.shown, "--silent-install"))
        self.assertEqual(seen, [], "a window in a silent install")

    def test_no_window_without_the_switch_even_on_a_long_first_install(self):
        shutil.rmtree(self.installed, ignore_errors=True)
        seen, report = self.watch(self.start(self.plain))
        self.assertEqual(seen, [])
        self.assertIn("launcher_window=0", report)


if __name__ == "__main__":
    unittest.main()
