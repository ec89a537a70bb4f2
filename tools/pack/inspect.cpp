#include "inspect.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "encode.hpp"
#include "os.hpp"
#include "stream_decode.hpp"
#include "text.hpp"
#include "walk.hpp"

namespace {

std::string stored_digest(const FileEntry& entry) { return text::decode_lenient(entry.md5); }

Failure read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
  const os::OpenedFile opened = os::open_for_reading(path);
  if (opened.file == nullptr) return opened.reason;
  std::uint8_t buffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, opened.file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  Failure failure;
  if (std::ferror(opened.file)) failure = std::strerror(errno);
  std::fclose(opened.file);
  return failure;
}

// Reads and indexes the payload file; prints the reason and returns false on failure.
bool load(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, BinReader& reader) {
  const std::string shown = os::shown_path(path);
  if (const Failure failure = read_file(path, bytes)) {
    std::fprintf(stderr, "%s: cannot read: %s\n", shown.c_str(), failure->c_str());
    return false;
  }
  const Failure error = index_payload(bytes, reader);
  if (!error) return true;
  std::fprintf(stderr, "%s: %s\n", shown.c_str(), error->c_str());
  return false;
}

Failure entry_problem(const FileEntry& entry) {
  Bytes contents;
  const DecodeResult decoded = decode_stream(entry.data, contents);
  if (!decoded.ok()) return entry.path + ": stream does not decode: " + describe(decoded);
  const std::string actual = md5_hex(contents.view());
  const std::string stored = stored_digest(entry);
  if (actual == stored) return {};
  return entry.path + ": digest mismatch: stored " + stored + ", contents give " + actual;
}

}  // namespace

Failure stored_path_problem(std::string_view stored) {
  // The launcher joins the path to its installation directory: every component but
  // the leading "." must be a plain name there, or the path could lead out of it.
  if (!stored.starts_with(".\\")) return std::string("does not start with .\\, so it is not relative to the installation");
  std::string_view rest = stored.substr(2);
  for (;;) {
    const std::size_t at = rest.find('\\');
    const std::string_view name = rest.substr(0, at);
    if (name.empty()) return std::string("has an empty component");
    if (name == "..") return std::string("has a .. component, which leads out of the installation");
    if (name.find('/') != std::string_view::npos) return std::string("holds a slash, which Windows takes as a separator");
    if (Failure problem = windows_name_problem(name)) return std::string(name) + ": " + *problem;
    if (at == std::string_view::npos) return {};
    rest.remove_prefix(at + 1);
  }
}

std::string list_rows(const BinReader& reader) {
  std::string rows;
  for (const FileEntry& entry : reader.files) {
    rows += entry.path + "\t" + std::to_string(entry.data.size()) + "\t" + stored_digest(entry) + "\n";
  }
  return rows + "executable\t" + reader.exe + "\n";
}

std::vector<std::string> verify_entries(const BinReader& reader) {
  std::vector<std::string> problems;
  for (const FileEntry& entry : reader.files) {
    if (Failure problem = stored_path_problem(entry.path)) {
      problems.push_back(text::decode_lenient(entry.path) + ": unsafe path: " + *problem);
    } else if (Failure problem = entry_problem(entry)) {
      problems.push_back(std::move(*problem));
    }
  }
  if (Failure problem = stored_path_problem(reader.exe)) {
    problems.push_back("executable " + text::decode_lenient(reader.exe) + ": unsafe path: " + *problem);
  }
  return problems;
}

int run_list(const std::filesystem::path& payload) {
  std::vector<std::uint8_t> bytes;
  BinReader reader;
  if (!load(payload, bytes, reader)) return 1;
  const std::string rows = list_rows(reader);
  std::fwrite(rows.data(), 1, rows.size(), stdout);
  return 0;
}

int run_verify(const std::filesystem::path& payload) {
  std::vector<std::uint8_t> bytes;
  BinReader reader;
  if (!load(payload, bytes, reader)) return 1;
  const std::vector<std::string> problems = verify_entries(reader);
  const bool exe_found = std::any_of(reader.files.begin(), reader.files.end(),
                                     [&](const FileEntry& entry) { return entry.path == reader.exe; });
  // The launcher would have nothing to start, yet the container itself is sound.
  if (!exe_found) std::fprintf(stderr, "note: executable %s: names no entry\n", reader.exe.c_str());
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "%s: %zu problem%s among %zu entries\n", os::shown_path(payload).c_str(), problems.size(),
                 problems.size() == 1 ? "" : "s", reader.files.size());
    return 1;
  }
  std::printf("%s: all %zu entries sound, executable %s\n", os::shown_path(payload).c_str(), reader.files.size(),
              reader.exe.c_str());
  return 0;
}
