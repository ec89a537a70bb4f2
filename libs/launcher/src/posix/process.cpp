// Platform seam for Linux and other POSIX systems: the own path and starting the application.
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "child_start.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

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
constexpr int BUSY_WAITS = 300;            // attempts after the first
constexpr long BUSY_WAIT_NS = 10'000'000;  // 10 ms each, 3 s in all

int exit_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

std::optional<OsError> resolved_executable_path(NativePath& out) {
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

// Signals sent to the launcher while it waits are meant for the application: a
// service manager or a shell stops "the program" by its pid, the launcher's.
constexpr int FORWARDED[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2};

struct ForwardedSignals {
  sigset_t set;                     // the forwarded signals the launcher does not ignore, and SIGCHLD
  sigset_t previous_mask;           // the launcher's mask before
  struct sigaction previous_child;  // SIGCHLD's disposition before
};

ForwardedSignals block_forwarded_signals() {
  ForwardedSignals signals;
  ::sigemptyset(&signals.set);
  for (const int sig : FORWARDED) {
    struct sigaction action;
    // An ignored signal (nohup's SIGHUP) stays ignored: the child inherits that too.
    if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) ::sigaddset(&signals.set, sig);
  }
  ::sigaddset(&signals.set, SIGCHLD);
  // An ignored SIGCHLD reaps the child unseen and sends no signal to wait for.
  struct sigaction default_child;
  std::memset(&default_child, 0, sizeof default_child);
  default_child.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &default_child, &signals.previous_child);
  ::pthread_sigmask(SIG_BLOCK, &signals.set, &signals.previous_mask);
  return signals;
}

void unblock_forwarded_signals(const ForwardedSignals& signals) {
  ::pthread_sigmask(SIG_SETMASK, &signals.previous_mask, nullptr);
  ::sigaction(SIGCHLD, &signals.previous_child, nullptr);
}

// execveat by its system call: older C libraries have no wrapper for it.
int exec_at(int dir_fd, const char* path, char* const argv[], char* const env[], int flags) {
  return static_cast<int>(::syscall(SYS_execveat, dir_fd, path, argv, env, flags));
}

// What the child starts: the program's descriptor and full path, its argument
// and environment lists, and the signal mask it gets.
struct Start {
  int file;
  const char* path;
  char* const* argv;
  char* const* env;
  const sigset_t* mask;
};

// The child's side of the start, between fork and exec: async-signal-safe calls
// only. The file itself is started from its descriptor, which cannot be swapped
// for a link. A script cannot be: its interpreter would find nothing at
// /dev/fd/N, closed on exec (the system says ENOENT), and opens it again by its
// path in any case; it is started by that path, with no link at its end. An
// error goes back through `report`, closed by a successful exec.
[[noreturn]] void start_in_child(const Start& start, int report) {
  ::sigprocmask(SIG_SETMASK, start.mask, nullptr);
  int error = 0;
  for (int waits = 0;; ++waits) {
    exec_at(start.file, "", start.argv, start.env, AT_EMPTY_PATH);
    error = errno;
    if (error == ENOENT) {
      exec_at(AT_FDCWD, start.path, start.argv, start.env, AT_SYMLINK_NOFOLLOW);
      error = errno;
    }
    if (error != ETXTBSY || waits == BUSY_WAITS) break;
    const timespec pause{0, BUSY_WAIT_NS};
    ::nanosleep(&pause, nullptr);
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts the child; 0, or the errno that kept it from starting (its exec's
// included). posix_spawn can start only a path, which a link may take the place of.
int start_child(pid_t& pid, const Start& start) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    start_in_child(start, report[1]);
  }
  const int forked = errno;
  ::close(report[1]);
  int error = pid < 0 ? forked : 0;
  if (pid > 0) {
    ssize_t n = 0;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof error)) error = 0;  // the pipe closed: started
    int status = 0;
    while (error != 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(report[0]);
  return error;
}

// Waits for `pid` to end, passing each signal of `set` but SIGCHLD on to it. The
// set is blocked, so a signal waits here until it is taken, however late it comes.
std::optional<OsError> wait_forwarding(pid_t pid, const sigset_t& set, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return std::nullopt;
    if (done < 0 && errno != EINTR) return last_error();
    siginfo_t info;
    const int sig = ::sigwaitinfo(&set, &info);
    // A terminal sends Ctrl-C, Ctrl-\ and its hangup to the whole foreground
    // group, the application included: it has its own already.
    if (sig > 0 && sig != SIGCHLD && info.si_code != SI_KERNEL) ::kill(pid, sig);
  }
}

}  // namespace

std::optional<OsError> own_executable_path(NativePath& out) {
  // The name the program was started by: a link "app-qs" to a launcher is "app-qs".
  if (const auto* execfn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); execfn != nullptr && *execfn) {
    out = execfn;
    return std::nullopt;
  }
  return resolved_executable_path(out);
}

ChildExit spawn_and_wait(const InputFile& file, const NativePath& program, const std::vector<std::string>& args,
                         std::string_view added_name, const NativePath& added_value) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = child_start::environment_list(inherited_environment(), added_name, added_value);
  const std::vector<char*> argv_pointers = pointers(argv);
  const std::vector<char*> env_pointers = pointers(env);
  // Blocked from before the start, so none of them is lost while the child starts;
  // the child gets the launcher's own mask back.
  ForwardedSignals signals = block_forwarded_signals();
  pid_t pid = 0;
  const Start start{static_cast<int>(file.native), program.c_str(), argv_pointers.data(), env_pointers.data(),
                    &signals.previous_mask};
  const int spawned = start_child(pid, start);
  ChildExit exit;
  if (spawned != 0) {
    exit.error = OsError{static_cast<std::uint32_t>(spawned)};
  } else {
    int status = 0;
    exit.error = wait_forwarding(pid, signals.set, status);
    if (!exit.error) exit.status = exit_status(status);
  }
  unblock_forwarded_signals(signals);
  return exit;
}

}  // namespace platform
