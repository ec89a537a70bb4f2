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
    "libs/launcher/src/platform/files.hpp": '#include "paths.hpp"\n',
    "libs/launcher/src/platform/system.hpp": "",
    "libs/launcher/src/posix/files.cpp": '#include "platform/files.hpp"\n#include "text.hpp"\n',
    "libs/launcher/stub/posix/entry.cpp": '#include "run_sequence.hpp"\n',
    "libs/launcher/src/run_sequence.hpp": "",
    "libs/launcher/src/run_sequence.cpp": '#include "run_sequence.hpp"\n#include "extract.hpp"\n',
    "libs/launcher/src/extract.hpp": '#include "platform/files.hpp"\n',
    "libs/launcher/src/extract.cpp": '#include "extract.hpp"\n#include "platform/files.hpp"\n',
    "libs/launcher/src/extract_test.cpp": '#include "extract.hpp"\n#include "launcher_test_support.hpp"\n',
    "libs/launcher/src/platform/files_test.cpp": '#include "platform/files.hpp"\n#include "launcher_test_support.hpp"\n',
    "libs/launcher/test_support/launcher_test_support.hpp": '#include "platform/files.hpp"\n',
    "tools/pack/CMakeLists.txt": 'target_include_directories(kelvanto_pack_lib PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")\n',
    "tools/pack/src/tree/walk.hpp": "",
    "tools/pack/src/tree/walk.cpp": '#include "tree/walk.hpp"\n#include "text.hpp"\n#include "paths.hpp"\n',
    "tools/pack/src/progress.hpp": "",
    "libs/launcher/src/progress.hpp": "",
    # Its own folder first: the launcher's progress.hpp, not the packer's.
    "libs/launcher/src/console.cpp": '#include "progress.hpp"\n',
    "tests/probe/probe_test.cpp": '#include "extract.hpp"\n#include "tree/walk.hpp"\n',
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
             {"libs/format/src/text.cpp": '#include "text.hpp"\n#include "platform/system.hpp"\n'},
             "libs/format/src/text.cpp:2: format includes libs/launcher/src/platform/system.hpp"),
            ("a platform folder includes the logic",
             {"libs/launcher/src/posix/files.cpp": '#include "platform/files.hpp"\n#include "extract.hpp"\n'},
             "libs/launcher/src/posix/files.cpp:2: seam includes libs/launcher/src/extract.hpp"),
            ("the packer includes a launcher header",
             {"tools/pack/src/tree/walk.cpp": '#include "tree/walk.hpp"\n#include "platform/files.hpp"\n'},
             "tools/pack/src/tree/walk.cpp:2: pack includes libs/launcher/src/platform/files.hpp"),
            ("product code includes test support",
             {"libs/launcher/src/extract.cpp": '#include "extract.hpp"\n#include "launcher_test_support.hpp"\n'},
             "libs/launcher/src/extract.cpp:2: product code includes the test support"),
            ("two modules include each other",
             {"tools/pack/src/cli/cli.hpp": "",
              "tools/pack/src/cli/cli.cpp": '#include "cli/cli.hpp"\n#include "cli/build_cli.hpp"\n',
              "tools/pack/src/cli/build_cli.hpp": '#include "cli/cli.hpp"\n',
              "tools/pack/src/cli/build_cli.cpp": '#include "cli/build_cli.hpp"\n'},
             "include cycle tools/pack/src/cli/build_cli -> tools/pack/src/cli/cli -> tools/pack/src/cli/build_cli"),
            ("a cycle through three headers",
             {"libs/format/src/a.hpp": '#include "b.hpp"\n', "libs/format/src/b.hpp": '#include "c.hpp"\n',
              "libs/format/src/c.hpp": '#include "a.hpp"\n'},
             "include cycle libs/format/src/a -> libs/format/src/b -> libs/format/src/c -> libs/format/src/a"),
            ("a name two include folders hold",
             {"tests/probe/probe_test.cpp": '#include "progress.hpp"\n'},
             '"progress.hpp" may be any of libs/launcher/src/progress.hpp, tools/pack/src/progress.hpp'),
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
