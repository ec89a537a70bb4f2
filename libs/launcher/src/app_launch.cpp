#include "app_launch.hpp"

#include <algorithm>

#include "child_start.hpp"
#include "console.hpp"
#include "failure.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "text.hpp"

// Install wins when both flags are set. Either flag drops launcher_args whatever they hold, so the
// caller decides when a name switch applies.
std::vector<std::string> child_args(const std::vector<std::string>& launcher_args, bool install_by_name,
                                    bool quick_support_by_name) {
  if (install_by_name) return {"--install"};
  if (quick_support_by_name) return {"--quick_support"};
  return launcher_args;
}

namespace {

// The launcher's file name as the system knows it, not as argument 0 spells it.
platform::NativePath own_file_name() {
  platform::NativePath own_path;
  if (const std::optional<platform::OsError> error = platform::own_executable_path(own_path)) {
    failure::fail("an operation expected to succeed returned an error: " + platform::describe(*error));
  }
  // A path ending in "." or ".." names a folder, not a file, so it is refused like an empty name.
  // Three or more dots pass.
  platform::NativePath name = paths::file_name(own_path);
  const bool dots_only = std::all_of(name.begin(), name.end(), [](auto c) { return c == '.'; });
  if (name.empty() || (dots_only && name.size() <= 2)) {
    failure::fail("an expected value was absent: the launcher's own path has no file name");
  }
  return name;
}

// The program at `exe` below the installation, opened through no link: one
// planted there, or a folder on its way swapped for one, is not started.
std::optional<platform::OsError> open_installed_program(const platform::NativePath& install_dir, std::string_view exe,
                                                        platform::InputFile& out) {
  platform::InsideDir install(install_dir);
  // Joining `exe` to an empty path keeps it relative, so it is resolved from `install` and not
  // from the working directory.
  return platform::open_program(install, paths::join(platform::NativePath(), exe), out);
}

}  // namespace

int launch_app(const platform::NativePath& install_dir, std::string_view exe,
               const std::vector<std::string>& launcher_args, bool install_by_name, bool quick_support_by_name) {
  const std::vector<std::string> args = child_args(launcher_args, install_by_name, quick_support_by_name);
  const platform::NativePath exe_path = paths::join(install_dir, exe);
  // Printed before anything that can fail, so a failure line below follows the line naming the
  // full path.
  console::print_progress("executing " + text::display(exe_path) + "\n");
  const platform::NativePath own_name = own_file_name();
  platform::InputFile program;
  std::optional<platform::OsError> error = open_installed_program(install_dir, exe, program);
  platform::ChildExit child;
  // Spawning needs the opened program. A failure to open and one to spawn or wait share `error`,
  // and so end in the same message.
  if (!error) {
    child = platform::spawn_and_wait(program, exe_path, args, APPNAME_VAR, own_name);
    error = child.error;
  }
  if (error)
    failure::fail("failed to execute " + child_start::quote_name(own_name) + ": " + platform::describe(*error));
  return child.status;
}
