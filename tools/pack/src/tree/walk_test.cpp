#include "tree/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pack_test_support.hpp"

namespace fs = std::filesystem;

namespace {

TEST(WindowsNameProblem, AcceptsNamesWindowsHolds) {
  for (const std::string_view name : {"a.txt", "données", "日本.txt", ".hidden", "a..b", "CONSOLE", "COM10", "LPT",
                                      "con_x", "xcon", "a b", "~$tmp", "naïve"}) {
    EXPECT_EQ(windows_name_problem(name), std::nullopt) << name;
  }
}

TEST(WindowsNameProblem, NamesTheReason) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"a\\b", "backslash"},
      {"a:b", "character ':'"},
      {"<", "character '<'"},
      {"a>b", "character '>'"},
      {"say\"hi\"", "character '\"'"},
      {"a|b", "character '|'"},
      {"why?", "character '?'"},
      {"*.txt", "character '*'"},
      {"tab\there", "control character 0x09"},
      {"\x01", "control character 0x01"},
      {"\x1F"
       "x",
       "control character 0x1F"},
      {"name.", "ends with a dot"},
      {"..", "stands for the folder above"},
      {"name ", "ends with a space"},
      {"con", "device name CON"},
      {"PRN.txt", "device name PRN"},
      {"Aux.tar.gz", "device name AUX"},
      {"nul .txt", "device name NUL"},
      {"com1", "device name COM1"},
      {"COM9.log", "device name COM9"},
      {"lpt5", "device name LPT5"},
      {"COM0", "device name COM0"},
      {"CONOUT$", "device name CONOUT$"},
      {"conin$.txt", "device name CONIN$"},
      {"com\u00B2.log", "device name COM\u00B2"},
      {"bad\xC3(", "not valid UTF-8"},
  };
  for (const auto& [name, reason] : cases) {
    const std::string problem = windows_name_problem(name).value_or("");
    EXPECT_NE(problem.find(reason), std::string::npos) << "'" << name << "' gave '" << problem << "'";
  }
}

TEST(WalkTree, OrdersFilesBeforeDirectoriesByUpperCaseName) {
  const PackScratchDir app;
  for (const char* file :
       {"_u.txt", "x", "B.txt", "a.txt", "é.txt", "b/c.txt", "A/z.txt", "A/sub/y", "A/sub/deeper/w"}) {
    write_file(app.path / utf8_path(file), file);
  }
  const TreeWalk walk = walk_tree(app.path);
  EXPECT_EQ(walk.errors, std::vector<std::string>{});
  std::vector<std::string> stored;
  for (const PackFile& file : walk.files) stored.push_back(file.stored_path);
  const std::vector<std::string> expected = {".\\a.txt",   ".\\B.txt",    ".\\x",         ".\\_u.txt",
                                             ".\\é.txt",   ".\\A\\z.txt", ".\\A\\sub\\y", ".\\A\\sub\\deeper\\w",
                                             ".\\b\\c.txt"};
  EXPECT_EQ(stored, expected);
  ASSERT_EQ(walk.files.size(), expected.size());
  EXPECT_EQ(walk.files[5].shown_path, "A/z.txt");
  EXPECT_EQ(walk.files[5].size, 7u);
  EXPECT_EQ(read_file(walk.files[5].source), "A/z.txt");
  EXPECT_EQ(walk.files[4].shown_path, "é.txt");
  EXPECT_EQ(walk.warnings, std::vector<std::string>{});
  // Names equal but for case (only POSIX can hold both) are ordered by their bytes.
  EXPECT_TRUE(name_before("X", "x"));
  EXPECT_FALSE(name_before("x", "X"));
}

TEST(WalkTree, NeedsAnExistingDirectory) {
  const PackScratchDir scratch;
  write_file(scratch.path / "file", "x");
  EXPECT_EQ(walk_tree(scratch.path / "missing").errors,
            std::vector<std::string>{utf8(scratch.path / "missing") + ": no such directory"});
  EXPECT_EQ(walk_tree(scratch.path / "file").errors,
            std::vector<std::string>{utf8(scratch.path / "file") + ": not a directory"});
}

TEST(FindExe, StoresEitherSeparatorInPayloadForm) {
  const PackScratchDir app;
  write_file(app.path / "bin/app.exe", "MZ");
  const TreeWalk walk = walk_tree(app.path);
  for (const std::string_view given : {"bin/app.exe", "bin\\app.exe", "./bin//app.exe", ".\\bin\\app.exe"}) {
    std::string stored;
    EXPECT_EQ(find_exe(walk, app.path, given, stored), std::nullopt) << given;
    EXPECT_EQ(stored, ".\\bin\\app.exe") << given;
  }
}

TEST(FindExe, ExplainsWhatIsWrong) {
  const PackScratchDir app;
  write_file(app.path / "bin/app.exe", "MZ");
  const TreeWalk walk = walk_tree(app.path);
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"bin/other.exe", "--exe bin/other.exe: no such file in "},
      {"bin", "--exe bin: is a directory"},
      {"/bin/app.exe", "--exe /bin/app.exe: must be relative"},
      {"C:\\app.exe", "must be relative"},
      {"bin/../../x", "must not leave"},
      {"./", "names no file"},
  };
  for (const auto& [given, reason] : cases) {
    std::string stored;
    EXPECT_NE(find_exe(walk, app.path, given, stored).value_or("").find(reason), std::string::npos) << given;
  }
}

}  // namespace
