"""Extraction scenarios: first install, up-to-date start, repairs, failures,
silent install, a missing folder and long paths."""
import hashlib
import os
import subprocess
import tempfile
import unittest

from harness import BIN, PROGRESS_ON_STDOUT, WINDOWS, WINE_PREFIX, WINE_RUN, LauncherTest, fast_failed, skip

BASIC = [".\\app.exe", ".\\empty.dat", ".\\readme.txt", ".\\data\\blob.bin",
         ".\\data\\deep\\er\\still\\deeper\\six\\leaf.txt"]


def md5(data):
    return hashlib.md5(data).hexdigest()


class FirstAndLaterRuns(LauncherTest):
    def check_installed(self):
        for stored in BASIC:
            relative = stored[2:].replace("\\", "/")
            self.assertEqual(self.read(stored), self.source("basic", relative), stored)

    def test_first_run_writes_everything_silently(self):
        result = self.run_launcher("fixture-basic")
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(result.extraction_lines, [])
        self.check_installed()
        self.assertEqual(os.path.getsize(self.path(".\\empty.dat")), 0)

    def test_second_run_only_reads(self):
        self.run_launcher("fixture-basic")
        times = {s: os.stat(self.path(s)).st_mtime_ns for s in BASIC}
        result = self.run_launcher("fixture-basic")
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(result.extraction_lines, [skip(s) for s in BASIC])
        self.assertEqual({s: os.stat(self.path(s)).st_mtime_ns for s in BASIC}, times)

    def test_altered_and_deleted_files_are_restored(self):
        self.run_launcher("fixture-basic")
        with open(self.path(".\\readme.txt"), "wb") as f:
            f.write(b"changed by hand\n")
        os.remove(self.path(".\\data\\blob.bin"))
        result = self.run_launcher("fixture-basic")
        self.assertEqual(result.status, 0, result.errors)
        readme = self.source("basic", "readme.txt")
        self.assertEqual(result.extraction_lines, [
            skip(".\\app.exe"), skip(".\\empty.dat"),
            "writing " + self.shown(".\\readme.txt"),
            md5(readme) + " -> " + md5(b"changed by hand\n"),
            skip(".\\data\\deep\\er\\still\\deeper\\six\\leaf.txt")])
        self.check_installed()
        self.assertEqual(self.run_launcher("fixture-basic").extraction_lines, [skip(s) for s in BASIC])

    def test_upper_case_digest_is_rewritten_every_time(self):
        for _ in range(2):
            result = self.run_launcher("fixture-upper-digest")
            self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(result.extraction_lines, [
            skip(".\\app.exe"), "writing " + self.shown(".\\upper.txt"),
            md5(b"upper\n").upper() + " -> " + md5(b"upper\n")])
        self.assertEqual(self.read(".\\upper.txt"), b"upper\n")


@unittest.skipIf(WINDOWS, "a Windows launcher prints every line")
class QuietOnLinux(LauncherTest):
    """A Linux launcher says nothing when nothing went wrong: no skip and no
    executing line; a repair and a failure still show, and KELVANTO_VERBOSE=1
    brings every line back."""

    QUIET = {"KELVANTO_VERBOSE": None}

    def test_first_install_and_up_to_date_start_print_nothing(self):
        for _ in range(2):
            result = self.run_launcher("fixture-basic", env=self.QUIET)
            self.assertEqual(result.status, 0, result.errors)
            self.assertEqual(result.stderr, "")  # standard output is the application's
        for value in ("", "0"):
            self.assertEqual(self.run_launcher("fixture-basic", env={"KELVANTO_VERBOSE": value}).stderr, "")
        verbose = self.run_launcher("fixture-basic", env={"KELVANTO_VERBOSE": "1"})
        self.assertEqual(verbose.progress, [skip(s) for s in BASIC] + ["executing " + self.shown(".\\app.exe")])

    def test_a_repair_prints_its_writing_pair_and_a_failure_its_line(self):
        self.run_launcher("fixture-basic", env=self.QUIET)
        with open(self.path(".\\readme.txt"), "wb") as f:
            f.write(b"changed by hand\n")
        result = self.run_launcher("fixture-basic", env=self.QUIET)
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(result.stderr, "writing " + self.shown(".\\readme.txt") + "\n" +
                         md5(self.source("basic", "readme.txt")) + " -> " + md5(b"changed by hand\n") + "\n")
        os.remove(self.path(".\\readme.txt"))
        os.makedirs(self.path(".\\readme.txt"))
        failed = self.run_launcher("fixture-basic", env=self.QUIET)
        self.assertTrue(fast_failed(failed.status), failed.status)
        self.assertRegex(failed.stderr, r"^thread 'main' panicked at 'an operation expected to succeed returned an "
                                        r"error: .*', libs/launcher/src/extract\.cpp:\d+:\d+\n")


