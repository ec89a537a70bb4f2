#pragma once
// Helpers shared by the packer's tests: scratch directories, files, and running
// programs with their output captured.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A fresh directory under the system's temporary directory, removed with its
/// contents when the value goes away.
struct PackScratchDir {
  PackScratchDir();
  ~PackScratchDir();
  PackScratchDir(const PackScratchDir&) = delete;
  PackScratchDir& operator=(const PackScratchDir&) = delete;
  std::filesystem::path path;
};

/// Writes `contents` to `path`, creating its parent directories.
void write_file(const std::filesystem::path& path, std::string_view contents);

/// The whole contents of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// `size` bytes that mix runs of text with noise, the same for the same `seed`.
std::string sample_bytes(std::size_t size, std::uint32_t seed);

/// `path` as UTF-8, the form the packer's arguments and messages take.
std::string utf8(const std::filesystem::path& path);

/// The path UTF-8 `text` names, whatever the platform's narrow code page.
std::filesystem::path utf8_path(std::string_view text);

/// One argument of a program to run, held as UTF-8; a path converts.
struct Arg {
  Arg(const char* text) : text(text) {}
  Arg(std::string text) : text(std::move(text)) {}
  Arg(const std::filesystem::path& path) : text(utf8(path)) {}
  std::string text;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number on POSIX
  std::string out;
  std::string err;
};

/// Starts `argv` (argv[0] a path) with its standard streams on the given files
/// (an empty `input`: the null device); returns its process id.
int start_program(const std::vector<Arg>& argv, const std::filesystem::path& input, const std::filesystem::path& output,
                  const std::filesystem::path& error);

/// Waits for process `pid`, started by start_program: its exit status, or on
/// POSIX 128 + the signal that ended it.
int wait_program(int pid);

/// Runs `argv` (argv[0] a path) with standard input from `input` (or the null
/// device), and waits for it.
RunResult run_program(const std::vector<Arg>& argv, const std::filesystem::path& input = {});

/// Runs the built kelvanto-pack with `args`.
RunResult run_pack_tool(std::vector<Arg> args);

/// Makes `link` name the file `target` as well: a symbolic link on POSIX, a hard
/// link on Windows (where creating symbolic links needs a privilege).
void link_file(const std::filesystem::path& target, const std::filesystem::path& link);

/// Creates `path` as a file of `size` bytes that takes no disk space where the
/// file system can hold it so, whatever the disk has free; throws when it cannot.
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size);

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
/// empty, six levels deep, a link to a file (link_file), non-ASCII names.
struct MixedTree {
  PackScratchDir scratch;
  std::filesystem::path app = scratch.path / "app";
  std::vector<std::pair<std::string, std::filesystem::path>> files;  // payload order: stored path, source
};

/// Fills tree.app; the executable is bin/app.exe.
void build_mixed_tree(MixedTree& tree);

/// True when one of `lines` starts with `start` and holds `part`.
bool has_line(const std::vector<std::string>& lines, std::string_view start, std::string_view part);

/// True when `dir` holds no temporary file of the packer ("*.tmp-<pid>", or
/// "*.probe-<pid>", made to see that OUT's folder takes a file).
bool no_temp_files(const std::filesystem::path& dir);

/// One reason a pack is refused: a fault added to a sound tree (bin/app.exe).
struct Refusal {
  std::string name;
  std::function<void(const std::filesystem::path& app)> setup;
  std::string exe;      // the --exe given, when not bin/app.exe
  std::string message;  // "<path>: <reason>"; one starting "app" names the tree itself
};

/// Packs each case's tree, with no earlier payload and over one, and checks that
/// the packer fails with the message and leaves the old payload, no temporary file.
void expect_refused(const std::vector<Refusal>& cases);
