#pragma once
// The platform seam's files and folders: reading, writing and the walk below the
// installation folder (platform/system.hpp describes the seam).
//
// The no-link walk (InsideDir). Nothing below the installation folder is followed
// if it is a link; the folder itself and those above it may be links. The root is
// taken as the system resolves it, then each component relative to its folder's
// descriptor or handle:
// - POSIX: openat with O_NOFOLLOW (O_DIRECTORY for a folder). A file is opened
//   without blocking and taken only when it is a regular file, so a FIFO or a
//   device at a file's place reads as missing and is not written, like a link.
// - Windows: NtCreateFile relative to the folder's handle, FILE_OPEN_REPARSE_POINT.
//   A folder is checked on its handle and in its parent's listing, which marks
//   junctions, links and Wine's Unix links, and must show the handle's file id
//   where the file system lists ids (a folder swapped in meanwhile is refused).
//   A file is made with FILE_CREATE where nothing is there, else looked up in the
//   listing before it is opened to be written; one with other names too loses
//   this name and is made anew. A name the Windows path rules rewrite
//   (paths::rewritten_by_win32) is opened by its path, as every program reads it.
//   Under Wine a Unix link to a file shows as the file: it is read and written through.
// Each folder is checked once, when first met, and held open (InsideDir below):
// one swapped for a link later is not looked through. A planted link reads as
// missing; below a linked folder a write fails; at a file's own place Windows
// fails the write and POSIX replaces the link (write_file).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "install_record_format.hpp"
#include "platform/system.hpp"

namespace platform {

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

/// Writes all of `contents` as the file `path`; no file is left cut short under
/// its name. Windows: created or truncated; a write that fails removes it. POSIX:
/// a missing file is written unnamed (O_TMPFILE; else under a temporary name,
/// removed on a failure) and linked in once whole; one that is there is
/// replaced: the new contents go to a new file in the same folder, renamed over
/// the old name, so a program holding the old file keeps it and a failure leaves
/// the old file whole (in a folder nothing may be added to, it is rewritten in
/// place instead, its room taken first where the file system can reserve it). A
/// link there is replaced, never followed; a folder there, or a file that may
/// not be written, fails the write. The mode is 0777 for contents that start as
/// a program ("\x7fELF", "#!"), else 0666, less the umask and never group- or
/// other-writable.
std::optional<OsError> write_file(const NativePath& path, std::span<const std::uint8_t> contents);

/// What an InsideDir holds open: the system's own record.
struct OpenFolders;

/// The installation directory as the threads of a run reach into it, by the walk
/// described above. `root` is taken as the system resolves it (people move
/// application data with links); a path below it (native separators) is walked
/// one component at a time and no link in it is followed: a link planted inside
/// the installation would redirect a write, perhaps an elevated one. A ".."
/// component is refused. The root and the folders below it stay open once they
/// opened (up to MOST_OPEN_FOLDERS, and on POSIX an eighth of the descriptors the
/// process may have): a path through them is not walked again. A folder that did
/// not open is looked for again next time. Threads may share one; everything is
/// closed with it.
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

/// Takes away what a write of `path` below the root, ended between its steps
/// (a kill), may have left beside it for good: on POSIX its temporary name, where
/// the root's file system makes no unnamed files (or there is no /proc to name
/// them by), so it is written under that name; elsewhere nothing. For a caller
/// holding the installation's lock, which no other write then uses.
void remove_leftover(InsideDir& inside, const NativePath& path);

// ---- Files written while their contents are still being made ----

/// Whether this system makes files of no name at all (UnnamedFile): POSIX does,
/// Windows does not. The build sets it, so that a launcher carries only the
/// writes its own system makes.
inline constexpr bool UNNAMED_FILES = KELVANTO_UNNAMED_FILES;

/// Closes the descriptor of an UnnamedFile.
void close_unnamed(std::intptr_t native);

/// A file of no name that contents are added to while they are made, named by
/// `place_unnamed` once they are whole and checked; one closed before that
/// vanishes with all it holds, a kill included. POSIX only (O_TMPFILE, named
/// through /proc): Windows opens a destination only after its check.
struct UnnamedFile {
  UnnamedFile() = default;
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;
  UnnamedFile(UnnamedFile&& other) noexcept : native(std::exchange(other.native, -1)) {}
  UnnamedFile& operator=(UnnamedFile&& other) noexcept {
    std::swap(native, other.native);
    return *this;
  }
  ~UnnamedFile() {
    if (UNNAMED_FILES && native != -1) close_unnamed(native);
  }

