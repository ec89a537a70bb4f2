"""A hostile setting around the installation. Links that another account planted
inside it, at a file's place or a directory's, are neither read nor written
through: their outside targets stay as they were, and the application starts.
Under a permissive umask nothing the Linux launcher creates is group- or
other-writable, and a rewritten program gets its execute bits back.

Under Wine only directory links are planted: Wine shows a Unix link to a file as
the file itself."""
import os
import stat
import unittest

from robust import APP, WINDOWS, RobustTest, fast_failed, md5, payload_entries, snapshot, skip

APP_STATUS = 23


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class LinksInside(RobustTest):
    def test_links_inside_are_not_followed(self):
        entries = payload_entries("robust-small", "small")
        self.assertEqual(self.run_launcher("robust-small").status, 0)
        outside = os.path.join(self.tmp, "outside")
        links = {"locked": "top", "data/deep": "deeper"}  # inside: outside folder
        if not WINDOWS:
            links.update({"readme.txt": "file.txt", "data/a.txt": "a.txt"})
        for where, target in links.items():
            target = os.path.join(outside, target)
            if where in ("readme.txt", "data/a.txt"):
                write(target, b"outside, not packed\n")
            else:
                write(os.path.join(target, "inside.txt"), b"outside\n")
                write(os.path.join(target, "er", "leaf.txt"), b"outside\n")
            inside = os.path.join(self.install_dir, *where.split("/"))
            if os.path.isdir(inside):
                self.remove_tree(inside)
            else:
                os.remove(inside)
            os.symlink(target, inside)
        before = snapshot(outside)
        report = self.report("links")
        result = self.run_launcher("robust-small", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
        self.assertEqual(result.errors, "")
        self.assert_app_ran(result, report, APP_STATUS)
        self.assertEqual(snapshot(outside), before)
        relative = {e.stored: e.stored[2:].replace("\\", "/") for e in entries}
        below_link = [stored for stored, rel in relative.items()
                      if any(rel == w or rel.startswith(w + "/") for w in links)]
        self.assertGreaterEqual(len(below_link), len(links))
        # A file behind a link reads as missing. Below a linked folder its write is
        # passed over; a link at the file's own place is replaced by the file.
        self.assertEqual(result.extraction_lines, [skip(e.stored) for e in entries if e.stored not in below_link])
        for where in links:
            at_file = where in ("readme.txt", "data/a.txt")
            self.assertEqual(os.path.islink(os.path.join(self.install_dir, *where.split("/"))), not at_file, where)
        for entry in entries:
            if relative[entry.stored] in links:
                with open(self.path(entry.stored), "rb") as f:
                    self.assertEqual(f.read(), entry.contents, entry.stored)

    def remove_tree(self, path):
        for top, dirs, files in os.walk(path, topdown=False):
            for name in files:
                os.remove(os.path.join(top, name))
            for name in dirs:
                os.rmdir(os.path.join(top, name))
        os.rmdir(path)


@unittest.skipIf(WINDOWS, "Wine shows a Unix link to a file as the file, and Linux alone has FIFOs and devices")
class NoFileAtAFilesPlace(RobustTest):
    def test_a_link_at_the_programs_place_is_not_started(self):
        self.assertEqual(self.run_launcher("robust-small").status, 0)
        marker = os.path.join(self.tmp, "outside-ran")
        outside = os.path.join(self.tmp, "outside.sh")
        write(outside, b"#!/bin/sh\ntouch '" + marker.encode() + b"'\n")
        os.chmod(outside, 0o755)
        app = self.path(APP)
        os.remove(app)
        os.symlink(outside, app)
        report = self.report("link")
        result = self.run_launcher("robust-small", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
        self.assertFalse(os.path.exists(marker), "the program behind the link ran")
        if os.path.islink(app):
            # Passed over as unwritable, it is not started either.
            self.assertTrue(fast_failed(result.status), (result.status, result.errors))
            self.assertEqual(result.progress[-1], "executing " + self.shown(APP))
            self.assertRegex(result.errors, r"^thread 'main' panicked at 'failed to execute \"robust-small\": "
                                            r".*\(os error 40, ")
        else:
            # Replaced as a name, the packed program starts.
            self.assert_app_ran(result, report, APP_STATUS)

    def test_fifos_and_devices_are_passed_over(self):
        self.assertEqual(self.run_launcher("robust-small").status, 0)
        entries = payload_entries("robust-small", "small")
        special = {".\\readme.txt": "fifo"}
        if os.geteuid() == 0:
            special[".\\data\\a.txt"] = "device"
        for stored, kind in special.items():
            os.remove(self.path(stored))
            if kind == "fifo":
                os.mkfifo(self.path(stored))
            else:
                os.mknod(self.path(stored), 0o666 | stat.S_IFCHR, os.makedev(1, 5))  # reads zeros without end
        report = self.report("special")
        result = self.run_launcher("robust-small", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
        self.assertEqual(result.errors, "")
        self.assert_app_ran(result, report, APP_STATUS)
        self.assertEqual(result.extraction_lines, [skip(e.stored) for e in entries if e.stored not in special])
        # Left as it is, or replaced as a name: never read or written through.
        packed = {e.stored: e.contents for e in entries}
        for stored in special:
            if stat.S_ISREG(os.lstat(self.path(stored)).st_mode):
                self.assertEqual(self.read(stored), packed[stored])


class HardLinkInside(RobustTest):
    def test_a_file_linked_from_outside_is_replaced_not_written_through(self):
        self.assertEqual(self.run_launcher("robust-small").status, 0)
        outside = os.path.join(self.tmp, "outside.txt")
        write(outside, b"outside, private\n")
        os.chmod(outside, 0o600)
        readme = self.path(".\\readme.txt")
        os.remove(readme)
        os.link(outside, readme)
        before = os.stat(outside)
        report = self.report("hard-link")
        result = self.run_launcher("robust-small", env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]})
        self.assert_app_ran(result, report, APP_STATUS)
        writing = "writing " + self.shown(".\\readme.txt")
        self.assertIn(writing, result.extraction_lines)
        at = result.extraction_lines.index(writing)
        self.assertEqual(result.extraction_lines[at + 1], md5(b"small fixture\n") + " -> " + md5(b"outside, private\n"))
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"outside, private\n")
        self.assertEqual((stat.S_IMODE(os.stat(outside).st_mode), os.stat(outside).st_nlink),
                         (stat.S_IMODE(before.st_mode), 1))
        self.assertEqual(self.read(".\\readme.txt"), b"small fixture\n")


