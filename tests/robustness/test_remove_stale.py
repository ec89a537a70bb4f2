"""Launchers built with --remove-stale: a start of another version removes the
files the earlier one installed and this one no longer carries, then the folders
that left empty, and nothing that no launcher installed; the record beside the
installation names exactly the payload's files. Without the switch nothing
changes. Also: a record that cannot be trusted removes nothing, a planted link
leads nowhere, a file in use stays (Windows), kills at random moments of an
update, and eight launchers of two versions at once.

The launchers are packed by the suite from KELVANTO_PACK, KELVANTO_STUB and the
probe. KELVANTO_KILL_SEED replays the kills (the seed is printed)."""
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from robust import BIN, TIMEOUT, WINDOWS, WINE_PREFIX, WINE_RUN, Result, RobustTest, md5, windows_form
import payload_format  # noqa: E402 (found through the path robust sets)

PACK = os.environ.get("KELVANTO_PACK", "")
STUB = os.environ.get("KELVANTO_STUB", "")
PROBE = os.environ.get("KELVANTO_PROBE", "")
CMAKE_LAUNCHER = os.environ.get("KELVANTO_CMAKE_LAUNCHER", "")  # kelvanto_add_launcher(... REMOVE_STALE)
RECORD_SUFFIX = ".kelvanto-record"

# Files by their path below the installation ('/' separators); "app.exe" is the probe.
V1 = {"plugins/a.dll": b"a, version 1", "plugins/b.dll": b"b", "plugins/c.dll": b"c",
      "gone/deep/only.dat": b"only in version 1", "kept/only.dat": b"also only in version 1",
      "readme.txt": b"version 1"}
V2 = {"plugins/a.dll": b"a, version 2", "plugins/c.dll": b"c", "new/n.dat": b"only in version 2",
      "readme.txt": b"version 2"}
# Many small files only version 1 carries: an update to version 2 spends a while removing them.
BULK = {f"bulk/{i % 7}/f{i}.dat": bytes([i % 251]) * (i % 97) for i in range(600)}
# What no launcher installs: a file the application wrote and a user's, written after the first start.
NOT_INSTALLED = {"plugins/settings.ini": b"written by the application", "kept/user.txt": b"the user's"}

# Sequences of starts; each step: launcher, its arguments, the launcher whose files
# (beyond the step's own) stay, and whether the files no launcher installed are
# there afterwards. Launchers: v1, v2 with the switch; v1-plain without it.
SEQUENCES = {
    "dropped plug-in": [("v1", (), None, True), ("v2", (), None, True)],
    "back and forth": [("v1", (), None, True), ("v2", (), None, True), ("v1", (), None, True),
                       ("v2", (), None, True)],
    # A folder written without the switch has no record: nothing goes the first time.
    "no record yet": [("v1-plain", (), None, True), ("v2", (), "v1-plain", True), ("v1", (), None, True),
                      ("v2", (), None, True)],
    "silent install": [("v1", (), None, True), ("v2", ("--silent-install",), None, False),
                       ("v1", (), None, False)],
}


