"""The parallel extraction against the sequential reference (the stub built with
no worker threads). Each seed draws a layout (stress_layout.py): thousands of
small files over nested folders, a few large ones (one of them early, with many
small files and an entry that depends on it behind), entries that depend on each
other, an installation holding current, altered and missing files and a file
where a folder belongs. Each case of a layout, without a fault or with one at a
seeded entry, is run by both launchers in identically prepared installation
directories: the status, standard output, standard error and the tree left must
be the same. A failing entry must also leave every later entry's destination as
it was prepared, and the run without a fault must start the application.

KELVANTO_STRESS_SEEDS=1,2 repeats the layouts of a failed run; its message names
the seed."""
import hashlib
import os
import random
import stat
import subprocess
import sys
import unittest

from robust import APP, AS_NOBODY, WINDOWS, RobustTest, fast_failed  # first: it finds the shared modules
import payload_format  # noqa: E402
import stress_layout  # noqa: E402
from stress_layout import PACK, folders_of, on_disk  # noqa: E402

STUBS = {"sequential": os.environ.get("KELVANTO_STUB_SEQUENTIAL", ""),
         "parallel": os.environ.get("KELVANTO_STUB", "")}
APP_STATUS = 23
# Under Wine every file costs far more, and the suite has a prefix to start.
SMALL_FILES = 300 if WINDOWS else 2500
LARGE_SIZES = [3 << 20, 2 << 20] if WINDOWS else [6 << 20, 4 << 20, 3 << 20]
SEEDS = 2 if WINDOWS else 3
# The failure lines, after "thread 'main' panicked at '".
STREAM_FAILURE = r"Invalid Data', libs/launcher/src/checked_payload\.cpp:\d+:\d+$"
READ_FAILURE = r"an operation expected to succeed returned an error: .+', libs/launcher/src/extract\.cpp:\d+:\d+$"
DIGEST_FAILURE = (r"[^']+: digest mismatch: stored [0-9a-f]{32}, contents give [0-9a-f]{32}', "
                  r"libs/launcher/src/extract\.cpp:\d+:\d+$")


def seeds():
    """The seeds of this run; their parity picks the stream fault, so that the
    defaults, odd and even in turn, meet both. A part (KELVANTO_STRESS_PART, as
    ctest runs the suite) takes one seed, of the part's parity."""
    given = os.environ.get("KELVANTO_STRESS_SEEDS")
    if given:
        return [int(s) for s in given.split(",")]
    part = os.environ.get("KELVANTO_STRESS_PART")
    parities = [int(part) % 2] if part else [i % 2 for i in range(SEEDS)]
    return [random.SystemRandom().randrange(1 << 31) * 2 + parity for parity in parities]


def first_difference(expected, got):
    """Where two outputs part: the line number and a few lines of each from there."""
    a, b = expected.splitlines(), got.splitlines()
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"at line {at + 1}:\n  sequential: {a[at:at + 3]}\n  parallel:   {b[at:at + 3]}"


def tree(root):
    """Every path below `root` with its kind, size, contents digest and (Linux)
    permission bits; links are not followed."""
    out = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(top, name)
            st = os.lstat(full)
            digest = None
            if stat.S_ISREG(st.st_mode):
                try:
                    with open(full, "rb") as f:
                        digest = hashlib.md5(f.read()).hexdigest()
                except PermissionError:  # the mode-000 file, for a test run by a user
                    digest = "unreadable"
            kind = "dir" if stat.S_ISDIR(st.st_mode) else "file" if digest else "other"
            mode = None if WINDOWS else stat.S_IMODE(st.st_mode)
            out[os.path.relpath(full, root).replace(os.sep, "/")] = (kind, st.st_size, digest, mode)
    return out


def fold(state):
    """A tree's paths as on_disk gives them: Windows matches names in any case."""
    return {(p.lower() if WINDOWS else p): v for p, v in state.items()}


class Case:
    """One run pair: the payload's entries, the failing entry (None for none) with
    a pattern of its failure line, what the preparation adds for it, whether the
    failing entry's file is left mode 000 (`locked`), and whether nobody runs it."""

    def __init__(self, name, entries, failing=None, failure=None, extra=None, locked=False, as_nobody=False):
        self.name, self.entries, self.failing, self.failure = name, entries, failing, failure
        self.extra, self.locked, self.as_nobody = extra or {}, locked, as_nobody


