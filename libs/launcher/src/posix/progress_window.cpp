// Platform seam for Linux and other POSIX systems: no progress window; the terminal's line instead.
#include <time.h>
#include <unistd.h>

#include "platform/progress_window.hpp"

namespace platform {

struct ProgressWindow {};

void ProgressWindowDeleter::operator()(ProgressWindow* window) const { delete window; }

ProgressWindowPtr start_progress_window(const Progress&, const std::string&) { return nullptr; }

void end_progress_window(ProgressWindowPtr& window) { window.reset(); }

void show_failure_box(std::string_view, std::string_view, std::string_view) {}

bool progress_in_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::uint64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

}  // namespace platform
