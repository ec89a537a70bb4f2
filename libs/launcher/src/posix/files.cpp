// Platform seam for Linux and other POSIX systems: files and folders.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "installed_mode.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace platform {

struct OpenFolders {
  std::mutex lock;
  int root = -1;
  std::unordered_map<std::string, int> below;  // by their path from the root
  std::size_t most = 0;                        // folders kept open at most
  int unnamed = -1;                            // whether files are written unnamed here: -1 not known yet
};

namespace {

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

mode_t mode_for(std::span<const std::uint8_t> contents) { return static_cast<mode_t>(installed_file_mode(contents)); }

// The process's umask, read without setting it (umask() would race other threads).
mode_t current_umask() {
  char status[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : ::read(fd, status, sizeof status - 1);
  if (fd >= 0) ::close(fd);
  if (n <= 0) return 077;  // unknown: the narrowest mode is the safe one
  status[n] = '\0';
  const char* line = std::strstr(status, "\nUmask:");
  return line == nullptr ? 077 : static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8));
}

// Writes all of `pieces`, in order, to the open file `fd`.
std::optional<OsError> write_all(int fd, Pieces pieces) {
  for (std::span<const std::uint8_t> contents : pieces) {
    while (!contents.empty()) {
      const ssize_t n = ::write(fd, contents.data(), std::min(contents.size(), WRITE_PIECE));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? last_error() : OsError{EIO};
      contents = contents.subspan(static_cast<std::size_t>(n));
    }
  }
  return std::nullopt;
}

// The mode of a file whose contents begin with `pieces`' first.
mode_t mode_for(Pieces pieces) { return mode_for(pieces.empty() ? std::span<const std::uint8_t>() : pieces[0]); }

std::optional<OsError> write_and_close(int fd, Pieces contents) {
  std::optional<OsError> error = write_all(fd, contents);
  ::close(fd);
  return error;
}

// The name a replacement of `leaf` takes in its folder between being written and
// being renamed into place: hidden, of a fixed length whatever the leaf's, and
// the same on every run, so what a run killed between the two steps left is
// taken away by the next run that writes the file (64-bit FNV-1a of the leaf).
std::string replacement_name(std::string_view leaf) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char c : leaf) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  std::string name = ".kelvanto-new-";
  for (int shift = 60; shift >= 0; shift -= 4) name += "0123456789abcdef"[(hash >> shift) & 0xF];
  return name;
}

// A file of `dir_fd` with no name (O_TMPFILE), `mode` less the umask, written
// whole: open as `fd`. Absent `fd` and error: the file system makes no unnamed
// files. A write that fails leaves nothing, since the file has no name to stay under.
struct Unnamed {
  int fd = -1;
  std::optional<OsError> error;
};

Unnamed write_unnamed(int dir_fd, mode_t mode, Pieces contents) {
  const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Unnamed{} : Unnamed{-1, last_error()};
  if (std::optional<OsError> error = write_all(fd, contents)) {
    ::close(fd);
    return {-1, error};
  }
  return {fd, std::nullopt};
}

// Gives the unnamed file open as `fd` the name `name` in `dir_fd`; EEXIST when
// something has it. ENOENT when there is no /proc to name the file by.
std::optional<OsError> link_unnamed(int fd, int dir_fd, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return std::nullopt;
  return last_error();
}

// The same, taking away a file of that name that a killed run (or another writer) left there.
std::optional<OsError> link_unnamed_over(int fd, int dir_fd, const std::string& name) {
  for (int tries = 0; tries < 3; ++tries) {
    std::optional<OsError> error = link_unnamed(fd, dir_fd, name.c_str());
    if (!error || error->code != EEXIST || ::unlinkat(dir_fd, name.c_str(), 0) != 0) return error;
  }
  return OsError{EEXIST};
}

// `contents` made new under `temporary` in `dir_fd` (one a killed run left is
// taken away first); a write that fails takes it away again.
std::optional<OsError> write_temporary(int dir_fd, const std::string& temporary, mode_t mode, Pieces contents) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir_fd, temporary.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST && ::unlinkat(dir_fd, temporary.c_str(), 0) == 0) {
    fd = ::openat(dir_fd, temporary.c_str(), flags, mode);
  }
  if (fd < 0) return last_error();
  std::optional<OsError> error = write_and_close(fd, contents);
  if (error) ::unlinkat(dir_fd, temporary.c_str(), 0);
  return error;
}

