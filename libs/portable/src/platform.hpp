#pragma once
// The seam between the launcher's logic and the operating system. Exactly one
// implementation is compiled: platform_win32*.cpp or platform_posix*.cpp.
// These functions never end the process; they report, and the logic decides.

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"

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

// ---- Files and folders (extraction, installation directory) ----

/// The current user's local application-data folder, losslessly; absent when the
/// system cannot supply it.
std::optional<NativePath> local_app_data();

/// `base` joined with `relative` (UTF-8, backslash-separated as stored) by the
/// platform's join rule; nothing is normalised.
NativePath join(const NativePath& base, std::string_view relative);

/// The directory holding `path`, a trailing "." component dropped as well.
NativePath parent(const NativePath& path);

/// The last component of `path`, the text after its last separator.
NativePath file_name(const NativePath& path);

/// The path's text for progress lines: unpaired surrogates or ill-formed bytes
/// shown as U+FFFD.
std::string display(const NativePath& path);

/// True when `path` names something that can be opened, links followed,
/// directories included.
bool probe(const NativePath& path);

/// Creates `dir` and every missing directory above it, outermost first.
bool create_dir_all(const NativePath& dir);

/// Creates or truncates `path` and writes all of `contents` to it. On a failure
/// the file keeps what was written so far.
std::optional<OsError> write_file(const NativePath& path, std::span<const std::uint8_t> contents);

/// Deletes `path` and everything below it; a link met on the way is removed as a
/// link and never followed. Every failure is ignored.
void remove_tree(const NativePath& path);

/// What md5_file found: the system's error when the file cannot be opened or
/// read, else the digest, absent only if the system's digest fails.
struct FileDigest {
  std::optional<OsError> error;
  std::optional<std::array<std::uint8_t, 16>> md5;
};

/// The MD5 digest of the file at `path`, read front to back through one small
/// reused buffer rather than whole into memory.
FileDigest md5_file(const NativePath& path);

/// Lets the system drop the whole pages inside `bytes` (read-only data such as
/// the payload) from the process's resident memory; they are read in again if
/// touched. Best effort.
void forget_pages(std::span<const std::uint8_t> bytes);

// ---- Processes (the application launch) ----

/// Puts the full path of the running executable, as the system reports it for this
/// process (not argument 0), into `out`; returns the system's error instead.
std::optional<OsError> own_executable_path(NativePath& out);

/// `name` in double quotes with the escapes of a failure line
/// (launch::quote_name over its native text).
std::string quoted_name(const NativePath& name);

/// How a child ended: its exit status, or the error that kept it from being
/// started, waited for or asked for its status.
struct ChildExit {
  int status = 0;
  std::optional<OsError> error;
};

/// Starts the program at `program` itself (no search) with argument 0 = `program`
/// and `args` (UTF-8), the environment plus `added_name` (ASCII) = `added_value`
/// (native text, unchanged), the launcher's standard streams and working
/// directory; waits without limit. POSIX: a signal's end is 128 + its number.
ChildExit spawn_and_wait(const NativePath& program, const std::vector<std::string>& args,
                         std::string_view added_name, const NativePath& added_value);

/// Called first thing in a run: each standard descriptor 0-2 that is closed is
/// held open on the null device, so files opened later cannot take its number,
/// and is closed again in a child. Nothing to do on Windows.
void hold_closed_std_streams();

}  // namespace platform
