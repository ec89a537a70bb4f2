#pragma once
// The application launch: the arguments the application gets, and launch_app,
// which starts it and waits for it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

/// The variable that tells the application under which file name it was launched.
constexpr std::string_view APPNAME_VAR = "KELVANTO_APPNAME";

/// The child's arguments: {"--install"} for install_by_name, else
/// {"--quick_support"} for quick_support_by_name, else `launcher_args` unchanged.
std::vector<std::string> child_args(const std::vector<std::string>& launcher_args, bool install_by_name,
                                    bool quick_support_by_name);

/// Prints "executing <exe_path>" (`install_dir` joined with the stored `exe`),
/// starts the program there with the arguments the flags choose, KELVANTO_APPNAME
/// = the launcher's own file name, and the launcher's standard streams,
/// environment and working directory; waits until it exits and returns its exit
/// status (POSIX: 128 + the signal that ended it). The program must be a file
/// reached below `install_dir` through no link. Ends the process when the own
/// name cannot be found or the child cannot be started or waited for.
int launch_app(const platform::NativePath& install_dir, std::string_view exe,
               const std::vector<std::string>& launcher_args, bool install_by_name, bool quick_support_by_name);
