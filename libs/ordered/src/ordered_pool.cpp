#include "ordered_pool.hpp"

namespace {

// The two conditions of the pool's lock.
constexpr int WORKERS_MAY_GO = 0;  // the taker moved on, or the pool stopped
constexpr int RESULT_READY = 1;    // an item was delivered

// Holds the pool's lock for a scope.
struct Locked {
  explicit Locked(OrderedPool& pool) : sync(*pool.sync) { lock(sync); }
  ~Locked() { unlock(sync); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  PoolSync& sync;
};

bool may_claim(const OrderedPool& pool) {
  if (pool.stopped || pool.next_claim >= pool.count) return true;
  return pool.next_claim < pool.next_take + pool.ahead && pool.next_take >= pool.after[pool.next_claim];
}

}  // namespace

OrderedPool::OrderedPool(std::size_t count, std::size_t ahead)
    : sync(make_pool_sync()), count(count), ahead(ahead < 1 ? 1 : ahead), after(count, 0), delivered(count, 0) {}

std::optional<std::size_t> claim(OrderedPool& pool) {
  Locked locked(pool);
  while (!may_claim(pool)) wait(locked.sync, WORKERS_MAY_GO);
  if (pool.stopped || pool.next_claim >= pool.count) return std::nullopt;
  return pool.next_claim++;
}

bool hold(OrderedPool& pool, std::size_t item, std::size_t bytes) {
  Locked locked(pool);
  while (!pool.stopped && item != pool.next_take && pool.held + bytes > pool.budget) {
    wait(locked.sync, WORKERS_MAY_GO);
  }
  if (pool.stopped) return false;
  pool.held += bytes;
  return true;
}

void deliver(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  pool.delivered[item] = 1;
  wake_all(locked.sync, RESULT_READY);
}

bool await(OrderedPool& pool, std::size_t item, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  Locked locked(pool);
  while (pool.delivered[item] == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    wait(locked.sync, RESULT_READY, std::chrono::ceil<std::chrono::milliseconds>(until - now));
  }
  return true;
}

void await(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  while (pool.delivered[item] == 0) wait(locked.sync, RESULT_READY);
}

void taken(OrderedPool& pool, std::size_t item, std::size_t held_bytes) {
  Locked locked(pool);
  pool.next_take = item + 1;
  pool.held -= held_bytes < pool.held ? held_bytes : pool.held;
  wake_all(locked.sync, WORKERS_MAY_GO);
}

void stop(OrderedPool& pool) {
  Locked locked(pool);
  pool.stopped = true;
  wake_all(locked.sync, WORKERS_MAY_GO);
  wake_all(locked.sync, RESULT_READY);
}
