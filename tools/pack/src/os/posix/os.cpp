// The packer's platform seam for POSIX systems (Linux).

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "os/os.hpp"
#include "text.hpp"

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

// What a file of `mode` is, in words, for a refusal.
std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a file";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

// The temporary file an interrupting signal removes. A fixed buffer, since the
// handler may only make async-signal-safe calls.
char g_temp_path[PATH_MAX];
struct sigaction g_old_int {};
struct sigaction g_old_term {};

extern "C" void remove_temp_and_reraise(int signal_number) {
  if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A signal ignored when the packer started (a background job's SIGINT) stays ignored.
void catch_unless_ignored(int signal_number, struct sigaction& old) {
  sigaction(signal_number, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = remove_temp_and_reraise;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

namespace os {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void use_binary_standard_streams() {}

names::Rules native_name_rules() { return names::Rules::linux; }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::string(utf8)); }

std::optional<std::string> utf8_from_path(const fs::path& path) { return path.native(); }

std::string shown_path(const fs::path& path) { return text::decode_lenient(path.native()); }

OpenedFile open_for_reading(const fs::path& path) {
  OpenedFile opened;
  opened.file = std::fopen(path.c_str(), "rb");
  if (opened.file == nullptr) opened.reason = errno_text();
  return opened;
}

bool is_readable(const fs::path& path) { return ::access(path.c_str(), R_OK) == 0; }

fs::file_status symlink_status(const fs::path& path, std::error_code& ec) { return fs::symlink_status(path, ec); }

fs::file_status status(const fs::path& path, std::error_code& ec) { return fs::status(path, ec); }

std::uint64_t file_size(const fs::path& path, std::error_code& ec) { return fs::file_size(path, ec); }

Failure make_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec.message();
  return {};
}

Failure list_directory(const fs::path& dir, std::vector<fs::path>& entries) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return ec.message();
  return {};
}

OpenedFile create_for_writing(const fs::path& path) {
  OpenedFile opened;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) opened.file = ::fdopen(fd, "wb");
  if (opened.file == nullptr) {
    opened.reason = errno_text();
    if (fd >= 0) ::close(fd);
  }
  return opened;
}

Failure close_synced(std::FILE* file) {
  const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) errno = flush_errno;
  if (flushed && closed) return {};
  return errno_text();
}

Failure replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return errno_text();
}

void remove_file(const fs::path& path) { ::unlink(path.c_str()); }

Failure arm_interrupt_cleanup(const fs::path& temp) {
  if (temp.native().size() >= sizeof g_temp_path) return "path too long";
  std::strcpy(g_temp_path, temp.c_str());
  catch_unless_ignored(SIGINT, g_old_int);
  catch_unless_ignored(SIGTERM, g_old_term);
  return {};
}

void disarm_interrupt_cleanup() {
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  g_temp_path[0] = '\0';
}

Failure own_executable_path(fs::path& out) {
  // The running file itself, whatever has replaced or renamed it since; else, with
  // no /proc (a bare chroot or container), the path the kernel was given to start
  // it, against the directory it started in: nothing in the packer changes that.
  std::error_code ec;
  out = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return {};
  const std::string proc_error = ec.message();
  const auto* execfn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (execfn == nullptr || *execfn == '\0') {
    return "/proc/self/exe: " + proc_error +
           " (is /proc mounted?), and the system gave no path the packer was started by";
  }
  out = fs::absolute(fs::path(execfn), ec);
  if (ec) return "/proc/self/exe: " + proc_error + " (is /proc mounted?), and " + execfn + ": " + ec.message();
  return {};
}

void make_executable(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return;
  // The read bits, shifted onto the execute bits: the umask already spoke.
  const mode_t execute = (status.st_mode & 0444) >> 2;
  (void)::chmod(path.c_str(), status.st_mode | execute);
}

HeldFolder::~HeldFolder() {
  if (native >= 0) ::close(static_cast<int>(native));
}

Failure open_folder(const fs::path& path, HeldFolder& out) {
  const Failure made = make_directories(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return made ? made : errno_text();
  out.native = fd;
  return {};
}

Failure open_subfolder(const HeldFolder& parent, const std::string& name, HeldFolder& out) {
  const int dir = static_cast<int>(parent.native);
  constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), FLAGS);
  if (fd < 0 && errno == ENOENT) {
    // What mkdirat makes is a folder, never a link; one made by another meanwhile is checked as found.
    if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return errno_text();
    fd = ::openat(dir, name.c_str(), FLAGS);
  }
  if (fd < 0) {
    const int error = errno;
    struct stat status {};
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      return kind_of(status.st_mode) + ", not a folder";
    }
    return std::string(std::strerror(error));
  }
  out.native = fd;
  return {};
}

OpenedFile create_new_file(const HeldFolder& folder, const std::string& name, std::uint32_t mode) {
  OpenedFile opened;
  const int fd = ::openat(static_cast<int>(folder.native), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) opened.file = ::fdopen(fd, "wb");
  if (opened.file == nullptr) {
    opened.reason = errno_text();
    if (fd >= 0) ::close(fd);
  }
  return opened;
}

Failure replace_in_folder(const HeldFolder& folder, const std::string& from, const std::string& to) {
  const int dir = static_cast<int>(folder.native);
  struct stat status {};
  // A link swapped in after this look is replaced by the rename as itself: rename follows no link.
  if (::fstatat(dir, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode)) {
    return kind_of(status.st_mode) + ", not a regular file";
  }
  if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return {};
  return errno_text();
}

void remove_in_folder(const HeldFolder& folder, const std::string& name) {
  ::unlinkat(static_cast<int>(folder.native), name.c_str(), 0);
}

}  // namespace os
