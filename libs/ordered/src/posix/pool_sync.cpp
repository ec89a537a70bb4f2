// The ordered pool's lock, conditions and threads on POSIX systems.
#include <pthread.h>
#include <signal.h>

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

// A signal sent to the process (an interruption) goes to the thread that started
// the workers, which waits for them in the system and so runs its handler at
// once; a worker might run long before it could. Faults stay the faulting
// thread's own.
std::optional<std::uintptr_t> start_thread(WorkerThreads& threads) {
  sigset_t sent;
  sigfillset(&sent);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&sent, fault);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &sent, &before);
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, thread_main, &threads) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) return std::nullopt;
  return static_cast<std::uintptr_t>(thread);
}

void join_thread(std::uintptr_t handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

}  // namespace ordered
