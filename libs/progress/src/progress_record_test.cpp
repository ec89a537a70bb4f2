#include "progress_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Progress, LineShowsTheStagePercentAndMegabytes) {
  struct Case {
    ProgressStage stage;
    std::uint64_t done, total;
    const char* line;
  };
  const Case cases[] = {
      {ProgressStage::installing, 12'300'000, 29'100'000, "Installing Acme  42%  12.3/29.1 MB"},
      {ProgressStage::updating, 0, 29'100'000, "Updating Acme  0%  0.0/29.1 MB"},
      {ProgressStage::installing, 29'100'000, 29'100'000, "Installing Acme  100%  29.1/29.1 MB"},
      {ProgressStage::installing, 5, 0, "Installing Acme  0%  0.0/0.0 MB"},  // an empty payload
      {ProgressStage::waiting, 1, 2, "Waiting for another start\u2026 Acme"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.stage, "Acme", c.done, c.total), c.line);
  EXPECT_EQ(stage_words(ProgressStage::updating), "Updating\u2026");
}

TEST(Progress, PercentStaysInRangeForAnySize) {
  EXPECT_EQ(percent_of(1, 3), 33u);
  EXPECT_EQ(percent_of(7, 5), 100u);
  EXPECT_EQ(percent_of(UINT64_MAX / 2, UINT64_MAX), 49u);
  EXPECT_EQ(percent_of(UINT64_MAX - 1, UINT64_MAX), 99u);
}

TEST(Progress, ShowsOnlyAfterTheDelayWithWorkAndNeverOnceFinished) {
  const std::uint64_t delay = PROGRESS_DELAY.count();
  const std::uint64_t start = 1000;
  Progress progress;
  ShowTimer timer;
  // Digesting current files is no work to show, however long it takes.
  EXPECT_FALSE(show_due(progress, timer, start));
  EXPECT_FALSE(show_due(progress, timer, start + 5000));
  progress.writing = true;
  const std::uint64_t seen = start + 6000;
  EXPECT_FALSE(show_due(progress, timer, seen));
  EXPECT_FALSE(show_due(progress, timer, seen + delay - 1));
  EXPECT_TRUE(show_due(progress, timer, seen + delay));
  progress.finished = true;
  EXPECT_FALSE(show_due(progress, timer, seen + 1000));

  Progress waiting;
  waiting.stage = static_cast<int>(ProgressStage::waiting);
  ShowTimer wait_timer;
  EXPECT_FALSE(show_due(waiting, wait_timer, start));
  EXPECT_TRUE(show_due(waiting, wait_timer, start + delay));
}

}  // namespace
