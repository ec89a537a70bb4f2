// Runs the built kelvanto-pack as a user would and reads what it writes
// independently of the packer's own code.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pack_test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The reference tools read the streams and digests independently of this
// project's code; the Windows build has none (they are Linux programs), and
// its payloads are compared with the Linux packer's instead (same_bytes_test).
const std::string BROTLI = KELVANTO_BROTLI_TOOL;
const std::string MD5SUM = KELVANTO_MD5SUM_TOOL;

bool have_reference_tools() {
  const auto found = [](const std::string& tool) { return !tool.empty() && !tool.ends_with("NOTFOUND"); };
  return found(BROTLI) && found(MD5SUM);
}

// Each stream decodes with the reference brotli to its source, whose reference
// md5sum is the stored digest.
void expect_reference_tools_agree(const MixedTree& tree, const RawPayload& payload) {
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    const RawEntry& entry = payload.entries[i];
    const fs::path& source = tree.files[i].second;
    SCOPED_TRACE(entry.path);
    const fs::path stream = tree.scratch.path / ("stream" + std::to_string(i));
    write_file(stream, entry.stream);
    const RunResult decoded = run_program({BROTLI, "-d", "-c"}, stream);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out, read_file(source));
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
  ASSERT_EQ(run_pack_tool({"pack", app, "--exe", "bin\\app.exe", "-o", eight, "--quality", "5", "--jobs", "8"}).status,
            0);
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
  EXPECT_NE(loud.err.find("packed 6 files: " + std::to_string(bytes_in) + " -> " + std::to_string(fs::file_size(out)) +
                          " bytes"),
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
  const PackScratchDir scratch;
  const std::string block = sample_bytes(64 << 10, 11);
  write_file(scratch.path / "app/app.exe", "MZ" + block + block + block + block);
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
  const PackScratchDir scratch;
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
      {"dir is a file",
       [](P app) {
         fs::remove_all(app);
         write_file(app, "");
       },
       "app.exe", "app: not a directory"},
      {"exe missing", {}, "bin/nope.exe", "--exe bin/nope.exe: no such file in "},
      {"exe a directory", {}, "bin", "--exe bin: is a directory"},
      {"exe outside", {}, "../app/bin/app.exe", "--exe ../app/bin/app.exe: must not leave"},
      {"4 GiB file", [](P app) { make_sparse_file(app / "big.bin", std::uint64_t(4) << 30); }, "",
       "big.bin: file is 4 GiB or larger (4294967296 bytes)"},
  });
}

// The arguments and the messages carry names in UTF-8 on every platform.
TEST(PackCli, TakesAndShowsNonAsciiPaths) {
  const PackScratchDir scratch;
  const fs::path app = scratch.path / utf8_path("données");
  write_file(app / utf8_path("bin/приложение.exe"), "MZ");
  const fs::path out = scratch.path / utf8_path("日本.payload");
  const RunResult pack = run_pack_tool({"pack", app, "--exe", "bin/приложение.exe", "-o", out});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_NE(pack.err.find("into " + utf8(out)), std::string::npos) << pack.err;
  const RunResult verify = run_pack_tool({"verify", out});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, utf8(out) + ": 1 entry sound, executable .\\bin\\приложение.exe\n");
  const RunResult missing = run_pack_tool({"pack", app, "--exe", "bin/é.exe", "-o", out});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("--exe bin/é.exe: no such file in " + utf8(app)), std::string::npos) << missing.err;
}

TEST(PackCli, NamesAnOutputItCannotWrite) {
  const PackScratchDir scratch;
  write_file(scratch.path / "app/app.exe", "MZ");
  const std::vector<fs::path> outs = {scratch.path / "missing/out", scratch.path / utf8_path("manqué/日本"),
                                      scratch.path / "app"};
  const std::vector<std::string> reasons = {": cannot be written: ", ": cannot be written: ", ": is a directory"};
  for (std::size_t i = 0; i < outs.size(); ++i) {
    const RunResult run = run_pack_tool({"pack", scratch.path / "app", "--exe", "app.exe", "-o", outs[i]});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(utf8(outs[i]) + reasons[i]), std::string::npos) << run.err;
  }
  EXPECT_TRUE(no_temp_files(scratch.path));
}

