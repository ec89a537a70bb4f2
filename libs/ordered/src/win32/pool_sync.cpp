// The ordered pool's lock, conditions and threads on Windows: the system's slim
// reader/writer lock and condition variables, threads from CreateThread.
#include <windows.h>

#include "pool_sync.hpp"

namespace ordered {

struct PoolSync {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE conditions[POOL_CONDITIONS] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT,
                                                    CONDITION_VARIABLE_INIT};
};

void PoolSyncDeleter::operator()(PoolSync* sync) const { delete sync; }

PoolSyncPtr make_pool_sync() { return PoolSyncPtr(new PoolSync); }

void lock(PoolSync& sync) { AcquireSRWLockExclusive(&sync.lock); }
void unlock(PoolSync& sync) { ReleaseSRWLockExclusive(&sync.lock); }

void wait(PoolSync& sync, int which, std::chrono::milliseconds timeout) {
  (void)SleepConditionVariableSRW(&sync.conditions[which], &sync.lock, static_cast<DWORD>(timeout.count()), 0);
}

void wait(PoolSync& sync, int which) {
  (void)SleepConditionVariableSRW(&sync.conditions[which], &sync.lock, INFINITE, 0);
}

void wake_all(PoolSync& sync, int which) { WakeAllConditionVariable(&sync.conditions[which]); }

namespace {

DWORD WINAPI thread_main(void* threads) {
  const WorkerThreads* t = static_cast<const WorkerThreads*>(threads);
  t->entry(t->argument);
  return 0;
}

}  // namespace

std::optional<std::uintptr_t> start_thread(WorkerThreads& threads) {
  const HANDLE thread = CreateThread(nullptr, 0, thread_main, &threads, 0, nullptr);
  if (thread == nullptr) return std::nullopt;
  return reinterpret_cast<std::uintptr_t>(thread);
}

void join_thread(std::uintptr_t handle) {
  const HANDLE thread = reinterpret_cast<HANDLE>(handle);
  (void)WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace ordered
