#include "console.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Standard output holds back a partial line until the line is complete or flushed.
TEST(Console, StandardOutputIsLineBuffered) {
  testing::internal::CaptureStdout();
  console::print_out("skip .\\a");
  console::print_out(".txt\nexecuting");
  const std::string after_line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(after_line, "skip .\\a.txt\n");
  testing::internal::CaptureStdout();
  console::flush_out();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "executing");
}

TEST(Console, StandardErrorIsUnbuffered) {
  testing::internal::CaptureStderr();
  console::print_err("not found data local dir\n");
  console::print_err("partial");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "not found data local dir\npartial");
}

}  // namespace
