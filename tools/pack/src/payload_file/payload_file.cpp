#include "payload_file/payload_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "entry/encode.hpp"
#include "launcher_image.hpp"
#include "os/os.hpp"
#include "stream_decode.hpp"
#include "text.hpp"

namespace {

std::string shown(std::string_view name) { return text::printable(name); }

Failure component_problem(const std::string& name, names::Rules rules) {
  if (name.empty()) return "an empty name (an absolute or UNC path)";
  if (name == "." || name == "..") return "the name '" + name + "'";
  if (name.find('/') != std::string::npos) return "a slash in a name";
  if (rules == names::Rules::windows && name.find(':') != std::string::npos) return "a colon (a drive or a stream)";
  return names::entry_name_problem(name, rules);
}

}  // namespace

std::string stored_digest(const FileEntry& entry) { return text::printable(text::decode_lenient(entry.md5)); }

Failure read_file_bytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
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

std::span<const std::uint8_t> payload_of(std::span<const std::uint8_t> file) {
  const bool bare =
      file.size() >= PAYLOAD_MAGIC.size() && std::equal(PAYLOAD_MAGIC.begin(), PAYLOAD_MAGIC.end(), file.begin());
  if (bare) return file;
  const std::optional<std::span<const std::uint8_t>> section = launcher_section(file);
  LauncherRecord record;
  if (!section || decode_launcher_record(*section, record)) return {};
  return record.payload;
}

Failure decode_checked(const FileEntry& entry, const PieceSink& take) {
  StreamDecoder decoder(entry.data);
  platform::Md5 digest(md5_algorithm());
  Bytes piece;
  for (;;) {
    piece.clear();
    const DecodeResult decoded = decoder.decode_some(piece, DECODE_PIECE);
    if (decoded.status != DecodeStatus::done && decoded.status != DecodeStatus::needs_room) {
      return "stream does not decode: " + describe(decoded);
    }
    digest.update(piece.view());
    if (Failure failure = take(piece.view())) return failure;
    if (decoded.ok()) break;
  }
  const std::string actual = hex_of(digest.finish());
  const std::string stored = stored_digest(entry);
  if (actual == stored) return {};
  return "digest mismatch: stored " + stored + ", contents give " + actual;
}

bool load(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, PayloadIndex& reader) {
  const std::string named = shown(os::shown_path(path));
  if (const Failure failure = read_file_bytes(path, bytes)) {
    std::fprintf(stderr, "error: %s: cannot read: %s\n", named.c_str(), failure->c_str());
    return false;
  }
  const std::span<const std::uint8_t> payload = payload_of(bytes);
  if (payload.empty()) {
    std::fprintf(stderr, "error: %s: not a kelvanto payload or launcher\n", named.c_str());
    return false;
  }
  const Failure error = index_payload(payload, reader);
  if (!error) return true;
  std::fprintf(stderr, "error: %s: %s\n", named.c_str(), error->c_str());
  return false;
}

names::Rules name_rules_of(std::span<const std::uint8_t> file) {
  return find_elf_section(file, ".kvpay") ? names::Rules::linux : names::Rules::windows;
}

Failure split_stored_path(const std::string& stored, std::vector<std::string>& components, names::Rules rules) {
  if (!stored.starts_with(".\\")) return "does not start with .\\";
  components.clear();
  std::size_t at = 2;
  for (;;) {
    const std::size_t end = stored.find('\\', at);
    components.push_back(stored.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (Failure problem = component_problem(components.back(), rules)) return problem;
    if (end == std::string::npos) return {};
    at = end + 1;
  }
}
