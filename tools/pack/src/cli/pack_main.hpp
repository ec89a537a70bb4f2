#pragma once
// The packer's run from its arguments; the entry point of each platform
// (posix/entry.cpp, win32/entry.cpp) hands them over as UTF-8.

#include <span>
#include <string_view>

/// Runs the command `args` (the arguments after the program name) asks for.
/// Returns the exit status: 0 done, 1 bad input, 2 bad usage.
int pack_main(std::span<const std::string_view> args);