def fnv1a(data):
    value = 0xcbf29ce484222325
    for b in data:
        value = ((value ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


def encode_record(names):
    body = b"kvfiles1" + struct.pack("<I", len(names))
    for name in names:
        raw = name.encode()
        body += struct.pack("<I", len(raw)) + raw
    return body + struct.pack("<Q", fnv1a(body))


def decode_full(data):
    """The stored paths a record names, each with its facts (size, modified,
    changed, device, id, id_high) or None, the payload identity (None in a
    record of names alone) and the payload's index reads as (offset, size)
    pairs (empty before the newest form); raises when it is none."""
    body, total = data[:-8], struct.unpack("<Q", data[-8:])[0]
    if body[:8] not in (b"kvfiles1", b"kvfiles2", b"kvfiles3") or fnv1a(body) != total:
        raise ValueError("no record")
    payload, at = (struct.unpack_from("<Q", body, 8)[0], 16) if body[:8] != b"kvfiles1" else (None, 8)
    count, names, reads = struct.unpack_from("<I", body, at)[0], [], []
    at += 4
    for _ in range(count):
        length = struct.unpack_from("<I", body, at)[0]
        name, facts = body[at + 4:at + 4 + length].decode(), None
        at += 4 + length
        if payload is not None:
            if body[at] == 1:
                facts = struct.unpack_from("<QqqQQQ", body, at + 1)
            at += 1 + (48 if facts else 0)
        names.append((name, facts))
    if body[:8] == b"kvfiles3":
        count = struct.unpack_from("<I", body, at)[0]
        reads = [struct.unpack_from("<QQ", body, at + 4 + 16 * i) for i in range(count)]
        at += 4 + 16 * count
    if at != len(body):
        raise ValueError("trailing bytes")
    return names, payload, reads


def decode_facts(data):
    """The names with their facts and the payload identity, as decode_full gives them."""
    return decode_full(data)[:2]


def encode_facts(names, payload, reads=None):
    """A record with facts: `names` as decode_facts gives them, of the newest
    form with `reads`, else of the form before it."""
    body = (b"kvfiles2" if reads is None else b"kvfiles3") + struct.pack("<QI", payload, len(names))
    for name, facts in names:
        raw = name.encode()
        body += struct.pack("<I", len(raw)) + raw
        body += b"\0" if facts is None else b"\1" + struct.pack("<QqqQQQ", *facts)
    if reads is not None:
        body += struct.pack("<I", len(reads)) + b"".join(struct.pack("<QQ", *r) for r in reads)
    return body + struct.pack("<Q", fnv1a(body))


def decode_record(data):
    """The stored paths a record names; raises when it is none."""
    return [name for name, _ in decode_facts(data)[0]]


def stored(relative):
    return ".\\" + relative.replace("/", "\\")


def with_folders(files):
    """`files` ('/' paths to contents) and every folder above them (None)."""
    tree = dict(files)
    for path in files:
        while "/" in path:
            path = path.rsplit("/", 1)[0]
            tree[path] = None
    return tree


class RecordTest(RobustTest):
    """Launchers of a few versions packed by the suite, and their installation record."""
    def setUp(self):
        super().setUp()
        self.launchers, self.files = {}, {}
        with open(PROBE, "rb") as f:
            self.probe = f.read()
        # Under Wine the installation folder is the prefix's, and so is the record beside it.
        self.remove_record()
        self.addCleanup(self.remove_record)
        if WINDOWS:
            # What a kill may leave stuck in this suite's own prefix ends with it.
            self.addCleanup(subprocess.run, ["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=WINE_PREFIX),
                            capture_output=True)

    def remove_record(self, install_dir=None):
        record = (install_dir or self.install_dir) + RECORD_SUFFIX
        for path in (record, record + ".new"):
            if os.path.lexists(path):
                os.remove(path)

    def build(self, label, files, switch=True, name=None, exe="app.exe", switches=("--remove-stale",)):
        """Packs `files` and the probe as app.exe into the launcher `label`, with
        `switches` unless `switch` is false."""
        app = os.path.join(self.tmp, "app-" + label)
        files = dict(files, **{"app.exe": self.probe})
        for relative, contents in files.items():
            os.makedirs(os.path.dirname(os.path.join(app, relative)), exist_ok=True)
            with open(os.path.join(app, relative), "wb") as f:
                f.write(contents)
        target = "windows" if WINDOWS else "linux"
        payload = os.path.join(self.tmp, label + ".payload")
        subprocess.run([PACK, "pack", app, "--exe", exe, "-o", payload, "--target", target, "--quality", "1",
                        "--quiet"], check=True)
        out = os.path.join(self.tmp, label + (".exe" if WINDOWS else ""))
        subprocess.run([PACK, "build", "--payload", payload, "-o", out, "--target", target, "--stub", STUB,
                        "--quiet"] + (list(switches) if switch else []) + (["--name", name] if name else []),
                       check=True)
        self.launchers[label], self.files[label] = out, files
        return out

    def build_versions(self, v1=V1, v2=V2):
        self.build("v1", v1)
        self.build("v2", v2)
        self.build("v1-plain", v1, switch=False)
        self.build("v2-plain", v2, switch=False)

    def start_version(self, label, args=(), env=None, **popen):
        command = ([WINE_RUN, WINE_PREFIX] if WINDOWS else []) + [self.launchers[label]] + list(args)
        env = dict({"PROBE_REPORT": self.report(label)[1]}, **(env or {}))
        if popen:
            return self.popen(command, env, **popen)
        return self.start(command, env)

    def run_version(self, label, args=(), env=None, install_dir=None, status=0):
        """Runs the launcher `label` to its end; the run, with the files and folders
        it took away (per the tree before and after it)."""
        before = self.tree(install_dir)
        result = Result(self.start_version(label, args, env).finish())
        self.assertEqual(result.status, status, result.errors)
        after = self.tree(install_dir)
        result.gone = sorted(path for path in before if path not in after)
        return result

    def tree(self, install_dir=None):
        """Every file ('/' path: contents) and folder ('/' path: None) of the installation."""
        root, out = install_dir or self.install_dir, {}
        for top, dirs, files in os.walk(root):
            for name in dirs + files:
                full = os.path.join(top, name)
                relative = os.path.relpath(full, root).replace(os.sep, "/")
                if os.path.islink(full) or not os.path.isfile(full):
                    out[relative] = None
                else:
                    with open(full, "rb") as f:
                        out[relative] = f.read()
        return out

    def record(self, install_dir=None):
        path = (install_dir or self.install_dir) + RECORD_SUFFIX
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return decode_record(f.read())

    def write_not_installed(self):
        for relative, contents in NOT_INSTALLED.items():
            path = os.path.join(self.install_dir, *relative.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(contents)

    def assert_holds(self, files, extras=NOT_INSTALLED, install_dir=None, strays=False):
        """The installation holds exactly `files` and `extras`, and the folders they
        need; with `strays`, also what a write killed between naming a file's
        replacement and renaming it over the file left (Linux: `.kelvanto-new-…`
        beside it, which the next write of that file takes away; a start that finds
        the file current writes nothing)."""
        tree, wanted = self.tree(install_dir), with_folders(dict(files, **extras))
        if strays:
            tree = {path: what for path, what in tree.items()
                    if not path.rsplit("/", 1)[-1].startswith(".kelvanto-new-")}
        self.assertEqual(tree, wanted, (sorted(set(tree) - set(wanted)), sorted(set(wanted) - set(tree))))

    def assert_recorded(self, label, install_dir=None):
        self.assertEqual(sorted(self.record(install_dir)), sorted(stored(p) for p in self.files[label]))

    def assert_removal_lines(self, result):
        """One "removing" line for each file and folder the run took away, after
        every entry's lines and before the launch."""
        removing = [line for line in result.extraction_lines if line.startswith("removing ")]
        self.assertEqual(sorted(removing), sorted("removing " + self.shown(stored(p)) for p in result.gone))
        self.assertEqual(result.extraction_lines[len(result.extraction_lines) - len(removing):], removing)


class StaleFiles(RecordTest):
    def test_each_start_leaves_its_version_and_what_no_launcher_installed(self):
        self.build_versions()
        for case, steps in SEQUENCES.items():
            with self.subTest(case=case):
                self.remove_install_dir()
                self.remove_record()
                for i, (label, args, left, extras) in enumerate(steps):
                    result = self.run_version(label, args)
                    if i == 0:
                        self.write_not_installed()
                    files = dict(self.files[left] if left else {}, **self.files[label])
                    self.assert_holds(files, NOT_INSTALLED if extras else {})
                    if "--silent-install" not in args:
                        self.assert_removal_lines(result)
                    if not label.endswith("-plain"):
                        self.assert_recorded(label)

    def test_the_dropped_plug_in_goes_and_the_folders_it_leaves_empty(self):
        self.build_versions()
        self.run_version("v1")
        self.write_not_installed()
        # The Linux launcher's quiet default prints the removals as it prints a repair.
        result = self.run_version("v2", env={"KELVANTO_VERBOSE": None})
        for path in ("plugins/b.dll", "gone/deep/only.dat", "gone/deep", "gone", "kept/only.dat"):
            self.assertIn(path, result.gone)
        self.assertTrue(os.path.isfile(os.path.join(self.install_dir, "kept", "user.txt")))
        self.assertTrue(os.path.isfile(os.path.join(self.install_dir, "plugins", "settings.ini")))
        if not WINDOWS:
            changed = ["plugins/a.dll", "readme.txt"]
            expected = sorted(["removing " + self.shown(stored(p)) for p in result.gone] +
                              ["writing " + self.shown(stored(p)) for p in changed] +
                              [md5(V2[p]) + " -> " + md5(V1[p]) for p in changed])
            self.assertEqual(sorted(result.stderr.splitlines()), expected)

    def test_without_the_switch_nothing_is_removed_or_recorded(self):
        self.build_versions()
        self.run_version("v1-plain")
        self.write_not_installed()
        with open(os.path.join(self.tmp, "v2-plain.payload"), "rb") as f:
            entries, _ = payload_format.parse(f.read())
        for entry in entries:
            entry.contents = self.files["v2-plain"][entry.stored[2:].replace("\\", "/")]
        expected = self.lines_for_disk(entries) + ["executing " + self.shown(".\\app.exe")]
        result = self.run_version("v2-plain")
        self.assertEqual(result.progress, expected)
        self.assert_holds(dict(self.files["v1-plain"], **self.files["v2-plain"]))
        self.assertFalse(os.path.lexists(self.install_dir + RECORD_SUFFIX))
        self.launchers["cmake"] = CMAKE_LAUNCHER
        listed = {label: subprocess.run([PACK, "list", self.launchers[label]], capture_output=True,
                                        check=True).stdout for label in ("v1", "v1-plain", "cmake")}
        self.assertTrue(listed["v1"].endswith(b"executable\t.\\app.exe\nremoves stale files\tyes\n"), listed["v1"])
        self.assertTrue(listed["cmake"].endswith(b"\nremoves stale files\tyes\n"), listed["cmake"])
        self.assertTrue(listed["v1-plain"].endswith(b"executable\t.\\app.exe\n"), listed["v1-plain"])

    def test_a_record_that_cannot_be_trusted_removes_nothing_it_does_not_name_safely(self):
        self.build_versions()
        outside = os.path.join(self.tmp, "outside.txt")
        names_outside = [stored("plugins/b.dll"), "..\\outside.txt", ".\\..\\..\\outside.txt", "/etc/passwd",
                         ".\\plugins\\..\\..\\outside.txt", ".\\nul\\x" if WINDOWS else ".\\x\\.\\..\\y"]
        damages = {
            "cut short": lambda data: data[:-3],
            "a byte changed": lambda data: data[:20] + bytes([data[20] ^ 1]) + data[21:],
            "not a record": lambda data: b"plugins\\b.dll\n",
            "empty": lambda data: b"",
            # Whole and sound, but naming paths outside the folder: only b.dll goes.
            "names outside": lambda data: encode_record(names_outside),
        }
        for case, damage in damages.items():
            with self.subTest(case=case):
                self.remove_install_dir()
                with open(outside, "wb") as f:
                    f.write(b"outside")
                self.run_version("v1")
                at = self.install_dir + RECORD_SUFFIX
                with open(at, "rb") as f:
                    data = f.read()
                with open(at, "wb") as f:
                    f.write(damage(data))
                result = self.run_version("v2")
                kept = dict(self.files["v1"], **self.files["v2"])
                if case == "names outside":
                    del kept["plugins/b.dll"]
                self.assert_holds(kept, {})
                self.assert_removal_lines(result)
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"outside")
                self.assert_recorded("v2")

    def test_a_planted_link_leads_nowhere(self):
        self.build_versions()
        outside = os.path.join(self.tmp, "outside")
        # A link at a recorded file's place, and at a folder on the way to one.
        for planted, inside in (("plugins/b.dll", "b.dll"), ("gone/deep", "only.dat")):
            with self.subTest(planted=planted):
                self.remove_install_dir()
                shutil.rmtree(outside, ignore_errors=True)
                os.makedirs(outside)
                with open(os.path.join(outside, inside), "wb") as f:
                    f.write(b"outside")
                self.run_version("v1")
                link = os.path.join(self.install_dir, *planted.split("/"))
                (os.remove if os.path.isfile(link) else shutil.rmtree)(link)
                target = os.path.join(outside, inside) if planted.endswith(".dll") else outside
                os.symlink(target, link)
                self.run_version("v2")
                with open(os.path.join(outside, inside), "rb") as f:
                    self.assertEqual(f.read(), b"outside")
                # Passed over, never followed: the link stays, and the record forgets it.
                self.assertEqual(os.readlink(link), target)
                self.assert_recorded("v2")

    def test_each_product_keeps_its_own_record(self):
        parent = os.path.dirname(self.install_dir)
        folders = {product: os.path.join(parent, product) for product in ("kv-stale-a", "kv-stale-b")}
        for product, folder in folders.items():
            shutil.rmtree(folder, ignore_errors=True)
            self.remove_record(folder)
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
            self.addCleanup(self.remove_record, folder)
            self.build(product + "-1", V1, name=product)
            self.build(product + "-2", V2, name=product)
        for label in ("kv-stale-a-1", "kv-stale-b-1", "kv-stale-b-2"):
            self.run_version(label, install_dir=folders[label[:-2]])
        self.assert_holds(self.files["kv-stale-a-1"], {}, folders["kv-stale-a"])
        self.assert_holds(self.files["kv-stale-b-2"], {}, folders["kv-stale-b"])
        self.assert_recorded("kv-stale-a-1", folders["kv-stale-a"])
        self.assert_recorded("kv-stale-b-2", folders["kv-stale-b"])

    @unittest.skipUnless(WINDOWS, "Linux has no mandatory sharing modes")
    def test_a_file_in_use_stays_until_its_program_has_ended(self):
        # Version 1's application holds its plug-in open, sharing only reading, as a
        # running program holds its own files; it is itself a file version 2 drops.
        with open(os.path.join(BIN, "..", "hold_file.exe"), "rb") as f:
            holder = f.read()
        self.build("v1", dict(V1, **{"holder.exe": holder}), exe="holder.exe")
        self.build("v2", V2)
        self.run_version("v1", status=2)  # the holder, given no file
        output = tempfile.TemporaryFile()
        running = self.start_version("v1", ["C:" + self.shown(stored("plugins/b.dll"))[2:]], stdin=subprocess.PIPE,
                                     stdout=output, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + TIMEOUT
            while not (output.seek(0) == 0 and b"held" in output.read()):
                self.assertLess(time.monotonic(), deadline, "version 1's application holds its plug-in")
                time.sleep(0.05)
            update = self.run_version("v2")
            self.assertTrue(os.path.isfile(os.path.join(self.install_dir, "plugins", "b.dll")))
            self.assertTrue(os.path.isfile(os.path.join(self.install_dir, "holder.exe")))
            self.assertIn(stored("plugins/b.dll"), self.record())
            self.assertIn(stored("holder.exe"), self.record())
            self.assert_removal_lines(update)
        finally:
            running.stdin.close()
            self.assertEqual(running.wait(timeout=TIMEOUT), 0)
            output.close()
        after = self.run_version("v2")
        self.assertIn("plugins/b.dll", after.gone)
        self.assertIn("holder.exe", after.gone)
        self.assert_removal_lines(after)
        self.assert_holds(self.files["v2"], {})
        self.assert_recorded("v2")

    def kill_after(self, label, delay):
        """Starts `label` and ends it `delay` seconds later unless it ended first;
        (whether the kill ended it, seconds it ran)."""
        if WINDOWS:
            command = [WINE_RUN, WINE_PREFIX, os.path.join(BIN, "start_child.exe"), "terminate-after",
                       str(int(delay * 1000)), windows_form(self.launchers[label])]
            completed = self.capture(command, {"PROBE_REPORT": self.report("killed")[1]})
            verdict = completed.stdout.decode(errors="replace").splitlines()[-1].split()
            return verdict[0] == "terminated", float(verdict[-1]) / 1000
        process = self.start_version(label, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = time.monotonic()
        try:
            process.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
        return process.wait(timeout=TIMEOUT) == -signal.SIGKILL, time.monotonic() - started

    def test_kills_during_an_update_that_removes_files(self):
        seed = int(os.environ.get("KELVANTO_KILL_SEED", random.SystemRandom().randrange(1 << 32)))
        print(f"\nKELVANTO_KILL_SEED={seed}", file=sys.stderr)
        rng = random.Random(seed)
        self.build_versions(dict(V1, **BULK))
        wanted = 6 if WINDOWS else 16
        attempts, killed, window = 0, 0, None
        self.run_version("v1")
        self.write_not_installed()
        while killed < wanted and attempts < 4 * wanted:
            attempts += 1
            self.run_version("v1")
            if window is None:
                window = self.kill_after("v2", TIMEOUT)[1]
                self.run_version("v1")
            ended_by_kill, seconds = self.kill_after("v2", rng.uniform(0, window))
            killed += ended_by_kill
            window = window * 1.05 if ended_by_kill else seconds
            clean = rng.choice(("v1", "v2"))
            with self.subTest(attempt=attempts, killed=ended_by_kill, then=clean):
                self.run_version(clean)
                self.assert_holds(self.files[clean], strays=True)
                self.assert_recorded(clean)
        print(f"{killed} of {attempts} updates ended by the kill", file=sys.stderr)
        self.assertEqual(killed, wanted)

    def test_eight_launchers_of_two_versions_at_once(self):
        self.build_versions()
        self.run_version("v1")
        self.write_not_installed()
        for round_ in range(2):
            starts = [self.start_version(("v1", "v2")[i % 2], env={"PROBE_EXIT": str(40 + i),
                                                                  "PROBE_REPORT": self.report(f"{round_}-{i}")[1]})
                      for i in range(8)]
            statuses = [Result(s.finish()) for s in starts]
            self.assertEqual([r.status for r in statuses], [40 + i for i in range(8)],
                             [r.errors for r in statuses])
            last = ("v1", "v2")[round_]
            self.run_version(last)
            self.assert_holds(self.files[last])
            self.assert_recorded(last)


if __name__ == "__main__":
    unittest.main()
