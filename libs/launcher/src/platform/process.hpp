#pragma once
// The platform seam's processes: the launcher's own executable and the
// application it starts (platform/system.hpp describes the seam).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace platform {

/// Puts the path of the running executable as the system reports it for this
/// process (not argument 0) into `out`: Windows' module path; on Linux the path
/// execve was given (links not resolved), else /proc/self/exe. The error instead.
std::optional<OsError> own_executable_path(NativePath& out);

/// How a child ended: its exit status, or the error that kept it from being
/// started, waited for or asked for its status.
struct ChildExit {
  int status = 0;
  std::optional<OsError> error;
};

/// Starts the program `file` (from open_program), whose full path is `program`,
/// with argument 0 = `program` and `args` (UTF-8), the environment plus
/// `added_name` (ASCII) = `added_value` (native text, unchanged), the launcher's
/// standard streams and working directory; waits without limit. Linux starts the
/// file itself (a script, whose interpreter opens it again by its path, by a path
/// whose last component is no link); Windows starts `program` by its path. POSIX:
/// a signal's end is 128 + its number.
ChildExit spawn_and_wait(const InputFile& file, const NativePath& program, const std::vector<std::string>& args,
                         std::string_view added_name, const NativePath& added_value);

}  // namespace platform
