#include "console.hpp"

#include <string>

#include "failure.hpp"
#include "platform.hpp"

namespace console {
namespace {

std::string pending_out;

void write_or_fail(platform::StdStream stream, std::string_view text) {
  if (const auto error = platform::write_std(stream, text)) {
    const char* name = stream == platform::StdStream::output ? "stdout" : "stderr";
    fail(std::string("failed printing to ") + name + ": " + platform::describe(*error));
  }
}

}  // namespace

void print_out(std::string_view text) {
  pending_out += text;
  const std::size_t end = pending_out.rfind('\n');
  if (end == std::string::npos) return;
  std::string ready = pending_out.substr(0, end + 1);
  pending_out.erase(0, end + 1);
  write_or_fail(platform::StdStream::output, ready);
}

void flush_out() {
  if (pending_out.empty()) return;
  std::string ready;
  ready.swap(pending_out);
  write_or_fail(platform::StdStream::output, ready);
}

void print_err(std::string_view text) { write_or_fail(platform::StdStream::error, text); }

}  // namespace console
