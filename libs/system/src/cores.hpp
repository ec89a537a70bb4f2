#pragma once
// The processors this process may use: the launcher's extraction workers and the
// packer's --jobs default both start from it. posix/cores.cpp, win32/cores.cpp.

namespace sys {

/// The processors this process may run on: its affinity, so a process started
/// pinned to one core counts one; the processors the system has when it cannot
/// say. At least 1.
unsigned usable_cores();

}  // namespace sys
