#include "pack/progress_bar.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProgressBar, ShowsShareDoneAndTimeLeft) {
  struct Case {
    std::uint64_t done, total;
    double elapsed;
    std::string_view percent, left;
  };
  const std::vector<Case> cases = {
      {0, 100, 0.0, "  0%", "--:-- left"},
      {50, 100, 10.0, " 50%", "0:10 left"},
      {25, 100, 30.0, " 25%", "1:30 left"},
      {100, 3700, 1.0, "  2%", "0:36 left"},
      // Too early to say: under a second, or under a fiftieth done.
      {50, 100, 0.9, " 50%", "--:-- left"},
      {1, 3601, 100.0, "  0%", "--:-- left"},
      {100, 100, 7.0, "100%", "0:00 left"},
      {0, 0, 0.0, "100%", "--:-- left"},
  };
  for (const Case& c : cases) {
    const std::string bar = progress_bar(c.done, c.total, c.elapsed);
    EXPECT_NE(bar.find(c.percent), std::string::npos) << bar;
    EXPECT_TRUE(bar.ends_with(c.left)) << bar;
  }
  EXPECT_NE(progress_bar(3 << 20, 12 << 20, 1.0).find("3.0 MiB / 12.0 MiB"), std::string::npos);
}

TEST(HumanSize, PicksTheLargestFittingUnit) {
  EXPECT_EQ(human_size(0), "0 B");
  EXPECT_EQ(human_size(1023), "1023 B");
  EXPECT_EQ(human_size(1536), "1.5 KiB");
  EXPECT_EQ(human_size(std::uint64_t(5) << 30), "5.0 GiB");
}

}  // namespace
