"""A project of its own (project/) that adds kelvanto with add_subdirectory and
declares launchers, configured and built natively and cross built for Windows the
way the README shows. Its launchers must install and start its application, name
kelvanto's sources in their failure lines, and its build must hold none of
kelvanto's tests."""
import glob
import json
import os
import re
import shutil
import subprocess
import unittest

ROOT = os.environ["KELVANTO_ROOT"]
WORK = os.environ["KELVANTO_CONSUMER_WORK"]
HERE = os.path.dirname(os.path.abspath(__file__))
# Spaces in every path the build hands the packer.
TREE = os.path.join(WORK, "consumer tree")
SOURCE = os.path.join(TREE, "project")
BUILD = {"linux": os.path.join(TREE, "build linux"), "windows": os.path.join(TREE, "build windows")}
# As the README has it; the Linux build comes first and makes the packer.
NATIVE_PACK = os.path.join(BUILD["linux"], "kelvanto", "tools", "pack", "kelvanto-pack")
CONFIGURE = {
    "linux": ["-DCMAKE_C_COMPILER=" + os.environ["KELVANTO_CONSUMER_CC"],
              "-DCMAKE_CXX_COMPILER=" + os.environ["KELVANTO_CONSUMER_CXX"]],
    "windows": ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-w64.cmake"),
                "-DKELVANTO_PACK_EXECUTABLE=" + NATIVE_PACK],
}
SUFFIX = {"linux": "", "windows": ".exe"}
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run")
WINE_PREFIX = os.path.join(WORK, "wineprefix")
XDG_DATA_HOME = os.path.join(TREE, "xdg")
FAILURE_LINE = re.compile(r"^thread 'main' panicked at '.*', (?P<file>[^:\n]+):\d+:\d+\r?$", re.M)
# Names of kelvanto's own tests, benchmarks, fuzzing, fixtures and example.
TEST_TARGET = re.compile(r"test|gtest|bench|fuzz|fixture|robust|probe|hello|kelvanto-launcher")


def run(command, timeout=300, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)


def check(test, completed):
    test.assertEqual(completed.returncode, 0, (completed.stdout + completed.stderr)[-4000:])


def build(platform):
    """Configures (first time) and builds the consumer for PLATFORM; returns the run."""
    build_dir = BUILD[platform]
    if not os.path.isdir(build_dir):
        # Ask CMake's file API for the targets, whatever the generator.
        query = os.path.join(build_dir, ".cmake", "api", "v1", "query")
        os.makedirs(query)
        open(os.path.join(query, "codemodel-v2"), "w").close()
        configured = run(["cmake", "-S", SOURCE, "-B", build_dir, "-G", os.environ["KELVANTO_CONSUMER_GENERATOR"],
                          "-DKELVANTO_ROOT=" + ROOT, "-DCMAKE_BUILD_TYPE=Release"] + CONFIGURE[platform])
        if configured.returncode != 0:
            return configured
    return run(["cmake", "--build", build_dir, "-j4"])


def launcher(platform, name):
    path = os.path.join(BUILD[platform], name + SUFFIX[platform])
    if platform == "windows":
        return [WINE_RUN, WINE_PREFIX, path]
    return [path]


def launch(platform, name, *args):
    env = dict(os.environ, XDG_DATA_HOME=XDG_DATA_HOME)
    return run(launcher(platform, name) + list(args), timeout=120, env=env)


def install_dir(platform, name="kelvanto"):
    if platform == "linux":
        return os.path.join(XDG_DATA_HOME, name)
    local = [d for d in glob.glob(os.path.join(WINE_PREFIX, "drive_c", "users", "*", "AppData", "Local"))
             if os.sep + "Public" + os.sep not in d]
    assert len(local) == 1, local
    return os.path.join(local[0], name)


