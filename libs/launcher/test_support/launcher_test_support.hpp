#pragma once
// Helpers shared by the unit tests.

#include <gtest/gtest.h>

#include <string>

#include "platform/system.hpp"

// One or more decimal digits in a death-test pattern: GoogleTest uses POSIX
// regular expressions on Linux and its own simple ones on Windows.
#ifdef _WIN32
#define KELVANTO_RE_DIGITS "\\d+"
#else
#define KELVANTO_RE_DIGITS "[0-9]+"
#endif

/// What the progress stream of this platform (standard output on Windows,
/// standard error on POSIX) received while `write` ran.
template <typename Write>
std::string captured_progress(Write write) {
  const bool on_stdout = platform::progress_stream() == platform::StdStream::output;
  on_stdout ? testing::internal::CaptureStdout() : testing::internal::CaptureStderr();
  write();
  return on_stdout ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
}
