#pragma once
// The pure rules of starting a child process, shared by the launch logic and the
// platform seam: the Windows command line, the environment handed over, and a
// program's name as a failure line shows it.

#include <string>
#include <string_view>
#include <vector>

namespace child_start {

/// The command line for a Windows child: `program` in double quotes as it is (it
/// must hold no double quote), then each argument after one space, quoted so that
/// the C runtime's splitting gives back exactly [program, args...].
std::u16string command_line(std::u16string_view program, const std::vector<std::u16string>& args);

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

/// A Windows file name in double quotes for a failure line: backslash before
/// '\\', '"' and '\''; \t \r \n; other invisible characters and unpaired
/// surrogates as \u{hex}.
std::string quote_name(std::u16string_view units);

/// The same for a POSIX file name; bytes that are not UTF-8 appear as \x{hex}.
std::string quote_name(std::string_view bytes);

}  // namespace child_start