class PassedOver(LauncherTest):
    def test_plain_file_where_a_directory_belongs(self):
        os.makedirs(self.install_dir)
        with open(os.path.join(self.install_dir, "data"), "wb") as f:
            f.write(b"in the way")
        result = self.run_launcher("fixture-basic")
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(result.extraction_lines, [])
        self.assertEqual(self.read(".\\readme.txt"), self.source("basic", "readme.txt"))
        with open(os.path.join(self.install_dir, "data"), "rb") as f:
            self.assertEqual(f.read(), b"in the way")

    def prepare_old_readme(self):
        self.run_launcher("fixture-basic")
        target = self.path(".\\readme.txt")
        with open(target, "wb") as f:
            f.write(b"old\n")
        return target

    def check_passed_over(self, result, target):
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(result.extraction_lines[2:4], [
            "writing " + self.shown(".\\readme.txt"),
            md5(self.source("basic", "readme.txt")) + " -> " + md5(b"old\n")])
        self.assertEqual(result.extraction_lines[4:], [skip(".\\data\\blob.bin"),
                                                       skip(".\\data\\deep\\er\\still\\deeper\\six\\leaf.txt")])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old\n")

    @unittest.skipIf(WINDOWS, "Wine running as root writes read-only files; the held-file case covers Windows")
    def test_read_only_file_keeps_its_contents(self):
        target = self.prepare_old_readme()
        os.chmod(target, 0o444)
        # As root every file is writable: run as an unprivileged user.
        subprocess.run(["chown", "-R", "nobody", self.tmp], check=True)
        os.chmod(self.tmp, 0o755)
        result = self.run_launcher("fixture-basic", prefix=["setpriv", "--reuid=nobody", "--regid=nogroup",
                                                            "--clear-groups", "--"])
        self.check_passed_over(result, target)

    @unittest.skipUnless(WINDOWS, "Linux has no mandatory sharing modes")
    def test_file_held_without_write_sharing_keeps_its_contents(self):
        target = self.prepare_old_readme()
        holder = subprocess.Popen([WINE_RUN, WINE_PREFIX, os.path.join(BIN, "hold_file.exe"),
                                   "C:" + self.shown(".\\readme.txt")[2:]],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            result = self.run_launcher("fixture-basic")
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
        self.check_passed_over(result, target)


class EndsTheRun(LauncherTest):
    def test_directory_where_a_file_belongs(self):
        os.makedirs(self.path(".\\readme.txt"))
        result = self.run_launcher("fixture-basic")
        self.assertTrue(fast_failed(result.status), result.status)
        self.assertRegex(result.errors.splitlines()[0],
                         r"^thread 'main' panicked at 'an operation expected to succeed returned an error: .*"
                         r"', libs/launcher/src/extract\.cpp:\d+:\d+$")
        self.assertTrue(os.path.isfile(self.path(".\\empty.dat")))
        self.assertFalse(os.path.exists(self.path(".\\data\\blob.bin")))

    def test_stream_that_does_not_decode(self):
        result = self.run_launcher("fixture-bad-stream")
        self.assertTrue(fast_failed(result.status), result.status)
        self.assertRegex(result.errors, r"^thread 'main' panicked at 'Invalid Data', libs/launcher/src/checked_payload\.cpp:")
        self.assertEqual(self.read(".\\first.txt"), b"first\n")
        self.assertFalse(os.path.exists(self.path(".\\bad.bin")))
        self.assertFalse(os.path.exists(self.path(".\\after.txt")))

    def test_wrong_magic_touches_nothing(self):
        result = self.run_launcher("fixture-bad-magic", args=["--silent-install"])
        self.assertTrue(fast_failed(result.status), result.status)
        lines = result.errors.splitlines()
        self.assertEqual(len(lines), 2, result.errors)
        self.assertRegex(lines[0], r"^thread 'main' panicked at 'bin file is not vaild!', "
                                   r"libs/launcher/src/checked_payload\.cpp:\d+:\d+$")
        self.assertIn("KELVANTO_BACKTRACE", lines[1])
        self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(self.install_dir))

    def test_progress_that_cannot_be_written(self):
        """The run ends before the application starts; where the failure line has a
        stream of its own (Windows), it names the progress stream."""
        self.run_launcher("fixture-basic")  # the next run has skip lines to print
        report = os.path.join(self.tmp, "report.txt")
        env = dict(os.environ, PROBE_REPORT="Z:" + report.replace("/", "\\") if WINDOWS else report)
        if not WINDOWS:
            env["XDG_DATA_HOME"] = self.data_home
        command = ([WINE_RUN, WINE_PREFIX] if WINDOWS else []) + [self.launcher("fixture-basic")]
        # A file, not a pipe, for the other stream: see harness.Captured.
        with open("/dev/full", "wb") as full, tempfile.TemporaryFile() as other:
            streams = {"stdout": full, "stderr": other} if PROGRESS_ON_STDOUT else {"stdout": other, "stderr": full}
            status = subprocess.run(command, env=env, cwd=self.tmp, timeout=120, **streams).returncode
            other.seek(0)
            captured = other.read().decode(errors="replace")
        self.assertTrue(fast_failed(status), status)
        self.assertFalse(os.path.exists(report))
        if PROGRESS_ON_STDOUT:
            self.assertRegex(captured, r"^thread 'main' panicked at 'failed printing to stdout: ")
        else:
            self.assertEqual(captured, "")


