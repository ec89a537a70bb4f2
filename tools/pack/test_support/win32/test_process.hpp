#pragma once
// The Windows test runner's own entry, for what UTF-8 arguments cannot express.

#include <filesystem>
#include <string>

/// Starts `program` with the command line `line` as it is (unpaired surrogates
/// included) and its standard streams on the given files (an empty `input`: the
/// null device); returns the process id for wait_program, or -1.
int start_command_line(const std::filesystem::path& program, std::u16string line, const std::filesystem::path& input,
                       const std::filesystem::path& output, const std::filesystem::path& error);
