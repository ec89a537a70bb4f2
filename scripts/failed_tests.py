#!/usr/bin/env python3
"""failed_tests.py LOG: from a ctest log (run with output on failure), each failed
test's name and how it ended, and the lines of its output that say why, a few per
test. ./test prints them last, in its summary, where a long run's end shows them
even when its middle is not kept."""
import re
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(\*\*\*\S+|Passed)")
START = re.compile(r"^\s+Start\s+\d+: ")
END = re.compile(r"^\d+% tests passed, ")
# GoogleTest's and unittest's lines that give the reason, and a program's own errors.
TELLING = re.compile(r"Failure|FAIL|Error|error:|Exception|Traceback|Expected|Which is|Value of|Actual|"
                     r"exit status|status \d+|Timeout|Killed|Segmentation")
# Lines that name a test that ran or passed, whatever its name says.
PASSING = re.compile(r"^\[ RUN  |^\[       OK |\.\.\. ok$|\.\.\. skipped")
MOST = 8


def failures(lines):
    """(name, ending, output lines) for each failed test, in the log's order."""
    found = []
    current = None
    for line in lines:
        result = RESULT.match(line)
        if result or START.match(line) or END.match(line):
            current = None
        if result and result.group(2).startswith("***") and result.group(2) != "***Skipped":
            current = (result.group(1), result.group(2)[3:].rstrip(":"), [])
            found.append(current)
        elif current is not None:
            current[2].append(line.rstrip("\n"))
    return found


def reasons(output):
    """The telling lines of `output`, else its last few."""
    telling = []
    following = 0  # the lines after GoogleTest's "...: Failure" hold the values
    for line in output:
        if following or (TELLING.search(line) and not PASSING.search(line)):
            telling.append(line)
        following = 4 if line.endswith(": Failure") else max(following - 1, 0)
    chosen = telling or [line for line in output if line.strip()][-MOST:]
    return [line.strip()[:200] for line in chosen[:MOST]]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    with open(sys.argv[1], errors="replace") as log:
        for name, ending, output in failures(log):
            print(f"  {name} ({ending})")
            for line in reasons(output) or ["(no output)"]:
                print(f"    {line}")


if __name__ == "__main__":
    main()
