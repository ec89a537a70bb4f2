// The packer's entry point on POSIX systems: the arguments are bytes already,
// taken as UTF-8.

#include <string_view>
#include <vector>

#include "cli/pack_main.hpp"
#include "os/os.hpp"

int main(int argc, char** argv) {
  os::use_binary_standard_streams();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pack_main(args);
}
