// Entry point for Linux and other POSIX systems.
#include <fcntl.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "console.hpp"
#include "run_sequence.hpp"
#include "text.hpp"

namespace {

// Each standard descriptor 0-2 that is closed is held open on the null device, so
// files opened later cannot take its number (progress lines would land in an
// extracted file), and is closed again in the child.
void hold_closed_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one. Close-on-exec, so the child starts
    // without it, as the launcher did.
    const int held = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (held >= 0 && held != fd) ::close(held);
  }
}

// A Linux command is silent when all is well: the lines that say nothing was
// needed ("skip ", "executing ") show only when KELVANTO_VERBOSE asks for them
// (set, and neither empty nor "0").
bool verbose_asked() {
  const char* verbose = std::getenv("KELVANTO_VERBOSE");
  return verbose != nullptr && verbose[0] != '\0' && std::string_view(verbose) != "0";
}

}  // namespace

// Buffers from this size on are mapped for themselves and unmapped when freed.
// glibc would otherwise raise the limit as large blocks are freed and serve them
// from per-thread arenas, where a file decoded by a worker and freed by the main
// thread stays resident after it has been written.
constexpr int OWN_MAPPING_FROM = 1 << 20;

int main(int argc, char** argv) {
  (void)mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_FROM);
  hold_closed_std_streams();
  console::show_routine_progress(verbose_asked());
  Arguments arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.args.emplace_back(argv[i]);
    if (!arguments.invalid && !text::is_valid_utf8(arguments.args.back())) arguments.invalid = i;
  }
  if (arguments.args.empty()) {
    // Started with no argument 0: the path the kernel was given stands for it.
    const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    arguments.args.emplace_back(started_as != nullptr ? started_as : "");
    if (!text::is_valid_utf8(arguments.args.back())) arguments.invalid = 0;
  }
  const int status = run(std::move(arguments));
  console::flush_progress();
  return status;
}
