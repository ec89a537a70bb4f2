#include "ordered_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs `workers` threads that claim items, call `work` with each and deliver
// it, or call `finish` with an item passed on, while the calling thread takes
// every item in order, calling `take` first and passing it on when it says so.
template <typename Work, typename Take, typename Finish>
void run_pool(ordered::OrderedPool& pool, unsigned workers, Work work, Take take, Finish finish) {
  struct Context {
    ordered::OrderedPool& pool;
    Work& work;
    Finish& finish;
  } context{pool, work, finish};
  ordered::WorkerThreads threads;
  ASSERT_EQ(ordered::start_threads(
                threads, workers,
                [](void* argument) {
                  Context& c = *static_cast<Context*>(argument);
                  while (const std::optional<ordered::Claim> claimed = ordered::claim(c.pool)) {
                    if (claimed->to_finish) {
                      c.finish(claimed->item);
                      ordered::finished(c.pool, claimed->item);
                    } else {
                      c.work(claimed->item);
                      ordered::deliver(c.pool, claimed->item);
                    }
                  }
                },
                &context),
            workers);
  for (std::size_t i = 0; i < pool.count; ++i) {
    ordered::await(pool, i);
    if (take(i)) {
      ordered::pass_on(pool, i);
    } else {
      ordered::taken(pool, i);
    }
  }
  ordered::stop(pool);
  ordered::join_threads(threads);
}

// Every item worked on once and taken in order, none claimed too far ahead.
void every_item_once(std::size_t count, std::size_t ahead, const std::vector<std::size_t>& first) {
  ordered::OrderedPool pool(count, ahead);
  pool.first = first;
  std::vector<int> worked(count, 0);
  std::vector<int> finished_by_worker(count, 0);
  std::atomic<std::size_t> taken_count{0};
  std::atomic<bool> too_far{false};
  std::vector<std::size_t> order;
  run_pool(
      pool, 8,
      [&](std::size_t item) {
        if (item >= taken_count.load() + ahead) too_far = true;
        worked[item] += 1;
      },
      [&](std::size_t item) {
        order.push_back(item);
        taken_count = item + 1;
        return item % 3 == 0;  // every third is finished by a worker
      },
      [&](std::size_t item) { finished_by_worker[item] += 1; });
  EXPECT_FALSE(too_far);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(worked[i], 1) << i;
    ASSERT_EQ(order[i], i);
    ASSERT_EQ(finished_by_worker[i], i % 3 == 0 ? 1 : 0) << i;
  }
}

TEST(OrderedPool, EveryItemOnceTakenInOrderAndNeverTooFarAhead) {
  constexpr std::size_t count = 2000;
  constexpr std::size_t ahead = 5;
  // None first; the first item, one in the middle, the last; several, out of order.
  const std::vector<std::vector<std::size_t>> firsts = {{}, {0}, {1234}, {count - 1}, {3, 1, 4, 1999}};
  for (const std::vector<std::size_t>& first : firsts) {
    SCOPED_TRACE(first.size());
    every_item_once(count, ahead, first);
  }
}

TEST(OrderedPool, AnItemWaitsUntilTheItemsItComesAfterAreFinished) {
  constexpr std::size_t count = 300;
  ordered::OrderedPool pool(count, 64);
  // Every tenth item depends on the one before it; item 150 on everything before it.
  for (std::size_t i = 10; i < count; i += 10) pool.after[i] = i;
  pool.after[150] = 150;
  // Every item is passed on: finished by a worker, after its turn.
  std::vector<std::atomic<bool>> done(count);
  std::atomic<int> early{0};
  run_pool(
      pool, 8,
      [&](std::size_t item) {
        for (std::size_t i = 0; i < pool.after[item]; ++i) early += done[i] ? 0 : 1;
      },
      [&](std::size_t) { return true; }, [&](std::size_t item) { done[item] = true; });
  EXPECT_EQ(early, 0);
  for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(done[i]) << i;
}

// Items named first are claimed first when their bounds allow it then, else in
// their place; either way once.
TEST(OrderedPool, ItemsNamedFirstAreClaimedFirstWithinTheirBounds) {
  ordered::OrderedPool pool(10, 6);
  pool.after[5] = 3;
  pool.first = {8, 5, 2, 7};  // 8 and 7 beyond the look-ahead, 5 after unfinished items
  const auto claims = [&](std::size_t n) {
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(ordered::claim(pool)->item);
    return items;
  };
  EXPECT_EQ(claims(4), (std::vector<std::size_t>{2, 0, 1, 3}));
  for (std::size_t i = 0; i < 3; ++i) {
    ordered::deliver(pool, i);
    ordered::taken(pool, i);
  }
  EXPECT_EQ(claims(5), (std::vector<std::size_t>{4, 5, 6, 7, 8}));
  for (std::size_t i = 3; i < 9; ++i) {
    ordered::deliver(pool, i);
    ordered::taken(pool, i);
  }
  EXPECT_EQ(claims(1), std::vector<std::size_t>{9});
  ordered::deliver(pool, 9);
  ordered::taken(pool, 9);
  EXPECT_FALSE(ordered::claim(pool));
}

