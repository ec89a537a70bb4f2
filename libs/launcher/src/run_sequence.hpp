#pragma once
// The launcher's run sequence, entered once per process by the platform's entry point.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// The process's arguments as the entry point read them, argument 0 first, in
/// UTF-8; `invalid` is the index of the first one that was not valid Unicode.
struct Arguments {
  std::vector<std::string> args;
  std::optional<std::size_t> invalid;
};

/// Runs the launcher over the embedded payload; returns the process exit status.
int run(Arguments arguments);