def targets(platform):
    """{name: type} of the targets kelvanto's directories define in the consumer's build."""
    reply = os.path.join(BUILD[platform], ".cmake", "api", "v1", "reply")
    with open(glob.glob(os.path.join(reply, "index-*.json"))[0]) as f:
        index = json.load(f)
    codemodel_file = next(o["jsonFile"] for o in index["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, codemodel_file)) as f:
        configuration = json.load(f)["configurations"][0]
    found = {}
    for target in configuration["targets"]:
        directory = configuration["directories"][target["directoryIndex"]]["build"]
        if directory == "kelvanto" or directory.startswith("kelvanto/"):
            with open(os.path.join(reply, target["jsonFile"])) as f:
                found[target["name"]] = json.load(f)["type"]
    return found


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class ConsumerProject(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(TREE, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, "project"), SOURCE)
        # A new Wine prefix takes seconds to prepare: meanwhile the builds run.
        wine_ready = subprocess.Popen([WINE_RUN, WINE_PREFIX, "cmd", "/c", "exit"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            cls.builds = {platform: build(platform) for platform in BUILD}
        finally:
            wine_ready.wait(timeout=300)

    def setUp(self):
        for platform, completed in self.builds.items():
            self.assertEqual(completed.returncode, 0,
                             f"{platform} build failed:\n" + (completed.stdout + completed.stderr)[-4000:])

    def test_the_build_holds_none_of_kelvantos_tests(self):
        for platform in BUILD:
            with self.subTest(platform):
                found = targets(platform)
                self.assertIn("kelvanto_launcher_lib", found)
                self.assertEqual([name for name in found if TEST_TARGET.search(name)], [])
                executables = {name for name, kind in found.items() if kind == "EXECUTABLE"}
                # The launcher stub for the platform built for; the packer only where the
                # build runs: the cross build uses the native one.
                expected = {"kelvanto-stub", "kelvanto-pack"} if platform == "linux" else {"kelvanto-stub"}
                self.assertEqual(executables, expected)
                listed = run(["ctest", "--test-dir", BUILD[platform], "-N"])
                check(self, listed)
                self.assertIn("Total Tests: 0", listed.stdout)

    def test_launchers_install_and_start_the_application(self):
        message = read(os.path.join(SOURCE, "app", "data", "message.txt"))
        for platform in BUILD:
            with self.subTest(platform):
                shutil.rmtree(install_dir(platform), ignore_errors=True)
                completed = launch(platform, "greet-setup", "one", "two words")
                check(self, completed)
                self.assertIn(f"greet: {message.strip()} (started by greet-setup{SUFFIX[platform]})",
                              completed.stdout)
                self.assertIn("argument: two words", completed.stdout)
                installed = install_dir(platform)
                self.assertEqual(read(os.path.join(installed, "data", "message.txt")), message)
                self.assertTrue(os.path.isfile(os.path.join(installed, "greet" + SUFFIX[platform])))

    def test_install_dir_name_gives_the_launcher_a_folder_of_its_own(self):
        for platform in BUILD:
            with self.subTest(platform):
                shutil.rmtree(install_dir(platform), ignore_errors=True)
                shutil.rmtree(install_dir(platform, "greet-co"), ignore_errors=True)
                completed = launch(platform, "greet-own-folder")
                check(self, completed)
                self.assertIn("(started by greet-own-folder", completed.stdout)
                self.assertTrue(os.path.isfile(os.path.join(install_dir(platform, "greet-co"), "greet" + SUFFIX[platform])))
                self.assertFalse(os.path.exists(install_dir(platform)))
                listed = run([NATIVE_PACK, "list", launcher(platform, "greet-own-folder")[-1]])
                check(self, listed)
                rows = listed.stdout.splitlines()
                if platform == "windows":
                    self.assertIn("version\t1.4.2.0", rows)
                    self.assertIn("version ProductName\tGreet", rows)
                    self.assertIn("version CompanyName\tGreet & Co", rows)
                else:
                    self.assertFalse([row for row in rows if row.startswith("version")], rows)

    def test_failure_lines_name_kelvantos_sources(self):
        for platform in BUILD:
            with self.subTest(platform):
                completed = launch(platform, "damaged-setup")
                self.assertNotEqual(completed.returncode, 0)
                line = FAILURE_LINE.search(completed.stderr)
                self.assertIsNotNone(line, completed.stderr)
                source = line.group("file")
                self.assertFalse(os.path.isabs(source), source)
                self.assertTrue(source.startswith("libs/"), source)
                self.assertTrue(os.path.isfile(os.path.join(ROOT, source)), source)

    def test_a_changed_application_is_packed_again(self):
        path = os.path.join(SOURCE, "app", "data", "message.txt")
        original = read(path)
        try:
            for message in ("A message changed after the first build.\n", original):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(message)
                check(self, build("linux"))
                completed = launch("linux", "greet-setup")
                check(self, completed)
                self.assertIn(f"greet: {message.strip()} (started by greet-setup)", completed.stdout)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)



if __name__ == "__main__":
    unittest.main()
