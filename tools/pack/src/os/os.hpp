#pragma once
// The packer's platform seam: the operating-system calls it makes, implemented
// once per platform (posix/os.cpp, win32/os.cpp). Paths come from UTF-8 and go
// back to it, never through a code page. Nothing here ends the process.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cores.hpp"
#include "names.hpp"
#include "pack_failure.hpp"

namespace os {

/// True when standard error is a terminal (a console on Windows), where a live
/// progress bar can be drawn.
bool stderr_is_terminal();

/// Makes standard output and error carry bytes unchanged (no "\n" to "\r\n").
/// On Windows, standard output and error on a console then show their UTF-8 as
/// text (WriteConsoleW), whatever the console's code page.
void use_binary_standard_streams();

/// How many processors this process may run on (its affinity), at least 1.
/// Shared with the launcher (kelvanto_system).
using sys::usable_cores;

/// The name rules of the file system this packer writes to.
names::Rules native_name_rules();

/// This process's id, which makes a temporary file's name its own.
unsigned long process_id();

/// The path UTF-8 `utf8` names. On Windows it is converted to UTF-16 (ill-formed
/// input leniently), never read through the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view utf8);

/// `path` as UTF-8: on POSIX its bytes unchanged; no value on Windows when it
/// holds an unpaired surrogate, which UTF-8 cannot carry.
std::optional<std::string> utf8_from_path(const std::filesystem::path& path);

/// `path` for messages: its UTF-8 form, with U+FFFD for what has none.
std::string shown_path(const std::filesystem::path& path);

/// A file opened through the seam, or why it could not be.
struct OpenedFile {
  std::FILE* file = nullptr;  // the caller's, to close with std::fclose
  std::string reason;         // the system's reason when file is null
};

/// Opens `path` for reading bytes.
OpenedFile open_for_reading(const std::filesystem::path& path);

/// True when this process may open `path` for reading.
bool is_readable(const std::filesystem::path& path);

// The walk's questions, as std::filesystem asks them (a missing path is type
// not_found with `ec` set), for paths of any length. On Windows a path is handed
// to the system in the extended-length form, and a junction, a symbolic link and
// Wine's Unix link (reparse points in their folder's listing) are links.

/// What `path` is, a link at its end not followed.
std::filesystem::file_status symlink_status(const std::filesystem::path& path, std::error_code& ec);

/// What `path` is, links followed.
std::filesystem::file_status status(const std::filesystem::path& path, std::error_code& ec);

/// The size of the file `path`, a link followed.
std::uint64_t file_size(const std::filesystem::path& path, std::error_code& ec);

/// Makes the folder `dir` and those above it that are missing; the system's
/// reason when one cannot be made.
Failure make_directories(const std::filesystem::path& dir);

/// Puts the entries of the folder `dir`, each as `dir` joined with its name (no
/// "." or ".."), into `entries`; the system's reason when it cannot list all of
/// them, which then holds those it could.
Failure list_directory(const std::filesystem::path& dir, std::vector<std::filesystem::path>& entries);

/// Creates `path` afresh for writing bytes, replacing a file of that name. On
/// Windows it may be deleted while open, so an interruption can remove it.
OpenedFile create_for_writing(const std::filesystem::path& path);

/// Flushes `file` to the disk and closes it, even when flushing fails; the
/// system's reason on failure.
Failure close_synced(std::FILE* file);

/// Puts `from` in the place of `to` in one step, replacing a file there; the
/// system's reason on failure.
Failure replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// Removes the file `path` if it is there; nothing is reported.
void remove_file(const std::filesystem::path& path);

/// Until disarm_interrupt_cleanup, an interruption (SIGINT or SIGTERM; on Windows
/// Ctrl+C, Ctrl+Break or closing the console) removes `temp` before the process
/// ends as it otherwise would. One file at a time; the reason when it cannot arm.
Failure arm_interrupt_cleanup(const std::filesystem::path& temp);

/// Restores what an interruption does to what it was before arming.
void disarm_interrupt_cleanup();

/// Puts the full path of this program's own file into `out` (Linux: /proc/self/exe,
/// else the path it was started by, made absolute); why not when the system cannot say.
Failure own_executable_path(std::filesystem::path& out);

/// Lets whoever may read the file `path` also run it (POSIX); nothing on Windows,
/// where the name says what runs.
void make_executable(const std::filesystem::path& path);

// ---- Writing below a folder, following no link (extract) ----

/// A folder held open: its descriptor (POSIX) or handle (Windows), closed when
/// the value goes away. Names below it are UTF-8 components.
class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  HeldFolder(HeldFolder&& other) noexcept : native(other.native) { other.native = -1; }
  HeldFolder& operator=(HeldFolder&& other) noexcept {
    std::swap(native, other.native);
    return *this;
  }

  std::intptr_t native = -1;
};

/// Opens the folder `path`, made first with the folders above it when missing.
/// It and the folders above it are followed as the system resolves them, links
/// included: they are the user's choice.
Failure open_folder(const std::filesystem::path& path, HeldFolder& out);

/// Opens the folder `name` of `parent` itself, made first when nothing is there;
/// never what a link there leads to. Anything else there is refused, named:
/// "a symbolic link, not a folder".
Failure open_subfolder(const HeldFolder& parent, const std::string& name, HeldFolder& out);

/// Creates the file `name` in `folder` for writing, with `mode` less the umask
/// (POSIX); fails when anything is there already, so no link is followed.
OpenedFile create_new_file(const HeldFolder& folder, const std::string& name, std::uint32_t mode);

/// Puts the file `from` of `folder` in the place of `to` in one step. A file at
/// `to` is replaced, never written through, so another link to it keeps its
/// contents; anything else there is left alone and refused, named: "a named
/// pipe, not a regular file".
Failure replace_in_folder(const HeldFolder& folder, const std::string& from, const std::string& to);

/// Removes the file `name` of `folder` if it is there; nothing is reported.
void remove_in_folder(const HeldFolder& folder, const std::string& name);

}  // namespace os