// `contents` written whole under `temporary` in `dir_fd`: unnamed while it is
// written, so a kill or a failed write then leaves nothing; else, on a file
// system without unnamed files or without /proc to name them by, under that name.
std::optional<OsError> write_replacement(int dir_fd, const std::string& temporary, mode_t mode, Pieces contents) {
  Unnamed unnamed = write_unnamed(dir_fd, mode, contents);
  if (unnamed.error) return unnamed.error;
  if (unnamed.fd >= 0) {
    std::optional<OsError> error = link_unnamed_over(unnamed.fd, dir_fd, temporary);
    ::close(unnamed.fd);
    if (!error || error->code != ENOENT) return error;
  }
  return write_temporary(dir_fd, temporary, mode, contents);
}

// Rewrites `name` to `contents`, its mode given again, so a program whose
// execute bits were taken away runs again once rewritten. Room for the whole
// contents is taken first, so a file system that runs out (or a size limit)
// fails the write before the old contents are touched; where the file system
// takes no such reservation, it is written regardless.
std::optional<OsError> rewrite_in_place(int dir_fd, const char* name, mode_t mode, Pieces contents) {
  // Without blocking, and only a regular file: a FIFO put there since it was
  // looked at would wait for a reader forever.
  const int fd = ::openat(dir_fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  // Nor a file with other names: written through, an outside file it is linked
  // to would take the payload's contents.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
    ::close(fd);
    return OsError{ELOOP};
  }
  off_t size = 0;
  for (const std::span<const std::uint8_t> piece : contents) size += static_cast<off_t>(piece.size());
  const bool reserved = size == 0 || ::fallocate(fd, 0, 0, size) == 0 || errno == EOPNOTSUPP;
  if (!reserved || ::ftruncate(fd, size) != 0 || ::fchmod(fd, mode & ~current_umask()) != 0) {
    const OsError error = last_error();
    ::close(fd);
    return error;
  }
  return write_and_close(fd, contents);
}

// Renames the temporary file of `name` over it, or takes it away when it cannot be.
std::optional<OsError> rename_into_place(int dir_fd, const std::string& temporary, const char* name) {
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, name) == 0) return std::nullopt;
  const OsError error = last_error();
  ::unlinkat(dir_fd, temporary.c_str(), 0);
  return error;
}

// Why what is at `name` may not be replaced: a folder, a FIFO or a device, or a
// file that may not be written; nothing when it may, or nothing is there.
std::optional<OsError> replace_refused(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return OsError{EISDIR};
    // A FIFO or a device at a file's place is passed over, as a planted link once was.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return OsError{ELOOP};
    if (S_ISREG(st.st_mode) && ::faccessat(dir_fd, name, W_OK, AT_EACCESS) != 0) return last_error();
  }
  return std::nullopt;
}

// An existing `name` is replaced, never rewritten in place: a program that has
// it open or mapped (a running application, its libraries) keeps the old file,
// and a write cut short leaves the old file or the new one, never half of one.
// A link there is replaced as a name; a folder there fails the rename. A file
// that could not be opened for writing keeps its contents, as it would if it
// were rewritten in place.
std::optional<OsError> replace_at(int dir_fd, const char* name, mode_t mode, Pieces contents) {
  if (std::optional<OsError> refused = replace_refused(dir_fd, name)) return refused;
  // A folder nothing may be added to keeps its files writable in place, as they
  // were before replacing was the rule; a running program there may see the change.
  if (::faccessat(dir_fd, ".", W_OK, AT_EACCESS) != 0) return rewrite_in_place(dir_fd, name, mode, contents);
  const std::string temporary = replacement_name(name);
  if (std::optional<OsError> error = write_replacement(dir_fd, temporary, mode, contents)) return error;
  return rename_into_place(dir_fd, temporary, name);
}

