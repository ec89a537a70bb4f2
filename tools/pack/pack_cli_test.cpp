// Runs the built kelvanto-pack as a user would and reads what it writes
// independently of the packer's own code.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

const std::string PACK = KELVANTO_PACK_EXE;
const std::string BROTLI = KELVANTO_BROTLI_TOOL;
const std::string MD5SUM = KELVANTO_MD5SUM_TOOL;

bool no_temp_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return false;
  }
  return true;
}

TEST(PackCli, PacksAMixedTreeTheSameWhateverTheJobs) {
  if (BROTLI.ends_with("NOTFOUND") || MD5SUM.ends_with("NOTFOUND")) GTEST_SKIP() << "needs brotli and md5sum";
  MixedTree tree;
  build_mixed_tree(tree);
  const fs::path one = tree.scratch.path / "one.payload";
  const fs::path eight = tree.scratch.path / "eight.payload";
  const std::string app = tree.app.string();
  ASSERT_EQ(run_pack_tool({"pack", app, "--exe", "bin/app.exe", "-o", one, "--quality", "5", "--jobs", "1"}).status, 0);
  ASSERT_EQ(run_pack_tool({"pack", app, "--exe", "bin\\app.exe", "-o", eight, "--quality", "5", "--jobs", "8"}).status, 0);
  const std::string bytes = read_file(one);
  EXPECT_EQ(bytes, read_file(eight));

  RawPayload payload;
  ASSERT_TRUE(parse_raw(bytes, payload));
  EXPECT_EQ(payload.exe, ".\\bin\\app.exe");
  ASSERT_EQ(payload.entries.size(), tree.files.size());
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    const RawEntry& entry = payload.entries[i];
    const auto& [stored, source] = tree.files[i];
    SCOPED_TRACE(stored);
    EXPECT_EQ(entry.path, stored);
    EXPECT_FALSE(entry.stream.empty());
    const fs::path stream = tree.scratch.path / ("stream" + std::to_string(i));
    write_file(stream, entry.stream);
    const RunResult decoded = run_program({BROTLI, "-d", "-c"}, stream);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, read_file(source));
    EXPECT_EQ(entry.md5, run_program({MD5SUM}, source).out.substr(0, 32));
  }
  const RunResult verify = run_pack_tool({"verify", one});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE(verify.out.find("all 6 entries sound"), std::string::npos) << verify.out;

  std::string rows;
  for (const RawEntry& entry : payload.entries) {
    rows += entry.path + "\t" + std::to_string(entry.stream.size()) + "\t" + entry.md5 + "\n";
  }
  const RunResult list = run_pack_tool({"list", one});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, rows + "executable\t.\\bin\\app.exe\n");
}

