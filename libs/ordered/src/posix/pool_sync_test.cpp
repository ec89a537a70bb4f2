// Where a signal sent to the process goes once workers run.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pool_sync.hpp"

namespace {

std::atomic<int> g_handled_on_main{0};
std::atomic<int> g_handled_elsewhere{0};
pthread_t g_main_thread;

extern "C" void note_handler_thread(int) {
  if (pthread_equal(pthread_self(), g_main_thread)) {
    g_handled_on_main.fetch_add(1);
  } else {
    g_handled_elsewhere.fetch_add(1);
  }
}

// A worker busy in code that calls nothing of the system must not take an
// interruption: some runtimes (ThreadSanitizer's) run a handler only once the
// receiving thread next calls into the system, which a long compression may not
// do for minutes. Faults stay with the thread that makes them.
TEST(StartThreads, SignalsSentToTheProcessReachTheStartingThreadOnly) {
  g_main_thread = pthread_self();
  struct sigaction action {};
  action.sa_handler = note_handler_thread;
  sigemptyset(&action.sa_mask);
  struct sigaction before_int {};
  struct sigaction before_term {};
  ASSERT_EQ(sigaction(SIGINT, &action, &before_int), 0);
  ASSERT_EQ(sigaction(SIGTERM, &action, &before_term), 0);

  struct Seen {
    std::atomic<bool> stop{false};
    std::atomic<int> checked{0};
    std::atomic<bool> blocks_sent{true};
    std::atomic<bool> blocks_fault{false};
  } seen;
  ordered::WorkerThreads threads;
  ASSERT_EQ(ordered::start_threads(
                threads, 4,
                [](void* argument) {
                  Seen& s = *static_cast<Seen*>(argument);
                  sigset_t mask;
                  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                  if (sigismember(&mask, SIGINT) != 1 || sigismember(&mask, SIGTERM) != 1) s.blocks_sent = false;
                  if (sigismember(&mask, SIGSEGV) == 1 || sigismember(&mask, SIGBUS) == 1) s.blocks_fault = true;
                  s.checked.fetch_add(1);
                  while (!s.stop.load()) {  // busy, as a compressing worker is
                  }
                },
                &seen),
            4u);
  while (seen.checked.load() < 4) std::this_thread::yield();
  // The starting thread's own mask is as it was.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(kill(getpid(), i % 2 == 0 ? SIGINT : SIGTERM), 0);
    // The busy workers cannot take it, so it waits for this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_handled_on_main.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  seen.stop = true;
  ordered::join_threads(threads);
  sigaction(SIGINT, &before_int, nullptr);
  sigaction(SIGTERM, &before_term, nullptr);
  EXPECT_TRUE(seen.blocks_sent.load());
  EXPECT_FALSE(seen.blocks_fault.load());
  EXPECT_GT(g_handled_on_main.load(), 0);
  EXPECT_EQ(g_handled_elsewhere.load(), 0);
}

}  // namespace
