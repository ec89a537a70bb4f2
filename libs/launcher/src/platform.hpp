#pragma once
// The seam between the launcher's logic and the operating system. Exactly one
// implementation is compiled: platform_win32*.cpp or platform_posix*.cpp, which
// include only this header, platform_digest.hpp and the pure modules (paths,
// text, child_start). These functions never end the process; they report, and
// the logic decides. They keep no state of their own: what lasts from call to
// call (an open file, the folders an InsideDir holds) belongs to the caller.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "progress.hpp"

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
/// pinned to one core counts one. At least 1.
unsigned usable_cores();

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

// ---- Files and folders (extraction, installation directory) ----

/// The current user's local application-data folder, losslessly; absent when the
/// system cannot supply it.
std::optional<NativePath> local_app_data();

/// True when `path` names something that can be opened, links followed,
/// directories included.
bool can_open(const NativePath& path);

/// Makes the one directory `dir`, private to the user on POSIX (the data folders
/// above the installation). True when it was made or something of that name
/// exists already.
bool make_dir(const NativePath& dir);

/// A file open for reading, sharing read, write and delete; closed when the value
/// goes away.
struct InputFile {
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept : native(std::exchange(other.native, -1)) {}
  InputFile& operator=(InputFile&& other) noexcept {
    std::swap(native, other.native);
    return *this;
  }
  ~InputFile();

  std::intptr_t native = -1;  // the descriptor or handle, -1 when none
};

/// Opens `path` for reading front to back; the system's error when it cannot.
std::optional<OsError> open_for_reading(const NativePath& path, InputFile& out);

/// What one read gave: `size` bytes (0 at the end of the file), or an error.
struct ReadChunk {
  std::size_t size = 0;
  std::optional<OsError> error;
};

/// Reads the next bytes of `file` into `buffer`, as many as it holds at most.
ReadChunk read_chunk(InputFile& file, std::span<std::uint8_t> buffer);

/// The most one write call hands the system. A larger write makes Linux back the
/// file with large page-cache folios, whose first touch costs far more on virtual
/// machines that give free memory back to their host (bench/README.md, "Findings").
inline constexpr std::size_t WRITE_PIECE = std::size_t(64) << 10;

/// Writes all of `contents` as the file `path`. Windows: created or truncated; on
/// a failure the file keeps what was written so far. POSIX: a missing file is
/// made and written (on a failure it keeps what was written); one that is there is
/// replaced: the new contents go to a new file in the same folder, renamed over
/// the old name, so a program holding the old file keeps it and a failure leaves
/// the old file whole (in a folder nothing may be added to, it is rewritten in
/// place instead). A link there is replaced, never followed; a folder there, or
/// a file that may not be written, fails the write. The mode is 0777 for
/// contents that start as a program ("\x7fELF", "#!"), else 0666, less the umask
/// and never group- or other-writable.
std::optional<OsError> write_file(const NativePath& path, std::span<const std::uint8_t> contents);

/// What an InsideDir holds open: the system's own record.
struct OpenFolders;

/// The installation directory as the threads of a run reach into it. `root` is
/// taken as the system resolves it (it and the folders above it may be links;
/// people move application data with them); a path below it (native separators)
/// is walked one component at a time and no link in it is followed: a link
/// planted inside the installation would redirect a write, perhaps an elevated
/// one. A ".." component is refused. The root and the folders below it stay open
/// once they opened (up to MOST_OPEN_FOLDERS, and on POSIX an eighth of the
/// descriptors the process may have), each checked when it was first met: a path through them is not walked again, and
/// a folder swapped for a link meanwhile is not looked through. A folder that did not open is looked for again next
/// time. Threads may share one; everything is closed with it.
struct InsideDir {
  explicit InsideDir(NativePath root_path);
  InsideDir(const InsideDir&) = delete;
  InsideDir& operator=(const InsideDir&) = delete;
  ~InsideDir();

