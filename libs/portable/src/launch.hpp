#pragma once
// The application launch: the child's arguments and environment, the launcher's
// own name in failure lines, and launch_app, which starts the application and
// waits for it.

#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

/// Prints "executing <exe_path>", starts `exe_path` with the arguments the flags
/// choose, KELVANTO_APPNAME = the launcher's own file name, and the launcher's
/// standard streams, environment and working directory; waits until it exits and
/// returns its exit status (POSIX: 128 + the signal that ended it). Ends the
/// process when the own name cannot be found or the child cannot be started or
/// waited for.
int launch_app(const platform::NativePath& exe_path, const std::vector<std::string>& launcher_args,
               bool install_by_name, bool quick_support_by_name);

namespace launch {

/// The variable that tells the application under which file name it was launched.
constexpr std::string_view APPNAME_VAR = "KELVANTO_APPNAME";

/// The child's arguments: {"--install"} for install_by_name, else
/// {"--quick_support"} for quick_support_by_name, else `launcher_args` unchanged.
std::vector<std::string> child_args(const std::vector<std::string>& launcher_args, bool install_by_name,
                                    bool quick_support_by_name);

/// A Windows file name in double quotes for a failure line: backslash before
/// '\\', '"' and '\''; \t \r \n; other invisible characters and unpaired
/// surrogates as \u{hex}.
std::string quote_name(std::u16string_view units);

/// The same for a POSIX file name; bytes that are not UTF-8 appear as \x{hex}.
std::string quote_name(std::string_view bytes);

/// A Windows environment block from `inherited` ("name=value" entries, names
/// beginning with '=' included) with `name`=`value` replacing any entry of that
/// name in any letter case: sorted by name, ignoring ASCII case, in code-unit
/// order; each entry ends with a NUL and one more NUL ends the block.
std::u16string environment_block(std::vector<std::u16string> inherited, std::u16string_view name,
                                 std::u16string_view value);

/// A POSIX environment from `inherited` with `name`=`value` replacing the entry
/// of exactly that name, added at the end; the other entries keep their order.
std::vector<std::string> environment_list(std::vector<std::string> inherited, std::string_view name,
                                          std::string_view value);

}  // namespace launch
