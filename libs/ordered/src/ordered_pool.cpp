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

// The bytes that count against `item`'s next hold: the loose ones and those of
// the items from the taker's up to `item`.
std::size_t held_up_to(const OrderedPool& pool, std::size_t item) {
  std::size_t sum = pool.loose;
  for (std::size_t i = pool.next_take; i <= item && i < pool.count; ++i) sum += pool.held_by[i];
  return sum;
}

bool may_hold(const OrderedPool& pool, std::size_t item, std::size_t bytes) {
  return item == pool.next_take || held_up_to(pool, item) + bytes <= pool.budget;
}

}  // namespace

OrderedPool::OrderedPool(std::size_t count, std::size_t ahead)
    : sync(make_pool_sync()),
      count(count),
      ahead(ahead < 1 ? 1 : ahead),
      after(count, 0),
      delivered(count, 0),
      held_by(count, 0),
      hold_wanted(count, 0) {}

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
  // Nothing more to count never waits (a waiter is known by what it wants).
  while (!pool.stopped && bytes > 0 && !may_hold(pool, item, bytes)) {
    ++pool.hold_waiters;
    pool.hold_wanted[item] = bytes;
    wait(locked.sync, HOLD_MAY_GO);
    pool.hold_wanted[item] = 0;
    --pool.hold_waiters;
  }
  if (pool.stopped) return false;
  pool.held_by[item] += bytes;
  pool.held += bytes;
  return true;
}

void adopt(OrderedPool& pool, std::size_t item, std::size_t bytes) {
  Locked locked(pool);
  bytes = std::min(bytes, pool.loose);
  pool.loose -= bytes;
  pool.held_by[item] += bytes;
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

// Woken all together, and only when one of them may go now: one pass adds up
// what counts against each waiter on the way.
void wake_holders(OrderedPool& pool) {
  if (pool.hold_waiters == 0) return;
  std::size_t counted = pool.loose;
  for (std::size_t i = pool.next_take; i < pool.next_claim; ++i) {
    counted += pool.held_by[i];
    const std::size_t wanted = pool.hold_wanted[i];
    if (wanted > 0 && (i == pool.next_take || counted + wanted <= pool.budget)) {
      wake_all(*pool.sync, HOLD_MAY_GO);
      return;
    }
  }
}

void give_back(OrderedPool& pool, std::size_t bytes) {
  Locked locked(pool);
  bytes = std::min(bytes, pool.loose);
  pool.loose -= bytes;
  pool.held -= bytes;
  wake_holders(pool);
}

void taken(OrderedPool& pool, std::size_t item, std::size_t kept_bytes) {
  Locked locked(pool);
  pool.next_take = item + 1;
  const std::size_t kept = std::min(kept_bytes, pool.held_by[item]);
  pool.held -= pool.held_by[item] - kept;
  pool.loose += kept;
  pool.held_by[item] = 0;
  if (pool.claim_waiters > 0 && may_claim(pool)) wake_all(locked.sync, CLAIM_MAY_GO);
  wake_holders(pool);
}

void stop(OrderedPool& pool) {
  Locked locked(pool);
  pool.stopped = true;
  wake_all(locked.sync, CLAIM_MAY_GO);
  wake_all(locked.sync, HOLD_MAY_GO);
  wake_all(locked.sync, RESULT_READY);
}
