#include "tree/walk.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "entry/encode.hpp"
#include "names.hpp"
#include "os/os.hpp"
#include "text.hpp"
#include "tree/case_fold.hpp"

namespace fs = std::filesystem;

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

enum class Kind { file, directory, unpackable };

struct Child {
  fs::path path;
  std::string name;  // UTF-8, or as the OS gave it on POSIX
  Kind kind = Kind::unpackable;
  std::uint64_t size = 0;
};

bool child_before(const Child& a, const Child& b) { return name_before(a.name, b.name); }

std::string join_shown(const std::string& prefix, std::string_view name) {
  const std::string shown = text::decode_lenient(name);
  return prefix.empty() ? shown : prefix + "/" + shown;
}

// The kind of a regular file (or a link to one), checking what the payload needs of it.
Kind check_file(const fs::path& path, const std::string& shown, std::uint64_t& size, TreeWalk& walk) {
  std::error_code ec;
  size = os::file_size(path, ec);
  if (ec) {
    walk.errors.push_back(shown + ": cannot get its size: " + ec.message());
  } else if (size > MAX_ENTRY_SIZE) {
    walk.errors.push_back(shown + ": file is 4 GiB or larger (" + std::to_string(size) +
                          " bytes), which the payload's 32-bit lengths cannot hold");
  } else if (!os::is_readable(path)) {
    walk.errors.push_back(shown + ": file cannot be read");
  } else {
    return Kind::file;
  }
  return Kind::unpackable;
}

std::string special_kind(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a fifo";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "a special file";
  }
}

// What one directory entry is; the problems that keep it out go to walk.errors.
// Warns of a link to a file outside `root` (the application directory, canonical):
// what it points at is packed, which the person packing may not expect.
void warn_outside_link(const fs::path& path, const std::string& shown, const fs::path& root, TreeWalk& walk) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return;
  const fs::path relative = target.lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") return;
  walk.warnings.push_back(shown + ": symbolic link to " + os::shown_path(target) +
                          ", outside the application directory; packed as that file");
}

Kind classify(const fs::path& path, const std::string& shown, std::uint64_t& size, const fs::path& root,
              TreeWalk& walk) {
  std::error_code ec;
  const fs::file_status own = os::symlink_status(path, ec);
  const bool link = !ec && fs::is_symlink(own);
  const fs::file_status target = link ? os::status(path, ec) : own;
  const std::string what = link ? "symbolic link to " : "";
  const bool missing = target.type() == fs::file_type::not_found;
  if (link && missing) {
    walk.errors.push_back(shown + ": symbolic link to nothing; remove it or point it at a file");
  } else if (ec || missing) {
    walk.errors.push_back(shown + ": cannot examine: " + ec.message());
  } else if (fs::is_directory(target)) {
    if (!link) return Kind::directory;
    walk.errors.push_back(
        shown + ": symbolic link to a directory, which the payload cannot carry; put the directory itself there");
  } else if (fs::is_regular_file(target)) {
    if (link) warn_outside_link(path, shown, root, walk);
    return check_file(path, shown, size, walk);
  } else {
    walk.errors.push_back(shown + ": " + what + special_kind(target.type()) + ", which the payload cannot carry");
  }
  return Kind::unpackable;
}

// Lists `dir` sorted, checking every name; false when it cannot be read.
bool list_directory(const fs::path& dir, const std::string& shown_dir, const std::string& prefix, const fs::path& root,
                    TreeWalk& walk, std::vector<Child>& children) {
  std::vector<fs::path> entries;
  const Failure unlisted = os::list_directory(dir, entries);
  for (fs::path& entry : entries) {
    Child& child = children.emplace_back();
    child.path = std::move(entry);
    const std::optional<std::string> name = os::utf8_from_path(child.path.filename());
    child.name = name ? *name : os::shown_path(child.path.filename());
    const std::string shown = join_shown(prefix, child.name);
    const Failure problem = name ? names::entry_name_problem(child.name, walk.rules)
                                 : "name is not valid UTF-16, which the payload's paths must be";
    if (problem) walk.errors.push_back(shown + ": " + *problem);
    child.kind = classify(child.path, shown, child.size, root, walk);
  }
  if (unlisted) walk.errors.push_back(shown_dir + ": cannot read the directory: " + *unlisted);
  std::sort(children.begin(), children.end(), child_before);
  return !unlisted;
}