class SilentInstall(LauncherTest):
    def install_with_extra(self):
        self.run_launcher("fixture-basic")
        with open(os.path.join(self.install_dir, "left-over.txt"), "wb") as f:
            f.write(b"from an older version")

    def test_wipes_first_when_asked(self):
        for name, args in [("App-Install.EXE", []), ("fixture-basic", ["a", "--silent-install", "b"])]:
            with self.subTest(name=name, args=args):
                self.install_with_extra()
                result = self.run_launcher("fixture-basic", args=args, name=name if name.endswith("EXE") else None)
                self.assertEqual(result.status, 0, result.errors)
                self.assertEqual(result.extraction_lines, [])
                self.assertFalse(os.path.exists(os.path.join(self.install_dir, "left-over.txt")))
                self.assertEqual(self.read(".\\readme.txt"), self.source("basic", "readme.txt"))

    def test_near_misses_do_not_wipe(self):
        for arg in ["--Silent-Install", "--silent-install=1", "--silent-installer"]:
            with self.subTest(arg=arg):
                self.install_with_extra()
                result = self.run_launcher("fixture-basic", args=[arg])
                self.assertEqual(result.extraction_lines, [skip(s) for s in BASIC])
                self.assertTrue(os.path.exists(os.path.join(self.install_dir, "left-over.txt")))

    def test_links_are_removed_not_followed(self):
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(os.path.join(outside, "sub"))
        for name in ["keep.txt", "sub/keep-too.txt"]:
            with open(os.path.join(outside, name), "wb") as f:
                f.write(b"not the launcher's")
        self.run_launcher("fixture-basic")
        links = [os.path.join(self.install_dir, "data", "linked-dir")]
        os.symlink(outside, links[0])
        if not WINDOWS:
            # Wine cannot tell a link to a file from the file, and deletes the target.
            links.append(os.path.join(self.install_dir, "linked-file"))
            os.symlink(os.path.join(outside, "keep.txt"), links[1])
        result = self.run_launcher("fixture-basic", args=["--silent-install"])
        self.assertEqual(result.status, 0, result.errors)
        self.assertEqual(sorted(os.listdir(outside)), ["keep.txt", "sub"])
        self.assertEqual(os.listdir(os.path.join(outside, "sub")), ["keep-too.txt"])
        if not WINDOWS:
            # Wine cannot remove a link to a directory either; it only steps around it.
            for link in links:
                self.assertFalse(os.path.lexists(link), link)


class Paths(LauncherTest):
    def test_paths_past_260_characters(self):
        stored = ".\\" + "\\".join(["a-rather-long-directory-name-for-testing"] * 7) + \
                 "\\file-with-a-long-name-at-the-bottom.txt"
        self.assertGreater(len(self.shown(stored)), 300)
        self.assertEqual(self.run_launcher("fixture-long-paths").status, 0)
        self.assertEqual(self.read(stored), b"deep\n")
        result = self.run_launcher("fixture-long-paths")
        self.assertEqual(result.extraction_lines, [skip(".\\app.exe"), skip(stored)])


@unittest.skipIf(WINDOWS, "the Windows folder comes from the shell; its S_OK rule has a unit test")
class NoFolder(LauncherTest):
    def test_missing_folder_is_reported_and_fails(self):
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "HOME")}
        completed = subprocess.run([self.launcher("fixture-basic")], env=env, cwd=self.tmp, capture_output=True)
        self.assertEqual(completed.returncode, 1)
        self.assertEqual(completed.stderr, b"not found data local dir\n")
        self.assertEqual(completed.stdout, b"")
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
