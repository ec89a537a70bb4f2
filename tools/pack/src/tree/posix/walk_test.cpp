// The walk over what only POSIX systems can set up: names Windows cannot hold,
// names differing only in case, special files and symbolic links. Left out of
// the Windows build, where none of these can be made.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "pack_test_support.hpp"
#include "tree/walk.hpp"

namespace fs = std::filesystem;

namespace {

TEST(WalkTreePosix, FindsNamesThatDifferOnlyInCase) {
  const PackScratchDir app;
  // "École" and "école" are not neighbours in payload order ("Øre" sorts between);
  // "Straße" and "STRASSE" differ in length, which simple folding keeps apart.
  for (const char* file : {"X", "b.txt", "x", "sub/Readme", "sub/README",
                           "\xC3\x89"
                           "cole.txt",
                           "\xC3\x98re",
                           "\xC3\xA9"
                           "cole.txt",
                           "Stra\xC3\x9F"
                           "e",
                           "STRASSE", "\xCE\xA3", "\xCF\x82"}) {
    write_file(app.path / file, file);
  }
  const TreeWalk walk = walk_tree(app.path);
  EXPECT_EQ(walk.errors, std::vector<std::string>{});
  EXPECT_EQ(walk.warnings, std::vector<std::string>{});
  std::vector<std::string> stored;
  for (const PackFile& file : walk.files) stored.push_back(file.stored_path);
  EXPECT_EQ(stored.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(stored.end() - 2, stored.end()),
            (std::vector<std::string>{".\\sub\\README", ".\\sub\\Readme"}));
  const std::vector<std::string> clashes = walk.case_clashes;
  EXPECT_TRUE(has_line(clashes, "X and x: ", "differ only in letter case"));
  EXPECT_TRUE(has_line(clashes,
                       "\xC3\x89"
                       "cole.txt and \xC3\xA9"
                       "cole.txt: ",
                       "Windows holds as one file"));
  EXPECT_TRUE(has_line(clashes, "\xCE\xA3 and \xCF\x82: ", "differ only in letter case"));  // Σ and ς
  EXPECT_TRUE(has_line(clashes, "sub/README and sub/Readme: ", "differ only in letter case"));
  EXPECT_EQ(clashes.size(), 4u) << testing::PrintToString(clashes);
}

TEST(WalkTreePosix, CollectsEveryProblemInOneWalk) {
  const PackScratchDir app;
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
  const PackScratchDir elsewhere;
  write_file(elsewhere.path / "outside.txt", "out");
  fs::create_symlink(elsewhere.path / "outside.txt", app.path / "link-out");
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
  // Packed as the file it points at, with a warning when that lies outside.
  EXPECT_TRUE(has_line(walk.warnings, "link-out: ", "outside the application directory; packed as that file"));
  EXPECT_EQ(walk.warnings.size(), 3u);
  // A link to a regular file is packed as that file.
  const auto link = std::find_if(walk.files.begin(), walk.files.end(),
                                 [](const PackFile& f) { return f.stored_path == ".\\link-to-file"; });
  ASSERT_NE(link, walk.files.end());
  EXPECT_EQ(link->size, 4u);
}

TEST(FindExePosix, RefusesASpecialFile) {
  const PackScratchDir app;
  write_file(app.path / "bin/app.exe", "MZ");
  ASSERT_EQ(::mkfifo((app.path / "pipe").c_str(), 0600), 0);
  const TreeWalk walk = walk_tree(app.path);
  std::string stored;
  EXPECT_NE(find_exe(walk, app.path, "pipe", stored).value_or("").find("--exe pipe: not a regular file"),
            std::string::npos);
}

}  // namespace