// Writes `name` (relative to `dir_fd`): one that is there is replaced; a missing
// one is written unnamed and linked in once whole, so a write that fails (a full
// file system, a file-size limit) leaves no file cut short under the name a
// program would load. Without unnamed files it is written under its temporary
// name and renamed into place.
std::optional<OsError> write_at(int dir_fd, const char* name, Pieces contents) {
  const mode_t mode = mode_for(contents);
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    return replace_at(dir_fd, name, mode, contents);
  }
  Unnamed unnamed = write_unnamed(dir_fd, mode, contents);
  if (unnamed.error) return unnamed.error;
  if (unnamed.fd >= 0) {
    std::optional<OsError> error = link_unnamed(unnamed.fd, dir_fd, name);
    ::close(unnamed.fd);
    // Made meanwhile by another writer: replaced, as one found there would have been.
    if (error && error->code == EEXIST) return replace_at(dir_fd, name, mode, contents);
    if (!error || error->code != ENOENT) return error;
  }
  const std::string temporary = replacement_name(name);
  if (std::optional<OsError> error = write_temporary(dir_fd, temporary, mode, contents)) return error;
  return rename_into_place(dir_fd, temporary, name);
}

// Opens `name` below `dir_fd` as a directory that is no link, making it first
// (0755 less the umask) when `create` and it is missing.
int open_subdir(int dir_fd, const std::string& name, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir_fd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir_fd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    fd = ::openat(dir_fd, name.c_str(), flags);
  }
  return fd;
}

// The errno of opening `root`, 0 once it is open in `open`. Under its lock.
int open_root_locked(OpenFolders& open, const NativePath& root) {
  if (open.root >= 0) return 0;
  open.root = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return open.root >= 0 ? 0 : errno;
}

// The folder holding the last component of a path walked below an InsideDir's
// root: one it holds, or one of its own once the InsideDir holds as many as it
// may; or the errno that stopped the walk.
struct Walked {
  int fd = -1;
  int own = -1;
  int error = 0;
  std::string leaf;

  Walked() = default;
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  ~Walked() {
    if (own >= 0) ::close(own);
  }
};

// The deepest of `folders` (paths from the root, outermost first) that `open`
// holds, as its index + 1 (0: none), with its descriptor in `fd`. Under its lock.
std::size_t deepest_held(OpenFolders& open, const std::vector<std::string>& folders, int& fd) {
  fd = open.root;
  for (std::size_t held = folders.size(); held > 0; --held) {
    if (const auto it = open.below.find(folders[held - 1]); it != open.below.end()) {
      fd = it->second;
      return held;
    }
  }
  return 0;
}

// Walks `path` from the root through the folders `inside` holds; the ones on the
// way it does not hold yet are opened, and kept while there is room. Under the
// lock, so no folder is opened twice; each open takes microseconds.
void walk_to_parent(InsideDir& inside, std::string_view path, bool create, Walked& walked) {
  std::optional<paths::InsideSteps<std::string>> steps = paths::inside_steps(path);
  if (!steps) {
    walked.error = EACCES;  // the walk stays inside the root
    return;
  }
  OpenFolders& open = *inside.open;
  const std::vector<std::string>& folders = steps->folders;
  const std::lock_guard<std::mutex> hold(open.lock);
  walked.error = open_root_locked(open, inside.root);
  if (walked.error != 0) return;
  for (std::size_t i = deepest_held(open, folders, walked.fd); i < folders.size(); ++i) {
    const std::size_t name_at = i == 0 ? 0 : folders[i - 1].size() + 1;
    const int sub = open_subdir(walked.fd, folders[i].substr(name_at), create);
    if (sub < 0) {
      walked.error = errno;
      return;
    }
    if (walked.own >= 0) ::close(walked.own);  // the parent, of its own: done with
    walked.own = -1;
    if (open.below.size() < open.most) {
      open.below.emplace(folders[i], sub);
    } else {
      walked.own = sub;
    }
    walked.fd = sub;
  }
  walked.leaf = std::move(steps->leaf);
}

}  // namespace

std::optional<NativePath> local_app_data() {
  std::optional<std::string> folder = paths::posix_data_home(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!folder) return std::nullopt;
  return *folder;
}

bool can_open(const NativePath& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The folders above the installation are the user's data home: private, as the
// XDG base directory rules ask for the ones they name.
bool make_dir(const NativePath& dir) { return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST; }

InputFile::~InputFile() {
  if (native >= 0) ::close(static_cast<int>(native));
}

std::optional<OsError> open_for_reading(const NativePath& path, InputFile& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  InputFile opened;
  opened.native = fd;
  out = std::move(opened);
  return std::nullopt;
}

ReadChunk read_chunk(InputFile& file, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file.native), buffer.data(), buffer.size());
    if (n >= 0) return ReadChunk{static_cast<std::size_t>(n), std::nullopt};
    if (errno != EINTR) return ReadChunk{0, last_error()};
  }
}

