#!/usr/bin/env python3
"""Checks that the map and the tree agree, and that includes point down.

Names: every file, target, type and function that ARCHITECTURE.md and the notes
in docs/ name in backticks exists in the tree. A name counts as present when a
tracked path matches it (paths and globs), or when it occurs as a whole word in
a tracked file other than the Markdown ones.

Includes: every `#include "..."` of a tracked C++ file goes to a layer that its
own layer may include (LAYERS, MAY_INCLUDE below), product code includes no test
support, and no module includes, through others, one that includes it back (a
module is a file's stem in its folder: `x.hpp` and `x.cpp` are one). Tests are
in that graph too; as nothing includes a test, only test support can close a
cycle with them.

An include resolves as the compiler resolves it, simplified: in the including
file's folder first, else in the folders the build puts on the include path
(every `target_include_directories` folder given from
`${CMAKE_CURRENT_SOURCE_DIR}`, or from the top project's `${PROJECT_SOURCE_DIR}`,
in a CMakeLists.txt; each target sees only some of them, so a name two of them
hold is reported as ambiguous).

Prints each finding as `file:line: ...` and exits 1 if there is any.
check_architecture.py [--root DIR] checks the tree at DIR (a git checkout)."""
import argparse
import fnmatch
import posixpath
import re
import subprocess
import sys
from pathlib import Path

# The layers, as fnmatch patterns over paths from the top of the tree (`*`
# crosses folders), in the order they are matched: a file belongs to the first
# layer one of whose patterns it matches, so the stub and the seam come before
# the rest of libs/launcher. Which way they may include is MAY_INCLUDE's.
LAYERS = [
    ("format", ["libs/format/*"]),
    ("ordered", ["libs/ordered/*"]),
    ("digest", ["libs/digest/*"]),
    ("progress", ["libs/progress/*"]),
    ("pure", ["libs/pure/*"]),
    # What both seams share: the usable cores, the no-link relative open.
    ("system", ["libs/system/*"]),
    # The stub's entry points and allocator, and the run sequence: the top of the launcher.
    ("stub", ["libs/launcher/stub/*", "libs/launcher/src/run_sequence.*"]),
    # The seam: its headers and each platform's files.
    ("seam", ["libs/launcher/src/platform/*", "libs/launcher/src/posix/*", "libs/launcher/src/win32/*"]),
    ("launcher", ["libs/launcher/*"]),
    ("pack", ["tools/pack/*"]),
    ("fuzz", ["fuzz/*"]),
    ("bench", ["bench/*"]),
    ("tests", ["tests/*"]),
    ("examples", ["examples/*"]),
]
BELOW_SEAM = ["digest", "pure", "format", "ordered", "progress", "system"]
# What a layer's files may include besides their own layer. The packer never
# includes the launcher's headers (its seam and logic included).
MAY_INCLUDE = {
    "format": [],
    "ordered": [],
    "digest": [],
    "progress": ["format"],
    "pure": ["format"],
    "system": [],
    "seam": BELOW_SEAM,
    "launcher": ["seam"] + BELOW_SEAM,
    "stub": ["launcher", "seam"] + BELOW_SEAM,
    "pack": ["format", "ordered", "digest", "pure", "system"],
    "fuzz": ["launcher", "seam"] + BELOW_SEAM,
    "bench": BELOW_SEAM,
    "tests": ["stub", "launcher", "seam", "pack"] + BELOW_SEAM,
    "examples": [],
}
# Test helpers, which only tests and other helpers include, and the tests.
TEST_SUPPORT = ["*/test_support/*"]
TESTS = ["*_test.cpp", "tests/*"]

CXX_SUFFIXES = (".cpp", ".hpp", ".c", ".h", ".inc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
INCLUDE_DIRECTORIES = re.compile(r"target_include_directories\s*\(([^)]*)\)")
SOURCE_DIR = re.compile(r"\$\{(CMAKE_CURRENT_SOURCE_DIR|PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}((?:/[^\"\s)]*)?)")

# Names that are not the tree's own: system paths and the OS's own spellings
# of things, which the map mentions only to say what the code does with them.
OUTSIDE = {"/dev/null", "/proc/self/exe", "~", ".."}
PATH_SUFFIXES = (".cpp", ".hpp", ".py", ".cmake", ".txt", ".inc", ".sh", ".md", ".json", ".rc")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_-]*(?:::[A-Za-z_][A-Za-z0-9_]*)*")
RUN = re.compile(r"[\w-]+")


def tracked_files(root):
    out = subprocess.run(["git", "ls-files"], cwd=root, capture_output=True, text=True, check=True)
    return [line for line in out.stdout.splitlines() if line and (root / line).is_file()]


def read(root, name):
    return (root / name).read_text(encoding="utf-8", errors="replace")


# --- Names the map gives ---


def corpus(root, files):
    """The text of every tracked file but the Markdown ones, as one string."""
    return "\n".join(read(root, name) for name in files if not name.endswith(".md"))


def path_exists(token, files, dirs):
    token = token.rstrip("/")
    if any(ch in token for ch in "*?["):
        return any(fnmatch.fnmatch(f, "*" + token) or fnmatch.fnmatch(Path(f).name, token) for f in files)
    return any(f == token or f.endswith("/" + token) for f in files) or any(
        d == token or d.endswith("/" + token) for d in dirs)


def word_present(word, text, words):
    """Whether `word` occurs in `text` as a whole word; `words`, the text's runs of
    word characters and dashes, answers for a plain word at once."""
    if RUN.fullmatch(word):
        return word in words
    if "::" in word:
        space, _, last = word.rpartition("::")
        inner = space.split("::")[-1]
        return (re.search(r"\b" + re.escape(last) + r"\b", text) is not None and
                (word in text or re.search(r"namespace\s+" + re.escape(inner) + r"\b", text) is not None))
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", text) is not None