// Notes each name that folds to the name of an earlier child (in sorted order).
// Folding is not ASCII upper-casing, so such names need not be neighbours.
void find_case_clashes(const std::vector<Child>& children, const std::string& prefix, TreeWalk& walk) {
  std::map<std::u32string, const Child*> first_of;
  for (const Child& child : children) {
    const auto [it, added] = first_of.emplace(fold_case(child.name), &child);
    if (added) continue;
    walk.case_clashes.push_back(join_shown(prefix, it->second->name) + " and " + join_shown(prefix, child.name) +
                                ": names differ only in letter case, which Windows holds as one file");
  }
}

void walk_directory(const fs::path& dir, const std::string& shown_dir, const std::string& prefix, const fs::path& root,
                    const std::string& stored_prefix, TreeWalk& walk) {
  std::vector<Child> children;
  if (!list_directory(dir, shown_dir, prefix, root, walk, children)) return;
  if (children.empty()) {
    walk.warnings.push_back(shown_dir + ": empty directory, which the payload cannot carry; skipped");
  }
  find_case_clashes(children, prefix, walk);
  for (const Child& child : children) {
    if (child.kind != Kind::file) continue;
    walk.files.push_back({stored_prefix + "\\" + child.name, join_shown(prefix, child.name), child.path, child.size});
  }
  for (const Child& child : children) {
    if (child.kind != Kind::directory) continue;
    const std::string shown = join_shown(prefix, child.name);
    walk_directory(child.path, shown, shown, root, stored_prefix + "\\" + child.name, walk);
  }
}

}  // namespace

Failure windows_name_problem(std::string_view name) { return names::entry_name_problem(name, names::Rules::windows); }

bool name_before(std::string_view a, std::string_view b) {
  const std::string upper_a = upper_ascii(a);
  const std::string upper_b = upper_ascii(b);
  return upper_a != upper_b ? upper_a < upper_b : a < b;
}

TreeWalk walk_tree(const fs::path& app_dir, names::Rules rules) {
  TreeWalk walk;
  walk.rules = rules;
  std::error_code ec;
  const fs::file_status status = os::status(app_dir, ec);
  const std::string shown = os::shown_path(app_dir);
  if (!fs::exists(status)) {
    walk.errors.push_back(shown + ": no such directory");
  } else if (!fs::is_directory(status)) {
    walk.errors.push_back(shown + ": not a directory");
  } else {
    walk_directory(app_dir, shown, "", fs::canonical(app_dir, ec), ".", walk);
  }
  return walk;
}

namespace {

// Splits a relative path at / and \, dropping empty and "." parts.
std::vector<std::string> split_relative(std::string_view given) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= given.size(); ++i) {
    if (i < given.size() && given[i] != '/' && given[i] != '\\') continue;
    const std::string_view part = given.substr(start, i - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = i + 1;
  }
  return parts;
}

}  // namespace

Failure find_exe(const TreeWalk& walk, const fs::path& app_dir, std::string_view given, std::string& stored) {
  const std::string shown = "--exe " + std::string(given);
  const std::string shown_dir = os::shown_path(app_dir);
  const bool absolute = given.starts_with('/') || given.starts_with('\\') || (given.size() >= 2 && given[1] == ':');
  if (absolute) return shown + ": must be relative to " + shown_dir;
  const std::vector<std::string> parts = split_relative(given);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return shown + ": must not leave " + shown_dir;
  }
  if (parts.empty()) return shown + ": names no file";
  stored = ".";
  fs::path path = app_dir;
  for (const std::string& part : parts) {
    stored += "\\" + part;
    path /= os::path_from_utf8(part);
  }
  for (const PackFile& file : walk.files) {
    if (file.stored_path == stored) return {};
  }
  std::error_code ec;
  const fs::file_status status = os::status(path, ec);
  if (!fs::exists(status)) return shown + ": no such file in " + shown_dir;
  if (fs::is_directory(status)) return shown + ": is a directory, not a file";
  if (!fs::is_regular_file(status)) return shown + ": not a regular file";
  // A regular file the walk left out has its reason in walk.errors already.
  if (walk.errors.empty()) return shown + ": not among the files packed";
  return {};
}
