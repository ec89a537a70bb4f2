/*
 * Implements the commands that list a payload's contents and verify them, without writing any
 * file. Both load the file into bytes and an index first and return 1 when that fails. Listing
 * builds tab-separated rows from the index and the file's launcher and version data, and does not
 * decode the entries. Verifying checks each path and decodes the entries whose path passes,
 * gathers the problems and returns 1 if there are any.
 */
#include "inspect/inspect.hpp"

#include <algorithm>
#include <cstdio>

#include "launcher_image.hpp"
#include "os/os.hpp"
#include "payload_file/payload_file.hpp"
#include "text.hpp"
#include "version_resource.hpp"

namespace {

std::string shown(std::string_view name) { return text::printable(name); }

// The sink accepts every piece and keeps none, so the entry is decoded and checked without its
// contents being collected. An empty Failure from it means carry on.
Failure entry_problem(const FileEntry& entry) {
  if (Failure problem = decode_checked(entry, [](std::span<const std::uint8_t>) { return Failure(); })) {
    return shown(entry.path) + ": " + *problem;
  }
  return {};
}

}  // namespace

// An entry's row holds its path, the length of its stored data and its digest; the executable's
// row comes last.
std::string list_rows(const PayloadIndex& reader) {
  std::string rows;
  for (const FileEntry& entry : reader.files) {
    rows += shown(entry.path) + "\t" + std::to_string(entry.data.size()) + "\t" + stored_digest(entry) + "\n";
  }
  return rows + "executable\t" + shown(reader.exe) + "\n";
}

std::string launcher_rows(std::span<const std::uint8_t> file) {
  const std::optional<std::span<const std::uint8_t>> section = launcher_section(file);
  LauncherRecord record;
  // decode_launcher_record reports failure as true, so a file with no launcher section and one
  // with an undecodable record both yield no rows.
  if (!section || decode_launcher_record(*section, record)) return {};
  std::string rows;
  // The title's presence decides, not its text: an empty title still gives both rows.
  if (record.window_title) rows += "progress window\tyes\nwindow title\t" + shown(*record.window_title) + "\n";
  if (record.remove_stale) rows += "removes stale files\tyes\n";
  if (record.quick_check) rows += "quick check\tyes\n";
  return rows;
}

// Goes on after a problem so that one run reports them all. An entry adds at most one, because a
// refused path keeps its data from being decoded.
std::vector<std::string> verify_entries(const PayloadIndex& reader, names::Rules rules) {
  std::vector<std::string> problems;
  for (const FileEntry& entry : reader.files) {
    std::vector<std::string> components;
    if (Failure problem = split_stored_path(entry.path, components, rules)) {
      problems.push_back(shown(entry.path) + ": unsafe path: " + *problem);
    } else if (Failure problem = entry_problem(entry)) {
      problems.push_back(std::move(*problem));
    }
  }
  // The executable's path is stored apart from the entries and need not match one, so it gets its
  // own check. A bad path used by both counts twice: a payload with that single entry reports 2
  // problems among 1 entry.
  std::vector<std::string> components;
  if (Failure problem = split_stored_path(reader.exe, components, rules)) {
    problems.push_back("executable " + shown(reader.exe) + ": unsafe path: " + *problem);
  }
  return problems;
}

int run_list(const std::filesystem::path& payload) {
  std::vector<std::uint8_t> bytes;
  PayloadIndex reader;
  if (!load(payload, bytes, reader)) return 1;
  const std::string rows = list_rows(reader) + launcher_rows(bytes) + version_rows(bytes);
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  return 0;
}

int run_verify(const std::filesystem::path& payload) {
  std::vector<std::uint8_t> bytes;
  PayloadIndex reader;
  if (!load(payload, bytes, reader)) return 1;
  // The naming rules come from the file itself, not from the system verify runs on.
  const std::vector<std::string> problems = verify_entries(reader, name_rules_of(bytes));
  // The paths must be identical strings: names differing only in case do not match. A missing
  // match only warns and leaves the exit status to the problems found.
  const bool exe_found = std::any_of(reader.files.begin(), reader.files.end(),
                                     [&](const FileEntry& entry) { return entry.path == reader.exe; });
  // The launcher would have nothing to start, yet the container itself is sound.
  if (!exe_found) {
    std::fprintf(stderr, "warning: executable %s: names no entry; the launcher will have nothing to start\n",
                 shown(reader.exe).c_str());
  }
  for (const std::string& problem : problems) std::fprintf(stderr, "error: %s\n", problem.c_str());
  const std::size_t count = reader.files.size();
  if (!problems.empty()) {
    std::fprintf(stderr, "error: %s: %zu problem%s among %zu entr%s\n", shown(os::shown_path(payload)).c_str(),
                 problems.size(), problems.size() == 1 ? "" : "s", count, count == 1 ? "y" : "ies");
    return 1;
  }
  const std::string sound = count == 1 ? "1 entry sound" : "all " + std::to_string(count) + " entries sound";
  std::printf("%s: %s, executable %s\n", shown(os::shown_path(payload)).c_str(), sound.c_str(),
              shown(reader.exe).c_str());
  return 0;
}
