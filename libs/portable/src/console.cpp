/*
 * Gathers progress text in pending_progress and writes it in whole lines, while error text goes
 * out at once. What follows the last newline waits for a later one or for `flush_progress`. The
 * buffer has no lock, so progress calls must not overlap.
 */
#include "console.hpp"

#include <string>

#include "failure.hpp"
#include "platform.hpp"

namespace console {
namespace {

std::string pending_progress;

void write_or_fail(platform::StdStream stream, std::string_view text) {
  if (const auto error = platform::write_std(stream, text)) {
    const char* name = stream == platform::StdStream::output ? "stdout" : "stderr";
    fail(std::string("failed printing to ") + name + ": " + platform::describe(*error));
  }
}

}  // namespace

void print_progress(std::string_view text) {
  pending_progress += text;
  const std::size_t end = pending_progress.rfind('\n');
  if (end == std::string::npos) return;
  std::string ready = pending_progress.substr(0, end + 1);
  // Taken out before the write, so text whose write fails is no longer pending.
  pending_progress.erase(0, end + 1);
  write_or_fail(platform::progress_stream(), ready);
}

void flush_progress() {
  if (pending_progress.empty()) return;
  std::string ready;
  ready.swap(pending_progress);
  write_or_fail(platform::progress_stream(), ready);
}

void print_err(std::string_view text) { write_or_fail(platform::StdStream::error, text); }

}  // namespace console
