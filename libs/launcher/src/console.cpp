#include "console.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "failure.hpp"
#include "platform/system.hpp"

namespace console {
namespace {

std::string pending_progress;
bool routine_shown = true;

bool is_routine(std::string_view line) { return line.starts_with("skip ") || line.starts_with("executing "); }

// The complete lines of `ready` that are to be shown.
std::string shown_lines(std::string ready) {
  if (routine_shown) return ready;
  std::string shown;
  for (std::size_t start = 0; start < ready.size();) {
    const std::size_t end = std::min(ready.find('\n', start), ready.size() - 1) + 1;
    const std::string_view line = std::string_view(ready).substr(start, end - start);
    if (!is_routine(line)) shown += line;
    start = end;
  }
  return shown;
}

// The status line, drawn from another thread than the lines above it. Held only
// for one write; a lock of the system's would cost the run a seam call per line.
std::atomic_flag writing_stream = ATOMIC_FLAG_INIT;
std::string status;  // as shown, empty when none

struct StreamHeld {
  StreamHeld() {
    while (writing_stream.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~StreamHeld() { writing_stream.clear(std::memory_order_release); }
};

// Carriage return and erase to the line's end: a terminal's own way to redraw a line.
constexpr std::string_view ERASE_LINE = "\r\x1b[K";

void write_or_fail(platform::StdStream stream, std::string_view text) {
  if (const auto error = platform::write_std(stream, text)) {
    const char* name = stream == platform::StdStream::output ? "stdout" : "stderr";
    failure::fail(std::string("failed printing to ") + name + ": " + platform::describe(*error));
  }
}

}  // namespace

void print_progress(std::string_view text) {
  pending_progress += text;
  const std::size_t end = pending_progress.rfind('\n');
  if (end == std::string::npos) return;
  std::string ready = shown_lines(pending_progress.substr(0, end + 1));
  pending_progress.erase(0, end + 1);
  if (ready.empty()) return;
  const StreamHeld held;
  if (!status.empty()) {
    ready.insert(0, ERASE_LINE);
    ready.append(status);
  }
  write_or_fail(platform::progress_stream(), ready);
}

void show_routine_progress(bool shown) { routine_shown = shown; }

void show_status(std::string_view line) {
  const StreamHeld held;
  if (line.empty() && status.empty()) return;
  status.assign(ERASE_LINE).append(line);
  (void)platform::write_std(platform::progress_stream(), status);
  status.erase(0, ERASE_LINE.size());
}

void flush_progress() {
  if (pending_progress.empty()) return;
  std::string ready;
  ready.swap(pending_progress);
  ready = shown_lines(std::move(ready));
  if (!ready.empty()) write_or_fail(platform::progress_stream(), ready);
}

void print_err(std::string_view text) { write_or_fail(platform::StdStream::error, text); }

}  // namespace console