TEST(OrderedPool, WhatWasPassedOnComesFirstAndOutlivesAStop) {
  ordered::OrderedPool pool(4, 4);
  ASSERT_EQ(ordered::claim(pool)->item, 0u);
  ASSERT_EQ(ordered::claim(pool)->item, 1u);
  ordered::deliver(pool, 0);
  ordered::deliver(pool, 1);
  ordered::await(pool, 0);
  ordered::pass_on(pool, 0);
  ordered::await(pool, 1);
  ordered::pass_on(pool, 1);
  const std::optional<ordered::Claim> first = ordered::claim(pool);
  ASSERT_TRUE(first && first->to_finish);
  EXPECT_EQ(first->item, 0u);
  ordered::stop(pool);
  // Stopped: no new item, but item 1 is still to be finished.
  const std::optional<ordered::Claim> second = ordered::claim(pool);
  ASSERT_TRUE(second && second->to_finish);
  EXPECT_EQ(second->item, 1u);
  EXPECT_FALSE(ordered::claim(pool));
}

// Waits until `done` is set or the pool counts a hold waiting for room, whichever
// comes first; true when one waits. Decided by the pool's state, not by time, so
// a slow machine gives the same answer.
bool waits_to_hold(ordered::OrderedPool& pool, const std::atomic<bool>& done) {
  while (!done) {
    ordered::lock(*pool.sync);
    const bool waiting = pool.holds_waiting != 0;
    ordered::unlock(*pool.sync);
    if (waiting) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(OrderedPool, HoldWaitsForRoomUnlessTheItemIsNextToBeTaken) {
  ordered::OrderedPool pool(3, 3);
  pool.budget = 100;
  ASSERT_EQ(ordered::claim(pool)->item, 0u);
  ASSERT_EQ(ordered::claim(pool)->item, 1u);
  ASSERT_TRUE(ordered::hold(pool, 1, 60));
  std::atomic<bool> second_hold_done{false};
  std::thread later([&] {
    EXPECT_TRUE(ordered::hold(pool, 1, 60));  // 120 would not fit while item 0 is outstanding
    second_hold_done = true;
  });
  // The item next to be taken goes through, even far beyond the budget.
  ASSERT_TRUE(ordered::hold(pool, 0, 500));
  EXPECT_TRUE(waits_to_hold(pool, second_hold_done));
  ordered::deliver(pool, 0);
  ordered::await(pool, 0);
  ordered::taken(pool, 0);  // item 0's bytes come back; item 1 is next now
  later.join();
  EXPECT_TRUE(second_hold_done);
}

// True when hold(item, bytes) waits for room; it is let go by stop().
bool hold_waits(ordered::OrderedPool& pool, std::size_t item, std::size_t bytes) {
  std::atomic<bool> done{false};
  std::thread holder([&] {
    (void)ordered::hold(pool, item, bytes);
    done = true;
  });
  const bool waits = waits_to_hold(pool, done);
  ordered::stop(pool);
  holder.join();
  return waits;
}

TEST(OrderedPool, OnlyBytesNearerTheTakerOrClaimedAheadCountAgainstAHold) {
  {
    ordered::OrderedPool pool(4, 4);
    pool.budget = 100;
    for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(ordered::claim(pool)->item, i);
    ASSERT_TRUE(ordered::hold(pool, 3, 90));
    // Item 3's 90 bytes are further ahead than item 1: they do not hold it up
    // (were they counted, this would wait for ever).
    ASSERT_TRUE(ordered::hold(pool, 1, 50));
    ASSERT_TRUE(ordered::hold(pool, 0, 40));
    // Item 2 counts items 0 and 1 before it: 40 + 50 + 20 fits no more.
    EXPECT_TRUE(hold_waits(pool, 2, 20));
  }
  {
    // An item passed on keeps its bytes counted until it is finished.
    ordered::OrderedPool pool(4, 4);
    pool.budget = 100;
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(ordered::claim(pool)->item, i);
    ASSERT_TRUE(ordered::hold(pool, 0, 70));
    ordered::deliver(pool, 0);
    ordered::await(pool, 0);
    ordered::pass_on(pool, 0);
    ASSERT_TRUE(ordered::hold(pool, 2, 30));  // 70 + 30
    ASSERT_EQ(ordered::claim(pool)->item, 0u);
    ordered::finished(pool, 0);
    ASSERT_TRUE(ordered::hold(pool, 2, 70));  // item 0's 70 came back
    EXPECT_TRUE(hold_waits(pool, 2, 1));
  }
  {
    // An item claimed ahead of its place counts for the items before it too:
    // what it holds comes out of the budget, not on top of it.
    ordered::OrderedPool pool(5, 5);
    pool.budget = 100;
    pool.first = {4};
    for (const std::size_t item : {4, 0, 1}) ASSERT_EQ(ordered::claim(pool)->item, item);
    ASSERT_TRUE(ordered::hold(pool, 4, 60));
    ASSERT_TRUE(ordered::hold(pool, 1, 40));  // 60 + 40
    EXPECT_TRUE(hold_waits(pool, 1, 1));
  }
}

TEST(OrderedPool, StopLetsWaitingWorkersGo) {
  ordered::OrderedPool pool(10, 1);
  pool.budget = 10;
  ASSERT_EQ(ordered::claim(pool)->item, 0u);  // the next to be taken
  ASSERT_TRUE(ordered::hold(pool, 0, 10));
  ordered::deliver(pool, 0);
  std::atomic<int> refused{0};
  // Item 1 is one past the taker, who has not taken item 0: its claim waits.
  std::thread claimer([&] {
    if (!ordered::claim(pool)) refused += 1;
  });
  // The budget is full and item 5 is not the next to be taken: its hold waits.
  std::thread over_budget([&] {
    if (!ordered::hold(pool, 5, 1)) refused += 1;
  });
  // Until the hold waits: the budget is full.
  const std::atomic<bool> not_done{false};
  EXPECT_TRUE(waits_to_hold(pool, not_done));
  ordered::stop(pool);
  claimer.join();
  over_budget.join();
  EXPECT_EQ(refused, 2);
}

}  // namespace