std::optional<OsError> write_file(const NativePath& path, std::span<const std::uint8_t> contents) {
  const std::size_t slash = path.rfind('/');
  const NativePath folder = slash == NativePath::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return last_error();
  const std::span<const std::uint8_t> one[] = {contents};
  std::optional<OsError> error = write_at(dir_fd, path.c_str() + (slash == NativePath::npos ? 0 : slash + 1), one);
  ::close(dir_fd);
  return error;
}

bool is_missing(OsError error) { return error.code == ENOENT || error.code == ENOTDIR || error.code == ELOOP; }

InsideDir::InsideDir(NativePath root_path) : root(std::move(root_path)), open(std::make_unique<OpenFolders>()) {
  // Most descriptors stay free for the files being read and written, and for the
  // threads that read them.
  rlimit limit{};
  const rlim_t allowed = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
  open->most = static_cast<std::size_t>(std::min<rlim_t>(allowed / 8, MOST_OPEN_FOLDERS));
}

InsideDir::~InsideDir() {
  for (const auto& [path, fd] : open->below) ::close(fd);
  if (open->root >= 0) ::close(open->root);
}

bool open_root(InsideDir& inside) {
  const std::lock_guard<std::mutex> hold(inside.open->lock);
  return open_root_locked(*inside.open, inside.root) == 0;
}

bool make_dirs(InsideDir& inside, const NativePath& dir) {
  Walked walked;
  walk_to_parent(inside, dir + "/.", true, walked);
  return walked.error == 0;
}

std::optional<OsError> open_for_reading(InsideDir& inside, const NativePath& path, InputFile& out) {
  Walked parent;
  walk_to_parent(inside, path, false, parent);
  // A folder on the way that cannot be searched hides what is below it: nothing is there to read.
  if (parent.error != 0) return OsError{static_cast<std::uint32_t>(parent.error == EACCES ? ENOENT : parent.error)};
  // Without blocking, which a FIFO would; a folder is left for its read to fail.
  const int fd = ::openat(parent.fd, parent.leaf.empty() ? "." : parent.leaf.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return OsError{ELOOP};
  }
  InputFile opened;
  opened.native = fd;
  out = std::move(opened);
  return std::nullopt;
}

std::optional<OsError> open_program(InsideDir& inside, const NativePath& path, InputFile& out) {
  Walked parent;
  walk_to_parent(inside, path, false, parent);
  if (parent.error != 0) return OsError{static_cast<std::uint32_t>(parent.error)};
  if (parent.leaf.empty()) return OsError{EACCES};
  // As a path: it is started, not read (a program need not be readable), and no
  // FIFO blocks. The link itself when one is there.
  const int fd = ::openat(parent.fd, parent.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st;
  const int kind = ::fstat(fd, &st) != 0 ? errno : S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? 0 : EACCES;
  if (kind != 0) {
    ::close(fd);
    return OsError{static_cast<std::uint32_t>(kind)};
  }
  InputFile opened;
  opened.native = fd;
  out = std::move(opened);
  return std::nullopt;
}

std::optional<OsError> write_file(InsideDir& inside, const NativePath& path, Pieces pieces) {
  Walked parent;
  walk_to_parent(inside, path, false, parent);
  if (parent.error != 0) return OsError{static_cast<std::uint32_t>(parent.error)};
  if (parent.leaf.empty()) return OsError{EISDIR};
  return write_at(parent.fd, parent.leaf.c_str(), pieces);
}

std::optional<OsError> write_file(InsideDir& inside, const NativePath& path, std::span<const std::uint8_t> contents) {
  const std::span<const std::uint8_t> one[] = {contents};
  return write_file(inside, path, one);
}

void remove_leftover(InsideDir& inside, const NativePath& path) {
  OpenFolders& open = *inside.open;
  {
    const std::lock_guard<std::mutex> hold(open.lock);
    if (open.unnamed < 0) {
      // Asked once a run, of the root's file system: can a file be made unnamed
      // there, and named through /proc? Then no write leaves its temporary name
      // for longer than a link and a rename take.
      const int fd = open_root_locked(open, inside.root) != 0
                         ? -1
                         : ::openat(open.root, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      open.unnamed = fd >= 0 && ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
      if (fd >= 0) ::close(fd);
    }
    if (open.unnamed == 1) return;
  }
  Walked parent;
  walk_to_parent(inside, path, false, parent);
  if (parent.error == 0 && !parent.leaf.empty()) (void)::unlinkat(parent.fd, replacement_name(parent.leaf).c_str(), 0);
}

void drop_resident_pages(std::span<const std::uint8_t> bytes) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + bytes.size()) & ~(page - 1);
  // A private read-only mapping: dropped pages come back unchanged from the file.
  if (end > begin) {
    void* const first_page = const_cast<std::uint8_t*>(bytes.data()) + (begin - at);
    (void)::madvise(first_page, end - begin, MADV_DONTNEED);
  }
}

