#include "pack_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "os/os.hpp"

namespace fs = std::filesystem;

PackScratchDir::PackScratchDir() {
  static std::mt19937_64 random{std::random_device{}()};
  const fs::path temp = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = temp / ("kelvanto-pack-test-" + std::to_string(random() % 1000000000));
    if (fs::create_directory(path)) return;  // a name of its own, not an existing one
  }
  throw std::runtime_error("no fresh scratch directory under " + utf8(temp));
}

PackScratchDir::~PackScratchDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void write_file(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sample_bytes(std::size_t size, std::uint32_t seed) {
  std::string out;
  out.reserve(size);
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    if (state >> 31) {
      out += "kelvanto packs files; ";
    } else {
      out += static_cast<char>(state >> 16);
    }
  }
  out.resize(size);
  return out;
}

std::string utf8(const fs::path& path) { return os::shown_path(path); }

fs::path utf8_path(std::string_view text) { return os::path_from_utf8(text); }

RunResult run_program(const std::vector<Arg>& argv, const fs::path& input) {
  const PackScratchDir capture;
  const fs::path out_path = capture.path / "out";
  const fs::path err_path = capture.path / "err";
  RunResult result;
  result.status = wait_program(start_program(argv, input, out_path, err_path));
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

RunResult run_pack_tool(std::vector<Arg> args) {
  args.insert(args.begin(), std::string(KELVANTO_PACK_EXE));
  return run_program(args);
}

namespace {

constexpr std::string_view MAGIC = "kelvanto";

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

std::string be32_bytes(std::size_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

}  // namespace

bool parse_raw(const std::string& bytes, RawPayload& payload) {
  if (bytes.compare(0, MAGIC.size(), MAGIC) != 0) return false;
  std::size_t at = MAGIC.size();
  while (at + MAGIC.size() <= bytes.size() && bytes.compare(at, MAGIC.size(), MAGIC) != 0) {
    RawEntry entry;
    const std::uint32_t path_len = be32(bytes, at);
    entry.path = bytes.substr(at + 4, path_len);
    at += 4 + path_len;
    const std::uint32_t data_len = be32(bytes, at);
    entry.stream = bytes.substr(at + 4, data_len);
    at += 4 + data_len;
    entry.md5 = bytes.substr(at, 32);
    at += 32;
    if (at > bytes.size() || entry.stream.size() != data_len) return false;
    payload.entries.push_back(entry);
  }
  if (at + MAGIC.size() > bytes.size()) return false;
  payload.exe = bytes.substr(at + MAGIC.size());
  return true;
}

std::string serialize(const RawPayload& payload) {
  std::string bytes(MAGIC);
  for (const RawEntry& entry : payload.entries) {
    bytes += be32_bytes(entry.path.size()) + entry.path + be32_bytes(entry.stream.size()) + entry.stream + entry.md5;
  }
  return bytes + std::string(MAGIC) + payload.exe;
}

void build_mixed_tree(MixedTree& tree) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += sample_bytes(300000, 7);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"binary.dat", binary},
      {"empty.txt", ""},
      {"a/b/c/d/e/f/deep.txt", "six levels down\n"},
      {"bin/app.exe", "MZ" + sample_bytes(5000, 3)},
      {"données/日本.txt", "こんにちは\n"},
  };
  for (const auto& [path, contents] : files) write_file(tree.app / utf8_path(path), contents);
  link_file(tree.app / "binary.dat", tree.app / "link.bin");
  tree.files = {
      {".\\binary.dat", tree.app / "binary.dat"},
      {".\\empty.txt", tree.app / "empty.txt"},
      {".\\link.bin", tree.app / "binary.dat"},
      {".\\a\\b\\c\\d\\e\\f\\deep.txt", tree.app / "a/b/c/d/e/f/deep.txt"},
      {".\\bin\\app.exe", tree.app / "bin/app.exe"},
      {".\\données\\日本.txt", tree.app / utf8_path("données/日本.txt")},
  };
}

bool has_line(const std::vector<std::string>& lines, std::string_view start, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with(start) && line.find(part) != std::string::npos;
  });
}

bool no_temp_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = utf8(entry.path().filename());
    if (name.find(".tmp-") != std::string::npos || name.find(".probe-") != std::string::npos) return false;
  }
  return true;
}

void expect_refused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    for (const bool old_out : {false, true}) {
      SCOPED_TRACE(c.name + (old_out ? ", over an old payload" : ""));
      const PackScratchDir scratch;
      const fs::path app = scratch.path / "app";
      write_file(app / "bin/app.exe", "MZ");
      if (c.setup) c.setup(app);
      const fs::path out = scratch.path / "out.payload";
      if (old_out) write_file(out, "old");
      const std::string exe = c.exe.empty() ? "bin/app.exe" : c.exe;
      const RunResult run = run_pack_tool({"pack", app, "--exe", exe, "-o", out, "--quality", "1"});
      EXPECT_EQ(run.status, 1);
      const std::string shown = c.message.starts_with("app") ? utf8(scratch.path / "") : "";
      EXPECT_NE(run.err.find(shown + c.message), std::string::npos) << run.err;
      EXPECT_EQ(fs::exists(out), old_out);
      if (old_out) {
        EXPECT_EQ(read_file(out), "old");
      }
      EXPECT_TRUE(no_temp_files(scratch.path));
    }
  }
}
