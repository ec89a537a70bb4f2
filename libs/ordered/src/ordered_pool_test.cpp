#include "ordered_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs `workers` threads that claim items, call `work` with each and deliver
// it, while the calling thread takes every item in order, calling `take` first.
template <typename Work, typename Take>
void run_pool(OrderedPool& pool, unsigned workers, Work work, Take take) {
  struct Context {
    OrderedPool& pool;
    Work& work;
  } context{pool, work};
  WorkerThreads threads;
  ASSERT_EQ(start_threads(threads, workers,
                          [](void* argument) {
                            Context& c = *static_cast<Context*>(argument);
                            while (const std::optional<std::size_t> item = claim(c.pool)) {
                              c.work(*item);
                              deliver(c.pool, *item);
                            }
                          },
                          &context),
            workers);
  for (std::size_t i = 0; i < pool.count; ++i) {
    await(pool, i);
    take(i);
    taken(pool, i, 0);
  }
  stop(pool);
  join_threads(threads);
}

TEST(OrderedPool, EveryItemOnceTakenInOrderAndNeverTooFarAhead) {
  constexpr std::size_t count = 2000;
  constexpr std::size_t ahead = 5;
  OrderedPool pool(count, ahead);
  std::vector<int> worked(count, 0);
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
      });
  EXPECT_FALSE(too_far);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(worked[i], 1) << i;
    ASSERT_EQ(order[i], i);
  }
}

TEST(OrderedPool, AnItemWaitsForTheItemsItComesAfter) {
  constexpr std::size_t count = 300;
  OrderedPool pool(count, 64);
  // Every tenth item depends on the one before it; item 150 on everything before it.
  for (std::size_t i = 10; i < count; i += 10) pool.after[i] = i;
  pool.after[150] = 150;
  std::atomic<std::size_t> taken_count{0};
  std::atomic<int> early{0};
  run_pool(
      pool, 8,
      [&](std::size_t item) {
        if (taken_count.load() < pool.after[item]) early += 1;
      },
      [&](std::size_t item) { taken_count = item + 1; });
  EXPECT_EQ(early, 0);
}

TEST(OrderedPool, HoldWaitsForRoomUnlessTheItemIsNextToBeTaken) {
  OrderedPool pool(3, 3);
  pool.budget = 100;
  ASSERT_EQ(claim(pool), 0u);
  ASSERT_EQ(claim(pool), 1u);
  ASSERT_TRUE(hold(pool, 1, 60));
  std::atomic<bool> second_hold_done{false};
  std::thread later([&] {
    EXPECT_TRUE(hold(pool, 1, 60));  // 120 would not fit while item 0 is outstanding
    second_hold_done = true;
  });
  // The item next to be taken goes through, even far beyond the budget.
  ASSERT_TRUE(hold(pool, 0, 500));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_hold_done);
  deliver(pool, 0);
  await(pool, 0);
  taken(pool, 0);  // item 0's bytes come back; item 1 is next now
  later.join();
  EXPECT_TRUE(second_hold_done);
  EXPECT_EQ(pool.held, 120u);
}

// True when hold(item, bytes) returns within 100 ms; else it is let go by stop().
bool holds_at_once(OrderedPool& pool, std::size_t item, std::size_t bytes) {
  std::atomic<bool> done{false};
  std::thread holder([&] {
    (void)hold(pool, item, bytes);
    done = true;
  });
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool at_once = done;
  if (!at_once) stop(pool);
  holder.join();
  return at_once;
}

TEST(OrderedPool, OnlyBytesNearerTheTakerCountAgainstAHold) {
  OrderedPool pool(4, 4);
  pool.budget = 100;
  for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(claim(pool), i);
  ASSERT_TRUE(hold(pool, 3, 90));
  // Item 3's 90 bytes are further ahead than item 1: they do not hold it up.
  EXPECT_TRUE(holds_at_once(pool, 1, 50));
  ASSERT_TRUE(hold(pool, 0, 40));
  // Item 2 counts items 0 and 1 before it: 40 + 50 + 20 fits no more.
  EXPECT_FALSE(holds_at_once(pool, 2, 20));
  EXPECT_EQ(pool.held, 180u);

  // Bytes item 0 keeps stay counted, for every item, until one adopts them.
  OrderedPool kept(4, 4);
  kept.budget = 100;
  for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(claim(kept), i);
  ASSERT_TRUE(hold(kept, 0, 70));
  deliver(kept, 0);
  await(kept, 0);
  taken(kept, 0, 60);
  EXPECT_EQ(kept.held, 60u);
  EXPECT_TRUE(holds_at_once(kept, 2, 40));  // the kept 60 + 40
  adopt(kept, 1, 60);
  deliver(kept, 1);
  await(kept, 1);
  taken(kept, 1);  // item 1 gives back what it adopted
  EXPECT_EQ(kept.held, 40u);
  EXPECT_FALSE(holds_at_once(kept, 3, 61));
}

TEST(OrderedPool, StopLetsWaitingWorkersGo) {
  OrderedPool pool(10, 1);
  pool.budget = 10;
  ASSERT_EQ(claim(pool), 0u);  // the next to be taken
  ASSERT_TRUE(hold(pool, 0, 10));
  deliver(pool, 0);
  std::atomic<int> refused{0};
  // Item 1 is one past the taker, who has not taken item 0: its claim waits.
  std::thread claimer([&] {
    if (!claim(pool)) refused += 1;
  });
  // The budget is full and item 5 is not the next to be taken: its hold waits.
  std::thread over_budget([&] {
    if (!hold(pool, 5, 1)) refused += 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop(pool);
  claimer.join();
  over_budget.join();
  EXPECT_EQ(refused, 2);
}

}  // namespace
