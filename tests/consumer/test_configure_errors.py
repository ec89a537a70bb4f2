"""This project configured on its own with what cannot work: KELVANTO_APP_DIR,
KELVANTO_APP_EXE or KELVANTO_PAYLOAD (the configure step stops, naming the
variable and the path; a workable pair configures), or no Brotli source (it stops
and says to run scripts/setup, never taking the system's shared decoder)."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.environ["KELVANTO_ROOT"]
WORK = os.environ["KELVANTO_CONSUMER_WORK"]


class AppVariables(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="app-variables-", dir=WORK)
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.app = os.path.join(self.tmp, "app")
        os.makedirs(os.path.join(self.app, "bin"))
        with open(os.path.join(self.app, "bin", "app"), "wb") as f:
            f.write(b"#!/bin/sh\n")

    def configure(self, build, **variables):
        command = ["cmake", "-S", ROOT, "-B", build, "-DKELVANTO_BUILD_TESTS=OFF",
                   "-DCMAKE_C_COMPILER=" + os.environ["KELVANTO_CONSUMER_CC"],
                   "-DCMAKE_CXX_COMPILER=" + os.environ["KELVANTO_CONSUMER_CXX"]]
        command += [f"-D{name}={value}" for name, value in variables.items()]
        return subprocess.run(command, capture_output=True, text=True, timeout=300)

    def test_unworkable_values_stop_the_configure_step(self):
        missing = os.path.join(self.tmp, "no-such")
        cases = [  # variables, what the error says
            ({"KELVANTO_APP_DIR": missing, "KELVANTO_APP_EXE": "app"}, "KELVANTO_APP_DIR: no directory at " + missing),
            ({"KELVANTO_APP_DIR": self.app, "KELVANTO_APP_EXE": ""}, "KELVANTO_APP_EXE is not set"),
            ({"KELVANTO_APP_DIR": self.app, "KELVANTO_APP_EXE": "app"}, "KELVANTO_APP_EXE: no file app in " + self.app),
            ({"KELVANTO_APP_DIR": "", "KELVANTO_PAYLOAD": missing + ".payload"},
             "KELVANTO_PAYLOAD: no payload file at " + missing + ".payload"),
        ]
        # One build folder: the compiler checks run once.
        build = os.path.join(self.tmp, "build")
        for variables, message in cases:
            with self.subTest(variables=variables):
                completed = self.configure(build, **{"KELVANTO_PAYLOAD": "", **variables})
                self.assertNotEqual(completed.returncode, 0)
                self.assertIn(message, " ".join(completed.stderr.split()))

    def test_a_workable_pair_configures(self):
        for exe in ["bin/app", "bin\\app"]:
            with self.subTest(exe=exe):
                completed = self.configure(os.path.join(self.tmp, "build"), KELVANTO_APP_DIR=self.app,
                                           KELVANTO_APP_EXE=exe, KELVANTO_PAYLOAD="")
                self.assertEqual(completed.returncode, 0, completed.stderr)

    def test_no_brotli_source_stops_the_configure_step(self):
        completed = self.configure(os.path.join(self.tmp, "build"), KELVANTO_APP_DIR="",
                                   KELVANTO_BROTLI_SOURCE=os.path.join(self.tmp, "no-brotli"))
        self.assertNotEqual(completed.returncode, 0)
        self.assertIn("Brotli source not found in " + os.path.join(self.tmp, "no-brotli") + ": run scripts/setup",
                      " ".join(completed.stderr.split()))


if __name__ == "__main__":
    unittest.main()
