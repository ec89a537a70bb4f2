#include "failure.hpp"

#include <gtest/gtest.h>

#include "launcher_test_support.hpp"

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// The pattern is anchored at both ends, so this needs an environment where KELVANTO_BACKTRACE is
// not "1".
TEST(FailureDeathTest, WritesThePanicLineAndTheHintOnce) {
  EXPECT_DEATH(failure::fail("something broke"),
               "^thread 'main' panicked at 'something broke', libs/launcher/src/failure_test.cpp:" KELVANTO_RE_DIGITS
               ":" KELVANTO_RE_DIGITS
               "\n"
               "note: run with `KELVANTO_BACKTRACE=1` set in the environment to print a stack trace\n$");
}

TEST(FailureDeathTest, PrintsAStackTraceWhenAsked) {
  // The variable is set inside the statement, so just the child sees it and other tests keep their
  // environment.
  EXPECT_DEATH(
      {
#ifdef _WIN32
        _putenv("KELVANTO_BACKTRACE=1");
#else
        setenv("KELVANTO_BACKTRACE", "1", 1);
#endif
        failure::fail("traced");
      },
      "panicked at 'traced'.*\nstack backtrace:\n +0: 0x");
}

// 1 << 62 stays below the vector's maximum size on 64-bit systems, so `reserve` reaches the
// allocator rather than throwing `length_error`.
TEST(FailureDeathTest, FailedAllocationNamesItsSize) {
  EXPECT_DEATH(failure::allocation_failed(12345), "^memory allocation of 12345 bytes failed\n$");
  // Through the global allocator: a request no machine can meet.
  EXPECT_DEATH(
      {
        std::vector<char> huge;
        huge.reserve(std::size_t(1) << 62);
      },
      // Not anchored at the start: a sanitizer's allocator may warn first.
      "memory allocation of 4611686018427387904 bytes failed\n$");
}

TEST(FailureDeathTest, WithStandardErrorTheBoxChangesNothing) {
  // A launcher that would show a box from the desktop prints exactly as before
  // when it has standard error, as a death test's child has, and ends the same.
  EXPECT_DEATH(
      {
        failure::show_in_box("Acme Tools");
        failure::fail("something broke");
      },
      "^thread 'main' panicked at 'something broke', libs/launcher/src/failure_test.cpp:" KELVANTO_RE_DIGITS
      ":" KELVANTO_RE_DIGITS
      "\n"
      "note: run with `KELVANTO_BACKTRACE=1` set in the environment to print a stack trace\n$");
  EXPECT_DEATH(
      {
        failure::show_in_box("Acme Tools");
        failure::starting_application();
        failure::allocation_failed(12345);
      },
      "^memory allocation of 12345 bytes failed\n$");
}

}  // namespace
