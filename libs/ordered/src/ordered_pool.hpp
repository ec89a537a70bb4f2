#pragma once
// Items 0..count-1 worked on by several threads and taken back in their order by
// one taker, with bounds on how far the workers may run ahead of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pool_sync.hpp"

/// The coordination only: the results live in the caller's storage, indexed by
/// item, written by the worker before `deliver` and read by the taker after
/// `await`. Workers claim items in order. Fields are read and written under the
/// pool's lock, by the functions below.
struct OrderedPool {
  OrderedPool(std::size_t count, std::size_t ahead);

  PoolSyncPtr sync;
  std::size_t count;
  std::size_t ahead;                 // a worker claims an item only while it is fewer than this past the taker
  std::vector<std::size_t> after;    // item i is claimed only once every item before after[i] is taken
  std::vector<std::uint8_t> delivered;
  std::size_t next_claim = 0;
  std::size_t next_take = 0;         // items before it have been taken
  std::size_t held = 0;              // bytes held in all: by the items not yet taken, and loose
  std::size_t loose = 0;             // bytes kept by `taken` for no item yet
  std::vector<std::size_t> held_by;  // bytes each item not yet taken holds
  std::size_t budget = std::numeric_limits<std::size_t>::max();
  bool stopped = false;

  // Who waits, so that only a change that may let someone go wakes anyone: the
  // taker's item, and the workers waiting to claim or in `hold`.
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::size_t awaited = NONE;
  std::size_t claim_waiters = 0;
  std::size_t hold_waiters = 0;
  std::vector<std::size_t> hold_wanted;  // bytes the worker on each item waits to hold, 0 when none
};

/// The next item for a worker, once the bounds allow it; absent when every item
/// has been claimed or the pool was stopped.
std::optional<std::size_t> claim(OrderedPool& pool);

/// Counts `bytes` more for `item`'s result, waiting while they do not fit the
/// budget beside the loose bytes and those of the items before it, unless `item`
/// is the next to be taken (a single large result still goes through). Items
/// after it do not count: work further ahead never holds up work nearer the
/// taker, and all held stays below twice the budget beside the next item's.
/// False when the pool was stopped meanwhile.
bool hold(OrderedPool& pool, std::size_t item, std::size_t bytes);
/// Counts `bytes` of the loose ones for `item` instead.
void adopt(OrderedPool& pool, std::size_t item, std::size_t bytes);
/// `bytes` of the loose ones are held no more.
void give_back(OrderedPool& pool, std::size_t bytes);

/// `item`'s result is in place.
void deliver(OrderedPool& pool, std::size_t item);

/// Waits until `item` is delivered: true, or false when `timeout` passed first.
bool await(OrderedPool& pool, std::size_t item, std::chrono::milliseconds timeout);
void await(OrderedPool& pool, std::size_t item);

/// The taker is done with `item`, the next to be taken: the bytes it held are
/// given back, except `kept_bytes` of them, which stay counted as loose; workers
/// may move on past it.
void taken(OrderedPool& pool, std::size_t item, std::size_t kept_bytes = 0);

/// Lets every waiting worker go: `claim` gives nothing more and `hold` false.
void stop(OrderedPool& pool);
