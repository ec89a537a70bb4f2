#include "install_record.hpp"

#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "console.hpp"
#include "install_record_format.hpp"
#include "names.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace install_record {

namespace {

using platform::NativePath;

// A record past this is no record a launcher wrote.
constexpr std::size_t MOST_RECORD_BYTES = std::size_t(256) << 20;

// The record's bytes, or absent when there is none or it cannot be read whole.
std::optional<std::vector<std::uint8_t>> read_record(const NativePath& path) {
  platform::InputFile file;
  if (platform::open_for_reading(path, file)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buffer(std::size_t(64) << 10);
  for (;;) {
    const platform::ReadChunk chunk = platform::read_chunk(file, buffer);
    if (chunk.error || bytes.size() + chunk.size > MOST_RECORD_BYTES) return std::nullopt;
    if (chunk.size == 0) return bytes;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk.size));
  }
}

constexpr names::Rules HERE = std::is_same_v<NativePath, std::u16string> ? names::Rules::windows : names::Rules::linux;

// True when a recorded name is one a payload for this system may carry: inside
// the folder, every component one the name rules take.
bool acceptable(std::string_view stored) {
  const std::optional<std::vector<std::string_view>> components = paths::name_components(stored);
  if (!components || components->empty()) return false;
  for (const std::string_view component : *components) {
    if (names::entry_name_problem(component, HERE)) return false;
  }
  return true;
}

// The folder holding a stored path, in the stored form; empty at the root.
std::string stored_parent(std::string_view stored) {
  const std::size_t at = stored.find_last_of("\\/");
  if (at == std::string_view::npos) return {};
  const std::string_view up = stored.substr(0, at);
  const std::optional<std::vector<std::string_view>> components = paths::name_components(up);
  return components && !components->empty() ? std::string(up) : std::string();
}

void print_removed(const NativePath& install_dir, std::string_view stored) {
  console::print_progress("removing " + text::display(paths::join(install_dir, stored)) + "\n");
}

// Removes the folders holding `files` (stored paths), and the folders above
// them, that are empty: deepest first, so a folder's folders have had their turn
// before it, each once.
void remove_emptied(platform::InsideDir& inside, const NativePath& install_dir, const std::vector<std::string>& files) {
  std::set<std::pair<std::size_t, std::string>> folders;  // by depth, deepest last
  for (const std::string& file : files) {
    for (std::string folder = stored_parent(file); !folder.empty(); folder = stored_parent(folder)) {
      const std::size_t depth = paths::name_components(folder).value_or(std::vector<std::string_view>()).size();
      if (!folders.emplace(depth, folder).second) break;  // and the ones above it, met already
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (platform::remove_empty_folder(inside, paths::join(NativePath(), it->second))) {
      print_removed(install_dir, it->second);
    }
  }
}

// Removes the files of `recorded` that no key of `carried` names; those that
// stay go on `kept`. Then the folders that left empty, and those that a start
// killed before it removed them left (their files gone, the record not yet
// written anew).
void remove_files(const NativePath& install_dir, const std::vector<std::string>& recorded,
                  std::set<NativePath>& carried, std::vector<std::string>& kept) {
  platform::InsideDir inside(install_dir);
  std::vector<std::string> gone;
  for (const std::string& stored : recorded) {
    if (!acceptable(stored)) continue;
    const std::optional<NativePath> key = platform::name_key(stored);
    // In the payload, met already, or a name that may stand for anything: stays.
    if (!key || !carried.insert(*key).second) continue;
    platform::OsError error;
    const platform::RemoveOutcome outcome = platform::remove_file(inside, paths::join(NativePath(), stored), error);
    if (outcome == platform::RemoveOutcome::removed) print_removed(install_dir, stored);
    if (outcome == platform::RemoveOutcome::removed || outcome == platform::RemoveOutcome::missing) {
      gone.push_back(stored);
    } else if (outcome == platform::RemoveOutcome::failed) {
      kept.push_back(stored);  // tried again at the next start
    }
  }
  remove_emptied(inside, install_dir, gone);
}

}  // namespace

NativePath record_path(const NativePath& install_dir) {
  static constexpr KELVANTO_NATIVE_CHAR SUFFIX[] = {'.', 'k', 'e', 'l', 'v', 'a', 'n', 't', 'o',
                                                    '-', 'r', 'e', 'c', 'o', 'r', 'd', 0};
  return install_dir + SUFFIX;
}

namespace {

// The payload's stored paths, each once, in payload order.
std::vector<std::string> payload_names(const PayloadIndex& reader) {
  std::vector<std::string> names;
  std::set<std::string> listed;
  for (const FileEntry& entry : reader.files) {
    if (listed.insert(entry.path).second) names.push_back(entry.path);
  }
  return names;
}

// Puts `bytes` in place of the record unless it holds them already. One that
// cannot be written leaves the old record or none: neither removes what it should not.
void write_record(const NativePath& at, std::vector<std::uint8_t> bytes,
                  std::optional<std::vector<std::uint8_t>>& on_disk) {
  if (on_disk && *on_disk == bytes) return;
  on_disk = platform::replace_whole_file(at, bytes) ? std::nullopt : std::optional(std::move(bytes));
}

}  // namespace

std::optional<Recorded> note_payload(const PayloadIndex& reader, const NativePath& install_dir, bool locked,
                                     bool wiped) {
  if (!locked) return std::nullopt;
  const NativePath at = record_path(install_dir);
  Recorded before;
  if (!wiped) before.on_disk = read_record(at);
  if (before.on_disk) before.names = install_record_format::decode(*before.on_disk);
  std::vector<std::string> names = before.names ? *before.names : std::vector<std::string>();
  const std::set<std::string> recorded(names.begin(), names.end());
  for (std::string& name : payload_names(reader)) {
    if (recorded.count(name) == 0) names.push_back(std::move(name));
  }
  std::optional<std::vector<std::uint8_t>> on_disk = before.on_disk;
  write_record(at, install_record_format::encode(names), on_disk);
  before.on_disk = std::move(on_disk);
  return before;
}

void remove_stale(const PayloadIndex& reader, const NativePath& install_dir, const Recorded& before) {
  std::vector<std::string> kept = payload_names(reader);
  std::set<NativePath> carried;
  bool doubtful = false;  // a payload name that may stand for any file: nothing is removed
  for (const FileEntry& entry : reader.files) {
    const std::optional<NativePath> key = platform::name_key(entry.path);
    if (key) carried.insert(*key);
    doubtful = doubtful || !key;
  }
  if (before.names && !doubtful) remove_files(install_dir, *before.names, carried, kept);
  std::optional<std::vector<std::uint8_t>> on_disk = before.on_disk;
  write_record(record_path(install_dir), install_record_format::encode(kept), on_disk);
}

}  // namespace install_record