TEST(PackCli, BadUsageSaysWhyInOneLineAndWhereTheUsageIs) {
  const std::vector<std::pair<std::vector<Arg>, std::string>> cases = {
      {{}, "error: no command given\nsee 'kelvanto-pack --help'\n"},
      {{"unpack", "x"}, "error: unknown command 'unpack'\nsee 'kelvanto-pack --help'\n"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--fast"},
       "error: unknown option '--fast'\nsee 'kelvanto-pack pack --help'\n"},
      {{"pack", "d", "--exe", "a"}, "error: pack needs -o\nsee 'kelvanto-pack pack --help'\n"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--quality", "12"},
       "error: --quality wants a number from 0 to 11, not '12'\nsee 'kelvanto-pack pack --help'\n"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--jobs", "0"},
       "error: --jobs wants a number from 1 to 1024, not '0'\nsee 'kelvanto-pack pack --help'\n"},
      {{"build", "d", "--exe", "a"}, "error: build needs -o\nsee 'kelvanto-pack build --help'\n"},
      {{"list"}, "error: list takes one payload or launcher file\nsee 'kelvanto-pack list --help'\n"},
      {{"extract", "f"},
       "error: extract takes one payload or launcher file and -o DIR\nsee 'kelvanto-pack extract --help'\n"},
  };
  for (const auto& [args, err] : cases) {
    const RunResult run = run_pack_tool(args);
    EXPECT_EQ(run.status, 2) << err;
    EXPECT_EQ(run.err, err);
  }
  const RunResult help = run_pack_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"pack APP_DIR --exe RELPATH -o OUT", "build --payload FILE", "list FILE", "verify FILE",
                              "extract FILE -o DIR"}) {
    EXPECT_NE(help.out.find(std::string("kelvanto-pack ") + command), std::string::npos) << command;
  }
  // CMD --help: that command's usage alone.
  for (const char* command : {"pack", "build", "list", "verify", "extract"}) {
    const RunResult one = run_pack_tool({command, "--help"});
    EXPECT_EQ(one.status, 0);
    EXPECT_TRUE(one.out.starts_with(std::string("usage:\n  kelvanto-pack ") + command + " ")) << one.out;
    for (const char* other : {"pack", "build", "list", "verify", "extract"}) {
      if (other == command) continue;
      EXPECT_EQ(one.out.find(std::string("kelvanto-pack ") + other + " "), std::string::npos)
          << command << ": " << other;
    }
  }
  EXPECT_EQ(run_pack_tool({"pack", "d", "-h", "--fast"}).out, run_pack_tool({"pack", "--help"}).out);
  const RunResult version = run_pack_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kelvanto-pack " KELVANTO_VERSION "\n");
}

