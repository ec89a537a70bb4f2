// Runs the built kelvanto-pack as a user would and reads what it writes
// independently of the packer's own code.

#include <gtest/gtest.h>

#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The reference tools read the streams and digests independently of this
// project's code; the Windows build has none (they are Linux programs), and
// its payloads are compared with the Linux packer's instead (same_bytes_test).
const std::string BROTLI = KELVANTO_BROTLI_TOOL;
const std::string MD5SUM = KELVANTO_MD5SUM_TOOL;

// Both tools are needed, so one missing path turns the comparison off. A path ending in NOTFOUND
// is what a failed CMake search leaves behind.
bool have_reference_tools() {
  const auto found = [](const std::string& tool) { return !tool.empty() && !tool.ends_with("NOTFOUND"); };
  return found(BROTLI) && found(MD5SUM);
}

// Each stream decodes with the reference brotli to its source, whose reference
// md5sum is the stored digest.
void expect_reference_tools_agree(const MixedTree& tree, const RawPayload& payload) {
  // Entry i is taken to come from source i, so the caller must have checked that both lists have
  // the same length.
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    const RawEntry& entry = payload.entries[i];
    const fs::path& source = tree.files[i].second;
    SCOPED_TRACE(entry.path);
    // Named by index, since entry paths hold separators and could not serve as a plain file name
    // here.
    const fs::path stream = tree.scratch.path / ("stream" + std::to_string(i));
    write_file(stream, entry.stream);
    const RunResult decoded = run_program({BROTLI, "-d", "-c"}, stream);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, read_file(source));
    // md5sum prints 32 hex digits and then the file name; only the digits are compared.
    EXPECT_EQ(entry.md5, run_program({MD5SUM}, source).out.substr(0, 32));
  }
}

TEST(PackCli, PacksAMixedTreeTheSameWhateverTheJobs) {
  MixedTree tree;
  build_mixed_tree(tree);
  const fs::path one = tree.scratch.path / "one.payload";
  const fs::path eight = tree.scratch.path / "eight.payload";
  const fs::path& app = tree.app;
  ASSERT_EQ(run_pack_tool({"pack", app, "--exe", "bin/app.exe", "-o", one, "--quality", "5", "--jobs", "1"}).status, 0);
  ASSERT_EQ(run_pack_tool({"pack", app, "--exe", "bin\\app.exe", "-o", eight, "--quality", "5", "--jobs", "8"}).status, 0);
  const std::string bytes = read_file(one);
  EXPECT_EQ(bytes, read_file(eight));

  RawPayload payload;
  ASSERT_TRUE(parse_raw(bytes, payload));
  EXPECT_EQ(payload.exe, ".\\bin\\app.exe");
  ASSERT_EQ(payload.entries.size(), tree.files.size());
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    EXPECT_EQ(payload.entries[i].path, tree.files[i].first);
    EXPECT_FALSE(payload.entries[i].stream.empty());
  }
  if (have_reference_tools()) expect_reference_tools_agree(tree, payload);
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
  const fs::path app = scratch.path / "app";
  const auto payload = [&](std::vector<Arg> extra) {
    const fs::path out = scratch.path / "out";
    std::vector<Arg> args = {"pack", app, "--exe", "app.exe", "-o", out, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run_pack_tool(args).status, 0);
    return read_file(out);
  };
  const std::string defaults = payload({});
  EXPECT_EQ(defaults, payload({"--quality", "11", "--window", "22"}));
  // The short and glued spellings mean the same.
  const fs::path glued = scratch.path / "glued";
  const RunResult short_run = run_pack_tool({"pack", "-q", "--exe=app.exe", app, "-o", glued});
  EXPECT_EQ(short_run.status, 0);
  EXPECT_EQ(short_run.out + short_run.err, "");
  EXPECT_EQ(read_file(glued), defaults);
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

// Each reason a pack is refused that any platform can set up.
TEST(PackCli, RefusesWhatThePayloadCannotHoldAndWritesNothing) {
  using P = const fs::path&;
  expect_refused({
      {"missing dir", [](P app) { fs::remove_all(app); }, "app.exe", "app: no such directory"},
      {"dir is a file", [](P app) { fs::remove_all(app); write_file(app, ""); }, "app.exe",
       "app: not a directory"},
      {"exe missing", {}, "bin/nope.exe", "--exe bin/nope.exe: no such file in "},
      {"exe a directory", {}, "bin", "--exe bin: is a directory"},
      {"exe outside", {}, "../app/bin/app.exe", "--exe ../app/bin/app.exe: must not leave"},
      {"4 GiB file",
       [](P app) { make_sparse_file(app / "big.bin", std::uint64_t(4) << 30); },
       "", "big.bin: file is 4 GiB or larger (4294967296 bytes)"},
  });
}

// The arguments and the messages carry names in UTF-8 on every platform.
TEST(PackCli, TakesAndShowsNonAsciiPaths) {
  const ScratchDir scratch;
  const fs::path app = scratch.path / utf8_path("données");
  write_file(app / utf8_path("bin/приложение.exe"), "MZ");
  const fs::path out = scratch.path / utf8_path("日本.payload");
  const RunResult pack = run_pack_tool({"pack", app, "--exe", "bin/приложение.exe", "-o", out});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_NE(pack.err.find("into " + utf8(out)), std::string::npos) << pack.err;
  const RunResult verify = run_pack_tool({"verify", out});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, utf8(out) + ": all 1 entries sound, executable .\\bin\\приложение.exe\n");
  const RunResult missing = run_pack_tool({"pack", app, "--exe", "bin/é.exe", "-o", out});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("--exe bin/é.exe: no such file in " + utf8(app)), std::string::npos) << missing.err;
}

TEST(PackCli, NamesAnOutputItCannotWrite) {
  const ScratchDir scratch;
  write_file(scratch.path / "app/app.exe", "MZ");
  const std::vector<fs::path> outs = {scratch.path / "missing/out", scratch.path / utf8_path("manqué/日本"),
                                      scratch.path / "app"};
  const std::vector<std::string> reasons = {": cannot create ", ": cannot create ", ": is a directory"};
  for (std::size_t i = 0; i < outs.size(); ++i) {
    const RunResult run = run_pack_tool({"pack", scratch.path / "app", "--exe", "app.exe", "-o", outs[i]});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(utf8(outs[i]) + reasons[i]), std::string::npos) << run.err;
  }
  EXPECT_TRUE(no_temp_files(scratch.path));
}

TEST(PackCli, BadUsageExitsTwoWithTheUsage) {
  const std::vector<std::vector<Arg>> cases = {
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
    EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0].text);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
  }
  const RunResult help = run_pack_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kelvanto-pack pack APP_DIR --exe RELPATH -o OUT"), std::string::npos);
  const RunResult version = run_pack_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kelvanto-pack " KELVANTO_VERSION "\n");
}

}  // namespace
