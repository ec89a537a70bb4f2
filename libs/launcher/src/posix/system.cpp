// Platform seam for Linux and other POSIX systems: errors, standard streams, fast fail.
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

const char* error_category(int code) {
  switch (code) {
    case ENOENT: return "not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "already exists";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case ENOSPC: return "storage full";
    case EFBIG: return "file too large";
    case EPIPE: return "broken pipe";
    case EINTR: return "interrupted";
    case ENOMEM: return "out of memory";
    case EINVAL: return "invalid input";
    case ENOEXEC: return "not an executable";
    default: return "other";
  }
}

}  // namespace

std::string describe(OsError error) {
  const int code = static_cast<int>(error.code);
  // strerror_r: extraction workers describe their errors too.
  char buffer[256];
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ", " + error_category(code) + ")";
}

StdStream progress_stream() { return StdStream::error; }

bool bare_program_names() { return true; }

std::optional<NativePath> name_key(std::string_view stored) {
  const std::optional<std::vector<std::string_view>> components = paths::name_components(stored);
  if (!components) return std::nullopt;
  NativePath key;
  for (const std::string_view component : *components) {
    if (!key.empty()) key += NAME_KEY_SEPARATOR;
    key += component;
  }
  return key;
}

std::optional<OsError> write_std(StdStream stream, std::string_view utf8) {
  const int fd = stream == StdStream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    const ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    // A closed descriptor is the POSIX form of an absent standard handle.
    if (n < 0 && errno == EBADF) return std::nullopt;
    if (n < 0) return OsError{static_cast<std::uint32_t>(errno)};
    if (n == 0) return OsError{EIO};
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

bool has_std_stream(StdStream stream) {
  return ::fcntl(stream == StdStream::output ? STDOUT_FILENO : STDERR_FILENO, F_GETFD) != -1;
}

[[noreturn]] void fast_fail() { std::abort(); }

std::vector<void*> stack_trace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  return std::vector<void*>(frames, frames + (n > 0 ? n : 0));
}

std::optional<std::string> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
