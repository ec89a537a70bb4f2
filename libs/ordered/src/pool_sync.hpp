#pragma once
// What the ordered pool needs from the system: one lock with its conditions (POOL_CONDITIONS), and
// threads started and joined together. One implementation file per platform; the
// Windows one uses the system's own primitives, which keep the launcher small.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ordered {

/// The pool's lock and its conditions, as the platform has them.
struct PoolSync;
struct PoolSyncDeleter {
  void operator()(PoolSync* sync) const;
};
using PoolSyncPtr = std::unique_ptr<PoolSync, PoolSyncDeleter>;

/// A new lock with its conditions.
PoolSyncPtr make_pool_sync();

void lock(PoolSync& sync);
void unlock(PoolSync& sync);
/// The conditions a PoolSync has.
inline constexpr int POOL_CONDITIONS = 3;

/// Waits, with the lock held, until condition `which` (below POOL_CONDITIONS) is signalled or
/// `timeout` passes; the lock is held again on return. Wake-ups may be spurious.
void wait(PoolSync& sync, int which, std::chrono::milliseconds timeout);
void wait(PoolSync& sync, int which);
void wake_all(PoolSync& sync, int which);

/// Threads started together. Stays where it is until `join_threads`: the threads
/// read `entry` and `argument` from it.
struct WorkerThreads {
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  std::vector<std::uintptr_t> handles;  // the system's
};

/// Starts one more thread of `threads`, running its entry; absent when the system
/// gives none. The handle is the system's.
std::optional<std::uintptr_t> start_thread(WorkerThreads& threads);
/// Waits for the thread `handle` to end and lets its handle go.
void join_thread(std::uintptr_t handle);

/// Starts up to `count` threads, each running `entry(argument)`: fewer, or none,
/// when the system gives no more. Returns how many run.
inline std::size_t start_threads(WorkerThreads& threads, unsigned count, void (*entry)(void*), void* argument) {
  threads.entry = entry;
  threads.argument = argument;
  threads.handles.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const std::optional<std::uintptr_t> handle = start_thread(threads);
    if (!handle) break;
    threads.handles.push_back(*handle);
  }
  return threads.handles.size();
}

/// Waits for every thread of `threads` to end.
inline void join_threads(WorkerThreads& threads) {
  for (const std::uintptr_t handle : threads.handles) join_thread(handle);
  threads.handles.clear();
}

}  // namespace ordered