  std::intptr_t native = -1;  // the descriptor, -1 when none
};

/// Makes `out` on the file system `path` below the root of `inside` is written
/// to, with the mode `write_file` gives contents that begin with `start`: in the
/// deepest folder of the path that exists, or, while the root does not, in the
/// nearest folder above it that does. No name is made, and no folder. An error
/// when it cannot be had: EOPNOTSUPP where the file system makes no unnamed
/// files or there is no /proc, ERROR_NOT_SUPPORTED on Windows; the contents are
/// then to be held and written with `write_file`.
std::optional<OsError> open_unnamed(InsideDir& inside, const NativePath& path, std::span<const std::uint8_t> start,
                                    UnnamedFile& out);

/// Adds `bytes` at the end of `file`.
std::optional<OsError> append_unnamed(UnnamedFile& file, std::span<const std::uint8_t> bytes);

/// Gives `file`, whole, the name `path` below the root of `inside`, with the
/// outcome `write_file` would have had with its contents: a missing name is
/// linked, one that is there replaced by a rename, and where neither can be
/// done (another file system, a folder nothing may be added to) its contents
/// are written as `write_file` writes them. `file` is closed either way.
std::optional<OsError> place_unnamed(InsideDir& inside, const NativePath& path, UnnamedFile& file);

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

// ---- The quick check (launchers built with --quick-check) ----

using install_record_format::FileFacts;

/// The facts of the regular file `path` below the root of `inside`, reached
/// through no link and not opened for reading (POSIX: fstatat of its folder's
/// descriptor, no link followed; times in nanoseconds, change time st_ctime.
/// Windows: the entry opened for its attributes alone, no reparse point; times
/// in 100-ns ticks, change time ChangeTime, the root's volume serial, asked once,
/// and the 64-bit file index). Absent when nothing, or anything but such a file, is there, or the
/// system gives no change time.
std::optional<FileFacts> file_facts(InsideDir& inside, const NativePath& path);

/// A time in FileFacts' units before which a change shows in a file's facts to
/// anyone looking from now on: the system's time now, less a second (more than
/// the step of any file system's clock). A file changed since may change again
/// within the same step unseen, so its facts are not kept.
std::int64_t settled_time();

/// Tells the system how the mapped read-only `bytes` (the payload) are about to be
/// read: `scattered` (a few bytes here and there, as the index walk reads them)
/// or front to back again. POSIX: madvise MADV_RANDOM, then MADV_NORMAL, so a
/// cold walk reads the pages it touches rather than the read-ahead window around
/// each (megabytes); Windows: nothing. Best effort.
void expect_reads(std::span<const std::uint8_t> bytes, bool scattered);

/// Whether read_ahead asks anything of this system: POSIX does, Windows not
/// (yet). The build sets it, so that a launcher looks for no hints it cannot use.
inline constexpr bool READS_AHEAD = KELVANTO_READS_AHEAD;

/// Asks the system to read the `ranges` (offsets into the mapped read-only
/// `bytes`) in now, all together, so that a walk which finds each one's place
/// in the one before does not wait on the disk for each in turn. Ranges past
/// the end are cut. POSIX: madvise MADV_WILLNEED over their pages; Windows:
/// nothing. Best effort.
void read_ahead(std::span<const std::uint8_t> bytes, std::span<const install_record_format::ByteRange> ranges);

/// Lets the system drop the whole pages inside `bytes` (read-only data such as
/// the payload) from the process's resident memory; they are read in again if
/// touched. Best effort.
void drop_resident_pages(std::span<const std::uint8_t> bytes);

}  // namespace platform
