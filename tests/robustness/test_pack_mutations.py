"""kelvanto-pack's list, verify and extract on mutated payloads and launchers: a
fixed number of seeded mutations (bytes flipped, cut, inserted, lengths made
huge, names made hostile), each run through all three commands. Every run must
end by itself with status 0 or 1 and no sanitizer report, print no control
character from the file, and leave everything outside extract's folder as it
was; the three must agree on whether the file is a payload at all.

Run by ctest with KELVANTO_PACK_UNDER_TEST (the packer: this build's, natively or
under Wine), KELVANTO_PACK (a native packer, to make the seeds), KELVANTO_STUB,
KELVANTO_TARGET, KELVANTO_MUTATIONS (how many), and for Windows KELVANTO_WINE_RUN
and KELVANTO_WINE_PREFIX."""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import payload_format  # noqa: E402

UNDER_TEST = os.environ["KELVANTO_PACK_UNDER_TEST"]
PACK = os.environ["KELVANTO_PACK"]
STUB = os.environ["KELVANTO_STUB"]
TARGET = os.environ["KELVANTO_TARGET"]
MUTATIONS = int(os.environ.get("KELVANTO_MUTATIONS", "200"))
WINDOWS = UNDER_TEST.endswith(".exe")
WINE = [os.environ.get("KELVANTO_WINE_RUN", ""), os.environ.get("KELVANTO_WINE_PREFIX", "")] if WINDOWS else []
# Generous: a run that has not ended by then hangs (a pipe opened, a bomb decoded into memory).
TIMEOUT = 120
SEED = 26

HOSTILE = [
    ".\\..\\escaped.txt", ".\\a\\..\\..\\escaped.txt", "..\\escaped.txt", "\\escaped.txt", "C:\\escaped.txt",
    "\\\\server\\share\\escaped.txt", "\\\\?\\C:\\escaped.txt", "\\\\.\\PhysicalDrive0", ".\\a:stream",
    ".\\C:escaped", ".\\a/../../escaped.txt", ".\\a\\\\b", ".\\a\\", ".\\", ".\\.", ".\\..", ".\\CON", ".\\nul.txt",
    ".\\COM1", ".\\LPT\u00b9", ".\\CONIN$", ".\\CONOUT$", ".\\trailing.", ".\\trailing ", ".\\x\x1b[2K\rall sound",
    ".\\bell\x07", ".\\osc\x1b]52;c;aGk=\x07", ".\\c1\u009b2J", ".\\nl\nfake line", ".\\" + "n" * 300,
    ".\\" + "d\\" * 200 + "deep", ".\\data", ".\\data\\readme.txt\\below", ".\\\u202etxt.exe", ".\\\ufffd",
    "", ".\\a\0b",
]


def run(command):
    return subprocess.run(WINE + command, capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, WINEDEBUG="-all"))


