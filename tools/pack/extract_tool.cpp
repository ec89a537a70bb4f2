#include "extract_tool.hpp"

#include <cstdio>

#include "encode.hpp"
#include "inspect.hpp"
#include "os.hpp"
#include "stream_decode.hpp"
#include "text.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

namespace {

Failure component_problem(const std::string& name) {
  if (name.empty()) return "an empty name (an absolute or UNC path)";
  if (name == "." || name == "..") return "the name '" + name + "'";
  if (name.find('/') != std::string::npos) return "a slash in a name";
  if (name.find(':') != std::string::npos) return "a colon (a drive or a stream)";
  return windows_name_problem(name);
}

Failure write_entry(const FileEntry& entry, const fs::path& target) {
  Bytes contents;
  const DecodeResult decoded = decode_stream(entry.data, contents);
  if (!decoded.ok()) return "stream does not decode: " + describe(decoded);
  if (md5_hex(contents.view()) != text::decode_lenient(entry.md5)) return "digest mismatch";
  if (Failure failure = os::make_directories(target.parent_path())) {
    return "cannot make " + os::shown_path(target.parent_path()) + ": " + *failure;
  }
  const os::OpenedFile opened = os::create_for_writing(target);
  if (opened.file == nullptr) return "cannot create: " + opened.reason;
  const bool written = std::fwrite(contents.data(), 1, contents.size(), opened.file) == contents.size();
  const Failure closed = os::close_synced(opened.file);
  if (!written || closed) return "cannot write: " + closed.value_or("short write");
  return {};
}

}  // namespace

Failure split_stored_path(const std::string& stored, std::vector<std::string>& components) {
  if (!stored.starts_with(".\\")) return "does not start with .\\";
  components.clear();
  std::size_t at = 2;
  for (;;) {
    const std::size_t end = stored.find('\\', at);
    components.push_back(stored.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (Failure problem = component_problem(components.back())) return problem;
    if (end == std::string::npos) return {};
    at = end + 1;
  }
}

int run_extract(const fs::path& file, const fs::path& out_dir) {
  std::vector<std::uint8_t> bytes;
  BinReader reader;
  if (!load(file, bytes, reader)) return 1;
  std::vector<fs::path> targets;
  bool refused = false;
  for (const FileEntry& entry : reader.files) {
    std::vector<std::string> components;
    if (const Failure problem = split_stored_path(entry.path, components)) {
      std::fprintf(stderr, "%s: refused, the path would leave the directory: %s\n", entry.path.c_str(), problem->c_str());
      refused = true;
      continue;
    }
    fs::path target = out_dir;
    for (const std::string& component : components) target /= os::path_from_utf8(component);
    targets.push_back(target);
  }
  if (refused) return 1;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (const Failure problem = write_entry(reader.files[i], targets[i])) {
      std::fprintf(stderr, "%s: %s\n", os::shown_path(targets[i]).c_str(), problem->c_str());
      return 1;
    }
  }
  std::printf("%s: %zu entries written under %s\n", os::shown_path(file).c_str(), targets.size(),
              os::shown_path(out_dir).c_str());
  return 0;
}
