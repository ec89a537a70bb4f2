// Platform seam for Linux and other POSIX systems: files and folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths.hpp"
#include "platform.hpp"

namespace platform {
namespace {

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

// Unpacked programs and scripts must stay runnable; everything else is data.
mode_t mode_for(std::span<const std::uint8_t> contents) {
  const auto starts_with = [&](std::string_view magic) {
    return contents.size() >= magic.size() && std::memcmp(contents.data(), magic.data(), magic.size()) == 0;
  };
  return starts_with("\x7f" "ELF") || starts_with("#!") ? 0777 : 0666;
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

bool make_dir(const NativePath& dir) { return ::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST; }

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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_for(contents));
  if (fd < 0) return last_error();
  std::optional<OsError> error;
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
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
