"""Reads the probe's report (format in probe.cpp) back into Python values.

Text comes back as str the way Python itself holds system text: an unpaired
surrogate as that code point, a byte that is not UTF-8 as os.fsdecode shows it
(U+DC80..U+DCFF), so values compare directly with os.fsdecode / subprocess input.
"""

import re

_ESCAPE = re.compile(r"\\(?:u\{([0-9a-f]+)\}|x\{([0-9a-f]{2})\}|(.))", re.S)
_SIMPLE = {"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}


def unescape(value):
    def one(match):
        if match.group(1):
            return chr(int(match.group(1), 16))
        if match.group(2):
            return chr(0xDC00 + int(match.group(2), 16))
        return _SIMPLE[match.group(3)]

    return _ESCAPE.sub(one, value)


def parse(data):
    """The last complete report in `data` (bytes or str; lines around it, such as
    the launcher's own, are ignored) as a dict: args (list), env (list of
    "name=value"), appname (absent when unset), cwd, argc (int) and stdin,
    stdout, stderr (bool). None when `data` holds no complete report."""
    if isinstance(data, bytes):
        data = data.decode("utf-8", "surrogateescape")
    lines = data.replace("\r\n", "\n").split("\n")
    ends = [i for i, line in enumerate(lines) if line == "[end]"]
    starts = [i for i, line in enumerate(lines) if line == "[probe]"]
    if not ends or not starts or starts[-1] > ends[-1]:
        return None
    report = {"args": [], "env": []}
    for line in lines[starts[-1] + 1 : ends[-1]]:
        key, _, value = line.partition("=")
        if key in ("arg", "env"):
            report[key + "s" if key == "arg" else key].append(unescape(value))
        elif key in ("stdin", "stdout", "stderr"):
            report[key] = value == "1"
        elif key == "argc":
            report[key] = int(value)
        else:
            report[key] = unescape(value)
    return report
