#include "console.hpp"
#include "launcher_test_support.hpp"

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

// Left out, the routine lines are dropped whole, however they arrive; a repair
// and anything else still shows.
TEST(Console, RoutineLinesCanBeLeftOut) {
  console::show_routine_progress(false);
  const std::string quiet = captured_progress([] {
    console::print_progress("skip .\\a.txt\nwriting /i/.\\b\n");
    console::print_progress("0123 -> 4567\nski");
    console::print_progress("p .\\c\nexecuting /i/.\\app\n");
    console::print_progress("executing /i/.\\other");
    console::flush_progress();
  });
  console::show_routine_progress(true);
  EXPECT_EQ(quiet, "writing /i/.\\b\n0123 -> 4567\n");
  EXPECT_EQ(captured_progress([] { console::print_progress("skip .\\a\nexecuting x\n"); }), "skip .\\a\nexecuting x\n");
}

TEST(Console, StandardErrorIsUnbuffered) {
  testing::internal::CaptureStderr();
  console::print_err("not found data local dir\n");
  console::print_err("partial");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "not found data local dir\npartial");
}

}  // namespace
