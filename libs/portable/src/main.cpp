// The run sequence: arguments, payload index, installation directory,
// extraction, launch.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "bin_reader.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "extract.hpp"
#include "failure.hpp"
#include "launch.hpp"
#include "launcher.hpp"
#include "platform.hpp"

// Start and end of the payload, placed in a read-only section by payload.S.
extern "C" const std::uint8_t kelvanto_payload_start[];
extern "C" const std::uint8_t kelvanto_payload_end[];

namespace {

constexpr std::string_view INSTALL_DIR_NAME = "kelvanto";

// The system maps neighbouring pages in along with each one read (fault-around, a
// whole page-cache folio), so pages behind a stream come back with it. Releasing
// reaches this far behind, and waits until this much is to be released, which
// keeps the calls few when the entries are many and small.
constexpr std::size_t REMAPPED_BEHIND = std::size_t(2) << 20;
constexpr std::size_t RELEASE_STEP = std::size_t(1) << 20;

/// The installation directory: "kelvanto" in the user's local application-data
/// folder, or absent when there is no such folder. Looks at nothing on disk.
std::optional<platform::NativePath> resolve_install_dir() {
  const std::optional<platform::NativePath> folder = platform::local_app_data();
  if (!folder) return std::nullopt;
  return platform::join(*folder, INSTALL_DIR_NAME);
}

}  // namespace

int run(Arguments arguments) {
  platform::hold_closed_std_streams();
  if (arguments.invalid) {
    fail("argument " + std::to_string(*arguments.invalid) + " is not valid Unicode");
  }
  std::vector<std::string>& args = arguments.args;
  const std::string arg0 = args.empty() ? std::string() : args.front();
  const std::vector<std::string> launcher_args(args.empty() ? args.end() : args.begin() + 1, args.end());
  const command_line::RunFlags flags = command_line::run_flags(arg0, launcher_args);

  const std::span payload(kelvanto_payload_start, kelvanto_payload_end);
  std::optional<BinReader> reader(read_index(payload));
  // Indexing touched a page or more per entry, and the system mapped neighbours
  // with each: let them go, so a stream is resident only while it is decoded.
  platform::forget_pages(payload);

  const std::optional<platform::NativePath> install_dir = resolve_install_dir();
  if (!install_dir) {
    console::print_err("not found data local dir\n");
    // Nothing was installed or started: a caller must not read this as success.
    return 1;
  }
  if (flags.silent_install) platform::remove_tree(*install_dir);
  // A stream is not read again once its entry is done: its pages need not stay resident.
  std::size_t released = 0;  // payload bytes before this offset have been let go
  Bytes contents;            // freed before the application starts
  for (const FileEntry& entry : reader->files) {
    extract_into(entry, *install_dir, contents);
    const std::size_t done = static_cast<std::size_t>(entry.data.data() + entry.data.size() - payload.data());
    if (done - released < RELEASE_STEP) continue;
    const std::size_t from = released - std::min(released, REMAPPED_BEHIND);
    platform::forget_pages(payload.subspan(from, done - from));
    released = done;
  }
  contents.release();
  const platform::NativePath exe_path = platform::join(*install_dir, reader->exe);
  reader.reset();
  // The application's status is the launcher's: an installer or script that runs
  // the launcher must see a failed install or a crash as such.
  return launch_app(exe_path, launcher_args, flags.install_by_name, flags.quick_support_by_name);
}
