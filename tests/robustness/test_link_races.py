"""Links swapped in while a launcher runs, by another process that may write in
the installation: folders swapped for links to an outside folder during a first
install, and, on Linux, the program swapped for a link to an outside one. A fixed
number of runs, with the outside canary looked at after each: nothing outside is
written, and nothing outside is started.

Under Wine only folders are swapped: Wine shows a Unix link to a file as the file."""
import os
import random
import threading
import unittest

from robust import APP, WINDOWS, RobustTest, fast_failed, payload_entries, snapshot

RUNS = 12 if WINDOWS else 40
APP_STATUS = 31


class Swapper:
    """A thread that swaps `paths` for links to `target` and back until stopped,
    counting the links it put in place."""

    def __init__(self, seed, paths, target):
        self.rng, self.paths, self.target = random.Random(seed), paths, target
        self.real = {path: os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
                     for path in paths}
        self.done, self.swaps = threading.Event(), 0
        self.thread = threading.Thread(target=self.run)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()
        for path in self.paths:  # as it was before the last swap
            if os.path.islink(path):
                os.unlink(path)
                if os.path.lexists(path + ".real"):
                    os.rename(path + ".real", path)

    def run(self):
        moved = 0
        while not self.done.is_set():
            path = self.rng.choice(self.paths)
            if os.path.realpath(os.path.dirname(path)) != os.path.dirname(self.real[path]):
                continue  # below a link of its own: that would be the outside
            try:
                if os.path.islink(path):
                    os.unlink(path)  # made again, or put back, by whoever gets there first
                    if os.path.lexists(path + ".real"):
                        os.rename(path + ".real", path)
                    continue
                if os.path.lexists(path) and not os.path.lexists(path + ".real"):
                    os.rename(path, path + ".real")  # put back when the link goes
                elif os.path.lexists(path):
                    moved += 1
                    os.rename(path, f"{path}.moved{moved}")
                os.symlink(self.target, path)  # also where nothing was made yet
                self.swaps += 1
            except OSError:
                pass  # the launcher got there first


class LinkRaces(RobustTest):
    def test_folders_swapped_for_links_during_a_first_install(self):
        entries = payload_entries("robust-many", "many")
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(outside)
        folders = set()
        for entry in entries:
            parts = entry.stored[2:].split("\\")
            folders.update(os.path.join(self.install_dir, *parts[:i]) for i in range(1, len(parts)))
            # What the launcher would write through a link it followed lands on a canary.
            with open(os.path.join(outside, parts[-1]), "wb") as f:
                f.write(b"canary\n")
        before = snapshot(outside)
        swaps = 0
        for run in range(RUNS):
            # A first install makes its folders; a repair opens the folders there
            # and writes every file again.
            if run % 2 == 0:
                self.remove_install_dir()
            else:
                self.remove_files()
            with Swapper(run, sorted(folders), outside) as swapper:
                result = self.run_launcher("robust-many")
            swaps += swapper.swaps
            self.assertEqual(result.status, 0, f"run {run}: {result.errors}")
            after = snapshot(outside)
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
            self.assertEqual(changed[:10], [], f"run {run} wrote outside")
        self.assertGreater(swaps, RUNS)

    def remove_files(self):
        for top, _, files in os.walk(self.install_dir):
            for name in files:
                os.remove(os.path.join(top, name))

    @unittest.skipIf(WINDOWS, "Wine shows a Unix link to a file as the file")
    def test_the_program_swapped_for_a_link_while_it_starts(self):
        self.assertEqual(self.run_launcher("robust-small").status, 0)
        marker = os.path.join(self.tmp, "outside-ran")
        outside = os.path.join(self.tmp, "outside.sh")
        with open(outside, "wb") as f:
            f.write(b"#!/bin/sh\ntouch '" + marker.encode() + b"'\n")
        os.chmod(outside, 0o755)
        app = self.path(APP)
        swaps = 0
        for run in range(RUNS):
            with Swapper(run, [app], outside) as swapper:
                result = self.run_launcher("robust-small", env={"PROBE_EXIT": str(APP_STATUS)})
            swaps += swapper.swaps
            self.assertFalse(os.path.exists(marker), f"run {run} started the program behind the link")
            # The packed program ran, or what stood there was no file reached through no link.
            self.assertTrue(result.status == APP_STATUS or fast_failed(result.status) and
                            "failed to execute" in result.errors, f"run {run}: {result.status} {result.errors}")
            if os.path.islink(app):
                os.unlink(app)
            if os.path.lexists(app + ".real"):
                os.replace(app + ".real", app)
        self.assertGreater(swaps, RUNS)


if __name__ == "__main__":
    unittest.main()
