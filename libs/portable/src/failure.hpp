#pragma once
// How the launcher ends when something it relies on fails: one line on standard
// error naming the message and the check's place in the source, then fast fail.

#include <cstddef>
#include <source_location>
#include <string_view>

/// Writes "thread 'main' panicked at '<message>', <file>:<line>:<column>" and, on
/// the first failure, a hint on KELVANTO_BACKTRACE; then ends the process.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

/// Writes "memory allocation of <size> bytes failed" and ends the process.
/// Allocates nothing itself.
[[noreturn]] void allocation_failed(std::size_t size);
