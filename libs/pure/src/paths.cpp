/*
 * Joins, takes apart and rewrites paths as text alone, without asking the file system whether
 * anything exists. The Windows functions split at both slashes and the POSIX ones only at the
 * forward slash. The short overloads at the end pick the rules by character type, UTF-16 for
 * Windows and bytes for POSIX, so shared code can call one name for both. The functions that walk
 * a relative path give no result when it contains "..", so callers must handle that case.
 */
#include "paths.hpp"

#include "names.hpp"
#include "text.hpp"

namespace paths {
namespace {

bool is_windows_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool is_bare_drive(std::u16string_view p) { return p.size() == 2 && is_drive_letter(p[0]) && p[1] == u':'; }

// Cuts behind the last separator and drops that separator unless it is the root's. "/opt/app"
// gives "/opt", "C:\app" gives "C:\", and a plain name gives an empty string. A trailing separator
// counts as the last one, so "a/b/" gives "a/b".
template <typename Char, typename IsSeparator>
std::basic_string<Char> parent_of(std::basic_string_view<Char> path, IsSeparator is_separator) {
  auto strip_last = [&](std::basic_string_view<Char>& p) {
    std::size_t i = p.size();
    while (i > 0 && !is_separator(p[i - 1])) --i;
    // Keep a root separator ("/" or "C:\"), drop any other one.
    const std::size_t keep = (i == 1 || (i == 3 && p[1] == Char(':'))) ? i : (i > 0 ? i - 1 : 0);
    p = p.substr(0, keep);
  };
  strip_last(path);
  const std::size_t n = path.size();
  // A "." left at the end names the same folder, so it is cut as well: "C:\k\.\app.exe" becomes
  // "C:\k\." and then "C:\k". This happens once, not for a chain of dots.
  if ((n == 1 && path[0] == Char('.')) || (n >= 2 && path[n - 1] == Char('.') && is_separator(path[n - 2]))) {
    strip_last(path);
  }
  return std::basic_string<Char>(path);
}

}  // namespace

std::u16string join_windows(std::u16string_view base, std::u16string_view relative) {
  std::u16string out(base);
  // "C:" alone means the current folder of that drive; a separator after it would turn the path
  // into one from the drive's root.
  if (!base.empty() && !is_bare_drive(base) && !is_windows_separator(base.back())) out += u'\\';
  out += relative;
  return out;
}

std::string join_posix(std::string_view base, std::string_view relative) {
  std::string out(base);
  if (!base.empty() && base.back() != '/') out += '/';
  // Only the relative part has its backslashes turned; in the base they may belong to a real POSIX
  // file name.
  for (const char c : relative) out += c == '\\' ? '/' : c;
  return out;
}

std::u16string parent_windows(std::u16string_view path) { return parent_of(path, is_windows_separator); }

std::string parent_posix(std::string_view path) {
  return parent_of(path, [](char c) { return c == '/'; });
}

// A path that ends in a separator has an empty file name.
std::u16string file_name_windows(std::u16string_view path) {
  const std::size_t at = path.find_last_of(u"\\/");
  return std::u16string(at == std::u16string_view::npos ? path : path.substr(at + 1));
}

std::string file_name_posix(std::string_view path) {
  const std::size_t at = path.rfind('/');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

bool needs_extended_form(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\")) return false;
  // The ending NUL is counted, so 246 units still pass and 247 need the extended form.
  if (path.size() + 1 >= 248) return true;
  const bool drive_absolute =
      path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' && is_windows_separator(path[2]);
  const bool double_separator = path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1]);
  // "app", "C:app" and "\app" therefore need it at any length, as they depend on a current folder
  // or drive.
  return !(drive_absolute || double_separator);
}

bool rewritten_by_win32(std::u16string_view name) {
  // Win32 drops dots and spaces at the end of a name, so the file would be created under another
  // name than the one given.
  if (!name.empty() && (name.back() == u'.' || name.back() == u' ')) return true;
  return !names::windows_device(name).empty();
}

