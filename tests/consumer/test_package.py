"""The CMake package as a release archive holds it, used by a project with no
language: what cannot work stops the configure step with what to do (the other
system's archive, a packer that does not run, an EXE outside APP_DIR), and a
launcher named like its own file builds once, with Make and with Ninja, and an
unchanged build runs nothing.

Run by ctest in the native build with KELVANTO_ROOT, KELVANTO_CONSUMER_WORK,
KELVANTO_PACK and KELVANTO_STUB (this build's packer and Linux stub)."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ["KELVANTO_ROOT"]
WORK = os.environ["KELVANTO_CONSUMER_WORK"]
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from make_archives import version_file, version_of_project  # noqa: E402  the archives' own version file

VERSION = version_of_project()
GENERATORS = ["Unix Makefiles", "Ninja"]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)


def write(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


class Package(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="package-", dir=WORK)
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.app = os.path.join(self.tmp, "app")
        write(os.path.join(self.app, "bin", "app"), b"#!/bin/sh\necho packed\n", 0o755)

    def package(self, packer="kelvanto-pack", packer_bytes=None):
        """A package laid out as an archive has it, with `packer` in bin/."""
        prefix = os.path.join(tempfile.mkdtemp(dir=self.tmp), "kelvanto-" + VERSION)
        cmake = os.path.join(prefix, "lib", "cmake", "kelvanto")
        os.makedirs(cmake)
        for name in ("kelvantoConfig.cmake", "KelvantoLauncher.cmake"):
            shutil.copy(os.path.join(ROOT, "cmake", name), cmake)
        write(os.path.join(cmake, "kelvantoConfigVersion.cmake"), version_file(VERSION))
        if packer_bytes is None:
            with open(os.environ["KELVANTO_PACK"], "rb") as f:
                packer_bytes = f.read()
        write(os.path.join(prefix, "bin", packer), packer_bytes, 0o755)
        shutil.copy(os.environ["KELVANTO_STUB"], os.path.join(prefix, "bin", "kelvanto-stub-linux"))
        return prefix

    def project(self, launchers):
        source = os.path.join(self.tmp, "project")
        write(os.path.join(source, "CMakeLists.txt"),
              ("cmake_minimum_required(VERSION 3.21)\nproject(demo NONE)\n"
               "find_package(kelvanto CONFIG REQUIRED)\n" + launchers).encode())
        return source

    def configure(self, source, prefix, build="build", generator="Unix Makefiles"):
        build = os.path.join(self.tmp, build)
        return build, run(["cmake", "-S", source, "-B", build, "-G", generator, "-DCMAKE_PREFIX_PATH=" + prefix])

    def test_what_cannot_work_stops_the_configure_step(self):
        linux_launcher = f'kelvanto_add_launcher(demo APP_DIR "{self.app}" EXE bin/app TARGET linux)\n'
        cases = [  # (package, launchers, what the error says)
            (self.package("kelvanto-pack.exe", b"MZ"), linux_launcher,
             f"holds no packer for this Linux machine (it has bin/kelvanto-pack.exe); "
             f"use kelvanto-{VERSION}-linux-x86_64.tar.gz"),
            (self.package("kelvanto-pack", b"MZ\0\0not a program"), linux_launcher,
             "does not run on this x86_64 Linux machine"),
            (self.package(), f'kelvanto_add_launcher(demo APP_DIR "{self.app}" EXE ../other/app TARGET linux)\n',
             f"kelvanto_add_launcher(demo): EXE ../other/app is not inside APP_DIR {self.app}"),
            (self.package(), f'kelvanto_add_launcher(demo APP_DIR "{self.app}" EXE "{self.tmp}" TARGET linux)\n',
             f"EXE {self.tmp} is not inside APP_DIR {self.app}"),
            (self.package(), f'kelvanto_add_launcher(demo APP_DIR "{self.app}" EXE bin/app TARGET linux '
                             'FILE_VERSION 1.2)\n',
             "kelvanto_add_launcher(demo): FILE_VERSION is for TARGET windows only"),
            (self.package(), f'kelvanto_add_launcher(demo APP_DIR "{self.app}" EXE bin/app PRODUCT Acme)\n',
             "kelvanto_add_launcher(demo): PRODUCT is for FILE_VERSION only"),
        ]
        for number, (prefix, launchers, message) in enumerate(cases):
            with self.subTest(message=message):
                _, configured = self.configure(self.project(launchers), prefix, build=f"build-{number}")
                self.assertNotEqual(configured.returncode, 0, configured.stdout)
                self.assertIn(message, " ".join(configured.stderr.split()))

    def test_a_launcher_named_like_its_file_builds_once_with_either_generator(self):
        prefix = self.package()
        # A full EXE path inside APP_DIR stands for the relative one.
        source = self.project(f'kelvanto_add_launcher(demo-linux APP_DIR "{self.app}" '
                              f'EXE "{self.app}/bin/app" TARGET linux INSTALL_DIR_NAME kv-demo)\n')
        for generator in GENERATORS:
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.tmp, "xdg " + generator))
            with self.subTest(generator=generator):
                write(os.path.join(self.app, "bin", "app"), b"#!/bin/sh\necho packed\n", 0o755)
                build, configured = self.configure(source, prefix, build="build " + generator, generator=generator)
                self.assertEqual(configured.returncode, 0, configured.stderr)
                launcher = os.path.join(build, "demo-linux")
                first = run(["cmake", "--build", build])
                self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
                self.assertIn("Building the launcher demo-linux", first.stdout)
                self.assertNotIn("ircular", first.stdout + first.stderr)
                self.assertTrue(os.stat(launcher).st_mode & stat.S_IXUSR)
                started = run([launcher], env=env)
                self.assertEqual((started.returncode, started.stdout, started.stderr), (0, "packed\n", ""))
                copied_at = os.stat(launcher).st_mtime_ns
                again = run(["cmake", "--build", build, "--verbose"])
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertNotIn("Building the launcher", again.stdout)
                self.assertNotIn("ircular", again.stdout + again.stderr)
                # Nothing changed, so nothing runs: not even the copy into place.
                self.assertNotIn("copy_if_different", again.stdout)
                if generator == "Ninja":
                    self.assertIn("ninja: no work to do.", again.stdout)
                self.assertEqual(os.stat(launcher).st_mtime_ns, copied_at)
                # A change to the application packs it again, into place.
                write(os.path.join(self.app, "bin", "app"), b"#!/bin/sh\necho " + generator.encode() + b"\n", 0o755)
                changed = run(["cmake", "--build", build])
                self.assertEqual(changed.returncode, 0, changed.stdout + changed.stderr)
                self.assertIn("Building the launcher demo-linux", changed.stdout)
                self.assertEqual(run([launcher], env=env).stdout, generator + "\n")


if __name__ == "__main__":
    unittest.main()
