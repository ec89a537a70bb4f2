"""The release's README (packaging/README.md) names every option that
`kelvanto-pack build --help` prints and every keyword `kelvanto_add_launcher`
parses, so a new one cannot go undocumented. KELVANTO_PACK is the packer."""
import os
import re
import subprocess
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "packaging" / "README.md"
LAUNCHER_CMAKE = ROOT / "cmake" / "KelvantoLauncher.cmake"
# An option as usage text writes it: `-q`, `--progress-window`, but not the `-o` of `-oOUT`.
OPTION = re.compile(r"(?<![\w-])(--[A-Za-z][A-Za-z0-9-]*|-[A-Za-z])(?![\w])")


def build_options():
    run = subprocess.run([os.environ["KELVANTO_PACK"], "build", "--help"], capture_output=True, text=True, check=True)
    return sorted(set(OPTION.findall(run.stdout)))


def launcher_keywords():
    """The option, one-value and many-value keywords of kelvanto_add_launcher's cmake_parse_arguments."""
    text = LAUNCHER_CMAKE.read_text()
    body = text[text.index("function(kelvanto_add_launcher"):]
    call = re.search(r'cmake_parse_arguments\(\s*\w+\s+"([^"]*)"\s+"([^"]*)"\s+"([^"]*)"', body)
    return sorted({word for group in call.groups() for word in group.split(";") if word})


def mentioned(word, text):
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None


class ReleaseReadme(unittest.TestCase):

    def test_names_every_build_option_and_launcher_keyword(self):
        options, keywords = build_options(), launcher_keywords()
        # The parsers found the lists at all: an empty list would pass anything.
        self.assertTrue({"--exe", "-o", "--payload", "--progress-window"} <= set(options), options)
        self.assertTrue({"APP_DIR", "PAYLOAD", "NO_VERIFY", "DEPENDS"} <= set(keywords), keywords)
        readme = README.read_text(encoding="utf-8")
        missing = [word for word in options + keywords if not mentioned(word, readme)]
        self.assertEqual(missing, [], f"{README.relative_to(ROOT)} does not mention these; document them there")


if __name__ == "__main__":
    unittest.main()
