"""Finished launchers written by `kelvanto-pack build` from the stub this build
made: they install and start their application (natively, or under Wine for the
Windows target), keep to the installation folder their --name gives, come out the
same for every --jobs, and, for Windows, survive an Authenticode signature that
covers their payload. list, verify and extract read them, signed or not.

Run by ctest with KELVANTO_PACK (a packer for this machine), KELVANTO_STUB,
KELVANTO_PROBE, KELVANTO_TARGET (windows or linux) and, for Windows,
KELVANTO_WINE_RUN, KELVANTO_WINE_PREFIX, KELVANTO_WINDOWS_PACK and
KELVANTO_VERSION_PROBE (reads a version block with Windows' own functions)."""
import filecmp
import struct
import glob
import os
import shutil
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from test_executable import Pe  # noqa: E402  the e2e suite's PE reader
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import payload_format  # noqa: E402
from version_block import RT_VERSION, read_version_block  # noqa: E402

PACK = os.environ["KELVANTO_PACK"]
STUB = os.environ["KELVANTO_STUB"]
PROBE = os.environ["KELVANTO_PROBE"]
TARGET = os.environ["KELVANTO_TARGET"]
WINDOWS = TARGET == "windows"
WINE = [os.environ.get("KELVANTO_WINE_RUN", ""), os.environ.get("KELVANTO_WINE_PREFIX", "")]
WINDOWS_PACK = os.environ.get("KELVANTO_WINDOWS_PACK", "")
VERSION_PROBE = os.environ.get("KELVANTO_VERSION_PROBE", "")
SUFFIX = ".exe" if WINDOWS else ""
ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "libs", "launcher", "resources", "kelvanto.ico")
TIMEOUT = 300


# Every field of the version block given, outside ASCII too.
VERSION_OPTIONS = ("--file-version", "2.7.65535.0", "--product", "Acme Tools", "--company", "Acme Ltd",
                   "--description", "Acme's tools, ünïcode", "--copyright", "© 2027 Acme Ltd")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL, **kwargs)


def make_app(directory, product):
    """An application: the probe as <product>.exe and a data file naming the product."""
    os.makedirs(os.path.join(directory, "data"))
    shutil.copy(PROBE, os.path.join(directory, product + ".exe"))
    with open(os.path.join(directory, "data", "product.txt"), "w") as f:
        f.write(product + "\n" * 3 + "x" * 5000)


def pe_resources(path):
    """{(type, name): bytes} of the PE file's resources (first language of each)."""
    with open(path, "rb") as f:
        tree = Pe(f.read()).resources()
    return {(kind, name): data for kind, names in tree.items() for name, data in names.items()}


def icon_file(images):
    """An .ico holding IMAGES, [(width, bit count, bytes)]."""
    head = struct.pack("<HHH", 0, 1, len(images))
    at = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for width, bits, blob in images:
        entries += struct.pack("<BBBBHHII", width, width, 0, 0, 1, bits, len(blob), at + len(blobs))
        blobs += blob
    return head + entries + blobs


def tree_of(directory):
    """{relative path: bytes} of every file under DIRECTORY."""
    found = {}
    for parent, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


def kvpay_header(data):
    """The file offset of the payload section's header in the PE image DATA."""
    header = payload_format.payload_section_header(data)
    if header is None:
        raise ValueError("no .kvpay section")
    return header


def local_app_data(scratch):
    if not WINDOWS:
        return os.path.join(scratch, "xdg")
    users = [u for u in glob.glob(os.path.join(WINE[1], "drive_c", "users", "*")) if not u.endswith("Public")]
    return os.path.join(users[0], "AppData", "Local")


