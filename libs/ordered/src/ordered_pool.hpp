#pragma once
// Items 0..count-1 worked on by several threads and taken back in their order by
// one taker, with bounds on how far the workers may run ahead of it. The taker
// may pass an item it took on, to be finished by whichever worker claims it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pool_sync.hpp"

namespace ordered {

/// The coordination only: the results live in the caller's storage, indexed by
/// item, written by the worker before `deliver` and read by the taker after
/// `await` (and by the finishing worker after a `pass_on`). Workers claim new
/// items in order. Fields are read and written under the pool's lock, by the
/// functions below.
struct OrderedPool {
  OrderedPool(std::size_t count, std::size_t ahead);

  PoolSyncPtr sync;
  std::size_t count;
  std::size_t ahead;               // a new item is claimed only while fewer than this past the taker
  std::vector<std::size_t> after;  // item i is claimed only once every item before after[i] is finished
  std::size_t budget = std::numeric_limits<std::size_t>::max();  // see `hold`
  // Items claimed before the others, in this order, each when the bounds allow
  // it at that claim (else in its place): long work started first. They hold
  // up no other claim, so fewer than the workers leave one for the items in order.
  std::vector<std::size_t> first;

  std::vector<std::uint8_t> delivered;
  std::vector<std::uint8_t> finished;
  std::vector<std::size_t> held_by;  // bytes each unfinished item holds
  std::vector<std::size_t> passed;   // items passed on, in the order they were
  std::size_t next_passed = 0;       // passed[next_passed..] are not claimed yet
  std::size_t next_claim = 0;
  std::size_t next_first = 0;         // first[next_first..] are not looked at yet
  std::vector<std::uint8_t> claimed;  // items of `first` claimed ahead of their place
  std::size_t next_take = 0;          // items before it have been taken
  std::size_t finished_below = 0;     // items before it are finished
  std::size_t awaited = 0;            // the item the taker waits for, or last waited for
  bool stopped = false;
  std::size_t holds_waiting = 0;  // workers in `hold` waiting for room
};

/// What a worker is to do with an item: work on it (a new item, to `deliver`),
/// or finish it (one the taker passed on, to report `finished`).
struct Claim {
  std::size_t item = 0;
  bool to_finish = false;
};

/// The next thing for a worker: an item passed on first, else the next of
/// `first` whose bounds allow it, else the next new item once the bounds allow
/// it; waits while there is neither. Absent when nothing
/// passed on is left and the pool was stopped or every item was taken.
std::optional<Claim> claim(OrderedPool& pool);

/// Counts `bytes` more for `item`'s result, waiting while they do not fit the
/// budget beside the bytes of the unfinished items up to it, unless `item` is
/// the next to be taken (a single large result still goes through). Items
/// after it do not count: work further ahead never holds up work nearer the
/// taker, except items of `first` claimed ahead of their place, which count for
/// every hold. False when the pool was stopped meanwhile.
bool hold(OrderedPool& pool, std::size_t item, std::size_t bytes);

/// `item`'s result is in place.
void deliver(OrderedPool& pool, std::size_t item);

/// Waits until `item` is delivered: true, or false when `timeout` passed first.
bool await(OrderedPool& pool, std::size_t item, std::chrono::milliseconds timeout);
void await(OrderedPool& pool, std::size_t item);

/// The taker is done with `item`, the next to be taken, and so is everyone: the
/// bytes it held are given back; workers may move on past it.
void taken(OrderedPool& pool, std::size_t item);
/// As `taken`, but a worker is to finish `item`: it goes to the next `claim`.
void pass_on(OrderedPool& pool, std::size_t item);
/// The worker finished `item`, which was passed on: its bytes are given back.
void finished(OrderedPool& pool, std::size_t item);

/// No new item is claimed any more, and `hold` gives false; what was passed on
/// is still handed out by `claim`.
void stop(OrderedPool& pool);

}  // namespace ordered