  NativePath root;
  std::unique_ptr<OpenFolders> open;
};

/// The folders an InsideDir keeps open at most; one past them is opened for each
/// use.
inline constexpr std::size_t MOST_OPEN_FOLDERS = 256;

/// True when `error`, from a path inside an InsideDir, says nothing readable is
/// there: no such file or folder, a file where a folder belongs, or a link below
/// the root.
bool is_missing(OsError error);

/// True when the root of `inside` is a folder that opens (and is now held open).
bool open_root(InsideDir& inside);

/// Makes every missing directory of `dir` below the root (which must exist);
/// false when one is missing afterwards, cannot be made, or is a link.
bool make_dirs(InsideDir& inside, const NativePath& dir);

/// Opens `path` below the root for reading as `open_for_reading` does; a link
/// below the root is an error, and so is anything but a file or a folder (a FIFO,
/// a device), which is not waited for and reads as missing.
std::optional<OsError> open_for_reading(InsideDir& inside, const NativePath& path, InputFile& out);

/// Opens the program at `path` below the root to be started: a regular file
/// reached through no link, held open so that what starts is what was checked
/// (POSIX: as a path, so it need not be readable). A link there is ELOOP or
/// ERROR_CANT_ACCESS_FILE, anything else but a file EACCES or ERROR_ACCESS_DENIED.
std::optional<OsError> open_program(InsideDir& inside, const NativePath& path, InputFile& out);

/// Writes `path` below the root as `write_file` does; a link at a folder's place
/// below the root is an error and nothing is written.
std::optional<OsError> write_file(InsideDir& inside, const NativePath& path, std::span<const std::uint8_t> contents);
/// Contents held in pieces, written one after another: the first piece holds
/// the file's start (which decides the POSIX mode).
using Pieces = std::span<const std::span<const std::uint8_t>>;
/// The same for contents in `pieces`.
std::optional<OsError> write_file(InsideDir& inside, const NativePath& path, Pieces pieces);

/// Deletes `path` and everything below it; a link met on the way is removed as a
/// link and never followed. Every failure is ignored.
void remove_tree(const NativePath& path);

/// Lets the system drop the whole pages inside `bytes` (read-only data such as
/// the payload) from the process's resident memory; they are read in again if
/// touched. Best effort.
void drop_resident_pages(std::span<const std::uint8_t> bytes);

// ---- The installation record (launchers built with --remove-stale) ----

enum class RemoveOutcome {
  removed,     // the file's name is gone
  missing,     // nothing there, or a folder on the way is missing or a link
  not_a_file,  // a link, folder, pipe or device is there: passed over, never followed or opened
  failed,      // a file that stays (`error` says why; on Windows a file in use)
};

/// Removes the regular file `path` below the root of `inside`, reached through no
/// link; anything else there is left as it is.
RemoveOutcome remove_file(InsideDir& inside, const NativePath& path, OsError& error);

/// Removes the folder `dir` below the root of `inside` when it is empty and no
/// link; true when it is gone. A folder `inside` held open is let go first.
bool remove_empty_folder(InsideDir& inside, const NativePath& dir);

/// Writes `contents` as the file `path` whole: to `path` + ".new" first, then
/// renamed over `path`, so a kill leaves the old file or the new one.
std::optional<OsError> replace_whole_file(const NativePath& path, std::span<const std::uint8_t> contents);

// ---- The installation folder's lock (one sync at a time) ----

/// The lock that belongs to one installation folder, held while the value lives:
/// Windows a named mutex of the session, POSIX `flock` on a lock file beside the
/// folder. The system lets go of it when its process ends, however it ends.
struct InstallLock {
  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  InstallLock(InstallLock&& other) noexcept : native(std::exchange(other.native, -1)) {}
  InstallLock& operator=(InstallLock&& other) noexcept {
    std::swap(native, other.native);
    return *this;
  }
  ~InstallLock();

  std::intptr_t native = -1;  // the descriptor or mutex handle, -1 when none is held
};

