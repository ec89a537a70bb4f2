"""scripts/check_architecture.py over small trees made here: a clean one passes,
and each way of breaking the layers, a cycle, or the map fails, naming the file."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_architecture.py"

CLEAN = {
    "ARCHITECTURE.md": "`libs/format` holds `text::printable`; the packer's `walk.cpp`.\n",
    "docs/wine.md": "`cmake/wine-run` runs Wine.\n",
    "cmake/wine-run": "#!/bin/sh\n",
    "libs/format/CMakeLists.txt": 'target_include_directories(kelvanto_format PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")\n',
    "libs/format/src/text.hpp": "namespace text { int printable(); }\n",
    "libs/format/src/text.cpp": '#include "text.hpp"\n',
    "libs/pure/CMakeLists.txt": 'target_include_directories(kelvanto_pure PUBLIC\n  "${CMAKE_CURRENT_SOURCE_DIR}/src")\n',
    "libs/pure/src/paths.hpp": "",
    "libs/pure/src/paths.cpp": '#include "paths.hpp"\n#include "text.hpp"\n',
    "libs/launcher/CMakeLists.txt": 'target_include_directories(kelvanto_launcher_lib PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")\n'
                                    'target_include_directories(kelvanto_unit_tests PRIVATE '
                                    '"${PROJECT_SOURCE_DIR}/libs/launcher/test_support")\n',
    # Today's layout and the one with platform folders side by side.
    "libs/launcher/src/platform.hpp": "",
    "libs/launcher/src/platform_posix.cpp": '#include "platform.hpp"\n#include "paths.hpp"\n',
    "libs/launcher/src/platform/files.hpp": '#include "paths.hpp"\n',
    "libs/launcher/src/posix/files.cpp": '#include "platform/files.hpp"\n#include "text.hpp"\n',
    "libs/launcher/src/posix/entry.cpp": '#include "run_sequence.hpp"\n',
    "libs/launcher/src/run_sequence.hpp": "",
    "libs/launcher/src/run_sequence.cpp": '#include "run_sequence.hpp"\n#include "extract.hpp"\n',
    "libs/launcher/src/extract.hpp": '#include "platform.hpp"\n',
    "libs/launcher/src/extract.cpp": '#include "extract.hpp"\n#include "platform/files.hpp"\n',
    "libs/launcher/src/extract_test.cpp": '#include "extract.hpp"\n#include "launcher_test_support.hpp"\n',
    "libs/launcher/src/platform/files_test.cpp": '#include "platform/files.hpp"\n#include "launcher_test_support.hpp"\n',
    "libs/launcher/test_support/launcher_test_support.hpp": '#include "platform.hpp"\n',
    "tools/pack/CMakeLists.txt": 'target_include_directories(kelvanto_pack_lib PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")\n',
    "tools/pack/walk.hpp": "",
    "tools/pack/walk.cpp": '#include "walk.hpp"\n#include "text.hpp"\n#include "paths.hpp"\n',
    "tools/pack/progress.hpp": "",
    "libs/launcher/src/progress.hpp": "",
    # Its own folder first: the launcher's progress.hpp, not the packer's.
    "libs/launcher/src/console.cpp": '#include "progress.hpp"\n',
    "tests/probe/probe_test.cpp": '#include "extract.hpp"\n#include "walk.hpp"\n',
}


def check(changes):
    """Runs the script over CLEAN with `changes` (path: text, or None to remove): (status, output)."""
    files = {**CLEAN, **changes}
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            if text is not None:
                (Path(root) / name).parent.mkdir(parents=True, exist_ok=True)
                (Path(root) / name).write_text(text)
        subprocess.run(["git", "init", "-q"], cwd=root, check=True)
        subprocess.run(["git", "add", "-A"], cwd=root, check=True)
        run = subprocess.run([sys.executable, str(SCRIPT), "--root", root], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


class ArchitectureCheck(unittest.TestCase):

    def test_clean_tree_passes(self):
        self.assertEqual(check({}), (0, ""))

    def test_each_fault_fails_and_names_its_file(self):
        cases = [
            ("backward include",
             {"libs/format/src/text.cpp": '#include "text.hpp"\n#include "platform.hpp"\n'},
             "libs/format/src/text.cpp:2: format includes libs/launcher/src/platform.hpp"),
            ("the seam includes the logic (today's layout)",
             {"libs/launcher/src/platform_posix.cpp": '#include "platform.hpp"\n#include "extract.hpp"\n'},
             "libs/launcher/src/platform_posix.cpp:2: seam includes libs/launcher/src/extract.hpp"),
            ("a platform folder includes the logic",
             {"libs/launcher/src/posix/files.cpp": '#include "platform/files.hpp"\n#include "extract.hpp"\n'},
             "libs/launcher/src/posix/files.cpp:2: seam includes libs/launcher/src/extract.hpp"),
            ("the packer includes a launcher header",
             {"tools/pack/walk.cpp": '#include "walk.hpp"\n#include "platform.hpp"\n'},
             "tools/pack/walk.cpp:2: pack includes libs/launcher/src/platform.hpp"),
            ("product code includes test support",
             {"libs/launcher/src/extract.cpp": '#include "extract.hpp"\n#include "launcher_test_support.hpp"\n'},
             "libs/launcher/src/extract.cpp:2: product code includes the test support"),
            ("two modules include each other",
             {"tools/pack/cli.hpp": "", "tools/pack/cli.cpp": '#include "cli.hpp"\n#include "build_cli.hpp"\n',
              "tools/pack/build_cli.hpp": '#include "cli.hpp"\n', "tools/pack/build_cli.cpp": '#include "build_cli.hpp"\n'},
             "include cycle tools/pack/build_cli -> tools/pack/cli -> tools/pack/build_cli"),
            ("a cycle through three headers",
             {"libs/format/src/a.hpp": '#include "b.hpp"\n', "libs/format/src/b.hpp": '#include "c.hpp"\n',
              "libs/format/src/c.hpp": '#include "a.hpp"\n'},
             "include cycle libs/format/src/a -> libs/format/src/b -> libs/format/src/c -> libs/format/src/a"),
            ("a name two include folders hold",
             {"tests/probe/probe_test.cpp": '#include "progress.hpp"\n'},
             '"progress.hpp" may be any of libs/launcher/src/progress.hpp, tools/pack/progress.hpp'),
            ("an include of nothing in the tree",
             {"libs/pure/src/paths.cpp": '#include "paths.hpp"\n#include "gone.hpp"\n'},
             'libs/pure/src/paths.cpp:2: "gone.hpp" is no file of the tree'),
            ("a C++ file in no layer",
             {"elsewhere/tool.cpp": ""},
             "elsewhere/tool.cpp:1: in no layer"),
            ("a name in a docs/ note that the tree lacks",
             {"docs/wine.md": "`cmake/wine-run` and `wine_prefix_copy`.\n"},
             "docs/wine.md:1: `wine_prefix_copy` names nothing in the tree"),
            ("a name in ARCHITECTURE.md that the tree lacks",
             {"ARCHITECTURE.md": "`text::printable` and `text::gone`.\n"},
             "ARCHITECTURE.md:1: `text::gone` names nothing in the tree"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                status, output = check(changes)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)
                self.assertEqual(len(output.splitlines()), 1, output)


if __name__ == "__main__":
    unittest.main()
