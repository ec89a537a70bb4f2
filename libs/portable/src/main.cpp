// The run sequence: arguments, payload index, installation directory,
// extraction, launch.
#include <cstdint>
#include <span>

#include "bin_reader.hpp"
#include "command_line.hpp"
#include "failure.hpp"
#include "launcher.hpp"

// Start and end of the payload, placed in a read-only section by payload.S.
extern "C" const std::uint8_t kelvanto_payload_start[];
extern "C" const std::uint8_t kelvanto_payload_end[];

int run(Arguments arguments) {
  if (arguments.invalid) {
    fail("argument " + std::to_string(*arguments.invalid) + " is not valid Unicode");
  }
  std::vector<std::string>& args = arguments.args;
  const std::string arg0 = args.empty() ? std::string() : args.front();
  const std::vector<std::string> launcher_args(args.empty() ? args.end() : args.begin() + 1, args.end());
  const command_line::RunFlags flags = command_line::run_flags(arg0, launcher_args);
  const BinReader reader(std::span(kelvanto_payload_start,
                                   static_cast<std::size_t>(kelvanto_payload_end - kelvanto_payload_start)));
  (void)flags;
  (void)reader;
  return 0;
}