class FinishedLauncher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WINDOWS:
            run(WINE + ["cmd", "/c", "exit"])

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvanto-finished-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.scratch, "xdg"), WINEDEBUG="-all")

    def build(self, product, name, *options, out=None):
        app = os.path.join(self.scratch, "app-" + product)
        if not os.path.isdir(app):
            make_app(app, product)
        out = out or os.path.join(self.scratch, product + "-setup" + SUFFIX)
        built = run([PACK, "build", app, "--exe", product + ".exe", "-o", out, "--target", TARGET,
                     "--stub", STUB, "--name", name, "--quiet", *options])
        self.assertEqual(built.returncode, 0, built.stderr)
        return app, out

    def start(self, launcher, *args):
        command = (WINE + [launcher] if WINDOWS else [launcher]) + list(args)
        return subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)

    def finish(self, process):
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        return out.decode("utf-8", "replace")

    def installed(self, name):
        return os.path.join(local_app_data(self.scratch), name)

    def test_each_name_installs_and_runs_only_its_own_application(self):
        _, alpha = self.build("alpha", "kv-alpha")
        _, beta = self.build("beta", "kv-beta")
        for name in ("kv-alpha", "kv-beta"):
            shutil.rmtree(self.installed(name), ignore_errors=True)
        started = [self.start(alpha, "one"), self.start(beta, "two")]
        reports = [self.finish(p) for p in started]
        for report, own, other in ((reports[0], "alpha", "beta"), (reports[1], "beta", "alpha")):
            self.assertIn("[probe]", report)
            self.assertIn(f"kv-{own}", report)
            self.assertNotIn(f"kv-{other}", report)
        for own, other in (("alpha", "beta"), ("beta", "alpha")):
            self.assertTrue(os.path.isfile(os.path.join(self.installed("kv-" + own), own + ".exe")))
            self.assertFalse(os.path.exists(os.path.join(self.installed("kv-" + own), other + ".exe")))
        # One's silent install wipes its own folder only.
        stray = os.path.join(self.installed("kv-alpha"), "stray.txt")
        kept = os.path.join(self.installed("kv-beta"), "kept.txt")
        for path in (stray, kept):
            with open(path, "w") as f:
                f.write("left by hand\n")
        self.finish(self.start(alpha, "--silent-install"))
        self.assertFalse(os.path.exists(stray))
        self.assertTrue(os.path.isfile(kept))
        self.assertTrue(os.path.isfile(os.path.join(self.installed("kv-beta"), "beta.exe")))

    def test_same_bytes_for_every_jobs_and_nothing_packed_into_itself(self):
        app, first = self.build("alpha", "kv-alpha", "--jobs", "1")
        _, second = self.build("alpha", "kv-alpha", "--jobs", "8", out=os.path.join(self.scratch, "again" + SUFFIX))
        self.assertTrue(filecmp.cmp(first, second, shallow=False))
        inside = run([PACK, "build", app, "--exe", "alpha.exe", "-o", os.path.join(app, "x" + SUFFIX),
                      "--target", TARGET, "--stub", STUB])
        self.assertEqual(inside.returncode, 1)
        self.assertIn(b"inside the application directory", inside.stderr)
        self.assertFalse(os.path.exists(os.path.join(app, "x" + SUFFIX)))

    @unittest.skipUnless(WINDOWS, "the size limit is the Windows launcher's")
    def test_the_windows_stub_stays_under_640_kib(self):
        self.assertLess(os.path.getsize(STUB), 640 * 1024)

    def test_the_stub_alone_says_it_has_no_payload(self):
        process = self.start(STUB)
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 1)
        self.assertIn(b"no payload in this launcher", err)
        if not WINDOWS:  # the data folder is this test's own: nothing was made in it
            self.assertFalse(os.path.exists(os.path.join(self.scratch, "xdg")))

    def test_list_verify_and_extract_read_the_launcher(self):
        app, launcher = self.build("alpha", "kv-alpha")
        listed = run([PACK, "list", launcher])
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(b".\\data\\product.txt", listed.stdout)
        self.assertIn(b"executable\t.\\alpha.exe", listed.stdout)
        self.assertEqual(run([PACK, "verify", launcher]).returncode, 0)
        out = os.path.join(self.scratch, "extracted")
        extracted = run([PACK, "extract", launcher, "-o", out])
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertEqual(tree_of(out), tree_of(app))
        stub = run([PACK, "list", STUB])
        self.assertEqual(stub.returncode, 1)
        self.assertIn(b"not a kelvanto payload or launcher", stub.stderr)

    def test_list_shows_the_progress_window_and_its_title(self):
        _, plain = self.build("alpha", "kv-alpha")
        _, named = self.build("alpha", "kv-alpha", "--progress-window", out=os.path.join(self.scratch, "n" + SUFFIX))
        _, titled = self.build("alpha", "kv-alpha", "--progress-window", "--title", "Alpha \u00e9dition",
                               out=os.path.join(self.scratch, "t" + SUFFIX))
        rows = {path: run([PACK, "list", path]).stdout for path in (plain, named, titled)}
        self.assertNotIn(b"progress window", rows[plain])
        self.assertTrue(rows[named].endswith(b"progress window\tyes\nwindow title\tkv-alpha\n"), rows[named])
        self.assertTrue(rows[titled].endswith("window title\tAlpha \u00e9dition\n".encode()), rows[titled])
        # Only the record differs: the same payload follows it.
        self.assertEqual(rows[plain], rows[named][:len(rows[plain])])
        app = os.path.join(self.scratch, "app-alpha")
        for title, reason in (("a\x1bb", b"holds a control character"), ("x" * 201, b"longer than 200 bytes")):
            refused = run([PACK, "build", app, "--exe", "alpha.exe", "-o", os.path.join(self.scratch, "r"),
                           "--target", TARGET, "--stub", STUB, "--progress-window", "--title", title])
            self.assertEqual(refused.returncode, 1)
            self.assertIn(reason, refused.stderr)
            self.assertFalse(os.path.exists(os.path.join(self.scratch, "r")))

    @unittest.skipUnless(WINDOWS, "Authenticode is for the Windows target")
    def test_a_signature_covers_the_payload_and_the_launcher_still_works(self):
        for options in ((), VERSION_OPTIONS):
            with self.subTest(options=options):
                self.sign_and_check(self.build("alpha", "kv-alpha", *options)[1])

    def sign_and_check(self, launcher):
        own = tempfile.mkdtemp(dir=self.scratch)
        unsigned = run(["osslsigncode", "verify", "-in", launcher])
        self.assertIn(b"PE checksum", unsigned.stdout + unsigned.stderr)
        self.assertNotIn(b"invalid PE checksum", unsigned.stdout + unsigned.stderr)
        key, cert = os.path.join(self.scratch, "key.pem"), os.path.join(self.scratch, "cert.pem")
        made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=kelvanto test signer"])
        self.assertEqual(made.returncode, 0, made.stderr)
        signed = os.path.join(own, "signed.exe")
        sign = run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", launcher, "-out", signed])
        self.assertEqual(sign.returncode, 0, sign.stdout + sign.stderr)
        verified = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        shutil.rmtree(self.installed("kv-alpha"), ignore_errors=True)
        self.assertIn("[probe]", self.finish(self.start(signed, "after signing")))
        for command in ("list", "verify"):
            self.assertEqual(run([PACK, command, signed]).returncode, 0, command)
        out = os.path.join(own, "from-signed")
        self.assertEqual(run([PACK, "extract", signed, "-o", out]).returncode, 0)
        self.assertEqual(tree_of(out), tree_of(os.path.join(self.scratch, "app-alpha")))
        # One byte inside the payload changed: the signature no longer holds.
        with open(signed, "rb") as f:
            data = bytearray(f.read())
        at = data.index(b"kvlaunch") + 100
        data[at] ^= 0x01
        tampered = os.path.join(own, "tampered.exe")
        with open(tampered, "wb") as f:
            f.write(data)
        self.assertNotEqual(run(["osslsigncode", "verify", "-CAfile", cert, "-in", tampered]).returncode, 0)

    @unittest.skipUnless(WINDOWS, "the version block is for the Windows target")
    def test_the_version_block_holds_every_field_beside_the_icon(self):
        out = os.path.join(self.scratch, "one", "Acme Setup.exe")
        os.makedirs(os.path.dirname(out))
        _, launcher = self.build("alpha", "kv-alpha", "--icon", ICON, *VERSION_OPTIONS, out=out)
        expected = {"FileVersion": "2.7.65535.0", "ProductVersion": "2.7.65535.0", "ProductName": "Acme Tools",
                    "FileDescription": "Acme's tools, ünïcode", "CompanyName": "Acme Ltd",
                    "LegalCopyright": "© 2027 Acme Ltd", "OriginalFilename": "Acme Setup.exe",
                    "InternalName": "Acme Setup"}
        resources = pe_resources(launcher)
        block = read_version_block(resources.pop((RT_VERSION, 1)))
        self.assertEqual(block["strings"], {"040904B0": expected})
        self.assertEqual(block["translations"], [(0x409, 0x4B0)])
        numbers = (2 << 16 | 7, 65535 << 16)
        self.assertEqual(block["fixed"], numbers + numbers + (1, 0x40004))  # VFT_APP, VOS_NT_WINDOWS32
        # Beside it, the icon's resources exactly as --icon alone gives them.
        _, icon_only = self.build("alpha", "kv-alpha", "--icon", ICON, out=os.path.join(self.scratch, "icon.exe"))
        self.assertEqual(resources, pe_resources(icon_only))
        listed = run([PACK, "list", launcher])
        self.assertEqual(listed.returncode, 0, listed.stderr)
        rows = listed.stdout.decode().splitlines()
        self.assertIn("version\t2.7.65535.0", rows)
        for key, value in expected.items():
            self.assertIn(f"version {key}\t{value}", rows)
        if VERSION_PROBE:
            # Windows' own reading of it, under Wine.
            seen = run(WINE + [VERSION_PROBE, "Z:" + launcher], env=self.env)
            self.assertEqual(seen.returncode, 0, seen.stdout + seen.stderr)
            lines = seen.stdout.decode().splitlines()
            self.assertIn("fixed=2.7.65535.0 product=2.7.65535.0 type=1 os=0x40004", lines)
            self.assertIn("translation=040904B0", lines)
            for key, value in expected.items():
                self.assertIn(f"{key}={value}", lines)
        again = os.path.join(self.scratch, "two", "Acme Setup.exe")
        os.makedirs(os.path.dirname(again))
        self.build("alpha", "kv-alpha", "--icon", ICON, *VERSION_OPTIONS, out=again)
        self.assertTrue(filecmp.cmp(launcher, again, shallow=False))
        shutil.rmtree(self.installed("kv-alpha"), ignore_errors=True)
        self.assertIn("[probe]", self.finish(self.start(launcher)))

    @unittest.skipUnless(WINDOWS, "the version block is for the Windows target")
    def test_the_version_block_defaults_and_no_block_without_the_option(self):
        base = {"FileVersion": "1.2", "ProductVersion": "1.2", "CompanyName": "", "LegalCopyright": "",
                "OriginalFilename": "setup.exe", "InternalName": "setup"}
        longest = "é" * 256
        cases = ((["--progress-window", "--title", "Acme Tools"], {"ProductName": "Acme Tools",
                                                                 "FileDescription": "Acme Tools"}),
                 ([], {"ProductName": "kv-alpha", "FileDescription": "kv-alpha"}),
                 (["--description", longest], {"ProductName": "kv-alpha", "FileDescription": longest}))
        for i, (options, fields) in enumerate(cases):
            with self.subTest(options=options):
                out = os.path.join(self.scratch, str(i), "setup.exe")
                os.makedirs(os.path.dirname(out))
                _, launcher = self.build("alpha", "kv-alpha", "--file-version", "01.2", *options, out=out)
                block = read_version_block(pe_resources(launcher)[(RT_VERSION, 1)])
                self.assertEqual(block["strings"], {"040904B0": dict(base, **fields)})
                self.assertEqual(block["fixed"][:4], (1 << 16 | 2, 0, 1 << 16 | 2, 0))
        _, plain = self.build("alpha", "kv-alpha", out=os.path.join(self.scratch, "plain.exe"))
        self.assertNotIn(RT_VERSION, {kind for kind, _ in pe_resources(plain)})
        self.assertNotIn(b"version", run([PACK, "list", plain]).stdout)

    def test_bad_version_input_is_refused_before_anything_is_written(self):
        app = os.path.join(self.scratch, "app")
        make_app(app, "alpha")
        numbers = b"error: --file-version wants 2 to 4 numbers from 0 to 65535 joined by dots (X.Y[.Z[.W]]), not '"
        control = b": holds a control character\n"
        cases = [(["--file-version", "1"], numbers + b"1'\n"),
                 (["--file-version", "1.2.3.4.5"], numbers + b"1.2.3.4.5'\n"),
                 (["--file-version", "1.65536"], numbers + b"1.65536'\n"),
                 (["--file-version", "1..2"], numbers + b"1..2'\n"),
                 (["--file-version", "1.+2"], numbers + b"1.+2'\n"),
                 (["--file-version", "1.2 "], numbers + b"1.2 '\n"),
                 (["--file-version", "1.2", "--product", "a\tb"], b'error: --product "a\\tb"' + control),
                 (["--file-version", "1.2", "--copyright", "(c)\u0085"], b'error: --copyright "(c)\\u0085"' + control),
                 (["--file-version", "1.2", "--company", "x" * 257],
                  b"error: --company " + b"x" * 257 + b": is longer than 256 characters\n"),
                 (["--file-version", "1.2", "-o", os.path.join(self.scratch, "out", "a\nb.exe")],
                  b'error: -o "a\\nb.exe"' + control),
                 (["--company", "Acme"], b"error: --company is for --file-version only\n"),
                 (["--file-version", "1.2", "--target", "linux"], b"error: --file-version is for --target windows only\n")]
        os.makedirs(os.path.join(self.scratch, "out"))
        for options, line in cases:
            with self.subTest(options=options):
                refused = run([PACK, "build", app, "--exe", "alpha.exe", "-o", os.path.join(self.scratch, "out", "r.exe"),
                               "--target", "windows", "--stub", STUB, *options])
                self.assertEqual((refused.returncode, refused.stderr), (1, line))
                self.assertEqual(os.listdir(os.path.join(self.scratch, "out")), [])

    @unittest.skipUnless(WINDOWS, "icons are for the Windows target")
    def test_icon_gives_exactly_the_files_images(self):
        images = [(16, 32, b"BMP-ish " * 40), (0, 32, b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4), (48, 8, b"x" * 77)]
        ico = os.path.join(self.scratch, "three.ico")
        with open(ico, "wb") as f:
            f.write(icon_file(images))
        _, launcher = self.build("alpha", "kv-alpha", "--icon", ico)
        resources = pe_resources(launcher)
        group = resources[(14, "KELVANTO_ICON")]
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, 3))
        for i, (width, bits, blob) in enumerate(images):
            fields = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            self.assertEqual((fields[0], fields[5], fields[6]), (width, bits, len(blob)))
            self.assertEqual(resources[(3, fields[7])], blob)
        self.assertEqual(len([key for key in resources if key[0] == 3]), 3)
        _, again = self.build("alpha", "kv-alpha", "--icon", ico, out=os.path.join(self.scratch, "again.exe"))
        self.assertTrue(filecmp.cmp(launcher, again, shallow=False))
        shutil.rmtree(self.installed("kv-alpha"), ignore_errors=True)
        self.assertIn("[probe]", self.finish(self.start(launcher)))
        # Without --icon the stub's own group stays.
        _, plain = self.build("alpha", "kv-alpha", out=os.path.join(self.scratch, "plain.exe"))
        self.assertIn((14, "KELVANTO_ICON"), pe_resources(plain))

    def test_a_bad_icon_is_refused_before_anything_is_written(self):
        app = os.path.join(self.scratch, "app")
        make_app(app, "alpha")
        whole = icon_file([(16, 32, b"y" * 100)])
        cases = {"empty.ico": b"", "none.ico": icon_file([]), "cut.ico": whole[:-1], "text.ico": b"not an icon"}
        # Icons are for Windows stubs; a Linux one is refused before its icon is read.
        for name, data in cases.items() if WINDOWS else ():
            ico = os.path.join(self.scratch, name)
            with open(ico, "wb") as f:
                f.write(data)
            out = os.path.join(self.scratch, name + ".exe")
            built = run([PACK, "build", app, "--exe", "alpha.exe", "-o", out, "--stub", STUB, "--icon", ico])
            self.assertEqual(built.returncode, 1, name)
            self.assertIn(ico.encode(), built.stderr, name)
            self.assertFalse(os.path.exists(out), name)
        usage = run([PACK, "build", app, "--exe", "alpha.exe", "-o", os.path.join(self.scratch, "l"),
                     "--target", "linux", "--icon", "any.ico"])
        self.assertEqual(usage.returncode, 2)

    def test_a_ready_payload_goes_in_only_when_verify_passes_it(self):
        app = os.path.join(self.scratch, "app")
        make_app(app, "alpha")
        payload = os.path.join(self.scratch, "alpha.payload")
        self.assertEqual(run([PACK, "pack", app, "--exe", "alpha.exe", "-o", payload, "--quiet"]).returncode, 0)
        with open(payload, "rb") as f:
            sound = f.read()
        # The same length, so every length field still fits: only the path changes.
        cases = {"leaves the folder": sound.replace(b".\\data\\product.txt", b".\\..\\x\\product.txt"),
                 "damaged container": b"Kelvanto" + sound[8:]}
        for case, data in cases.items():
            with self.subTest(case=case):
                bad = os.path.join(self.scratch, "bad.payload")
                with open(bad, "wb") as f:
                    f.write(data)
                out = os.path.join(self.scratch, "bad-setup" + SUFFIX)
                command = [PACK, "build", "--payload", bad, "-o", out, "--target", TARGET, "--stub", STUB]
                refused = run(command)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                self.assertIn(b"bad.payload: ", refused.stderr)
                self.assertFalse(os.path.exists(out))
                taken = run(command + ["--unchecked"])
                self.assertEqual(taken.returncode, 0, taken.stderr)
                self.assertTrue(taken.stderr.startswith(b"warning: "), taken.stderr)
                self.assertIn(b"bad.payload: not a sound payload", taken.stderr)
                self.assertTrue(os.path.isfile(out))
                os.remove(out)

    @unittest.skipIf(WINDOWS, "names only Linux holds")
    def test_names_only_linux_holds_pass_the_checks_of_a_linux_launcher(self):
        app = os.path.join(self.scratch, "app")
        make_app(app, "alpha")
        linux_only = ["a:b.txt", "CON.txt", "trailing. "]
        for name in linux_only:
            with open(os.path.join(app, name), "w") as f:
                f.write(name)
        payload = os.path.join(self.scratch, "alpha.payload")
        packed = run([PACK, "pack", app, "--exe", "alpha.exe", "-o", payload, "--quiet", "--target", "linux"])
        self.assertEqual(packed.returncode, 0, packed.stderr)
        launcher = os.path.join(self.scratch, "alpha-setup")
        built = run([PACK, "build", "--payload", payload, "-o", launcher, "--target", "linux", "--stub", STUB])
        self.assertEqual(built.returncode, 0, built.stderr)
        verified = run([PACK, "verify", launcher])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        out = os.path.join(self.scratch, "out")
        extracted = run([PACK, "extract", launcher, "-o", out])
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertEqual(sorted(n for n in os.listdir(out) if n in linux_only), sorted(linux_only))
        # A bare payload does not say its target, so it is held to Windows' rules.
        bare = run([PACK, "verify", payload])
        self.assertEqual(bare.returncode, 1)
        self.assertTrue(bare.stderr.startswith(b"error: "), bare.stderr)
        self.assertIn(b"a:b.txt: unsafe path", bare.stderr)

    @unittest.skipUnless(WINDOWS, "the loader's view of a section is the PE loader's")
    def test_a_two_faced_launcher_is_no_launcher_to_anyone(self):
        # The loader maps a section from its file offset rounded down to 512. With
        # the offset moved by 0x100, a packer reading at the offset exactly would
        # see the sound payload put there, and the launcher a tiny one of its own
        # beneath it, installing a hidden evil.txt.
        _, launcher = self.build("alpha", "kv-alpha")
        with open(launcher, "rb") as f:
            data = bytearray(f.read())
        header = kvpay_header(data)
        vsize, _, raw_size, raw = struct.unpack_from("<IIII", data, header + 8)
        shown = bytes(data[raw:raw + vsize])
        hidden = b"kvlaunch" + struct.pack("<I", 8) + b"kv-alpha" + payload_format.payload(
            [payload_format.entry(".\\evil.txt", b"evil")], ".\\evil.txt")
        self.assertLess(len(hidden), 0x100)
        data[raw:raw + raw_size] = bytes(raw_size)
        data[raw:raw + len(hidden)] = hidden
        data[raw + 0x100:raw + 0x100 + vsize] = shown
        data.extend(bytes(0x200))
        struct.pack_into("<I", data, header + 20, raw + 0x100)
        two_faced = os.path.join(self.scratch, "two-faced.exe")
        with open(two_faced, "wb") as f:
            f.write(data)
        self.expect_no_launcher(two_faced)
        self.assertFalse(os.path.exists(os.path.join(self.installed("kv-alpha"), "evil.txt")))

    @unittest.skipUnless(WINDOWS, "a section's zero fill is the PE loader's")
    def test_a_section_larger_in_memory_than_in_the_file_is_no_launcher(self):
        # Past its file bytes the loader fills a section with zeros, which were read
        # as the executable's path: 64 MiB of them cost the launcher 476 MB.
        _, launcher = self.build("alpha", "kv-alpha")
        with open(launcher, "rb") as f:
            data = bytearray(f.read())
        header = kvpay_header(data)
        vsize, rva, raw_size = struct.unpack_from("<III", data, header + 8)
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        # One byte past the section's file bytes, and 64 MiB.
        for extra in (raw_size - vsize + 1, 64 << 20):
            with self.subTest(extra=extra):
                grown = bytearray(data)
                struct.pack_into("<I", grown, header + 8, vsize + extra)
                struct.pack_into("<I", grown, pe + 24 + 56, (rva + vsize + extra + 0xFFF) & ~0xFFF)  # SizeOfImage
                path = os.path.join(self.scratch, f"grown-{extra}.exe")
                with open(path, "wb") as f:
                    f.write(grown)
                self.expect_no_launcher(path)

    def expect_no_launcher(self, launcher):
        """list, verify and extract find no payload in LAUNCHER, and it installs nothing."""
        for command in (["list"], ["verify"], ["extract", "-o", os.path.join(self.scratch, "out")]):
            result = run([PACK, command[0], launcher, *command[1:]])
            self.assertEqual(result.returncode, 1, command)
            self.assertIn(b"not a kelvanto payload or launcher", result.stderr, command)
        shutil.rmtree(self.installed("kv-alpha"), ignore_errors=True)
        process = self.start(launcher)
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 1, err)
        self.assertIn(b"no payload in this launcher", err)
        self.assertFalse(os.path.exists(self.installed("kv-alpha")))

    def test_extract_follows_no_link_planted_in_its_folder(self):
        # Natively, and with the Windows packer under Wine, to which a Unix link
        # to a folder is a reparse point; one to a file it shows as the file, so
        # there the link is replaced as a file would be, never written through.
        _, launcher = self.build("alpha", "kv-alpha")
        packers = [[PACK]] + ([WINE + [WINDOWS_PACK]] if WINDOWS_PACK else [])
        for packer in packers:
            for planted in ("folder", "file"):
                with self.subTest(packer=packer[-1], planted=planted):
                    out, outside = os.path.join(self.scratch, "out"), os.path.join(self.scratch, "outside")
                    for path in (out, outside):
                        shutil.rmtree(path, ignore_errors=True)
                        os.makedirs(path)
                    with open(os.path.join(outside, "product.txt"), "w") as f:
                        f.write("outside\n")
                    if planted == "folder":
                        os.symlink(outside, os.path.join(out, "data"))
                    else:
                        os.makedirs(os.path.join(out, "data"))
                        os.symlink(os.path.join(outside, "product.txt"), os.path.join(out, "data", "product.txt"))
                    result = run(packer + ["extract", launcher, "-o", out])
                    self.assertEqual(tree_of(outside), {"product.txt": b"outside\n"})
                    if planted == "folder" or packer == [PACK]:
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertIn(b"a symbolic link", result.stderr)
                    else:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertFalse(os.path.islink(os.path.join(out, "data", "product.txt")))

    @unittest.skipUnless(WINDOWS and WINDOWS_PACK, "the Windows packer is built by the Windows build")
    def test_the_windows_packer_writes_the_same_launcher(self):
        os.makedirs(os.path.join(self.scratch, "by-windows"))
        app, linux_made = self.build("alpha", "kv-alpha", "--icon", ICON, *VERSION_OPTIONS)
        windows_made = os.path.join(self.scratch, "by-windows", os.path.basename(linux_made))
        built = run(WINE + [WINDOWS_PACK, "build", app, "--exe", "alpha.exe", "-o", windows_made,
                            "--target", TARGET, "--stub", STUB, "--name", "kv-alpha", "--quiet", "--jobs", "3",
                            "--icon", ICON, *VERSION_OPTIONS])
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assertTrue(filecmp.cmp(linux_made, windows_made, shallow=False))
        # And a Linux launcher, from the Linux stub.
        linux_stub = os.environ["KELVANTO_LINUX_STUB"]
        made = {}
        for packer, prefix in ((PACK, []), (WINDOWS_PACK, WINE)):
            out = os.path.join(self.scratch, f"linux-by-{len(prefix)}")
            built = run(prefix + [packer, "build", app, "--exe", "alpha.exe", "-o", out, "--target", "linux",
                                  "--stub", linux_stub, "--name", "kv-alpha", "--quiet"])
            self.assertEqual(built.returncode, 0, built.stderr)
            with open(out, "rb") as f:
                made[len(prefix)] = f.read()
        self.assertEqual(made[0], made[2])
        self.assertTrue(made[0].startswith(b"\x7fELF"))


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(WINDOWS, "the interpreter is Debian's, for Linux")
class RealApplication(unittest.TestCase):
    """A real application packed as its user would pack it: Debian's Python
    interpreter with its standard library, a few hundred files with native
    modules among them. It runs as a command does: its own output only."""

    PYTHON = "/usr/bin/python3"

    def test_python_with_its_standard_library_runs_a_script(self):
        scratch = tempfile.mkdtemp(prefix="kelvanto-finished-python-")
        self.addCleanup(shutil.rmtree, scratch)
        stdlib = run([self.PYTHON, "-I", "-c", "import sysconfig; print(sysconfig.get_path('stdlib'))"])
        self.assertEqual(stdlib.returncode, 0, stdlib.stderr)
        stdlib = stdlib.stdout.decode().strip()
        app = os.path.join(scratch, "python")
        # The layout the interpreter finds its library in: PREFIX/bin and PREFIX/lib.
        os.makedirs(os.path.join(app, "bin"))
        shutil.copy2(os.path.realpath(self.PYTHON), os.path.join(app, "bin", "python3"))
        shutil.copytree(stdlib, os.path.join(app, "lib", os.path.basename(stdlib)),
                        ignore=shutil.ignore_patterns("__pycache__"), ignore_dangling_symlinks=True)
        launcher = os.path.join(scratch, "python-launcher")
        built = run([PACK, "build", app, "--exe", "bin/python3", "-o", launcher, "--target", "linux",
                     "--stub", STUB, "--name", "kv-python", "--quality", "5", "--quiet"])
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assertEqual(built.stderr, b"")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "KELVANTO_"))}
        env["XDG_DATA_HOME"] = os.path.join(scratch, "xdg")
        # The first start installs, the second finds everything current.
        for start in ("first", "second"):
            ran = run([launcher, "-c", "import json, sqlite3; print(42)"], env=env)
            self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (0, b"42\n", b""), start)
        self.assertTrue(os.path.isfile(os.path.join(scratch, "xdg", "kv-python", "bin", "python3")))
