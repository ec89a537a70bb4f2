// The run sequence: arguments, flags, payload index, installation directory,
// wipe, extraction, launch.
#include <cstdint>
#include <optional>
#include <span>

#include "app_launch.hpp"
#include "bin_reader.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "extract.hpp"
#include "failure.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "run_sequence.hpp"

// Start and end of the payload, placed in a read-only section by the build.
extern "C" const std::uint8_t kelvanto_payload_start[];
extern "C" const std::uint8_t kelvanto_payload_end[];

namespace {

constexpr std::string_view INSTALL_DIR_NAME = "kelvanto";

/// The installation directory: "kelvanto" in the user's local application-data
/// folder, or absent when there is no such folder. Looks at nothing on disk.
std::optional<platform::NativePath> resolve_install_dir() {
  const std::optional<platform::NativePath> folder = platform::local_app_data();
  if (!folder) return std::nullopt;
  return paths::join(*folder, INSTALL_DIR_NAME);
}

}  // namespace

int run(Arguments arguments) {
  if (arguments.invalid) {
    fail("argument " + std::to_string(*arguments.invalid) + " is not valid Unicode");
  }
  const std::vector<std::string>& args = arguments.args;
  const std::string arg0 = args.empty() ? std::string() : args.front();
  const std::vector<std::string> launcher_args(args.empty() ? args.end() : args.begin() + 1, args.end());
  const command_line::RunFlags flags = command_line::run_flags(arg0, launcher_args, platform::bare_program_names());

  const std::span payload(kelvanto_payload_start, kelvanto_payload_end);
  std::optional<BinReader> reader(read_index(payload));
  // Indexing touched a page or more per entry, and the system mapped neighbours
  // with each: let them go, so a stream is resident only while it is decoded.
  platform::drop_resident_pages(payload);

  const std::optional<platform::NativePath> install_dir = resolve_install_dir();
  if (!install_dir) {
    console::print_err("not found data local dir\n");
    // Nothing was installed or started: a caller must not read this as success.
    return 1;
  }
  if (flags.silent_install) platform::remove_tree(*install_dir);
  extract_all(*reader, payload, *install_dir);
  const platform::NativePath exe_path = paths::join(*install_dir, reader->exe);
  reader.reset();
  // The application's status is the launcher's: an installer or script that runs
  // the launcher must see a failed install or a crash as such.
  return launch_app(exe_path, launcher_args, flags.install_by_name, flags.quick_support_by_name);
}