@unittest.skipIf(WINDOWS, "modes and the umask are Linux's")
class PermissiveUmask(RobustTest):
    def test_nothing_created_is_group_or_other_writable(self):
        home = os.path.join(self.tmp, "home")
        os.mkdir(home, 0o755)
        install = os.path.join(home, ".local", "share", "kelvanto")
        umask_000 = ["sh", "-c", 'umask 000; exec "$@"', "umask"]
        env = {"XDG_DATA_HOME": "", "HOME": home, "PROBE_EXIT": str(APP_STATUS)}
        report = self.report("first")
        result = self.run_launcher("robust-small", env={**env, "PROBE_REPORT": report[1]}, prefix=umask_000)
        self.assert_app_ran_in(install, result, report)
        for folder in (os.path.join(home, ".local"), os.path.join(home, ".local", "share")):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
        modes = {os.path.relpath(path, install): stat.S_IMODE(os.lstat(path).st_mode)
                 for path in self.tree(install)}
        self.assertEqual({p: m for p, m in modes.items() if m & 0o022}, {})
        self.assertEqual((modes["app.exe"], modes["readme.txt"], modes["data"]), (0o755, 0o644, 0o755))
        # A program rewritten over a copy without execute bits, and data that was
        # made writable for all, get the modes their contents call for again.
        app, readme = os.path.join(install, "app.exe"), os.path.join(install, "readme.txt")
        with open(app, "ab") as f:
            f.write(b"changed")
        os.chmod(app, 0o644)
        with open(readme, "ab") as f:
            f.write(b"changed")
        os.chmod(readme, 0o666)
        report = self.report("rewritten")
        result = self.run_launcher("robust-small", env={**env, "PROBE_REPORT": report[1]}, prefix=umask_000)
        self.assert_app_ran_in(install, result, report)
        self.assertEqual([line.split(" ")[0] for line in result.extraction_lines].count("writing"), 2)
        self.assertEqual((stat.S_IMODE(os.stat(app).st_mode), stat.S_IMODE(os.stat(readme).st_mode)), (0o755, 0o644))

    def assert_app_ran_in(self, install, result, report):
        self.assertEqual(result.status, APP_STATUS, result.stderr)
        self.assertEqual(result.progress[-1], "executing " + os.path.join(install, ".", "app.exe"))
        with open(report[0], "rb") as f:
            self.assertTrue(f.read().startswith(b"[probe]\n"))

    @staticmethod
    def tree(root):
        for top, dirs, files in os.walk(root):
            for name in dirs + files:
                yield os.path.join(top, name)


if __name__ == "__main__":
    unittest.main()
