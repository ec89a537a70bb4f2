#include "ordered_pool.hpp"

namespace ordered {

namespace {

// The conditions of the pool's lock. Waking a condition no thread waits on
// costs no system call.
constexpr int CLAIM_MAY_GO = 0;  // something was passed on, a bound moved, or the pool stopped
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

bool may_claim_new(const OrderedPool& pool) {
  return !pool.stopped && pool.next_claim < pool.count && pool.next_claim < pool.next_take + pool.ahead &&
         pool.finished_below >= pool.after[pool.next_claim];
}

// True when `claim` returns now, with something or with nothing left.
bool claim_may_go(const OrderedPool& pool) {
  return pool.next_passed < pool.passed.size() || may_claim_new(pool) || pool.stopped || pool.next_take == pool.count;
}

bool may_hold(const OrderedPool& pool, std::size_t item, std::size_t bytes) {
  if (item == pool.next_take) return true;
  std::size_t sum = bytes;
  for (std::size_t i = pool.finished_below; i <= item; ++i) sum += pool.held_by[i];
  // Items claimed ahead of their place count wherever they are: long work started
  // early takes only the room the items in order leave, or a worker's whole
  // result held far ahead would come on top of the budget.
  for (const std::size_t ahead : pool.first) {
    if (ahead > item && pool.claimed[ahead] != 0) sum += pool.held_by[ahead];
  }
  return sum <= pool.budget;
}

// The taker moved on, or an item was finished: a hold or a claim may go now.
void moved_on(OrderedPool& pool) {
  wake_all(*pool.sync, HOLD_MAY_GO);
  if (claim_may_go(pool)) wake_all(*pool.sync, CLAIM_MAY_GO);
}

void finish(OrderedPool& pool, std::size_t item) {
  pool.held_by[item] = 0;
  pool.finished[item] = 1;
  while (pool.finished_below < pool.count && pool.finished[pool.finished_below] != 0) ++pool.finished_below;
  moved_on(pool);
}

}  // namespace

OrderedPool::OrderedPool(std::size_t count, std::size_t ahead)
    : sync(make_pool_sync()),
      count(count),
      ahead(ahead < 1 ? 1 : ahead),
      after(count, 0),
      delivered(count, 0),
      finished(count, 0),
      held_by(count, 0),
      claimed(count, 0) {}

// The next of `first` that its bounds let a worker claim now, marked claimed;
// those passed by, claimed or held back, are left to their place.
std::optional<std::size_t> claim_first(OrderedPool& pool) {
  while (!pool.stopped && pool.next_first < pool.first.size()) {
    const std::size_t item = pool.first[pool.next_first++];
    if (item < pool.next_claim || item >= pool.next_take + pool.ahead || pool.finished_below < pool.after[item]) {
      continue;
    }
    pool.claimed[item] = 1;
    return item;
  }
  return std::nullopt;
}

std::optional<Claim> claim(OrderedPool& pool) {
  Locked locked(pool);
  while (!claim_may_go(pool)) wait(locked.sync, CLAIM_MAY_GO);
  if (pool.next_passed < pool.passed.size()) return Claim{pool.passed[pool.next_passed++], true};
  std::optional<std::size_t> item = claim_first(pool);
  if (!item && may_claim_new(pool)) item = pool.next_claim++;
  if (!item) return std::nullopt;
  while (pool.next_claim < pool.count && pool.claimed[pool.next_claim] != 0) ++pool.next_claim;
  return Claim{*item, false};
}

bool hold(OrderedPool& pool, std::size_t item, std::size_t bytes) {
  Locked locked(pool);
  while (!pool.stopped && !may_hold(pool, item, bytes)) {
    ++pool.holds_waiting;
    wait(locked.sync, HOLD_MAY_GO);
    --pool.holds_waiting;
  }
  if (pool.stopped) return false;
  pool.held_by[item] += bytes;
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
  return pool.delivered[item] != 0;
}

void await(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  pool.awaited = item;
  while (pool.delivered[item] == 0) wait(locked.sync, RESULT_READY);
}

void taken(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  pool.next_take = item + 1;
  finish(pool, item);
}

void pass_on(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  pool.next_take = item + 1;
  pool.passed.push_back(item);
  moved_on(pool);
}

void finished(OrderedPool& pool, std::size_t item) {
  Locked locked(pool);
  finish(pool, item);
}

void stop(OrderedPool& pool) {
  Locked locked(pool);
  pool.stopped = true;
  wake_all(locked.sync, CLAIM_MAY_GO);
  wake_all(locked.sync, HOLD_MAY_GO);
  wake_all(locked.sync, RESULT_READY);
}

}  // namespace ordered
