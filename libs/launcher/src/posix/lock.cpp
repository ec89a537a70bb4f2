// Platform seam for Linux and other POSIX systems: the installation folder's lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/lock.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

OsError last_error() { return OsError{static_cast<std::uint32_t>(errno)}; }

// The signal that ends a wait at its bound; it only has to interrupt flock.
constexpr int BOUND_SIGNAL = SIGALRM;
// After the bound the timer goes on firing this often, so one that fired just
// before flock was entered is followed by another.
constexpr long REPEAT_NS = 10'000'000;

void interrupt_wait(int) {}

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// flock has no time limit: a timer aimed at this thread alone interrupts it at
// the bound. Nothing runs before then; the process's other signals keep their
// dispositions, so a SIGTERM still ends a waiting launcher.
LockOutcome wait_bounded(int fd, std::uint32_t bound_ms, OsError& error) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = interrupt_wait;
  ::sigemptyset(&action.sa_mask);  // no SA_RESTART: flock must return
  struct sigaction previous_action;
  if (::sigaction(BOUND_SIGNAL, &action, &previous_action) != 0) {
    error = last_error();
    return LockOutcome::unavailable;
  }
  sigset_t bound_set;
  ::sigemptyset(&bound_set);
  ::sigaddset(&bound_set, BOUND_SIGNAL);
  sigset_t previous_mask;
  ::pthread_sigmask(SIG_UNBLOCK, &bound_set, &previous_mask);

  sigevent event;
  std::memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = BOUND_SIGNAL;
  event._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which older glibc lacks
  timer_t timer{};
  LockOutcome outcome = LockOutcome::unavailable;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    error = last_error();
  } else {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(bound_ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(bound_ms % 1000) * 1'000'000 + 1;
    when.it_interval.tv_nsec = REPEAT_NS;
    const std::int64_t deadline = now_ns() + std::int64_t{bound_ms} * 1'000'000;
    ::timer_settime(timer, 0, &when, nullptr);
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) {
        outcome = LockOutcome::taken;
        break;
      }
      if (errno != EINTR) {
        error = last_error();
        break;
      }
      if (now_ns() >= deadline) {
        outcome = LockOutcome::timed_out;
        break;
      }
    }
    // A signal the timer sent meanwhile is taken by the handler before the
    // disposition goes back.
    ::timer_delete(timer);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(BOUND_SIGNAL, &previous_action, nullptr);
  return outcome;
}

}  // namespace

InstallLock::~InstallLock() {
  if (native >= 0) ::close(static_cast<int>(native));
}

// The lock file sits beside the installation folder, in the data folder: the
// folder itself is missing before the first install and is removed and made anew
// by a silent install, and a lock on a removed folder would keep out nobody.
// It is never removed either: a launcher waiting on a removed file would hold a
// lock nobody else asks for.
LockOutcome lock_install_dir(const NativePath& install_dir, std::uint32_t bound_ms, InstallLock& out, OsError& error) {
  const NativePath path = install_dir + ".lock";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = last_error();
    return LockOutcome::unavailable;
  }
  InstallLock lock;
  lock.native = fd;
  LockOutcome outcome = LockOutcome::taken;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // ENOLCK, EINVAL: a file system without flock.
    if (errno != EWOULDBLOCK) {
      error = last_error();
      return LockOutcome::unavailable;
    }
    outcome = bound_ms == 0 ? LockOutcome::timed_out : wait_bounded(fd, bound_ms, error);
  }
  if (outcome == LockOutcome::taken) out = std::move(lock);
  return outcome;
}

}  // namespace platform
