"""The release archives: written twice from the same builds they are the same
bytes; each is one folder kelvanto-<version>/ with the packer, both stubs, the
CMake package and the README; and from the unpacked Linux archive alone a project
that enables no language builds a Windows launcher that runs under Wine.

Run by ctest in the Windows build with KELVANTO_LINUX_BUILD, KELVANTO_WINDOWS_BUILD,
KELVANTO_PROBE (the Windows probe), KELVANTO_WINE_RUN and KELVANTO_WINE_PREFIX."""
import filecmp
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAKE = os.path.join(ROOT, "scripts", "make_archives.py")
WINE = [os.environ["KELVANTO_WINE_RUN"], os.environ["KELVANTO_WINE_PREFIX"]]
DEMO = """cmake_minimum_required(VERSION 3.21)
project(demo NONE)
find_package(kelvanto CONFIG REQUIRED)
kelvanto_add_launcher(demo-setup APP_DIR "${CMAKE_CURRENT_SOURCE_DIR}/app" EXE demo.exe INSTALL_DIR_NAME kv-demo)
"""


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL, **kwargs)


class ReleaseArchives(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvanto-release-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def make(self, out):
        made = run(["python3", MAKE, "--linux-build", os.environ["KELVANTO_LINUX_BUILD"],
                    "--windows-build", os.environ["KELVANTO_WINDOWS_BUILD"], "--out", out])
        self.assertEqual(made.returncode, 0, made.stderr)
        return made.stdout.split()

    def test_archives_are_reproducible_and_hold_one_folder(self):
        first = self.make(os.path.join(self.scratch, "one"))
        second = self.make(os.path.join(self.scratch, "two"))
        self.assertEqual([os.path.basename(p) for p in first], [os.path.basename(p) for p in second])
        for a, b in zip(first, second):
            self.assertTrue(filecmp.cmp(a, b, shallow=False), a)
        tar_path, zip_path = first
        with tarfile.open(tar_path) as tar:
            tar_names = tar.getnames()
        with zipfile.ZipFile(zip_path) as archive:
            zip_names = archive.namelist()
        for names, pack in ((tar_names, "bin/kelvanto-pack"), (zip_names, "bin/kelvanto-pack.exe")):
            self.assertEqual(names, sorted(names))
            top = {name.split("/")[0] for name in names}
            self.assertEqual(len(top), 1)
            (folder,) = top
            self.assertTrue(folder.startswith("kelvanto-"))
            for expected in (pack, "bin/kelvanto-stub-linux", "bin/kelvanto-stub-windows.exe",
                             "lib/cmake/kelvanto/kelvantoConfig.cmake", "README.md"):
                self.assertIn(folder + "/" + expected, names)

    def test_a_project_with_no_language_makes_a_windows_launcher_from_the_linux_archive(self):
        tar_path = self.make(os.path.join(self.scratch, "dist"))[0]
        unpacked = os.path.join(self.scratch, "unpacked")
        with tarfile.open(tar_path) as tar:
            tar.extractall(unpacked)
        (prefix,) = [os.path.join(unpacked, d) for d in os.listdir(unpacked)]
        project = os.path.join(self.scratch, "demo")
        os.makedirs(os.path.join(project, "app"))
        shutil.copy(os.environ["KELVANTO_PROBE"], os.path.join(project, "app", "demo.exe"))
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write(DEMO)
        build = os.path.join(self.scratch, "demo-build")
        configured = run(["cmake", "-S", project, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix])
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        built = run(["cmake", "--build", build])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        started = run(WINE + [os.path.join(build, "demo-setup.exe"), "from the archive"],
                      env=dict(os.environ, WINEDEBUG="-all"))
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertIn("[probe]", started.stdout)
        self.assertIn("kv-demo", started.stdout)


if __name__ == "__main__":
    unittest.main()
