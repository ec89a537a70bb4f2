#include "ordered_pool.hpp"

#include <algorithm>

namespace {

// The conditions of the pool's lock.
constexpr int CLAIM_MAY_GO = 0;  // the taker moved on, or the pool stopped
constexpr int HOLD_MAY_GO = 1;   // bytes were given back, or the taker moved on
constexpr int RESULT_READY = 2;  // the item the taker waits for was delivered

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
  while (!may_claim(pool)) {
    ++pool.claim_waiters;
    wait(locked.sync, CLAIM_MAY_GO);
    --pool.claim_waiters;
  }
  if (pool.stopped || pool.next_claim >= pool.count) return std::nullopt;
  return pool.next_claim++;
}

bool hold(OrderedPool& pool, std::size_t item, std::size_t bytes) {
  Locked locked(pool);
  while (!pool.stopped && item != pool.next_take && pool.held + bytes > pool.budget) {
    ++pool.hold_waiters;
    pool.hold_least_item = std::min(pool.hold_least_item, item);
    pool.hold_least_bytes = std::min(pool.hold_least_bytes, bytes);
    wait(locked.sync, HOLD_MAY_GO);
    --pool.hold_waiters;
  }
  if (pool.stopped) return false;
  pool.held += bytes;
  return true;
}

void deliver(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  pool.delivered[item] = 1;
  if (pool.awaited == item) wake_all(locked.sync, RESULT_READY);
}

bool await(OrderedPool& pool, std::size_t item, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  Locked locked(pool);
  while (pool.delivered[item] == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    pool.awaited = item;
    wait(locked.sync, RESULT_READY, std::chrono::ceil<std::chrono::milliseconds>(until - now));
  }
  pool.awaited = OrderedPool::NONE;
  return pool.delivered[item] != 0;
}

void await(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  while (pool.delivered[item] == 0) {
    pool.awaited = item;
    wait(locked.sync, RESULT_READY);
  }
  pool.awaited = OrderedPool::NONE;
}

void taken(OrderedPool& pool, std::size_t item, std::size_t held_bytes) {
  Locked locked(pool);
  pool.next_take = item + 1;
  pool.held -= std::min(held_bytes, pool.held);
  if (pool.claim_waiters > 0 && may_claim(pool)) wake_all(locked.sync, CLAIM_MAY_GO);
  // Every waiter's item is at least next_take, so a least item not above it means
  // the next item may be waiting.
  if (pool.hold_waiters > 0 &&
      (pool.hold_least_item <= pool.next_take ||
       pool.hold_least_bytes <= pool.budget - std::min(pool.held, pool.budget))) {
    // The waiters that stay put count themselves again.
    pool.hold_least_item = OrderedPool::NONE;
    pool.hold_least_bytes = OrderedPool::NONE;
    wake_all(locked.sync, HOLD_MAY_GO);
  }
}

void stop(OrderedPool& pool) {
  Locked locked(pool);
  pool.stopped = true;
  wake_all(locked.sync, CLAIM_MAY_GO);
  wake_all(locked.sync, HOLD_MAY_GO);
  wake_all(locked.sync, RESULT_READY);
}
