// Platform seam for Linux and other POSIX systems: files and folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths.hpp"
#include "platform.hpp"

namespace platform {
namespace {

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

// Unpacked programs and scripts must stay runnable; everything else is data.
// Never group- or other-writable: another account could replace what runs next.
mode_t mode_for(std::span<const std::uint8_t> contents) {
  const auto starts_with = [&](std::string_view magic) {
    return contents.size() >= magic.size() && std::memcmp(contents.data(), magic.data(), magic.size()) == 0;
  };
  return (starts_with("\x7f" "ELF") || starts_with("#!") ? 0777 : 0666) & ~mode_t{022};
}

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

// Opens `name` (relative to `dir_fd`) for writing: created with its mode, or
// truncated and given that mode again, so a program whose execute bits were
// taken away runs again once rewritten.
int open_for_writing(int dir_fd, const char* name, int extra_flags, mode_t mode) {
  const int flags = O_WRONLY | O_CLOEXEC | extra_flags;
  int fd = ::openat(dir_fd, name, flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0 || errno != EEXIST) return fd;
  fd = ::openat(dir_fd, name, flags | O_TRUNC);
  if (fd >= 0 && ::fchmod(fd, mode & ~current_umask()) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<OsError> write_at(int dir_fd, const char* name, int extra_flags, std::span<const std::uint8_t> contents) {
  const int fd = open_for_writing(dir_fd, name, extra_flags, mode_for(contents));
  if (fd < 0) return last_error();
  std::optional<OsError> error;
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), std::min(contents.size(), WRITE_PIECE));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? last_error() : OsError{EIO};
      break;
    }
    contents = contents.subspan(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return error;
}

// A descriptor of a directory walked to, or the errno that stopped the walk.
struct Walked {
  int fd = -1;
  int error = 0;
};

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

// Opens the directory that holds the last component of `path.relative`, one
// component at a time from the root, and puts that component into `leaf`
// (empty when the path names the root or a "." in it).
Walked walk_to_parent(const InsidePath& path, bool create, std::string& leaf) {
  int fd = ::open(path.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Walked{-1, errno};
  std::string_view rest = path.relative;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    if (name == "..") {
      ::close(fd);
      return Walked{-1, EACCES};  // the walk stays inside the root
    }
    if (slash == std::string_view::npos) {
      leaf = name == "." ? std::string() : name;
      return Walked{fd, 0};
    }
    rest.remove_prefix(slash + 1);
    if (name.empty() || name == ".") continue;
    const int sub = open_subdir(fd, name, create);
    const int error = errno;
    ::close(fd);
    if (sub < 0) return Walked{-1, error};
    fd = sub;
  }
}

void remove_below(int dir_fd);

// Removes the entry `name` of the open directory `dir_fd`; a link is removed as a
// link, since lstat semantics never look through it.
void remove_entry(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW: should the directory be swapped for a link meanwhile, it is not entered.
    const int sub = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) remove_below(sub);
    ::unlinkat(dir_fd, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(dir_fd, name, 0);
  }
}

// Empties the directory open as `dir_fd` and closes it.
void remove_below(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  for (const std::string& name : names) remove_entry(::dirfd(dir), name.c_str());
  ::closedir(dir);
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
  return write_at(AT_FDCWD, path.c_str(), 0, contents);
}

bool is_missing(OsError error) { return error.code == ENOENT || error.code == ENOTDIR || error.code == ELOOP; }

bool make_dirs(const InsidePath& dir) {
  const InsidePath below_all{dir.root, dir.relative + "/."};
  std::string leaf;
  const Walked walked = walk_to_parent(below_all, true, leaf);
  if (walked.fd < 0) return false;
  ::close(walked.fd);
  return true;
}

std::optional<OsError> open_for_reading(const InsidePath& path, InputFile& out) {
  std::string leaf;
  const Walked parent = walk_to_parent(path, false, leaf);
  // A folder on the way that cannot be searched hides what is below it: nothing is there to read.
  if (parent.fd < 0) return OsError{static_cast<std::uint32_t>(parent.error == EACCES ? ENOENT : parent.error)};
  const int fd = ::openat(parent.fd, leaf.empty() ? "." : leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const OsError error = last_error();
  ::close(parent.fd);
  if (fd < 0) return error;
  InputFile opened;
  opened.native = fd;
  out = std::move(opened);
  return std::nullopt;
}

std::optional<OsError> write_file(const InsidePath& path, std::span<const std::uint8_t> contents) {
  std::string leaf;
  const Walked parent = walk_to_parent(path, false, leaf);
  if (parent.fd < 0) return OsError{static_cast<std::uint32_t>(parent.error)};
  if (leaf.empty()) {
    ::close(parent.fd);
    return OsError{EISDIR};
  }
  std::optional<OsError> error = write_at(parent.fd, leaf.c_str(), O_NOFOLLOW, contents);
  ::close(parent.fd);
  return error;
}

void remove_tree(const NativePath& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) remove_below(fd);
  ::rmdir(path.c_str());
}

void drop_resident_pages(std::span<const std::uint8_t> bytes) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + bytes.size()) & ~(page - 1);
  // A private read-only mapping: dropped pages come back unchanged from the file.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace platform
