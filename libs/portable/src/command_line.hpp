#pragma once
// The launcher's command line: splitting a Windows command line into arguments,
// the run flags that argument 0 and the arguments decide, and the command line
// the launcher hands to the application.

#include <string>
#include <string_view>
#include <vector>

namespace command_line {

/// Splits a Windows command line by the C runtime's rules: argument 0 by its own
/// simpler rules, then the usual quoting and backslash rules. Empty input gives
/// no arguments at all (the caller then uses the module path).
std::vector<std::u16string> split(std::u16string_view line);

/// What the launcher does, decided by its name and arguments alone.
struct RunFlags {
  bool install_by_name = false;        // no arguments and a name ending in "install.exe"
  bool quick_support_by_name = false;  // no arguments and a name ending in "qs.exe"
  bool silent_install = false;         // install_by_name, or "--silent-install" given
};

/// Derives the run flags from argument 0 and the arguments after it (UTF-8).
RunFlags run_flags(std::string_view arg0, const std::vector<std::string>& launcher_args);

/// The command line for a child: `program` in double quotes as it is (it must hold
/// no double quote), then each argument after one space, quoted so that `split`
/// and the C runtime give back exactly [program, args...].
std::u16string quote_child_command_line(std::u16string_view program, const std::vector<std::u16string>& args);

}  // namespace command_line
