// Platform seam for Linux and other POSIX systems: files, folders and digests.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths.hpp"
#include "platform.hpp"
#include "text.hpp"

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

NativePath join(const NativePath& base, std::string_view relative) {
  return paths::join_posix(base, relative);
}

NativePath parent(const NativePath& path) { return paths::parent_posix(path); }

NativePath file_name(const NativePath& path) { return paths::file_name_posix(path); }

std::string display(const NativePath& path) { return text::decode_lenient(path); }

bool probe(const NativePath& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool create_dir_all(const NativePath& dir) {
  std::vector<std::string> missing;
  for (std::string p = dir; !p.empty() && !probe(p);) {
    missing.push_back(p);
    std::string up = paths::parent_posix(p);
    if (up == p) break;
    p = std::move(up);
  }
  bool ok = true;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    ok = ::mkdir(it->c_str(), 0777) == 0 || errno == EEXIST;
  }
  return ok;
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

FileDigest md5_file(const NativePath& path) {
  // One buffer for every file: it stays in the CPU cache and is never faulted in again.
  static std::uint8_t buffer[std::size_t(64) << 10];
  FileDigest result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = last_error();
    return result;
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = last_error();
      break;
    }
    if (n == 0) break;
    ok = ok && EVP_DigestUpdate(ctx, buffer, static_cast<std::size_t>(n)) == 1;
  }
  ::close(fd);
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (!result.error && ok && EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == 16) {
    result.md5 = digest;
  }
  EVP_MD_CTX_free(ctx);
  return result;
}

void forget_pages(std::span<const std::uint8_t> bytes) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + bytes.size()) & ~(page - 1);
  // A private read-only mapping: dropped pages come back unchanged from the file.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace platform