// The prefix turns off Win32's own path clean-up, so the input must already be absolute, with
// backslashes and without "." or "..". Both prefix tests come before the one for two separators,
// which they would also meet: "\\.\x" would otherwise become "\\?\UNC\.\x". A share
// "\\server\share" becomes "\\?\UNC\server\share".
std::u16string extended_form(std::u16string_view full_path) {
  if (full_path.starts_with(u"\\\\?\\")) return std::u16string(full_path);
  if (full_path.starts_with(u"\\\\.\\")) return u"\\\\?\\" + std::u16string(full_path.substr(4));
  if (full_path.size() >= 2 && is_windows_separator(full_path[0]) && is_windows_separator(full_path[1])) {
    return u"\\\\?\\UNC\\" + std::u16string(full_path.substr(2));
  }
  return u"\\\\?\\" + std::u16string(full_path);
}

std::optional<std::u16string> known_folder(long result, const char16_t* folder, std::size_t length) {
  if (result != 0 || folder == nullptr) return std::nullopt;
  return std::u16string(folder, length);
}

std::optional<std::string> posix_data_home(const char* xdg_data_home, const char* home) {
  // An empty or relative value counts as not set, and the same holds for home below.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') return std::string(xdg_data_home);
  if (home != nullptr && home[0] == '/') return join_posix(home, ".local/share");
  return std::nullopt;
}

// The views point into the caller's text and must not outlive it. Empty input gives an empty list,
// which differs from no result.
std::optional<std::vector<std::string_view>> name_components(std::string_view stored) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The index runs one past the end so that the last component is handled like the others.
  for (std::size_t i = 0; i <= stored.size(); ++i) {
    if (i < stored.size() && stored[i] != '\\' && stored[i] != '/') continue;
    const std::string_view component = stored.substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    components.push_back(component);
  }
  return components;
}

namespace {

template <typename Char>
std::optional<InsideSteps<std::basic_string<Char>>> steps_of(std::basic_string_view<Char> relative,
                                                             std::basic_string_view<Char> separators) {
  using View = std::basic_string_view<Char>;
  // A string literal has a fixed character type, so the dots are spelled as arrays that fit either
  // one.
  static constexpr Char DOT[] = {'.', 0};
  static constexpr Char DOT_DOT[] = {'.', '.', 0};
  InsideSteps<std::basic_string<Char>> steps;
  std::basic_string<Char> walked;
  for (;;) {
    const std::size_t at = relative.find_first_of(separators);
    const View name = relative.substr(0, at);
    // Tested before the leaf is recognised, so a final ".." is refused too.
    if (name == View(DOT_DOT)) return std::nullopt;
    if (at == View::npos) {
      // After a trailing separator the leaf is empty, and a final "." leaves it untouched.
      if (name != View(DOT)) steps.leaf = name;
      return steps;
    }
    relative.remove_prefix(at + 1);
    // Skipping empty names also drops leading separators, so "/a/b" is walked as "a/b".
    if (name.empty() || name == View(DOT)) continue;
    if (!walked.empty()) walked += separators.front();
    walked += name;
    // Each entry is the whole path so far, outermost first: "a/./b/c.txt" gives the folders "a"
    // and "a/b" and the leaf "c.txt". Creating them in this order finds each parent in place.
    steps.folders.push_back(walked);
  }
}

}  // namespace

std::optional<InsideSteps<std::u16string>> inside_steps(std::u16string_view relative) {
  return steps_of(relative, std::u16string_view(u"\\/"));
}
// A backslash is an ordinary name character here, unlike in name_components, which splits at it.
std::optional<InsideSteps<std::string>> inside_steps(std::string_view relative) {
  return steps_of(relative, std::string_view("/"));
}

std::u16string join(std::u16string_view base, std::string_view relative) {
  return join_windows(base, text::utf8_to_utf16(relative));
}
std::string join(std::string_view base, std::string_view relative) { return join_posix(base, relative); }
std::u16string parent(std::u16string_view path) { return parent_windows(path); }
std::string parent(std::string_view path) { return parent_posix(path); }
std::u16string file_name(std::u16string_view path) { return file_name_windows(path); }
std::string file_name(std::string_view path) { return file_name_posix(path); }

}  // namespace paths
