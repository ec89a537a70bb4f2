// The ordered pool's lock, conditions and threads on POSIX systems.
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "pool_sync.hpp"

namespace ordered {

struct PoolSync {
  std::mutex mutex;
  std::condition_variable conditions[POOL_CONDITIONS];
};

void PoolSyncDeleter::operator()(PoolSync* sync) const { delete sync; }

PoolSyncPtr make_pool_sync() { return PoolSyncPtr(new PoolSync); }

void lock(PoolSync& sync) { sync.mutex.lock(); }
void unlock(PoolSync& sync) { sync.mutex.unlock(); }

void wait(PoolSync& sync, int which, std::chrono::milliseconds timeout) {
  std::unique_lock held(sync.mutex, std::adopt_lock);
  sync.conditions[which].wait_for(held, timeout);
  held.release();
}

void wait(PoolSync& sync, int which) {
  std::unique_lock held(sync.mutex, std::adopt_lock);
  sync.conditions[which].wait(held);
  held.release();
}

void wake_all(PoolSync& sync, int which) { sync.conditions[which].notify_all(); }

namespace {

void* thread_main(void* threads) {
  const WorkerThreads* t = static_cast<const WorkerThreads*>(threads);
  t->entry(t->argument);
  return nullptr;
}

}  // namespace

std::optional<std::uintptr_t> start_thread(WorkerThreads& threads) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, thread_main, &threads) != 0) return std::nullopt;
  return static_cast<std::uintptr_t>(thread);
}

void join_thread(std::uintptr_t handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

}  // namespace ordered
