#include "install_record.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console.hpp"
#include "install_record_format.hpp"
#include "names.hpp"
#include "paths.hpp"
#include "platform/system.hpp"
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
  constexpr std::size_t STEP = std::size_t(64) << 10;
  std::vector<std::uint8_t> bytes;
  for (std::size_t had = 0; had < MOST_RECORD_BYTES; had = bytes.size()) {
    bytes.resize(had + STEP);
    const platform::ReadChunk chunk = platform::read_chunk(file, std::span(bytes).subspan(had));
    if (chunk.error) return std::nullopt;
    bytes.resize(had + chunk.size);
    if (chunk.size == 0) return bytes;
  }
  return std::nullopt;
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
  return up.empty() || up == "." ? std::string() : std::string(up);
}

void print_removed(const NativePath& install_dir, std::string_view stored) {
  console::print_progress("removing ");
  console::print_progress(text::display(paths::join(install_dir, stored)));
  console::print_progress("\n");
}

// Names by what tells them apart on this system (platform::name_key), kept as
// the extraction keeps them (the same code serves both).
using Keys = std::unordered_map<NativePath, std::size_t>;

// True when `key` was not in `keys` yet; it is now.
bool add(Keys& keys, const NativePath& key) {
  if (keys.find(key) != keys.end()) return false;
  keys[key] = 1;
  return true;
}

// Adds the keys of `names` to `keys`, and to `fresh`, when given, each name whose
// key was not there yet or that has none. False when one has none.
bool add_keys(Keys& keys, const std::vector<std::string>& names, std::vector<std::string>* fresh) {
  bool all = true;
  for (const std::string& name : names) {
    const std::optional<NativePath> key = platform::name_key(name);
    all = all && key;
    if ((!key || add(keys, *key)) && fresh != nullptr) fresh->push_back(name);
  }
  return all;
}

// Removes the folders holding `files` (stored paths), and the folders above
// them, that are empty, each met once: pass after pass while one goes, so a
// folder whose folders went in one pass goes in the next.
void remove_emptied(platform::InsideDir& inside, const NativePath& install_dir, const std::vector<std::string>& files) {
  std::vector<std::string> folders;
  Keys met;
  for (const std::string& file : files) {
    for (std::string folder = stored_parent(file); !folder.empty(); folder = stored_parent(folder)) {
      const std::optional<NativePath> key = platform::name_key(folder);
      if (!key || !add(met, *key)) break;  // and the ones above it, met already
      folders.push_back(folder);
    }
  }
  for (bool again = true; again;) {
    again = false;
    for (std::string& folder : folders) {
      if (folder.empty() || !platform::remove_empty_folder(inside, paths::join(NativePath(), folder))) continue;
      print_removed(install_dir, folder);
      folder.clear();
      again = true;
    }
  }
}