// What the person packing sees first, for each mistake: an error or a warning,
// with the fix where it is obvious, found before anything is compressed (the
// run is not quiet, so a file compressed would have printed its line).
TEST(PackCli, EachDiagnosticStartsWithItsKindAndComesBeforeAnyWork) {
  const PackScratchDir scratch;
  const fs::path app = scratch.path / "app";
  write_file(app / "bin/app.exe", "MZ" + sample_bytes(1000, 1));
  write_file(app / "bin/tool.sh", "#!/bin/sh\n");
  write_file(app / "bin/tool",
             "\x7f"
             "ELF" +
                 sample_bytes(100, 2));
  write_file(scratch.path / "linux-stub",
             "\x7f"
             "ELF" +
                 std::string(200, '\0'));
  write_file(scratch.path / "bad.ico", "not an icon");
  fs::create_directories(scratch.path / "dir.exe");
  const fs::path out = scratch.path / "out.exe";
  const std::string long_name(300, 'n');
  struct Case {
    std::vector<Arg> args;
    std::string err;  // the whole of standard error
  };
  // The stub beside the packer is this platform's, and so is the executable.
#ifdef _WIN32
  const std::vector<Arg> native = {"--target", "windows", "--exe", "bin/app.exe"};
#else
  const std::vector<Arg> native = {"--target", "linux", "--exe", "bin/tool"};
#endif
  const auto build = [&](std::vector<Arg> args) {
    args.insert(args.begin(), native.begin(), native.end());
    args.insert(args.begin(), {"build", app});
    return args;
  };
  std::vector<Case> failing = {
      {build({"-o", out, "--name", long_name}),
       "error: --name " + long_name + ": name is 300 bytes long; a folder's name holds at most 255\n"},
      {build({"-o", out, "--name", ".."}), "error: --name ..: name is \"..\", which stands for the folder above\n"},
      {build({"-o", out, "--name", "CONOUT$"}),
       "error: --name CONOUT$: name is the device name CONOUT$, which Windows reserves\n"},
      {build({"-o", out, "--name", "Com\u00B9"}),
       "error: --name Com\u00B9: name is the device name COM\u00B9, which Windows reserves\n"},
      {{"build", app, "--exe", "bin/app.exe", "-o", out, "--stub", scratch.path / "linux-stub"},
       "error: " + utf8(scratch.path / "linux-stub") + ": is a Linux stub; add --target linux\n"},
      {build({"-o", out, "--stub", scratch.path / "none"}),
       "error: " + utf8(scratch.path / "none") + ": cannot read the launcher stub: "},
      {build({"-o", out, "--exe", "bin/nope.exe"}), "error: --exe bin/nope.exe: no such file in " + utf8(app) + "\n"},
      {build({"-o", scratch.path / "dir.exe"}), "error: " + utf8(scratch.path / "dir.exe") + ": is a directory\n"},
      {build({"-o", scratch.path / "missing/out.exe"}),
       "error: " + utf8(scratch.path / "missing/out.exe") + ": cannot be written: "},
      {build({"-o", app / "out.exe"}), "error: " + utf8(app / "out.exe") + ": inside the application directory " +
                                           utf8(app) + ", so it would be packed into itself; write it elsewhere\n"},
  };
#ifdef _WIN32
  failing.push_back(
      {build({"-o", out, "--icon", scratch.path / "bad.ico"}), "error: " + utf8(scratch.path / "bad.ico") + ": "});
#endif
  for (const Case& c : failing) {
    const RunResult run = run_pack_tool(c.args);
    EXPECT_EQ(run.status, 1) << c.err;
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(run.err, c.err);
    } else {  // the system's reason follows, on the same one line
      EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(no_temp_files(scratch.path));
  }
  // Warnings: the pack goes on.
  const std::vector<Case> warned = {
      {{"pack", app, "--exe", "bin/tool.sh", "-o", out, "-q"},
       "warning: --exe bin/tool.sh: no MZ/PE header, so Windows will not start it (not a valid Win32 application)\n"},
      {{"pack", app, "--exe", "bin/tool", "-o", out, "-q"},
       "warning: --exe bin/tool: no MZ/PE header, so Windows will not start it (not a valid Win32 application); "
       "it is a Linux program: add --target linux\n"},
      {{"pack", app, "--exe", "bin/app.exe", "-o", out, "-q", "--target", "linux"},
       "warning: --exe bin/app.exe: neither an ELF program nor a #! script, so Linux will not start it (Exec format "
       "error); it is a Windows program: leave out --target linux\n"},
      {{"pack", app, "--exe", "bin/tool.sh", "-o", out, "-q", "--target", "linux"}, ""},
      {{"pack", app, "--exe", "bin/tool", "-o", out, "-q", "--target", "linux"}, ""},
      {{"pack", app, "--exe", "bin/app.exe", "-o", out, "-q"}, ""},
  };
  for (const Case& c : warned) {
    const RunResult run = run_pack_tool(c.args);
    EXPECT_EQ(run.status, 0) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
