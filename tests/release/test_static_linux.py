"""The Linux programs as they ship: static, clear of what a static C library
cannot do alone (name services, loading libraries, locale and charset data), and
running in a root that holds nothing but them: no /lib, no /proc.

Run by ctest in the Linux build with KELVANTO_PACK, KELVANTO_STUB and
KELVANTO_SEQUENTIAL_STUB (the built programs; they are stripped here as the
release archives strip them)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import make_archives  # noqa: E402

PACK = os.environ["KELVANTO_PACK"]
STUB = os.environ["KELVANTO_STUB"]
PROGRAMS = [PACK, STUB, os.environ["KELVANTO_SEQUENTIAL_STUB"]]
# What only a dynamic glibc can give: the name-service switch and its lookups.
NAME_SERVICE = re.compile(r"^(__nss_[a-z_0-9]+|getpw(nam|uid)(_r)?|getgr(nam|gid)(_r)?|getaddrinfo|"
                          r"gethostbyname[0-9_r]*|getservbyname(_r)?|initgroups)$")
# Files a static glibc opens when it reaches locale data, charset modules, the
# name-service switch or a shared library.
OUT_OF_BOUNDS = re.compile(r"/usr/lib/locale|/usr/share/locale|gconv|nsswitch\.conf|/etc/passwd|/etc/group|"
                           r"\.so(\.[0-9]+)*$|ld\.so")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL, **kwargs)


def released(source, out):
    program, _ = make_archives.stripped(source, "elf")
    with open(out, "wb") as f:
        f.write(program)
    os.chmod(out, 0o755)


class StaticPrograms(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvanto-static-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def test_they_need_no_shared_library(self):
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)):
                headers = run(["readelf", "-lW", program]).stdout
                self.assertIn("LOAD", headers)
                self.assertIsNone(re.search(r"^ *INTERP .*", headers, re.M))
                self.assertIsNone(re.search(r".*\(NEEDED\).*", run(["readelf", "-dW", program]).stdout))
                self.assertIn("static-pie linked", run(["file", "-b", program]).stdout)
                self.assertIn("statically linked", run(["ldd", program]).stdout)

    def test_the_released_stub_stays_under_1536_kib(self):
        # Every Linux launcher carries it: measured at 1.2 MiB stripped, the C
        # library about 700 KiB of that.
        program, _ = make_archives.stripped(STUB, "elf")
        self.assertLess(len(program), 1536 * 1024)

    def test_no_name_service_lookup_is_linked(self):
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)):
                symbols = run(["nm", "--defined-only", program])
                self.assertEqual(symbols.returncode, 0, symbols.stderr)
                names = [line.split()[-1] for line in symbols.stdout.splitlines() if line.strip()]
                self.assertTrue(names)
                self.assertEqual([n for n in names if NAME_SERVICE.match(n)], [])

    def test_a_whole_build_and_install_opens_no_locale_charset_or_library_file(self):
        # A locale the machine has, in every variable: a program that set its
        # locale from the environment would open its files; one that translated
        # its error texts would look for catalogues in LANGUAGE's languages.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="de:fr",
                   HOME=os.path.join(self.scratch, "home"), XDG_DATA_HOME="")
        app = os.path.join(self.scratch, "app")
        os.makedirs(app)
        shutil.copy(PACK, os.path.join(app, "tool"))
        launcher = os.path.join(self.scratch, "tool-setup")
        trace = os.path.join(self.scratch, "trace")
        steps = [
            [PACK, "build", app, "--exe", "tool", "-o", launcher, "--target", "linux", "--name", "kv-static",
             "--quality", "1", "--stub", STUB],
            [PACK, "verify", launcher],
            [PACK, "list", os.path.join(self.scratch, "missing")],  # an error text from the C library
            [launcher, "--version"],
            [launcher, "--version"],
        ]
        for number, step in enumerate(steps):
            log = f"{trace}.{number}"
            ran = run(["strace", "-f", "-qq", "-e", "trace=open,openat,execve", "-o", log] + step, env=env)
            self.assertEqual(ran.returncode, 1 if "missing" in step[-1] else 0, ran.stdout + ran.stderr)
            with open(log) as f:
                opened = re.findall(r'(?:open|openat|execve)\((?:[A-Z_]+, )?"([^"]*)"', f.read())
            self.assertTrue(opened, step)
            self.assertEqual([p for p in opened if OUT_OF_BOUNDS.search(p)], [], step)


@unittest.skipUnless(os.geteuid() == 0, "chroot needs root; run as root (as CI does) to start the programs in an empty root")
class EmptyRoot(unittest.TestCase):
    """A root holding the released packer and the stub beside it, a writable home
    and nothing else; the packer packs a copy of itself, the one static program
    there is, as the application."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kelvanto-root-")
        self.addCleanup(shutil.rmtree, self.root)
        released(PACK, os.path.join(self.root, "kelvanto-pack"))
        released(STUB, os.path.join(self.root, "kelvanto-stub-linux"))
        os.makedirs(os.path.join(self.root, "home", "app"))
        shutil.copy(os.path.join(self.root, "kelvanto-pack"), os.path.join(self.root, "home", "app", "tool"))

    def inside(self, *command, cwd="/", user=None):
        def enter():
            os.chroot(self.root)
            os.chdir(cwd)
            if user is not None:
                os.setgid(user)
                os.setuid(user)
        return run(list(command), env={"HOME": "/home", "KELVANTO_VERBOSE": "1"}, preexec_fn=enter)

    def test_pack_build_and_both_starts_need_nothing_of_the_system(self):
        self.assertEqual(sorted(os.listdir(self.root)), ["home", "kelvanto-pack", "kelvanto-stub-linux"])
        version = self.inside("/kelvanto-pack", "--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertRegex(version.stdout, r"^kelvanto-pack [0-9.]+\n$")
        built = self.inside("/kelvanto-pack", "build", "/home/app", "--exe", "tool", "-o", "/home/tool-setup",
                            "--target", "linux", "--name", "kv-root", "--quality", "1", "-q")
        self.assertEqual(built.returncode, 0, built.stderr)
        first = self.inside("/home/tool-setup", "--version")
        self.assertEqual((first.returncode, first.stdout), (0, version.stdout), first.stderr)
        self.assertNotIn("skip", first.stderr)
        self.assertIn("executing /home/.local/share/kv-root/", first.stderr)
        # Started by a relative path: the path the kernel was given is relative too.
        again = self.inside("./tool-setup", "--version", cwd="/home")
        self.assertEqual((again.returncode, again.stdout), (0, version.stdout), again.stderr)
        self.assertIn("skip ./tool", again.stderr)

    def test_without_proc_what_is_missing_is_named(self):
        # The packer finds the place of its stubs by the path it was started by:
        # with none there, the error names the full path it looked at.
        os.rename(os.path.join(self.root, "kelvanto-stub-linux"), os.path.join(self.root, "home", "stub"))
        packed = self.inside("/kelvanto-pack", "build", "/home/app", "--exe", "tool", "-o", "/home/x",
                             "--target", "linux")
        self.assertEqual(packed.returncode, 1, packed.stderr)
        self.assertIn("/kelvanto-stub-linux: cannot read the launcher stub", packed.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "home", "x")))
        built = self.inside("/kelvanto-pack", "build", "/home/app", "--exe", "tool", "-o", "/home/tool-setup",
                            "--target", "linux", "--name", "kv-root", "--quality", "1", "-q", "--stub", "/home/stub")
        self.assertEqual(built.returncode, 0, built.stderr)
        # A launcher one may run but not read, started by someone else: with no
        # /proc either, it cannot read itself, and says why.
        os.chmod(os.path.join(self.root, "home", "tool-setup"), 0o711)
        os.chmod(self.root, 0o755)
        os.chmod(os.path.join(self.root, "home"), 0o777)
        started = self.inside("/home/tool-setup", user=65534)
        self.assertNotEqual(started.returncode, 0)
        self.assertIn("cannot open the launcher's own file: /proc/self/exe: No such file or directory "
                      "(is /proc mounted?), and /home/tool-setup: Permission denied", started.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "home", ".local")))

if __name__ == "__main__":
    unittest.main()
