#pragma once
// The launcher's standard output and standard error.

#include <string_view>

namespace console {

/// Appends to standard output, which is line-buffered: complete lines are written
/// at once. A failed write ends the process with "failed printing to stdout: ...".
void print_out(std::string_view text);

/// Writes what standard output still holds (at a normal exit).
void flush_out();

/// Writes to standard error, unbuffered. A failed write ends the process with
/// "failed printing to stderr: ...".
void print_err(std::string_view text);

}  // namespace console
