#pragma once
// The launcher's command line: splitting a Windows command line into arguments,
// and the run flags that argument 0 and the arguments decide.

#include <string>
#include <string_view>
#include <vector>

namespace own_command_line {

/// Splits a Windows command line by the C runtime's rules: argument 0 by its own
/// simpler rules, then the usual quoting and backslash rules. Empty input gives
/// no arguments at all (the caller then uses the module path).
std::vector<std::u16string> split(std::u16string_view line);

/// What the launcher does, decided by its name and arguments alone.
struct RunFlags {
  bool install_by_name = false;        // no arguments and a name ending in "install.exe"
  bool quick_support_by_name = false;  // no arguments and a name ending in "qs.exe"
                                       // (or "install" / "qs" with bare names)
  bool silent_install = false;         // install_by_name, or "--silent-install" given
};

/// Derives the run flags from argument 0 and the arguments after it (UTF-8). The
/// name endings compare case-insensitively; `bare_names` lets them stand without ".exe".
RunFlags run_flags(std::string_view arg0, const std::vector<std::string>& launcher_args, bool bare_names);

}  // namespace own_command_line