TEST(PackCli, ReportsEachFileThenASummaryUnlessQuiet) {
  MixedTree tree;
  build_mixed_tree(tree);
  const fs::path out = tree.scratch.path / "p";
  const RunResult loud = run_pack_tool({"pack", tree.app, "--exe", "bin/app.exe", "-o", out, "--quality", "1"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  RawPayload payload;
  ASSERT_TRUE(parse_raw(read_file(out), payload));
  std::string expected;
  std::uint64_t bytes_in = 0;
  for (std::size_t i = 0; i < payload.entries.size(); ++i) {
    const std::uint64_t size = fs::file_size(tree.files[i].second);
    bytes_in += size;
    expected += "packed " + payload.entries[i].path + "  " + std::to_string(size) + " -> " +
                std::to_string(payload.entries[i].stream.size()) + " bytes\n";
  }
  EXPECT_TRUE(loud.err.starts_with(expected)) << loud.err;
  EXPECT_NE(loud.err.find("packed 6 files: " + std::to_string(bytes_in) + " -> " +
                          std::to_string(fs::file_size(out)) + " bytes"),
            std::string::npos)
      << loud.err;

  fs::create_directories(tree.app / "nothing-here");
  const RunResult quiet =
      run_pack_tool({"pack", tree.app, "--exe", "bin/app.exe", "-o", out, "--quality", "1", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_NE(quiet.err.find("nothing-here"), std::string::npos) << quiet.err;  // the warning stays
  EXPECT_EQ(quiet.err.find("packed "), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.out, "");
}

TEST(PackCli, DefaultsAndSettingsReachTheEncoder) {
  const ScratchDir scratch;
  const std::string block = sample_bytes(64 << 10, 11);
  write_file(scratch.path / "app/app.exe", block + block + block + block);
  const std::string app = (scratch.path / "app").string();
  const auto payload = [&](std::vector<std::string> extra) {
    const fs::path out = scratch.path / "out";
    std::vector<std::string> args = {"pack", app, "--exe", "app.exe", "-o", out, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run_pack_tool(args).status, 0);
    return read_file(out);
  };
  const std::string defaults = payload({});
  EXPECT_EQ(defaults, payload({"--quality", "11", "--window", "22"}));
  EXPECT_NE(defaults, payload({"--quality", "4"}));
  // A 1 KiB window cannot reach back to the previous copy of the block, so each
  // copy costs as much as the first.
  EXPECT_GT(payload({"--quality", "4", "--window", "10"}).size(),
            3 * payload({"--quality", "4", "--window", "24"}).size());
}

TEST(PackCli, WarnsOfAnEmptyDirectoryAndPacksTheRest) {
  const ScratchDir scratch;
  write_file(scratch.path / "app/app.exe", "MZ");
  fs::create_directories(scratch.path / "app/logs/old");
  const fs::path out = scratch.path / "out";
  const RunResult run = run_pack_tool({"pack", scratch.path / "app", "--exe", "app.exe", "-o", out, "--quality", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("logs/old: empty directory"), std::string::npos) << run.err;
  RawPayload payload;
  ASSERT_TRUE(parse_raw(read_file(out), payload));
  ASSERT_EQ(payload.entries.size(), 1u);
  EXPECT_EQ(payload.entries[0].path, ".\\app.exe");
}

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct Refusal {
  std::string name;
  std::function<void(const fs::path& app)> setup;
  std::string exe;
  std::string message;  // "<path>: <reason>", path relative to the scratch directory
};

// One case per reason a pack is refused; each adds its fault to a sound tree.
std::vector<Refusal> refusals() {
  using P = const fs::path&;
  return {
      {"missing dir", [](P app) { fs::remove_all(app); }, "app.exe", "app: no such directory"},
      {"dir is a file", [](P app) { fs::remove_all(app); write_file(app, ""); }, "app.exe",
       "app: not a directory"},
      {"exe missing", {}, "bin/nope.exe", "--exe bin/nope.exe: no such file in "},
      {"exe a directory", {}, "bin", "--exe bin: is a directory"},
      {"exe outside", {}, "../app/bin/app.exe", "--exe ../app/bin/app.exe: must not leave"},
      {"reserved character", [](P app) { write_file(app / "data/a:b.txt", ""); }, "",
       "data/a:b.txt: name holds the character ':'"},
      {"trailing dot", [](P app) { write_file(app / "data/x.bin.", ""); }, "",
       "data/x.bin.: name ends with a dot, which Windows cannot hold"},
      {"trailing space", [](P app) { write_file(app / "data /x", ""); }, "",
       "data : name ends with a space"},
      {"device name", [](P app) { write_file(app / "src/Aux.h", ""); }, "",
       "src/Aux.h: name is the device name AUX"},
      {"backslash", [](P app) { write_file(app / "we\\ird", ""); }, "",
       "we\\ird: name holds a backslash"},
      {"control character", [](P app) { write_file(app / "bell\a", ""); }, "",
       "bell\a: name holds the control character 0x07"},
      {"not UTF-8", [](P app) { write_file(app / "bad\xFF.txt", ""); }, "",
       "bad\uFFFD.txt: name is not valid UTF-8"},
      {"link to directory", [](P app) { fs::create_directory_symlink(app / "bin", app / "lib"); },
       "", "lib: symbolic link to a directory"},
      {"dangling link", [](P app) { fs::create_symlink(app / "gone", app / "x.dll"); }, "",
       "x.dll: symbolic link to nothing"},
      {"fifo", [](P app) { ::mkfifo((app / "bin/pipe").c_str(), 0600); }, "", "bin/pipe: a fifo"},
      {"socket", [](P app) { make_socket(app / "sock"); }, "", "sock: a socket"},
      {"4 GiB file",
       [](P app) {
         write_file(app / "big.bin", "");
         fs::resize_file(app / "big.bin", std::uint64_t(4) << 30);  // sparse: nothing is written
       },
       "", "big.bin: file is 4 GiB or larger (4294967296 bytes)"},
  };
}

TEST(PackCli, RefusesWhatThePayloadCannotHoldAndWritesNothing) {
  for (const Refusal& c : refusals()) {
    for (const bool old_out : {false, true}) {
      SCOPED_TRACE(c.name + (old_out ? ", over an old payload" : ""));
      const ScratchDir scratch;
      const fs::path app = scratch.path / "app";
      write_file(app / "bin/app.exe", "MZ");
      if (c.setup) c.setup(app);
      const fs::path out = scratch.path / "out.payload";
      if (old_out) write_file(out, "old");
      const std::string exe = c.exe.empty() ? "bin/app.exe" : c.exe;
      const RunResult run = run_pack_tool({"pack", app, "--exe", exe, "-o", out, "--quality", "1"});
      EXPECT_EQ(run.status, 1);
      const std::string shown = c.message.starts_with("app") ? scratch.path.string() + "/" : "";
      EXPECT_NE(run.err.find(shown + c.message), std::string::npos) << run.err;
      EXPECT_EQ(fs::exists(out), old_out);
      if (old_out) {
        EXPECT_EQ(read_file(out), "old");
      }
      EXPECT_TRUE(no_temp_files(scratch.path));
    }
  }
}

TEST(PackCli, NamesAnOutputItCannotWrite) {
  const ScratchDir scratch;
  write_file(scratch.path / "app/app.exe", "MZ");
  const std::vector<fs::path> outs = {scratch.path / "missing/out", scratch.path / "app"};
  const std::vector<std::string> reasons = {": cannot create ", ": is a directory"};
  for (std::size_t i = 0; i < outs.size(); ++i) {
    const RunResult run = run_pack_tool({"pack", scratch.path / "app", "--exe", "app.exe", "-o", outs[i]});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(outs[i].string() + reasons[i]), std::string::npos) << run.err;
  }
  EXPECT_TRUE(no_temp_files(scratch.path));
}

TEST(PackCli, BadUsageExitsTwoWithTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"unpack", "x"},
      {"pack", "d", "--exe", "a", "-o", "o", "--fast"},
      {"pack", "d", "--exe", "a"},
      {"pack", "d", "--exe", "a", "-o", "o", "--quality", "12"},
      {"pack", "d", "--exe", "a", "-o", "o", "--window", "9"},
      {"pack", "d", "--exe", "a", "-o", "o", "--jobs", "0"},
      {"list"},
  };
  for (const auto& args : cases) {
    const RunResult run = run_pack_tool(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
  }
  const RunResult help = run_pack_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kelvanto-pack pack APP_DIR --exe RELPATH -o OUT"), std::string::npos);
}

TEST(PackCli, InterruptedPackLeavesNoPayloadBehind) {
  const ScratchDir scratch;
  write_file(scratch.path / "app/app.exe", sample_bytes(24 << 20, 5));  // minutes at quality 11
  const fs::path out = scratch.path / "out";
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    write_file(out, "old");
    const int pid = start_program({PACK, "pack", scratch.path / "app", "--exe", "app.exe", "-o", out,
                                   "--jobs", "1"},
                                  "/dev/null", "/dev/null", scratch.path / "err");
    const fs::path temp = out.string() + ".tmp-" + std::to_string(pid);
    for (int i = 0; i < 1000 && !fs::exists(temp); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(temp));
    ::kill(pid, signal_number);
    EXPECT_EQ(wait_program(pid), 128 + signal_number);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(read_file(out), "old");
  }
}

}  // namespace
