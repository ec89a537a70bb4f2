// Platform seam for Linux and other POSIX systems: the own path and starting the application.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "child_start.hpp"
#include "platform.hpp"

extern char** environ;

namespace platform {
namespace {

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The argv/envp form: pointers into `strings`, then a null pointer.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The system refuses to start a program that a process holds open for writing.
// When two launchers bring one installation up to date at once, that process is
// the other launcher, which is done with the file moments later: wait for it.
constexpr int BUSY_WAITS = 300;        // attempts after the first
constexpr long BUSY_WAIT_NS = 10'000'000;  // 10 ms each, 3 s in all

int exit_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

}  // namespace

std::optional<OsError> own_executable_path(NativePath& out) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return last_error();
    // readlink truncates silently: only a result shorter than the buffer is whole.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      out = std::move(buffer);
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

ChildExit spawn_and_wait(const NativePath& program, const std::vector<std::string>& args,
                         std::string_view added_name, const NativePath& added_value) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = child_start::environment_list(inherited_environment(), added_name, added_value);
  const std::vector<char*> argv_pointers = pointers(argv);
  const std::vector<char*> env_pointers = pointers(env);
  pid_t pid = 0;
  // posix_spawn reports the error itself, including one of the exec in the child.
  int spawned = 0;
  for (int waits = 0;; ++waits) {
    spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv_pointers.data(), env_pointers.data());
    if (spawned != ETXTBSY || waits == BUSY_WAITS) break;
    const timespec pause{0, BUSY_WAIT_NS};
    ::nanosleep(&pause, nullptr);
  }
  if (spawned != 0) return ChildExit{0, OsError{static_cast<std::uint32_t>(spawned)}};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ChildExit{0, last_error()};
  }
  return ChildExit{exit_status(status), std::nullopt};
}

}  // namespace platform
