// Runs the built kelvanto-pack's list and verify on payloads made byte by byte.

#include <gtest/gtest.h>

#include <vector>

#include "pack_test_support.hpp"
#include "payload_index.hpp"
#include "stream_decode.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the payload reader in the test process, so the command's error text can be compared with
// the reader's own words instead of a copy kept here. An empty result means the bytes were
// accepted, so callers expecting damage must first check that it is not empty.
std::string index_message(const std::string& bytes) {
  PayloadIndex reader;
  return index_payload({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, reader).value_or("");
}

// Takes two digits at a time, so "6B" becomes the one byte 'k'. A leftover odd digit is dropped,
// and "00" is kept as a real zero byte, since the string grows by characters and does not end at a
// terminator.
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
  // The other tests cut and overwrite this payload at fixed offsets (8, 12, 21, 40, 66). If the
  // example changes length, those offsets have to be worked out again.
  ASSERT_EQ(WORKED_EXAMPLE.size(), 78u);
  const PackScratchDir scratch;
  const fs::path file = scratch.path / "example.payload";
  write_file(file, WORKED_EXAMPLE);
  const RunResult list = run_pack_tool({"list", file});
  EXPECT_EQ(list.status, 0);
  // The 6 is the length of the compressed stream, not of the contents "hi", which are 2 bytes.
  EXPECT_EQ(list.out, ".\\a.txt\t6\t49f68a5c8493ec2c0bf489821c21fc3b\nexecutable\t.\\app.exe\n");
  const RunResult verify = run_pack_tool({"verify", file});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE(verify.out.find("1 entry sound"), std::string::npos) << verify.out;
  // Its executable is not among its entries: worth a note, not a failure.
  EXPECT_NE(verify.err.find("warning: executable .\\app.exe: names no entry; "), std::string::npos) << verify.err;
}