def is_path(token):
    return "/" in token or token.endswith(PATH_SUFFIXES) or any(ch in token for ch in "*?")


def missing_names(document, files, text):
    dirs = {str(Path(f).parent) for f in files}
    words = set(RUN.findall(text))
    found = []
    for number, line in enumerate(document.splitlines(), 1):
        for span in re.findall(r"`([^`]+)`", line):
            span = span.strip()
            if span in OUTSIDE or span.startswith("-"):
                continue
            if is_path(span) and " " not in span:
                if not path_exists(span, files, dirs) and not word_present(span, text, words):
                    found.append((number, span))
                continue
            for word in WORD.findall(re.sub(r"\([^)]*\)", lambda m: " " + m.group(0)[1:-1] + " ", span)):
                if not word_present(word, text, words):
                    found.append((number, word))
    return found


def map_problems(root, files):
    text = corpus(root, files)
    documents = ["ARCHITECTURE.md"] + sorted(f for f in files if fnmatch.fnmatch(f, "docs/*.md"))
    return [f"{document}:{number}: `{name}` names nothing in the tree"
            for document in documents if (root / document).is_file()
            for number, name in missing_names(read(root, document), files, text)]


# --- Which way includes point ---


def matches(path, patterns):
    return any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns)


def layer_of(path):
    return next((name for name, patterns in LAYERS if matches(path, patterns)), None)


def include_folders(root, files):
    """The folders CMakeLists.txt files put on the include path, from the top of the tree."""
    folders = []
    for name in files:
        if posixpath.basename(name) != "CMakeLists.txt":
            continue
        for call in INCLUDE_DIRECTORIES.finditer(read(root, name)):
            for sub in SOURCE_DIR.finditer(call.group(1)):
                base = posixpath.dirname(name) if sub.group(1) == "CMAKE_CURRENT_SOURCE_DIR" else ""
                folder = posixpath.normpath(posixpath.join(base, sub.group(2).lstrip("/")))
                if folder not in folders:
                    folders.append(folder)
    return folders


def resolve(including, name, tracked, folders):
    """The tracked files `#include "name"` in `including` may mean."""
    own = posixpath.normpath(posixpath.join(posixpath.dirname(including), name))
    if own in tracked:
        return [own]
    return [path for path in (posixpath.normpath(posixpath.join(f, name)) for f in folders) if path in tracked]


def library_of(path):
    return "/".join(path.split("/")[:2])


def module_of(path):
    folder, base = posixpath.split(path)
    return posixpath.join(folder, base.split(".", 1)[0])


def include_edges(root, files):
    """(including file, line, included file) for each resolved include, and the problems met resolving."""
    tracked = set(files)
    folders = include_folders(root, files)
    edges, problems = [], []
    for path in sorted(f for f in files if f.endswith(CXX_SUFFIXES)):
        text = read(root, path)
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found = resolve(path, match.group(1), tracked, folders)
            if not found:
                problems.append(f'{path}:{line}: "{match.group(1)}" is no file of the tree')
            elif len(found) > 1:
                problems.append(f'{path}:{line}: "{match.group(1)}" may be any of {", ".join(found)}; '
                                "name it by its folder")
            else:
                edges.append((path, line, found[0]))
    return edges, problems


def direction_problems(files, edges):
    problems = [f"{path}:1: in no layer of scripts/check_architecture.py's table; add its folder"
                for path in sorted(files) if path.endswith(CXX_SUFFIXES) and layer_of(path) is None]
    for path, line, target in edges:
        source, dest = layer_of(path), layer_of(target)
        if source is None or dest is None:
            continue
        allowed = dest == source or dest in MAY_INCLUDE[source]
        if matches(target, TEST_SUPPORT):
            if not matches(path, TESTS + TEST_SUPPORT):
                problems.append(f"{path}:{line}: product code includes the test support {target}")
                continue
            # A test may use the helpers of its own library, whichever layer they sit in.
            allowed = allowed or library_of(path) == library_of(target)
        if not allowed:
            problems.append(f"{path}:{line}: {source} includes {target}, of the {dest} layer above it or beside it")
    return problems


def strongly_connected(graph):
    """Tarjan's components of `graph` (node -> set of nodes), each with more than one node."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def shortest_cycle(start, graph, members):
    """The modules of a shortest way from `start` back to it, within `members`."""
    ways = {start: [start]}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(graph[node] & members):
            if nxt == start:
                return ways[node] + [start]
            if nxt not in ways:
                ways[nxt] = ways[node] + [nxt]
                queue.append(nxt)
    return [start]


def cycle_problems(edges):
    graph, through = {}, {}
    for path, line, target in edges:
        a, b = module_of(path), module_of(target)
        if a != b:
            graph.setdefault(a, set()).add(b)
            graph.setdefault(b, set())
            through.setdefault((a, b), (path, line, target))
    problems = []
    for component in strongly_connected(graph):
        cycle = shortest_cycle(component[0], graph, set(component))
        steps = "; ".join("{} includes {} (line {})".format(through[pair][0], through[pair][2], through[pair][1])
                          for pair in zip(cycle, cycle[1:]))
        path, line, _ = through[(cycle[0], cycle[1])]
        problems.append(f"{path}:{line}: include cycle {' -> '.join(cycle)}: {steps}")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    root = parser.parse_args(argv).root.resolve()
    files = tracked_files(root)
    edges, problems = include_edges(root, files)
    problems = map_problems(root, files) + problems + direction_problems(files, edges) + cycle_problems(edges)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
