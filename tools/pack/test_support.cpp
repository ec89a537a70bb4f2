/*
 * Gives the pack tests scratch directories, files with known contents, child processes with
 * captured output, and a reader and writer for the payload container. A run forks, puts the
 * child's streams on files, waits for its end and only then reads the files back. The container
 * reader and writer mirror each other, so a test can take a payload apart, change a field and
 * write it again with lengths that fit.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "kelvanto-pack-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in this buffer, so `pattern` must be writable
  // and is the real path only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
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
  // A round adds 22 bytes of text or one byte of noise, chosen by the top bit of `state`, so the
  // loop can overshoot and resize cuts the excess.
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

int start_program(const std::vector<std::string>& argv, const fs::path& input,
                  const fs::path& output, const fs::path& error) {
  const pid_t pid = ::fork();
  // The parent leaves here with the child's id, or -1 when fork failed. Everything below runs in
  // the child, which must end in execv or _exit and never return into the test run.
  if (pid != 0) return pid;
  // Signals the test run ignores (as a background job does) must still reach the child.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  const int in = ::open(input.c_str(), O_RDONLY);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

int wait_program(int pid) {
  int status = 0;
  // waitpid takes 0 and -1 as a request for other children, so the -1 of a failed start is turned
  // away first.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_program(const std::vector<std::string>& argv, const fs::path& input) {
  const ScratchDir capture;
  const fs::path out_path = capture.path / "out";
  const fs::path err_path = capture.path / "err";
  RunResult result;
  // Files take any amount of output, so the child cannot block on a full pipe while the parent
  // waits.
  result.status = wait_program(start_program(argv, input, out_path, err_path));
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

RunResult run_pack_tool(std::vector<std::string> args) {
  args.insert(args.begin(), KELVANTO_PACK_EXE);
  return run_program(args);
}

namespace {

constexpr std::string_view MAGIC = "kelvanto";

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast keeps bytes of 0x80 and above from being sign-extended into the higher bits. Bytes 00
  // 00 01 02 give 258.
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

std::string be32_bytes(std::size_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

}  // namespace

bool parse_raw(const std::string& bytes, RawPayload& payload) {
  if (bytes.compare(0, MAGIC.size(), MAGIC) != 0) return false;
  std::size_t at = MAGIC.size();
  // Entries have no count: they run until the second magic, and what follows that is the exe.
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
    // substr clips at the end of `bytes`, so a stream shorter than its length field means a
    // cut-off payload.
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
    // The md5 goes out without a length, so it must be 32 bytes for parse_raw to read it back.
    bytes += be32_bytes(entry.path.size()) + entry.path + be32_bytes(entry.stream.size()) +
             entry.stream + entry.md5;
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
  for (const auto& [path, contents] : files) write_file(tree.app / path, contents);
  fs::create_symlink(tree.app / "binary.dat", tree.app / "link.bin");
  // Written by hand in walk_tree's order, files before directories. The link's source is its
  // target, whose bytes the payload holds.
  tree.files = {
      {".\\binary.dat", tree.app / "binary.dat"},
      {".\\empty.txt", tree.app / "empty.txt"},
      {".\\link.bin", tree.app / "binary.dat"},
      {".\\a\\b\\c\\d\\e\\f\\deep.txt", tree.app / "a/b/c/d/e/f/deep.txt"},
      {".\\bin\\app.exe", tree.app / "bin/app.exe"},
      {".\\données\\日本.txt", tree.app / "données/日本.txt"},
  };
}
