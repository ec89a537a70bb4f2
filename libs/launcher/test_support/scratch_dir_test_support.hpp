#pragma once
// A real directory for the file-level unit tests, and the few file helpers they
// share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.hpp"

/// A fresh directory for the running test under the system's temporary
/// directory, removed with its contents when the value goes away. A death test's
/// child that runs the test again (as on Windows) gets the same directory back,
/// emptied, so the parent can look at what the child left there.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path path;
};

/// The seam's form of `path`: its native units unchanged.
platform::NativePath native(const std::filesystem::path& path);

/// `path` as UTF-8 text.
std::string utf8(const std::filesystem::path& path);

/// Creates or replaces the file `path` with `contents`; its directory must exist.
void put_file(const std::filesystem::path& path, std::string_view contents);

/// The whole contents of the file `path`; absent when it cannot be opened.
std::optional<std::string> file_contents(const std::filesystem::path& path);

/// Makes `link` a symbolic link to `target` (a file or a directory). Returns the
/// reason when links cannot be made here.
std::optional<std::string> make_link(const std::filesystem::path& target, const std::filesystem::path& link);