class Outcome:
    def __init__(self, result, state):
        self.result, self.state = result, state


class ParallelMatchesSequential(RobustTest):
    def launcher(self, target):
        return os.path.join(self.tmp, target + (".exe" if WINDOWS else ""))

    def test_layouts(self):
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one processor: the parallel stub extracts one by one too")
        self.built = None
        for seed in seeds():
            print(f"\nKELVANTO_STRESS_SEEDS={seed}", file=sys.stderr)
            rng = random.Random(seed)
            work = os.path.join(self.tmp, f"seed-{seed}")
            os.makedirs(work)
            layout = stress_layout.layout(rng, work, SMALL_FILES, LARGE_SIZES)
            for case in self.cases(seed, rng, layout):
                with self.subTest(seed=seed, case=case.name):
                    self.run_case(seed, layout, case, work)

    def cases(self, seed, rng, layout):
        """The layout's cases, those over the same payload one after another."""
        entries = layout.entries
        out = [Case("no fault", entries)]
        k = stress_layout.fault_entry(rng, layout)
        place = on_disk(entries[k].stored)
        out.append(Case("folder where a file belongs", entries, k, READ_FAILURE,
                        {place: None, place + "/inside.txt": b"in the way\n"}))
        if not WINDOWS:
            # A file of mode 000; root reads any file, so then the run is nobody's.
            k = stress_layout.fault_entry(rng, layout)
            out.append(Case("file its user cannot read", entries, k, READ_FAILURE,
                            {on_disk(entries[k].stored): b"unreadable\n"}, locked=True, as_nobody=os.geteuid() == 0))
        k = stress_layout.fault_entry(rng, layout, decoded=True)
        if seed % 2:
            out.append(Case("corrupt stream", self.with_stream(entries, k, stress_layout.corrupt_stream(rng)), k,
                            STREAM_FAILURE))
        else:
            cut = entries[k].stream[:rng.randrange(len(entries[k].stream))]
            out.append(Case("stream cut short", self.with_stream(entries, k, cut), k, STREAM_FAILURE))
        # A stream that decodes, to other bytes than those of the stored digest.
        k = stress_layout.fault_entry(rng, layout, decoded=True)
        other = bytearray(entries[k].contents or b"x")
        other[rng.randrange(len(other))] ^= 1 << rng.randrange(8)
        out.append(Case("contents other than the stored ones",
                        self.with_stream(entries, k, payload_format.stored_stream(bytes(other))), k, DIGEST_FAILURE))
        # A large file, written to a file of no name as it decodes (Linux), whose
        # last piece decodes to one wrong byte.
        k = stress_layout.fault_entry(rng, layout, decoded=True, large_only=True)
        other = bytearray(entries[k].contents or b"x")  # no large one fits: any entry
        other[-1] ^= 1 << rng.randrange(8)
        out.append(Case("a large file's last byte other than the stored one",
                        self.with_stream(entries, k, payload_format.stored_stream(bytes(other))), k, DIGEST_FAILURE))
        return out

    @staticmethod
    def with_stream(entries, k, stream):
        changed = payload_format.Entry(entries[k].stored, stream, entries[k].digest)
        changed.contents, changed.dependent = entries[k].contents, False
        return entries[:k] + [changed] + entries[k + 1:]

    def build_launchers(self, case, work):
        if self.built is case.entries:
            return
        self.built = case.entries
        payload = os.path.join(work, "case.payload")
        with open(payload, "wb") as f:
            f.write(payload_format.payload([payload_format.entry(e.stored, stream=e.stream, digest=e.digest.encode())
                                            for e in case.entries], APP))
        for name, stub in STUBS.items():
            subprocess.run([PACK, "build", "--payload", payload, "--unchecked", "--stub", stub,
                            "--target", "windows" if WINDOWS else "linux", "-o", self.launcher(name)],
                           check=True, capture_output=True)

    def prepare(self, layout, case):
        self.remove_install_dir()
        for relative, data in sorted({**layout.prepared, **case.extra}.items()):
            path = os.path.join(self.install_dir, *relative.split("/"))
            if data is None:
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            # As the launcher would have made it: a program it skips must still start.
            os.chmod(path, 0o755 if data.startswith((b"\x7fELF", b"#!")) else 0o644)
        if case.as_nobody:
            subprocess.run(["chown", "-R", "nobody:nogroup", self.tmp], check=True)
        if case.locked:
            os.chmod(os.path.join(self.install_dir, *on_disk(case.entries[case.failing].stored).split("/")), 0)
        return tree(self.install_dir)

    def run_case(self, seed, layout, case, work):
        self.build_launchers(case, work)
        report = self.report("probe")
        outcomes = {}
        for name in STUBS:
            prepared = self.prepare(layout, case)
            if os.path.exists(report[0]):
                os.remove(report[0])
            result = self.run_launcher(name, env={"PROBE_EXIT": str(APP_STATUS), "PROBE_REPORT": report[1]},
                                       prefix=AS_NOBODY if case.as_nobody else ())
            outcomes[name] = Outcome(result, tree(self.install_dir))
            if case.failing is None:
                self.assert_app_ran(result, report, APP_STATUS)
        where = f"seed {seed}, {case.name}"
        sequential, parallel = outcomes["sequential"], outcomes["parallel"]
        self.assertEqual(parallel.result.status, sequential.result.status, where)
        for stream in ("stdout", "stderr"):
            expected, got = getattr(sequential.result, stream), getattr(parallel.result, stream)
            if got != expected:
                self.fail(f"{where}: {stream} differs from the sequential run's {first_difference(expected, got)}")
        self.assertTrue(parallel.state == sequential.state, where + ": the trees differ: " +
                        str(sorted(set(parallel.state.items()) ^ set(sequential.state.items()))[:10]))
        if case.failing is None:
            self.assert_exercised(layout, sequential, where)
        else:
            self.assert_failed_at(layout, case, prepared, parallel, where)

    def assert_exercised(self, layout, outcome, where):
        """The run without a fault met skips and rewrites, left the file where a
        folder belongs, and each dependent entry saw what the one before it left."""
        lines = outcome.result.extraction_lines
        self.assertTrue(any(line.startswith("skip ") for line in lines), where)
        self.assertTrue(any(line.startswith("writing ") for line in lines), where)
        self.assertEqual(outcome.result.errors, "", where)
        state = fold(outcome.state)
        self.assertEqual(state[layout.blocked][0], "file", where)
        expected = {}
        for entry in (e for e in layout.entries if e.dependent):
            if not any(expected.get(f) for f in folders_of(entry.stored)):  # a file stands in the way
                expected[on_disk(entry.stored)] = hashlib.md5(entry.contents).hexdigest()
        self.assertEqual({p: state.get(p, (None,) * 3)[2] for p in expected}, expected, where)

    def assert_failed_at(self, layout, case, prepared, outcome, where):
        """The run failed with the case's failure line, after the entry before the
        failing one was done, and left every later entry's destination as it was."""
        result = outcome.result
        self.assertTrue(fast_failed(result.status), (where, result.status, result.errors))
        self.assertRegex(result.errors.splitlines()[0], "^thread 'main' panicked at '" + case.failure, where)
        self.assertFalse(any(line.startswith("executing ") for line in result.progress), where)
        done = case.entries[:case.failing]
        may_change = {on_disk(e.stored) for e in done} | {f for e in done + [case.entries[case.failing]]
                                                          for f in folders_of(e.stored)}
        before, after = fold(prepared), fold(outcome.state)
        changed = sorted(p for p in set(before) | set(after) if p not in may_change and before.get(p) != after.get(p))
        self.assertEqual(changed, [], where + ": changed past the failing entry " + case.entries[case.failing].stored)
        # The last packed entry before the failing one that had to be written, and could be, was.
        last = next(e for e in reversed(done) if not e.dependent and layout.blocked not in folders_of(e.stored)
                    and layout.prepared.get(on_disk(e.stored)) != e.contents)
        self.assertEqual(after.get(on_disk(last.stored), (None,) * 3)[2], hashlib.md5(last.contents).hexdigest(),
                         where + ": not done before the failure: " + last.stored)


if __name__ == "__main__":
    unittest.main()
