#pragma once
// The seam between the launcher's logic and the operating system. Exactly one
// implementation is compiled: platform_win32*.cpp or platform_posix*.cpp.
// These functions never end the process; they report, and the logic decides.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// An error code as the operating system reported it (GetLastError or errno).
struct OsError {
  std::uint32_t code = 0;
};

/// The error's diagnostic form: the system's message text, the code and its category.
std::string describe(OsError error);

enum class StdStream { output, error };

/// Writes all of `utf8` to the standard stream as it is at this moment: a console
/// gets UTF-16, a file or pipe the bytes. An absent or closed stream counts as
/// written. Returns the error of a write that failed otherwise.
std::optional<OsError> write_std(StdStream stream, std::string_view utf8);

/// Ends the process at once through the platform's fast-fail request: no
/// unwinding, no destructors, no exit handlers.
[[noreturn]] void fast_fail();

/// Return addresses on the calling thread's stack, innermost first (best effort).
std::vector<void*> stack_trace();

/// The value of the environment variable `name` (ASCII), if it is set.
std::optional<std::string> env_var(std::string_view name);

}  // namespace platform

// ---- Files and folders (extraction, installation directory) ----

// ---- Processes (the application launch) ----