def native(path):
    """PATH as the packer under test names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\") if WINDOWS else path


def tree(root):
    """{relative path: (kind, bytes or link target)} below ROOT, links not followed."""
    found = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            if os.path.islink(path):
                found[os.path.relpath(path, root)] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[os.path.relpath(path, root)] = ("folder", None)
            else:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = ("file", f.read())
    return found


def raw_controls(text):
    """The control characters of TEXT other than the line ends and tabs the commands write."""
    decoded = text.decode("utf-8", "replace")
    return [c for c in decoded if (ord(c) < 0x20 and c not in "\n\t") or 0x7F <= ord(c) <= 0x9F]


class PackMutations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvanto-mutations-")
        app = os.path.join(cls.work, "app")
        files = {"app.exe": b"MZ program " * 30, "data/readme.txt": b"hello " * 400,
                 "data/deep/er/leaf.bin": bytes(range(256)) * 8, "empty.dat": b""}
        for name, contents in files.items():
            os.makedirs(os.path.dirname(os.path.join(app, name)), exist_ok=True)
            with open(os.path.join(app, name), "wb") as f:
                f.write(contents)
        cls.seeds = {}
        payload = os.path.join(cls.work, "seed.payload")
        subprocess.run([PACK, "pack", app, "--exe", "app.exe", "-o", payload, "--quiet", "--target", TARGET],
                       check=True)
        launcher = os.path.join(cls.work, "seed-launcher")
        subprocess.run([PACK, "build", "--payload", payload, "-o", launcher, "--target", TARGET, "--stub", STUB],
                       check=True)
        for name, path in (("payload", payload), ("launcher", launcher)):
            with open(path, "rb") as f:
                cls.seeds[name] = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def mutant(self, rng, i):
        """One mutation of a seed: (what was done, bytes)."""
        name = "payload" if i % 2 == 0 or TARGET == "linux" and i % 4 == 1 else "launcher"
        data = bytearray(self.seeds[name])
        # Around the payload: the container's fields, and in a launcher its headers too.
        payload_at = data.find(payload_format.MAGIC)
        kind = rng.choice(["flip", "flip", "cut", "insert", "length", "name", "exe"])
        if kind in ("name", "exe") and name == "payload":
            entries, exe = payload_format.parse(bytes(data))
            hostile = rng.choice(HOSTILE)
            raw = [payload_format.entry(e.stored, stream=e.stream, digest=e.digest.encode()) for e in entries]
            if kind == "name":
                at = rng.randrange(len(entries))
                e = entries[at]
                raw[at] = (struct.pack(">I", len(hostile.encode())) + hostile.encode() + struct.pack(">I", len(e.stream))
                           + e.stream + e.digest.encode())
            else:
                exe = hostile
            return f"{name}: {kind} {hostile!r}", payload_format.MAGIC + b"".join(raw) + payload_format.MAGIC + exe.encode()
        region = rng.choice([(0, min(len(data), 1024)), (max(payload_at, 0), len(data))])
        at = rng.randrange(*region) if region[1] > region[0] else 0
        if kind == "flip" or kind in ("name", "exe"):
            for _ in range(rng.randrange(1, 4)):
                spot = min(len(data) - 1, at + rng.randrange(16))
                data[spot] ^= 1 << rng.randrange(8)
        elif kind == "cut":
            del data[at:]
        elif kind == "insert":
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
        else:
            struct.pack_into(">I", data, min(at, len(data) - 4), rng.choice([0, 0xFFFFFFFF, 0x7FFFFFFF, 1 << 20, 4]))
        return f"{name}: {kind} at {at}", bytes(data)

    def test_list_verify_and_extract_end_cleanly_and_stay_inside(self):
        rng = random.Random(SEED)
        for i in range(MUTATIONS):
            what, data = self.mutant(rng, i)
            with self.subTest(i=i, what=what):
                sandbox = tempfile.mkdtemp(prefix="m-", dir=self.work)
                try:
                    self.check_one(sandbox, data)
                finally:
                    shutil.rmtree(sandbox, ignore_errors=True)

    def check_one(self, sandbox, data):
        file = os.path.join(sandbox, "mutant")
        with open(file, "wb") as f:
            f.write(data)
        os.makedirs(os.path.join(sandbox, "beside"))
        with open(os.path.join(sandbox, "beside", "canary.txt"), "wb") as f:
            f.write(b"canary\n")
        os.makedirs(os.path.join(sandbox, "out", "inner"))
        before = tree(sandbox)
        results = {}
        for command in ("list", "verify", "extract"):
            extra = ["-o", native(os.path.join(sandbox, "out", "inner"))] if command == "extract" else []
            result = run([UNDER_TEST, command, native(file), *extra])
            results[command] = result
            self.assertIn(result.returncode, (0, 1), (command, result.stderr[-2000:]))
            for stream in (result.stdout, result.stderr):
                self.assertNotIn(b"Sanitizer", stream, command)
                self.assertNotIn(b"runtime error:", stream, command)
                self.assertEqual(raw_controls(stream), [], (command, stream[-2000:]))
        after = tree(sandbox)
        for path, entry in before.items():
            if not path.startswith(os.path.join("out", "inner")):
                self.assertEqual(after.get(path), entry, path)
        for path in after:
            inside = path.startswith(os.path.join("out", "inner") + os.sep)
            self.assertTrue(inside or path in before, path)
            self.assertFalse(after[path][0] == "link", path)
        # A file that is no payload is none to all three; one that lists may still fail verify.
        not_one = [c for c, r in results.items() if b"not a kelvanto payload or launcher" in r.stderr]
        self.assertIn(len(not_one), (0, 3), not_one)
        if results["list"].returncode == 1:
            self.assertEqual(results["verify"].returncode, 1)
            self.assertEqual(results["extract"].returncode, 1)


if __name__ == "__main__":
    unittest.main()