enum class LockOutcome {
  taken,        // `out` holds the lock
  timed_out,    // another process held it for all of the bound
  unavailable,  // the lock cannot be made here (`error` says why)
};

/// Takes the lock of the installation folder `install_dir` into `out`, waiting at
/// most `bound_ms` milliseconds, without using the processor, for a process that
/// holds it (with 0, not at all). The folder itself need not exist. POSIX: the lock file is
/// `install_dir` + ".lock"; a missing data folder is `unavailable` with an error
/// `is_missing` accepts. Signals keep their dispositions while it waits.
LockOutcome lock_install_dir(const NativePath& install_dir, std::uint32_t bound_ms, InstallLock& out, OsError& error);

// ---- The payload ----

/// The bytes of the running launcher's payload section, mapped read-only for the
/// rest of the process (Windows: the image's own section; POSIX: the executable
/// file mapped); the reason when there is none.
std::optional<std::string> own_payload_section(std::span<const std::uint8_t>& out);

// ---- Processes (the application launch) ----

/// Puts the path of the running executable as the system reports it for this
/// process (not argument 0) into `out`: Windows' module path; on Linux the path
/// execve was given (links not resolved), else /proc/self/exe. The error instead.
std::optional<OsError> own_executable_path(NativePath& out);

/// How a child ended: its exit status, or the error that kept it from being
/// started, waited for or asked for its status.
struct ChildExit {
  int status = 0;
  std::optional<OsError> error;
};

/// Starts the program `file` (from open_program), whose full path is `program`,
/// with argument 0 = `program` and `args` (UTF-8), the environment plus
/// `added_name` (ASCII) = `added_value` (native text, unchanged), the launcher's
/// standard streams and working directory; waits without limit. Linux starts the
/// file itself (a script, whose interpreter opens it again by its path, by a path
/// whose last component is no link); Windows starts `program` by its path. POSIX:
/// a signal's end is 128 + its number.
ChildExit spawn_and_wait(const InputFile& file, const NativePath& program, const std::vector<std::string>& args,
                         std::string_view added_name, const NativePath& added_value);

// ---- Showing progress ----

/// The system's progress window and the thread that runs it.
struct ProgressWindow;
struct ProgressWindowDeleter {
  void operator()(ProgressWindow* window) const;
};
using ProgressWindowPtr = std::unique_ptr<ProgressWindow, ProgressWindowDeleter>;

/// Starts a thread of its own that opens a window titled `title` (UTF-8) once
/// `progress` has had work for PROGRESS_DELAY, and keeps it up to date until
/// `end_progress_window`. Windows only: elsewhere, and when the thread cannot be
/// had, none; a window that cannot be made is left out without a word.
/// `progress` must outlive it.
ProgressWindowPtr start_progress_window(const Progress& progress, const std::string& title);

/// Closes the window, if it opened, ends its thread and leaves the foreground
/// free for the application about to start.
void end_progress_window(ProgressWindowPtr& window);

/// Shows a failure to a person at the desktop: a message box titled `title`
/// holding `sentence`, a blank line and `line` (all UTF-8), with the process's
/// progress window hidden; returns once it is closed. Allocates nothing, so it
/// serves a failed allocation too; text past what a box can hold is cut.
/// Windows only: elsewhere it does nothing.
void show_failure_box(std::string_view title, std::string_view sentence, std::string_view line);

/// Whether this system shows progress as a terminal line at all: POSIX does,
/// Windows shows its window instead. The build sets it, as it sets the path's
/// unit type, so that a launcher carries only its own system's display.
inline constexpr bool TERMINAL_PROGRESS = KELVANTO_TERMINAL_PROGRESS;

/// True when progress shows as a line on the progress stream: POSIX, when
/// standard error is a terminal; never on Windows.
bool progress_in_terminal();

/// Milliseconds of a clock that only moves forward, for the progress's delay.
std::uint64_t monotonic_ms();

}  // namespace platform