void expect_reads(std::span<const std::uint8_t> bytes, bool scattered) {
  if (bytes.empty()) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t begin = at & ~(page - 1);
  void* const first_page = const_cast<std::uint8_t*>(bytes.data()) - (at - begin);
  (void)::madvise(first_page, bytes.size() + (at - begin), scattered ? MADV_RANDOM : MADV_NORMAL);
}

void read_ahead(std::span<const std::uint8_t> bytes, std::span<const install_record_format::ByteRange> ranges) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(bytes.data());
  // Neighbours on the same or the next page go in one call: a range is often a few dozen bytes.
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  const auto ask = [&] {
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_WILLNEED);
  };
  for (const install_record_format::ByteRange& range : ranges) {
    if (range.offset >= bytes.size() || range.size == 0) continue;
    const std::uint64_t size = std::min<std::uint64_t>(range.size, bytes.size() - range.offset);
    const std::uintptr_t first = (base + range.offset) & ~(page - 1);
    const std::uintptr_t last = (base + range.offset + size + page - 1) & ~(page - 1);
    if (first > end || first < begin) {
      ask();
      begin = first;
    }
    end = std::max(end, last);
  }
  ask();
}

}  // namespace platform

// ---- The installation record ----

namespace platform {

RemoveOutcome remove_file(InsideDir& inside, const NativePath& path, OsError& error) {
  Walked parent;
  walk_to_parent(inside, path, false, parent);
  if (parent.error != 0 || parent.leaf.empty()) return RemoveOutcome::missing;
  struct stat st;
  if (::fstatat(parent.fd, parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = last_error();
    return is_missing(error) ? RemoveOutcome::missing : RemoveOutcome::failed;
  }
  if (!S_ISREG(st.st_mode)) return RemoveOutcome::not_a_file;
  // A link put there since the look is removed as a name, never followed.
  if (::unlinkat(parent.fd, parent.leaf.c_str(), 0) == 0) return RemoveOutcome::removed;
  error = last_error();
  return error.code == ENOENT ? RemoveOutcome::missing : RemoveOutcome::failed;
}

bool remove_empty_folder(InsideDir& inside, const NativePath& dir) {
  {
    OpenFolders& open = *inside.open;
    const std::lock_guard<std::mutex> hold(open.lock);
    const std::optional<paths::InsideSteps<std::string>> steps = paths::inside_steps(dir + "/.");
    if (!steps || steps->folders.empty()) return false;
    if (const auto it = open.below.find(steps->folders.back()); it != open.below.end()) {
      ::close(it->second);
      open.below.erase(it);
    }
  }
  Walked parent;
  walk_to_parent(inside, dir, false, parent);
  // AT_REMOVEDIR takes no link: one there fails with ENOTDIR.
  return parent.error == 0 && !parent.leaf.empty() && ::unlinkat(parent.fd, parent.leaf.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<OsError> replace_whole_file(const NativePath& path, std::span<const std::uint8_t> contents) {
  const NativePath temporary = path + ".new";
  ::unlink(temporary.c_str());  // what a killed start left: written anew, not through
  std::optional<OsError> error = write_file(temporary, contents);
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace platform

// ---- Files written while their contents are still being made ----

namespace platform {

void close_unnamed(std::intptr_t native) { ::close(static_cast<int>(native)); }

namespace {

// The nearest folder of `root`'s path that exists, opened; -1 when none opens.
int open_nearest_above(const NativePath& root) {
  NativePath dir = root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (;;) {
    const std::size_t slash = dir.rfind('/');
    dir = slash == NativePath::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || dir == "/" || dir == ".") return fd;
  }
}

int open_tmpfile(int dir_fd, mode_t mode) { return ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); }

// The contents of the unnamed file `fd`, mapped, written to `name` as write_at
// writes contents held in memory.
std::optional<OsError> write_mapped(int dir_fd, const char* name, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* const mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return last_error();
  const std::span<const std::uint8_t> one[] = {{static_cast<const std::uint8_t*>(mapped), size}};
  std::optional<OsError> error = write_at(dir_fd, name, one);
  if (mapped != nullptr) ::munmap(mapped, size);
  return error;
}

// Names the unnamed file `fd` `name` in `dir_fd`, as write_at would write its contents there.
std::optional<OsError> place_at(int dir_fd, const char* name, int fd) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    const std::optional<OsError> error = link_unnamed(fd, dir_fd, name);
    if (!error) return std::nullopt;
    // Made meanwhile (then replaced), or on another file system: written as contents.
    if (error->code != EEXIST && error->code != EXDEV && error->code != ENOENT) return error;
  } else {
    if (std::optional<OsError> refused = replace_refused(dir_fd, name)) return refused;
    if (::faccessat(dir_fd, ".", W_OK, AT_EACCESS) == 0) {
      const std::string temporary = replacement_name(name);
      const std::optional<OsError> error = link_unnamed_over(fd, dir_fd, temporary);
      if (!error) return rename_into_place(dir_fd, temporary, name);
      if (error->code != EXDEV && error->code != ENOENT) return error;
    }
  }
  return write_mapped(dir_fd, name, fd);
}

}  // namespace

std::optional<OsError> open_unnamed(InsideDir& inside, const NativePath& path, std::span<const std::uint8_t> start,
                                    UnnamedFile& out) {
  if (::access("/proc/self/fd", X_OK) != 0) return OsError{EOPNOTSUPP};
  const mode_t mode = mode_for(start);
  int fd = -1;
  {
    Walked walked;
    walk_to_parent(inside, path, false, walked);
    if (walked.fd >= 0) {
      fd = open_tmpfile(walked.fd, mode);
    } else if (open_root(inside)) {
      return OsError{static_cast<std::uint32_t>(walked.error)};
    } else {
      const int above = open_nearest_above(inside.root);
      if (above < 0) return last_error();
      fd = open_tmpfile(above, mode);
      const int error = errno;
      ::close(above);
      errno = error;
    }
  }
  if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? OsError{EOPNOTSUPP} : last_error();
  UnnamedFile opened;
  opened.native = fd;
  out = std::move(opened);
  return std::nullopt;
}

std::optional<OsError> append_unnamed(UnnamedFile& file, std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> one[] = {bytes};
  return write_all(static_cast<int>(file.native), one);
}

std::optional<OsError> place_unnamed(InsideDir& inside, const NativePath& path, UnnamedFile& file) {
  UnnamedFile placed = std::move(file);
  Walked parent;
  walk_to_parent(inside, path, false, parent);
  if (parent.error != 0) return OsError{static_cast<std::uint32_t>(parent.error)};
  if (parent.leaf.empty()) return OsError{EISDIR};
  return place_at(parent.fd, parent.leaf.c_str(), static_cast<int>(placed.native));
}

}  // namespace platform

// ---- The quick check ----

namespace platform {

std::optional<FileFacts> file_facts(InsideDir& inside, const NativePath& path) {
  Walked parent;
  walk_to_parent(inside, path, false, parent);
  if (parent.error != 0 || parent.leaf.empty()) return std::nullopt;
  struct stat st;
  if (::fstatat(parent.fd, parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  constexpr std::int64_t NS = 1'000'000'000;
  return FileFacts{static_cast<std::uint64_t>(st.st_size),
                   std::int64_t(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec,
                   std::int64_t(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   0};
}

std::int64_t settled_time() {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t NS = 1'000'000'000;
  return (std::int64_t(now.tv_sec) - 1) * NS + now.tv_nsec;
}

}  // namespace platform
