/*
 * Settles the child's arguments, runs the application and hands back its exit status. The
 * launcher's own file name is looked up first and goes into the child call together with
 * APPNAME_VAR. A child that cannot be run ends in `fail`, while a nonzero status from one that ran
 * is returned as it is.
 */
#include "app_launch.hpp"

#include <algorithm>

#include "child_start.hpp"
#include "console.hpp"
#include "failure.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "text.hpp"

std::vector<std::string> child_args(const std::vector<std::string>& launcher_args, bool install_by_name,
                                    bool quick_support_by_name) {
  // The install choice wins when both flags are set, and either flag drops launcher_args: true and
  // true give just --install.
  if (install_by_name) return {"--install"};
  if (quick_support_by_name) return {"--quick_support"};
  return launcher_args;
}

namespace {

// The launcher's file name as the system knows it, not as argument 0 spells it.
platform::NativePath own_file_name() {
  platform::NativePath own_path;
  if (const std::optional<platform::OsError> error = platform::own_executable_path(own_path)) {
    fail("an operation expected to succeed returned an error: " + platform::describe(*error));
  }
  const platform::NativePath name = paths::file_name(own_path);
  const bool dots_only = std::all_of(name.begin(), name.end(), [](auto c) { return c == '.'; });
  // all_of is true for an empty name too; the length limit rejects `.` and `..` but lets `...`
  // through.
  if (name.empty() || (dots_only && name.size() <= 2)) {
    fail("an expected value was absent: the launcher's own path has no file name");
  }
  return name;
}

}  // namespace

int launch_app(const platform::NativePath& exe_path, const std::vector<std::string>& launcher_args,
               bool install_by_name, bool quick_support_by_name) {
  const std::vector<std::string> args = child_args(launcher_args, install_by_name, quick_support_by_name);
  console::print_progress("executing " + text::display(exe_path) + "\n");
  const platform::NativePath own_name = own_file_name();
  const platform::ChildExit child = platform::spawn_and_wait(exe_path, args, APPNAME_VAR, own_name);
  if (child.error) {
    fail("failed to execute " + child_start::quote_name(own_name) + ": " + platform::describe(*child.error));
  }
  return child.status;
}
