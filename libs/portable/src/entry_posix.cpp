// Entry point for Linux and other POSIX systems.
#include <unistd.h>

#include <climits>

#include "console.hpp"
#include "launcher.hpp"
#include "text.hpp"

int main(int argc, char** argv) {
  Arguments arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.args.emplace_back(argv[i]);
    // Only the first argument that is not UTF-8 is recorded, by its index with the program name as
    // 0; an index of 0 counts as set too.
    if (!arguments.invalid && !text::is_valid_utf8(arguments.args.back())) arguments.invalid = i;
  }
  if (arguments.args.empty()) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    // readlink adds no NUL, so the length comes from n; a failure, -1, gives an empty argument.
    arguments.args.emplace_back(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!text::is_valid_utf8(arguments.args.back())) arguments.invalid = 0;
  }
  const int status = run(std::move(arguments));
  console::flush_out();
  return status;
}