TEST(InspectCli, ExtractWritesTheEntriesAndRefusesPathsLeavingTheDirectory) {
  const PackScratchDir scratch;
  const fs::path file = scratch.path / "example.payload";
  write_file(file, WORKED_EXAMPLE);
  const RunResult extracted = run_pack_tool({"extract", file, "-o", scratch.path / "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(scratch.path / "out" / "a.txt"), "hi");
  std::string escaping = WORKED_EXAMPLE;
  escaping.replace(12, 7, ".\\..\\ab");  // same length: the entry leaves DIR
  write_file(file, escaping);
  // Neither "inner" nor "inner/dir" exists yet. From there the entry .\..\ab would land at
  // inner/ab, one level above the requested directory.
  const RunResult refused = run_pack_tool({"extract", file, "-o", scratch.path / "inner" / "dir"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(".\\..\\ab: refused"), std::string::npos) << refused.err;
  // Checking the parent shows more than a missing file would: the refusal has to come before even
  // the output directory is made.
  EXPECT_FALSE(fs::exists(scratch.path / "inner"));
}

TEST(InspectCli, DamagedContainersFailWithTheLaunchersMessage) {
  std::string bad_magic = WORKED_EXAMPLE;
  bad_magic[3] = 'V';
  std::string huge_path = WORKED_EXAMPLE;
  // Byte 8 is the high byte of the length in front of the first path. 00 00 00 07 becomes FF 00 00
  // 07, a path of about 4 GB claimed by a file of 78 bytes.
  huge_path[8] = '\xFF';
  const std::vector<std::string> cases = {
      huge_path,
      WORKED_EXAMPLE.substr(0, 12),  // cut inside the first path
      WORKED_EXAMPLE.substr(0, 21),  // cut inside the data length
      WORKED_EXAMPLE.substr(0, 40),  // cut inside the digest
      WORKED_EXAMPLE.substr(0, 66),  // cut inside the closing magic
  };
  const PackScratchDir scratch;
  const fs::path file = scratch.path / "damaged";
  for (const std::string& bytes : cases) {
    // The size tells the cases apart in a failure: 78 is the huge path, and 12, 21, 40 and 66 are
    // the cuts.
    SCOPED_TRACE(bytes.size());
    const std::string message = index_message(bytes);
    // With an empty message the comparison below would expect an error without a reason, so stop
    // here if the reader took the damaged bytes.
    ASSERT_NE(message, "");
    write_file(file, bytes);
    for (const char* command : {"list", "verify"}) {
      const RunResult run = run_pack_tool({command, file});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.err, "error: " + utf8(file) + ": " + message + "\n") << command;
      // Nothing may be printed before the damage is found: a list cut off halfway could pass for a
      // complete one.
      EXPECT_EQ(run.out, "") << command;
    }
  }
  // Without the magic it is no payload at all, nor a launcher.
  for (const std::string& bytes : {std::string(), bad_magic, std::string("MZ") + std::string(300, '\0')}) {
    write_file(file, bytes);
    for (const char* command : {"list", "verify", "extract"}) {
      // Only extract takes an output directory. The std::string makes this compare the characters;
      // two const char* would compare addresses.
      const RunResult run = command == std::string("extract") ? run_pack_tool({command, file, "-o", scratch.path / "x"})
                                                              : run_pack_tool({command, file});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.err, "error: " + utf8(file) + ": not a kelvanto payload or launcher\n") << command;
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
  // Only the stream shrinks. The test relies on serialize writing a container that is whole again,
  // so that the fault belongs to this entry and the other five are still checked.
  cut.stream.resize(cut.stream.size() / 2);
  RawEntry& flipped = payload.entries[3];
  flipped.stream[flipped.stream.size() / 2] ^= 0x10;
  RawEntry& wrong = payload.entries[5];
  // Picks a digit that surely differs from the stored one and is still a hex digit, so the digest
  // stays well formed and simply wrong.
  wrong.md5[7] = wrong.md5[7] == '0' ? '1' : '0';
  const fs::path bad = tree.scratch.path / "bad";
  write_file(bad, serialize(payload));

  const RunResult run = run_pack_tool({"verify", bad});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(cut.path + ": stream does not decode: cut short\n"), std::string::npos) << run.err;
  // Only the name is checked: one flipped bit may stop the decoder or may decode to other
  // contents, and the reason printed differs between the two.
  EXPECT_NE(run.err.find(flipped.path + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(wrong.path + ": digest mismatch: stored " + wrong.md5), std::string::npos) << run.err;
  // The three untouched entries must not be named. Together with the count of 3 below, this shows
  // that one bad entry neither hides nor taints the next.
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
  // Besides plain climbing (.\a\..\..\x goes down one and up two) and absolute, share and device
  // paths, these are names Windows reads as something else: a colon opens an alternate stream,
  // trailing dots and spaces are dropped, "/" separates too, and CON or COM¹ is a device even with
  // an extension.
  const std::vector<std::string> unsafe = {".\\..\\evil.dll",
                                           ".\\a\\..\\..\\x",
                                           "..\\x",
                                           "C:\\Windows\\x.dll",
                                           "\\\\server\\share\\x",
                                           "\\x",
                                           "\\\\?\\C:\\x",
                                           "\\\\.\\PhysicalDrive0",
                                           ".\\a:stream",
                                           ".\\a\\\\b",
                                           ".\\a\\",
                                           ".\\dir.\\x",
                                           ".\\x ",
                                           ".\\a/../../x",
                                           ".\\CON",
                                           ".\\CONOUT$",
                                           ".\\conin$.txt",
                                           ".\\COM\u00B9",
                                           ".\\lpt\u00B3.log",
                                           "x.txt"};
  const fs::path bad = tree.scratch.path / "bad";
  for (const std::string& path : unsafe) {
    for (const bool as_exe : {false, true}) {
      SCOPED_TRACE(path + (as_exe ? " as the executable" : " as an entry"));
      RawPayload payload;
      // Parsed afresh each time, so the path changed in the last round is gone and exactly one
      // problem is left to count.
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

// True when `text` holds a control character other than the line ends and tabs
// the commands write themselves: a name from the file reached the terminal raw.
bool holds_raw_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // char may be signed, in which case 0xC2 would be negative and count as below 0x20; as
    // unsigned, bytes of ordinary UTF-8 names are not mistaken for controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    // U+0080 to U+009F are controls too, written in UTF-8 as C2 80 to C2 9F. C2 A0 and above are
    // ordinary characters and pass.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Names and digests come from the file: one could clear the line and fake a
// verdict, ring, or send a terminal sequence. Every command prints them escaped.
TEST(InspectCli, NamesFromTheFileReachTheTerminalEscaped) {
  MixedTree tree;
  build_mixed_tree(tree);
  const fs::path good = tree.scratch.path / "good";
  ASSERT_EQ(run_pack_tool({"pack", tree.app, "--exe", "bin/app.exe", "-o", good, "--quality", "1"}).status, 0);
  RawPayload payload;
  ASSERT_TRUE(parse_raw(read_file(good), payload));
  // ESC [2K clears the line and the carriage return goes back to its start, so printed raw this
  // name would replace its own row with a false verdict.
  payload.entries[1].path = ".\\x\x1b[2K\rall 6 entries sound\a";
  // The sequence is 12 bytes long and takes the place of the first 12 digits, so the digest keeps
  // its length and the container still parses.
  payload.entries[2].md5 = "\x1b]52;c;aGk=\x07" + payload.entries[2].md5.substr(12);
  // U+009B is the one-character form of ESC [, so "2J" after it would clear the screen. The
  // literal is split because \x takes every hex digit that follows and would swallow the 2.
  payload.exe =
      ".\\\xC2\x9B"
      "2Japp.exe\n";
  const fs::path bad = tree.scratch.path / "bad";
  write_file(bad, serialize(payload));
  const RunResult list = run_pack_tool({"list", bad});
  EXPECT_EQ(list.status, 0) << list.err;
  // An escaped name is put in quotes with its backslashes doubled, so .\x shows as ".\\x and a
  // backslash in the name cannot be confused with one that starts an escape.
  EXPECT_NE(list.out.find("\n\".\\\\x\\x1b[2K\\rall 6 entries sound\\x07\"\t"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\t\"\\x1b]52;c;aGk=\\x07"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("executable\t\".\\\\\\u009b2Japp.exe\\n\"\n"), std::string::npos) << list.out;
  const RunResult verify = run_pack_tool({"verify", bad});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.err.find("\".\\\\x\\x1b[2K\\rall 6 entries sound\\x07\": "), std::string::npos) << verify.err;
  const RunResult extract = run_pack_tool({"extract", bad, "-o", tree.scratch.path / "out"});
  EXPECT_EQ(extract.status, 1);
  for (const RunResult* run : {&list, &verify, &extract}) {
    EXPECT_FALSE(holds_raw_control(run->out)) << run->out;
    EXPECT_FALSE(holds_raw_control(run->err)) << run->err;
  }
}

// What is in DIR already: a file is replaced with the entry's contents whatever
// its size; a folder where a file belongs, or a file where a folder belongs, is
// refused, named, and left as it was.
TEST(InspectCli, ExtractReplacesFilesAndRefusesWhatIsInTheWay) {
  const PackScratchDir scratch;
  write_file(scratch.path / "app" / "data" / "a.txt", "new");
  write_file(scratch.path / "app" / "app.exe", "MZ");
  const fs::path payload = scratch.path / "small.payload";
  ASSERT_EQ(run_pack_tool({"pack", scratch.path / "app", "--exe", "app.exe", "-o", payload, "--quiet"}).status, 0);
  const fs::path out = scratch.path / "out";
  // Far longer than the 3 bytes of "new": writing over it without truncating would leave 997 old
  // bytes behind.
  write_file(out / "data" / "a.txt", std::string(1000, 'o'));
  RunResult extracted = run_pack_tool({"extract", payload, "-o", out});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(out / "data" / "a.txt"), "new");
  // One name in the folder means no temporary file was left beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "data"), fs::directory_iterator()), 1);

  fs::remove(out / "data" / "a.txt");
  fs::create_directory(out / "data" / "a.txt");
  extracted = run_pack_tool({"extract", payload, "-o", out});
  EXPECT_EQ(extracted.status, 1);
  // The words are those os::replace_in_folder gives when something other than a regular file holds
  // the name. The comparison is exact, so no second error may follow.
  EXPECT_EQ(extracted.err, "error: " + utf8(out / "data" / "a.txt") + ": a folder, not a regular file\n");
  EXPECT_TRUE(fs::is_directory(out / "data" / "a.txt"));
  // The refused attempt must clean up after itself as well: the folder a.txt is still the only
  // thing here.
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "data"), fs::directory_iterator()), 1);

  fs::remove_all(out / "data");
  write_file(out / "data", "a file");
  extracted = run_pack_tool({"extract", payload, "-o", out});
  EXPECT_EQ(extracted.status, 1);
  // The path named is the obstacle, out/data, and not the entry data/a.txt below it, because
  // opening that folder is the step that fails.
  EXPECT_EQ(extracted.err, "error: " + utf8(out / "data") + ": a file, not a folder\n");
  EXPECT_EQ(read_file(out / "data"), "a file");
}

}  // namespace
