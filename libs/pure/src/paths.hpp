#pragma once
// Path rules as pure text functions, so they are tested on every platform: joining
// a stored path to a base, the parent directory, the extended-length form of a
// Windows path, and where the local application-data folder is.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace paths {

/// Windows join: `base`, one backslash unless `base` is empty, a bare drive such
/// as "C:" or already ends with a backslash or slash, then `relative` as it is.
std::u16string join_windows(std::u16string_view base, std::u16string_view relative);

/// POSIX join: the same rule with '/', and each backslash of the stored path
/// `relative` turned into '/'.
std::string join_posix(std::string_view base, std::string_view relative);

/// The directory holding `path`: without its last component and, when a "."
/// component is then left at its end, without that one too. Windows separators.
std::u16string parent_windows(std::u16string_view path);
/// The same for POSIX paths.
std::string parent_posix(std::string_view path);

/// The last component of `path`: what follows its last separator. Windows separators.
std::u16string file_name_windows(std::u16string_view path);
/// The same for POSIX paths.
std::string file_name_posix(std::string_view path);

/// The platform's own rules by the native path's type: a UTF-16 base is a Windows
/// path, a byte string a POSIX one. `relative` is a stored path, UTF-8.
std::u16string join(std::u16string_view base, std::string_view relative);
std::string join(std::string_view base, std::string_view relative);
std::u16string parent(std::u16string_view path);
std::string parent(std::string_view path);
std::u16string file_name(std::u16string_view path);
std::string file_name(std::string_view path);

/// A stored path as the platform shows it in a progress line, by the native path
/// type `Native`: unchanged on Windows (UTF-16 paths), each backslash as '/' on POSIX.
template <typename Native>
std::string shown_stored(std::string_view stored) {
  if constexpr (std::is_same_v<Native, std::u16string>) {
    return std::string(stored);
  } else {
    return join_posix({}, stored);
  }
}

/// The components of a stored path that name something, in order: split at
/// either slash, "." and empty ones left out. Absent when one is "..", which
/// names whatever lies above.
std::optional<std::vector<std::string_view>> name_components(std::string_view stored);

/// A path below a root as it is walked: each folder on the way as its path from
/// the root (its components joined by one separator), and the last component
/// (empty when the path names the root or a "." in it). Empty and "." components
/// on the way are left out.
template <typename Native>
struct InsideSteps {
  std::vector<Native> folders;
  Native leaf;
};

/// The steps of `relative`, split at the platform's separators by the native
/// path type (either slash for UTF-16, '/' for bytes); absent when a component is
/// "..", which would leave the root.
std::optional<InsideSteps<std::u16string>> inside_steps(std::u16string_view relative);
std::optional<InsideSteps<std::string>> inside_steps(std::string_view relative);

/// True when the Windows path rules may hand the file system something other than
/// `name` for this path component: one ending in a dot or a space (those are
/// dropped), or a DOS device name such as CON, CONOUT$ or COM1, with or without
/// an extension (names::windows_device, the rule the packer checks names by).
bool rewritten_by_win32(std::u16string_view name);

/// True when a Windows path must go through GetFullPathNameW and get the
/// extended-length prefix: all but prefixed paths and short absolute ones.
bool needs_extended_form(std::u16string_view path);

/// The extended-length form of a full path as GetFullPathNameW returns it: the
/// plain prefix for a drive path, the UNC form for a network path, the device
/// prefix replaced for a device path.
std::u16string extended_form(std::u16string_view full_path);

/// The folder SHGetKnownFolderPath reported as `length` units at `folder`: only
/// a result of S_OK (0) counts; other success codes such as S_FALSE do not.
std::optional<std::u16string> known_folder(long result, const char16_t* folder, std::size_t length);

/// The local application-data folder on POSIX systems: XDG_DATA_HOME when it is
/// absolute, else HOME/.local/share when HOME is absolute, else absent.
std::optional<std::string> posix_data_home(const char* xdg_data_home, const char* home);

}  // namespace paths
