#pragma once
// Helpers shared by the packer's tests: scratch directories, files, and running
// programs with their output captured.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A fresh directory under the system's temporary directory, removed with its
/// contents when the value goes away.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path path;
};

/// Writes `contents` to `path`, creating its parent directories.
void write_file(const std::filesystem::path& path, std::string_view contents);

/// The whole contents of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// `size` bytes that mix runs of text with noise, the same for the same `seed`.
std::string sample_bytes(std::size_t size, std::uint32_t seed);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

/// Starts `argv` (argv[0] a path) with its standard streams on the given files;
/// returns its process id.
int start_program(const std::vector<std::string>& argv, const std::filesystem::path& input,
                  const std::filesystem::path& output, const std::filesystem::path& error);

/// Waits for process `pid`: its exit status, or 128 + the signal that ended it.
int wait_program(int pid);

/// Runs `argv` (argv[0] a path) with standard input from `input` (or /dev/null),
/// and waits for it.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::filesystem::path& input = "/dev/null");

/// Runs the built kelvanto-pack with `args`.
RunResult run_pack_tool(std::vector<std::string> args);

/// One entry of a payload, read field by field.
struct RawEntry {
  std::string path;
  std::string stream;
  std::string md5;
};

/// A payload read independently of the packer's and the launcher's code.
struct RawPayload {
  std::vector<RawEntry> entries;
  std::string exe;
};

/// Reads the container layout of `bytes`; false when it does not have it.
bool parse_raw(const std::string& bytes, RawPayload& payload);

/// The container bytes of `payload`, lengths taken from its fields.
std::string serialize(const RawPayload& payload);

/// An application tree with every kind of file the packer must carry: binary,
/// empty, six levels deep, a link to a file, non-ASCII names.
struct MixedTree {
  ScratchDir scratch;
  std::filesystem::path app = scratch.path / "app";
  std::vector<std::pair<std::string, std::filesystem::path>> files;  // payload order: stored path, source
};

/// Fills tree.app; the executable is bin/app.exe.
void build_mixed_tree(MixedTree& tree);
