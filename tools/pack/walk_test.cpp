#include "walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

bool has_line(const std::vector<std::string>& lines, std::string_view start, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with(start) && line.find(part) != std::string::npos;
  });
}

TEST(WindowsNameProblem, AcceptsNamesWindowsHolds) {
  for (const std::string_view name :
       {"a.txt", "données", "日本.txt", ".hidden", "a..b", "CONSOLE", "COM0", "COM10", "LPT", "con_x",
        "xcon", "a b", "~$tmp", "naïve"}) {
    EXPECT_EQ(windows_name_problem(name), "") << name;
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
      {"\x1F" "x", "control character 0x1F"},
      {"name.", "ends with a dot"},
      {"..", "ends with a dot"},
      {"name ", "ends with a space"},
      {"con", "device name CON"},
      {"PRN.txt", "device name PRN"},
      {"Aux.tar.gz", "device name AUX"},
      {"nul .txt", "device name NUL"},
      {"com1", "device name COM1"},
      {"COM9.log", "device name COM9"},
      {"lpt5", "device name LPT5"},
      {"bad\xC3(", "not valid UTF-8"},
  };
  for (const auto& [name, reason] : cases) {
    EXPECT_NE(windows_name_problem(name).find(reason), std::string::npos)
        << "'" << name << "' gave '" << windows_name_problem(name) << "'";
  }
}

TEST(WalkTree, OrdersFilesBeforeDirectoriesByUpperCaseName) {
  const ScratchDir app;
  for (const char* file : {"_u.txt", "x", "B.txt", "X", "a.txt", "é.txt", "b/c.txt", "A/z.txt",
                           "A/sub/y", "A/sub/deeper/w"}) {
    write_file(app.path / file, file);
  }
  const TreeWalk walk = walk_tree(app.path);
  EXPECT_EQ(walk.errors, std::vector<std::string>{});
  std::vector<std::string> stored;
  for (const PackFile& file : walk.files) stored.push_back(file.stored_path);
  const std::vector<std::string> expected = {
      ".\\a.txt", ".\\B.txt", ".\\X", ".\\x", ".\\_u.txt", ".\\é.txt",
      ".\\A\\z.txt", ".\\A\\sub\\y", ".\\A\\sub\\deeper\\w", ".\\b\\c.txt"};
  EXPECT_EQ(stored, expected);
  ASSERT_EQ(walk.files.size(), expected.size());
  EXPECT_EQ(walk.files[6].shown_path, "A/z.txt");
  EXPECT_EQ(walk.files[6].size, 7u);
  EXPECT_EQ(read_file(walk.files[6].source), "A/z.txt");
  EXPECT_TRUE(has_line(walk.warnings, "X and x", "differ only in letter case"));
  EXPECT_EQ(walk.warnings.size(), 1u);
}

TEST(WalkTree, CollectsEveryProblemInOneWalk) {
  const ScratchDir app;
  write_file(app.path / "ok.txt", "fine");
  write_file(app.path / "data/CON.txt", "");
  write_file(app.path / "data/deep/trailing.", "");
  fs::create_directories(app.path / "bad:dir/empty");
  fs::create_directories(app.path / "empty");
  ASSERT_EQ(::mkfifo((app.path / "data/pipe").c_str(), 0600), 0);
  fs::create_symlink(app.path / "data", app.path / "link-to-dir");
  fs::create_symlink(app.path / "nowhere", app.path / "dangling");
  fs::create_symlink(app.path / "ok.txt", app.path / "link-to-file");
  fs::create_symlink(app.path / "loop", app.path / "loop");
  const TreeWalk walk = walk_tree(app.path);

  EXPECT_TRUE(has_line(walk.errors, "data/CON.txt: ", "device name CON"));
  EXPECT_TRUE(has_line(walk.errors, "data/deep/trailing.: ", "ends with a dot"));
  EXPECT_TRUE(has_line(walk.errors, "bad:dir: ", "character ':'"));
  EXPECT_TRUE(has_line(walk.errors, "data/pipe: ", "a fifo"));
  EXPECT_TRUE(has_line(walk.errors, "link-to-dir: ", "symbolic link to a directory"));
  EXPECT_TRUE(has_line(walk.errors, "dangling: ", "symbolic link to nothing"));
  EXPECT_TRUE(has_line(walk.errors, "loop: ", "cannot examine: Too many levels of symbolic links"));
  EXPECT_EQ(walk.errors.size(), 7u);
  EXPECT_TRUE(has_line(walk.warnings, "empty: ", "empty directory"));
  EXPECT_TRUE(has_line(walk.warnings, "bad:dir/empty: ", "empty directory"));
  // A link to a regular file is packed as that file.
  const auto link = std::find_if(walk.files.begin(), walk.files.end(),
                                 [](const PackFile& f) { return f.stored_path == ".\\link-to-file"; });
  ASSERT_NE(link, walk.files.end());
  EXPECT_EQ(link->size, 4u);
}

TEST(WalkTree, NeedsAnExistingDirectory) {
  const ScratchDir scratch;
  write_file(scratch.path / "file", "x");
  EXPECT_EQ(walk_tree(scratch.path / "missing").errors,
            std::vector<std::string>{(scratch.path / "missing").string() + ": no such directory"});
  EXPECT_EQ(walk_tree(scratch.path / "file").errors,
            std::vector<std::string>{(scratch.path / "file").string() + ": not a directory"});
}

TEST(FindExe, StoresEitherSeparatorInPayloadForm) {
  const ScratchDir app;
  write_file(app.path / "bin/app.exe", "MZ");
  const TreeWalk walk = walk_tree(app.path);
  for (const std::string_view given : {"bin/app.exe", "bin\\app.exe", "./bin//app.exe", ".\\bin\\app.exe"}) {
    std::string stored;
    EXPECT_EQ(find_exe(walk, app.path, given, stored), std::nullopt) << given;
    EXPECT_EQ(stored, ".\\bin\\app.exe") << given;
  }
}

TEST(FindExe, ExplainsWhatIsWrong) {
  const ScratchDir app;
  write_file(app.path / "bin/app.exe", "MZ");
  ASSERT_EQ(::mkfifo((app.path / "pipe").c_str(), 0600), 0);
  const TreeWalk walk = walk_tree(app.path);
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"bin/other.exe", "--exe bin/other.exe: no such file in "},
      {"bin", "--exe bin: is a directory"},
      {"pipe", "--exe pipe: not a regular file"},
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