// Removes the files of `recorded` that no key of `carried` names; those that
// stay go on `kept`. Then the folders that left empty, and those that a start
// killed before it removed them left (their files gone, the record not yet
// written anew).
void remove_files(const NativePath& install_dir, const std::vector<std::string>& recorded, Keys& carried,
                  std::vector<std::string>& kept) {
  platform::InsideDir inside(install_dir);
  std::vector<std::string> gone;
  for (const std::string& stored : recorded) {
    if (!acceptable(stored)) continue;
    const std::optional<NativePath> key = platform::name_key(stored);
    // In the payload, met already, or a name that may stand for anything: stays.
    if (!key || !add(carried, *key)) continue;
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

// The payload's stored paths, in payload order.
std::vector<std::string> payload_names(const PayloadIndex& reader) {
  std::vector<std::string> names(reader.files.size());
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = reader.files[i].path;
  return names;
}

// Puts `bytes` in place of the record unless it holds them already. One that
// cannot be written leaves the old record or none: neither removes what it should not.
void write_record(const NativePath& at, std::vector<std::uint8_t> bytes,
                  std::optional<std::vector<std::uint8_t>>& on_disk) {
  if (on_disk && *on_disk == bytes) return;
  on_disk = platform::replace_whole_file(at, bytes) ? std::nullopt : std::optional(std::move(bytes));
}

// note_payload for a launcher with the quick check. The record's facts count
// only for the payload it names, entry by entry. A record naming the payload's
// files and the stale ones that stayed is kept while there are such; before
// files are removed, the record names the old files and the new, without
// facts, as a launcher without the quick check writes it.
bool note_facts(const PayloadIndex& reader, const NativePath& at, const PayloadSeen& seen, bool full_check,
                Recorded& before) {
  before.identity = seen.identity;
  before.index_reads = seen.index_reads;
  before.payload = payload_names(reader);
  std::optional<install_record_format::Record> old;
  if (before.on_disk) old = install_record_format::decode_record(*before.on_disk);
  before.current = old && old->names == before.payload;
  before.reads_current = old && old->index_reads == before.index_reads;
  const bool same = old && old->payload == before.identity && old->names.size() >= before.payload.size() &&
                    std::equal(before.payload.begin(), before.payload.end(), old->names.begin());
  before.same_payload = same;
  if (same && !full_check) {
    before.quick.known.assign(old->facts.begin(),
                              old->facts.begin() + static_cast<std::ptrdiff_t>(before.payload.size()));
  }
  if (old) before.names = std::move(old->names);
  if (!before.removes || before.current) return true;
  std::vector<std::string> names = before.names.value_or(std::vector<std::string>());
  for (const std::string& name : before.payload) names.push_back(name);
  write_record(at, install_record_format::encode(names), before.on_disk);
  return true;
}

}  // namespace

NativePath record_path(const NativePath& install_dir) {
  NativePath path = install_dir;
  for (const char c : std::string_view(".kelvanto-record")) path += static_cast<KELVANTO_NATIVE_CHAR>(c);
  return path;
}

std::vector<install_record_format::ByteRange> recorded_index_reads(const NativePath& install_dir) {
  const std::optional<std::vector<std::uint8_t>> bytes = read_record(record_path(install_dir));
  if (!bytes) return {};
  std::optional<install_record_format::Record> record = install_record_format::decode_record(*bytes);
  if (!record) return {};
  return std::move(record->index_reads);
}

bool note_payload(const PayloadIndex& reader, const NativePath& install_dir, bool locked, bool wiped, bool removes,
                  const PayloadSeen* quick, bool full_check, Recorded& before) {
  if (!locked) return false;
  const NativePath at = record_path(install_dir);
  if (!wiped) before.on_disk = read_record(at);
  before.removes = removes;
  if (quick != nullptr) return note_facts(reader, at, *quick, full_check, before);
  // An up-to-date start: the record names exactly this payload, so nothing is
  // stale and nothing is written.
  before.current = before.on_disk && install_record_format::names_exactly(*before.on_disk, reader);
  if (before.current) return true;
  before.payload = payload_names(reader);
  const std::vector<std::string>& payload = before.payload;
  if (before.on_disk) before.names = install_record_format::decode(*before.on_disk);
  // The old names and this payload's, some perhaps twice: remove_stale writes
  // the record anew once the removals are done.
  std::vector<std::string> names = before.names.value_or(std::vector<std::string>());
  for (const std::string& name : payload) names.push_back(name);
  write_record(at, install_record_format::encode(names), before.on_disk);
  return true;
}

void remove_stale(const NativePath& install_dir, Recorded& before) {
  if (before.current && !before.identity) return;
  // An up-to-date start with the quick check: the record would be written as it is.
  if (before.current && before.same_payload && before.reads_current && before.quick.found == before.quick.known) {
    return;
  }
  std::vector<std::string> kept = std::move(before.payload);
  if (before.removes && !before.current) {
    Keys carried;
    // A payload name that may stand for any file: nothing is removed.
    const bool doubtful = !add_keys(carried, kept, nullptr);
    if (before.names && !doubtful) remove_files(install_dir, *before.names, carried, kept);
  }
  // Facts beside the payload's names; the stale files that stayed have none.
  write_record(record_path(install_dir),
               before.identity
                   ? install_record_format::encode(*before.identity, kept, before.quick.found, before.index_reads)
                   : install_record_format::encode(kept),
               before.on_disk);
}

}  // namespace install_record
