#pragma once
// The application directory as the payload will hold it: its files in payload
// order, and every reason it cannot be packed, found before anything is compressed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "names.hpp"
#include "pack_failure.hpp"

/// One file to pack.
struct PackFile {
  std::string stored_path;       // as the payload holds it: ".\dir\file"
  std::string shown_path;        // for messages: "dir/file"
  std::filesystem::path source;  // where to read it (a link is followed)
  std::uint64_t size = 0;        // size when walked
};

/// The result of walking an application directory.
struct TreeWalk {
  names::Rules rules = names::Rules::windows;  // the system whose names the payload must suit
  std::vector<PackFile> files;                 // payload order
  std::vector<std::string> errors;             // "path: reason" lines; any of them stops the pack
  std::vector<std::string> warnings;           // "path: note" lines; the pack goes on
  // "a and b: ..." lines for names of one directory that are equal under Unicode
  // simple case folding: Windows holds them as one file. The caller decides:
  // errors for a payload for Windows, warnings otherwise.
  std::vector<std::string> case_clashes;
};

/// Why Windows cannot hold `name` as a file or directory name (or the payload
/// cannot carry it); no value when it can. names::entry_name_problem's rule.
Failure windows_name_problem(std::string_view name);

/// True when `a` sorts before `b` within a directory: compared ASCII-upper-cased,
/// ties broken by the raw bytes, so the order is total.
bool name_before(std::string_view a, std::string_view b);

/// Walks `app_dir`: within each directory its files, then its subdirectories,
/// each group in name_before order. Collects every problem instead of stopping;
/// names are checked by `rules`, the target's.
TreeWalk walk_tree(const std::filesystem::path& app_dir, names::Rules rules = names::Rules::windows);

/// Checks that `given` (the --exe argument, with / or \ separators) names a
/// packed file of `walk`, and sets `stored` to its payload form. Fails with the
/// error line, unless the problem is one of walk.errors already.
Failure find_exe(const TreeWalk& walk, const std::filesystem::path& app_dir, std::string_view given,
                 std::string& stored);
