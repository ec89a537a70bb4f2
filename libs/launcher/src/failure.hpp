#pragma once
// How the launcher ends when something it relies on fails: one line on standard
// error naming the message and the check's place in the source, then fast fail.

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace failure {

/// Writes "thread 'main' panicked at '<message>', <file>:<line>:<column>" and, on
/// the first failure, a hint on KELVANTO_BACKTRACE; then ends the process.
[[noreturn]] void fail(std::string_view message, std::source_location where = std::source_location::current());

/// Writes "memory allocation of <size> bytes failed" and ends the process.
/// Allocates nothing itself.
[[noreturn]] void allocation_failed(std::size_t size);

/// From now on a failure that ends the process, when it has no standard error to
/// write to (a windowed start from the desktop), also shows in the system's
/// message box titled `title`: a sentence a user understands and, below it, the
/// failure line. The process ends as it would without, once the box is closed.
/// For launchers whose record asks for a progress window, outside a silent install.
void show_in_box(std::string title);

/// The run has come to starting the application: the box now says it could not
/// be started rather than installed.
void starting_application();

/// A failure found where the process may not end (a worker thread), carried to
/// the main thread, which ends the process with it: the line `fail` would have
/// written at the check, or the allocation failure when `allocation` is not 0.
struct Fault {
  std::string message;
  std::source_location where;
  std::size_t allocation = 0;
};

/// The fault of the check at the caller's place.
inline Fault fault_here(std::string message, std::source_location where = std::source_location::current()) {
  return Fault{std::move(message), where, 0};
}

/// Ends the process with `fault`, on the main thread.
[[noreturn]] inline void raise(const Fault& fault) {
  if (fault.allocation != 0) allocation_failed(fault.allocation);
  fail(fault.message, fault.where);
}

}  // namespace failure
