#pragma once
// Helpers shared by the unit tests.

// One or more decimal digits in a death-test pattern: GoogleTest uses POSIX
// regular expressions on Linux and its own simple ones on Windows.
#ifdef _WIN32
#define KELVANTO_RE_DIGITS "\\d+"
#else
#define KELVANTO_RE_DIGITS "[0-9]+"
#endif
