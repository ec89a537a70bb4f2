#pragma once
// The seam between the launcher's logic and the operating system, one header per
// concern (system, files, wipe, lock, image, process, progress_window), each
// implemented once per system: posix/<concern>.cpp or win32/<concern>.cpp, chosen
// by the build. The platform files include only these headers, platform_digest.hpp
// and the modules below the seam (kelvanto_pure, kelvanto_format, kelvanto_progress).
// These functions never end the process; they report, and the logic decides. They
// keep no state of their own: what lasts from call to call (an open file, the
// folders an InsideDir holds) belongs to the caller.
//
// This header: the system's own path form and errors, the standard streams, the
// names, the processors and the environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cores.hpp"

namespace platform {

/// A path in the system's own form, held losslessly: UTF-16 code units on Windows
/// (unpaired surrogates survive), bytes elsewhere. The build sets the unit type;
/// plain strings keep the launcher free of the locale machinery a path class brings.
using NativePath = std::basic_string<KELVANTO_NATIVE_CHAR>;

/// An error code as the operating system reported it (GetLastError or errno).
struct OsError {
  std::uint32_t code = 0;
};

/// The error's diagnostic form: the system's message text, the code and its category.
std::string describe(OsError error);

enum class StdStream { output, error };

/// Where the launcher's progress lines go: standard output on Windows (a windowed
/// program has no other reader for them), standard error on POSIX, whose standard
/// output belongs to the application.
StdStream progress_stream();

/// True when a launcher's name counts as installer or quick-support by name
/// without the ".exe" ending too ("tool-install" as "tool-install.exe"): POSIX.
bool bare_program_names();

/// Separates the components of a `name_key`.
inline constexpr KELVANTO_NATIVE_CHAR NAME_KEY_SEPARATOR = '/';

/// What tells stored paths apart on this system: two with equal keys may name
/// the same file, and a key that is a prefix of another up to a separator may be
/// a folder on its path. Windows folds case as its file systems do and drops what
/// its path rules drop. Absent when a component may name anything ("..", a short
/// name with '~').
std::optional<NativePath> name_key(std::string_view stored);

/// The processors this process may run on: its affinity, so a launcher started
/// pinned to one core counts one. At least 1. Shared with the packer (kelvanto_system).
using sys::usable_cores;

/// Writes all of `utf8` to the standard stream as it is at this moment: a console
/// gets UTF-16, a file or pipe the bytes. An absent or closed stream counts as
/// written. Returns the error of a write that failed otherwise.
std::optional<OsError> write_std(StdStream stream, std::string_view utf8);

/// True when the standard stream has a handle (a console, file or pipe) to write
/// to; false for a windowed program started from the desktop, which has none.
/// POSIX: the descriptor is open.
bool has_std_stream(StdStream stream);

/// Ends the process at once through the platform's fast-fail request: no
/// unwinding, no destructors, no exit handlers.
[[noreturn]] void fast_fail();

/// Return addresses on the calling thread's stack, innermost first (best effort).
std::vector<void*> stack_trace();

/// The value of the environment variable `name` (ASCII), if it is set.
std::optional<std::string> env_var(std::string_view name);

}  // namespace platform
