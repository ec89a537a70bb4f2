// Runs the built kelvanto-pack's list and verify on payloads made byte by byte.

#include <gtest/gtest.h>

#include <vector>

#include "payload_index.hpp"
#include "stream_decode.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

std::string index_message(const std::string& bytes) {
  BinReader reader;
  return index_payload({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, reader).value_or("");
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// One file .\a.txt holding "hi", executable .\app.exe.
const std::string WORKED_EXAMPLE = from_hex(
    "6B656C76616E746F000000072E5C612E74787400000006100010686903"
    "3439663638613563383439336563326330626634383938323163323166633362"
    "6B656C76616E746F2E5C6170702E657865");

TEST(InspectCli, ListsAndVerifiesTheWorkedExample) {
  ASSERT_EQ(WORKED_EXAMPLE.size(), 78u);
  const ScratchDir scratch;
  const fs::path file = scratch.path / "example.payload";
  write_file(file, WORKED_EXAMPLE);
  const RunResult list = run_pack_tool({"list", file});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, ".\\a.txt\t6\t49f68a5c8493ec2c0bf489821c21fc3b\nexecutable\t.\\app.exe\n");
  const RunResult verify = run_pack_tool({"verify", file});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE(verify.out.find("all 1 entries sound"), std::string::npos) << verify.out;
  // Its executable is not among its entries: worth a note, not a failure.
  EXPECT_NE(verify.err.find("executable .\\app.exe: names no entry"), std::string::npos) << verify.err;
}

TEST(InspectCli, ExtractWritesTheEntriesAndRefusesPathsLeavingTheDirectory) {
  const ScratchDir scratch;
  const fs::path file = scratch.path / "example.payload";
  write_file(file, WORKED_EXAMPLE);
  const RunResult extracted = run_pack_tool({"extract", file, "-o", scratch.path / "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(scratch.path / "out" / "a.txt"), "hi");
  std::string escaping = WORKED_EXAMPLE;
  escaping.replace(12, 7, ".\\..\\ab");  // same length: the entry leaves DIR
  write_file(file, escaping);
  const RunResult refused = run_pack_tool({"extract", file, "-o", scratch.path / "inner" / "dir"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(".\\..\\ab: refused"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(scratch.path / "inner"));
}

TEST(InspectCli, DamagedContainersFailWithTheLaunchersMessage) {
  std::string bad_magic = WORKED_EXAMPLE;
  bad_magic[3] = 'V';
  std::string huge_path = WORKED_EXAMPLE;
  huge_path[8] = '\xFF';
  const std::vector<std::string> cases = {
      huge_path,
      WORKED_EXAMPLE.substr(0, 12),       // cut inside the first path
      WORKED_EXAMPLE.substr(0, 21),       // cut inside the data length
      WORKED_EXAMPLE.substr(0, 40),       // cut inside the digest
      WORKED_EXAMPLE.substr(0, 66),       // cut inside the closing magic
  };
  const ScratchDir scratch;
  const fs::path file = scratch.path / "damaged";
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    const std::string message = index_message(bytes);
    ASSERT_NE(message, "");
    write_file(file, bytes);
    for (const char* command : {"list", "verify"}) {
      const RunResult run = run_pack_tool({command, file});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.err, utf8(file) + ": " + message + "\n") << command;
      EXPECT_EQ(run.out, "") << command;
    }
  }
  // Without the magic it is no payload at all, nor a launcher.
  for (const std::string& bytes : {std::string(), bad_magic, std::string("MZ") + std::string(300, '\0')}) {
    write_file(file, bytes);
    for (const char* command : {"list", "verify", "extract"}) {
      const RunResult run = command == std::string("extract") ? run_pack_tool({command, file, "-o", scratch.path / "x"})
                                                              : run_pack_tool({command, file});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.err, utf8(file) + ": not a kelvanto payload or launcher\n") << command;
    }
  }
  const RunResult missing = run_pack_tool({"list", scratch.path / "missing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("missing: cannot read: No such file or directory"), std::string::npos);
}

TEST(InspectCli, VerifyNamesEveryEntryThatFails) {
  MixedTree tree;
  build_mixed_tree(tree);
  const fs::path good = tree.scratch.path / "good";
  ASSERT_EQ(run_pack_tool({"pack", tree.app, "--exe", "bin/app.exe", "-o", good, "--quality", "1"}).status, 0);
  RawPayload payload;
  ASSERT_TRUE(parse_raw(read_file(good), payload));
  RawEntry& cut = payload.entries[0];
  cut.stream.resize(cut.stream.size() / 2);
  RawEntry& flipped = payload.entries[3];
  flipped.stream[flipped.stream.size() / 2] ^= 0x10;
  RawEntry& wrong = payload.entries[5];
  wrong.md5[7] = wrong.md5[7] == '0' ? '1' : '0';
  const fs::path bad = tree.scratch.path / "bad";
  write_file(bad, serialize(payload));

  const RunResult run = run_pack_tool({"verify", bad});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(cut.path + ": stream does not decode: cut short\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(flipped.path + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(wrong.path + ": digest mismatch: stored " + wrong.md5), std::string::npos)
      << run.err;
  for (const std::size_t sound : {1, 2, 4}) {
    EXPECT_EQ(run.err.find(payload.entries[sound].path + ":"), std::string::npos) << run.err;
  }
  EXPECT_NE(run.err.find("3 problems among 6 entries"), std::string::npos) << run.err;
}

// A payload made elsewhere could carry paths that lead the launcher out of its
// installation directory: verify refuses each, naming the entry or the executable.
TEST(InspectCli, VerifyRefusesPathsThatCouldLeaveTheInstallation) {
  MixedTree tree;
  build_mixed_tree(tree);
  const fs::path good = tree.scratch.path / "good";
  ASSERT_EQ(run_pack_tool({"pack", tree.app, "--exe", "bin/app.exe", "-o", good, "--quality", "1"}).status, 0);
  const std::vector<std::string> unsafe = {
      ".\\..\\evil.dll", ".\\a\\..\\..\\x", "..\\x", "C:\\Windows\\x.dll", "\\\\server\\share\\x", "\\x",
      "\\\\?\\C:\\x", "\\\\.\\PhysicalDrive0", ".\\a:stream", ".\\a\\\\b", ".\\a\\", ".\\dir.\\x", ".\\x ",
      ".\\a/../../x", ".\\CON", ".\\CONOUT$", ".\\conin$.txt", ".\\COM\u00B9", ".\\lpt\u00B3.log", "x.txt"};
  const fs::path bad = tree.scratch.path / "bad";
  for (const std::string& path : unsafe) {
    for (const bool as_exe : {false, true}) {
      SCOPED_TRACE(path + (as_exe ? " as the executable" : " as an entry"));
      RawPayload payload;
      ASSERT_TRUE(parse_raw(read_file(good), payload));
      (as_exe ? payload.exe : payload.entries[2].path) = path;
      write_file(bad, serialize(payload));
      const RunResult run = run_pack_tool({"verify", bad});
      EXPECT_EQ(run.status, 1);
      const std::string named = (as_exe ? "executable " : "") + path + ": unsafe path: ";
      EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("1 problem among 6 entries"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
