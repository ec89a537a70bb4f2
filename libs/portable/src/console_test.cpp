#include "console.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The progress stream holds back a partial line until the line is complete or flushed.
TEST(Console, ProgressIsLineBuffered) {
  EXPECT_EQ(captured_progress([] {
              console::print_progress("skip .\\a");
              console::print_progress(".txt\nexecuting");
            }),
            "skip .\\a.txt\n");
  EXPECT_EQ(captured_progress([] { console::flush_progress(); }), "executing");
}

TEST(Console, StandardErrorIsUnbuffered) {
  testing::internal::CaptureStderr();
  console::print_err("not found data local dir\n");
  console::print_err("partial");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "not found data local dir\npartial");
}

}  // namespace
