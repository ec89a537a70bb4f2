#!/usr/bin/env python3
"""Checks that every file, target, type and function ARCHITECTURE.md names in
backticks exists in the tree, so the map cannot drift from the code unnoticed.

A name counts as present when a tracked path matches it (paths and globs), or
when it occurs as a whole word in a tracked file other than the Markdown ones.
Prints each missing name with its line and exits 1 if there is any."""
import fnmatch
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# Names that are not the tree's own: system paths and the OS's own spellings
# of things, which the map mentions only to say what the code does with them.
OUTSIDE = {"/dev/null", "/proc/self/exe", "~", ".."}
PATH_SUFFIXES = (".cpp", ".hpp", ".py", ".cmake", ".txt", ".inc", ".sh", ".md", ".json", ".rc")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_-]*(?:::[A-Za-z_][A-Za-z0-9_]*)*")


def tracked_files():
    out = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True)
    return [line for line in out.stdout.splitlines() if line]


def corpus(files):
    """The text of every tracked file but the Markdown ones, as one string."""
    parts = []
    for name in files:
        if name.endswith(".md"):
            continue
        try:
            parts.append((ROOT / name).read_text(encoding="utf-8", errors="replace"))
        except (IsADirectoryError, FileNotFoundError):
            continue
    return "\n".join(parts)


def path_exists(token, files, dirs):
    token = token.rstrip("/")
    if any(ch in token for ch in "*?["):
        return any(fnmatch.fnmatch(f, "*" + token) or fnmatch.fnmatch(Path(f).name, token) for f in files)
    return any(f == token or f.endswith("/" + token) for f in files) or any(
        d == token or d.endswith("/" + token) for d in dirs)


def word_present(word, text):
    if "::" in word:
        space, _, last = word.rpartition("::")
        inner = space.split("::")[-1]
        return (re.search(r"\b" + re.escape(last) + r"\b", text) is not None and
                (word in text or re.search(r"namespace\s+" + re.escape(inner) + r"\b", text) is not None))
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None


def is_path(token):
    return "/" in token or token.endswith(PATH_SUFFIXES) or any(ch in token for ch in "*?")


def missing_names(architecture, files, text):
    dirs = {str(Path(f).parent) for f in files}
    found = []
    for number, line in enumerate(architecture.splitlines(), 1):
        for span in re.findall(r"`([^`]+)`", line):
            span = span.strip()
            if span in OUTSIDE or span.startswith("-"):
                continue
            if is_path(span) and " " not in span:
                if not path_exists(span, files, dirs) and not word_present(span, text):
                    found.append((number, span))
                continue
            for word in WORD.findall(re.sub(r"\([^)]*\)", lambda m: " " + m.group(0)[1:-1] + " ", span)):
                if not word_present(word, text):
                    found.append((number, word))
    return found


def main():
    files = tracked_files()
    architecture = (ROOT / "ARCHITECTURE.md").read_text(encoding="utf-8")
    found = missing_names(architecture, files, corpus(files))
    for number, name in found:
        print(f"ARCHITECTURE.md:{number}: `{name}` names nothing in the tree")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
