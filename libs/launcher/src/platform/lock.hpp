#pragma once
// The platform seam's lock of the installation folder, one sync at a time
// (platform/system.hpp describes the seam).

#include <cstdint>
#include <utility>

#include "platform/system.hpp"

namespace platform {

/// The lock that belongs to one installation folder, held while the value lives:
/// Windows a named mutex of the session, POSIX `flock` on a lock file beside the
/// folder. The system lets go of it when its process ends, however it ends.
struct InstallLock {
  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  InstallLock(InstallLock&& other) noexcept : native(std::exchange(other.native, -1)) {}
  InstallLock& operator=(InstallLock&& other) noexcept {
    std::swap(native, other.native);
    return *this;
  }
  ~InstallLock();

  std::intptr_t native = -1;  // the descriptor or mutex handle, -1 when none is held
};

enum class LockOutcome {
  taken,        // `out` holds the lock
  timed_out,    // another process held it for all of the bound
  unavailable,  // the lock cannot be made here (`error` says why)
};

/// Takes the lock of the installation folder `install_dir` into `out`, waiting at
/// most `bound_ms` milliseconds, without using the processor, for a process that
/// holds it (with 0, not at all). The folder itself need not exist. POSIX: the lock file is
/// `install_dir` + ".lock"; a missing data folder is `unavailable` with an error
/// `is_missing` accepts. Signals keep their dispositions while it waits.
LockOutcome lock_install_dir(const NativePath& install_dir, std::uint32_t bound_ms, InstallLock& out, OsError& error);

}  // namespace platform
