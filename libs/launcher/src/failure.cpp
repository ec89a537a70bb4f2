#include "failure.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/progress_window.hpp"
#include "platform/system.hpp"

namespace failure {

namespace {

bool failed_before = false;
bool in_allocation_failure = false;
// Set by the run on the main thread before any other thread starts.
bool box_wanted = false;
bool box_starting = false;
std::string box_title;

void write_err(std::string_view text) {
  // Nowhere is left to report a failed write of a failure line.
  (void)platform::write_std(platform::StdStream::error, text);
}

void write_backtrace() {
  const std::vector<void*> frames = platform::stack_trace();
  std::string out = "stack backtrace:\n";
  char line[64];
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::snprintf(line, sizeof line, "%4zu: 0x%016llx\n", i,
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i])));
    out += line;
  }
  write_err(out);
}

// The box for a person at the desktop, when one is wanted and no standard error
// took the line. Allocates nothing.
void show_box(std::string_view line) {
  if (!box_wanted || platform::has_std_stream(platform::StdStream::error)) return;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  platform::show_failure_box(
      box_title, box_starting ? "The application could not be started." : "The application could not be installed.",
      line);
}

}  // namespace

void show_in_box(std::string title) {
  box_title = std::move(title);
  box_wanted = true;
}

void starting_application() { box_starting = true; }

[[noreturn]] void fail(std::string_view message, std::source_location where) {
  std::string line = "thread 'main' panicked at '";
  line += message;
  line += "', ";
  line += where.file_name();
  line += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column()) + '\n';
  write_err(line);
  if (platform::env_var("KELVANTO_BACKTRACE") == "1") {
    write_backtrace();
  } else if (!failed_before) {
    write_err("note: run with `KELVANTO_BACKTRACE=1` set in the environment to print a stack trace\n");
  }
  failed_before = true;
  show_box(line);
  platform::fast_fail();
}

[[noreturn]] void allocation_failed(std::size_t size) {
  if (!in_allocation_failure) {
    in_allocation_failure = true;
    char line[80];
    const int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    const std::string_view text(line, n > 0 ? static_cast<std::size_t>(n) : 0);
    write_err(text);
    show_box(text);
  }
  platform::fast_fail();
}

}  // namespace failure
