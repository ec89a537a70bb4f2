/*
 * Pins the results of the path functions for fixed inputs, so the Windows and the POSIX rules are
 * both checked on whatever platform runs the tests. What a system would supply, such as a known
 * folder's result or the value of XDG_DATA_HOME, is passed in as a literal, so no disk or
 * environment is read. Where many inputs share one rule they stand in a table that a loop runs
 * through. The tests share no state and can run in any order.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(JoinWindows, AddsOneBackslashWhereNeeded) {
  // A bare "C:" gets no backslash: "C:\kelvanto" would name an entry in the drive's root, while
  // "C:kelvanto" stays relative to the drive's current directory. The row with 0xD800, half a
  // surrogate pair, holds only if UTF-16 units are copied without conversion.
  const struct {
    std::u16string base, relative, joined;
  } cases[] = {
      {u"C:\\Users\\someone\\AppData\\Local", u"kelvanto", u"C:\\Users\\someone\\AppData\\Local\\kelvanto"},
      {u"D:\\", u"kelvanto", u"D:\\kelvanto"},
      {u"D:/x/", u"kelvanto", u"D:/x/kelvanto"},
      {u"C:", u"kelvanto", u"C:kelvanto"},
      {u"", u"kelvanto", u"kelvanto"},
      {u"C:\\k", u".\\data\\app.dat", u"C:\\k\\.\\data\\app.dat"},  // nothing is normalised
      {std::u16string(u"C:\\") + char16_t(0xD800), u"kelvanto",
       std::u16string(u"C:\\") + char16_t(0xD800) + u"\\kelvanto"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::join_windows(c.base, c.relative), c.joined);
}

TEST(JoinPosix, TurnsStoredBackslashesIntoSlashes) {
  EXPECT_EQ(paths::join_posix("/home/u/.local/share/kelvanto", ".\\data\\app.dat"),
            "/home/u/.local/share/kelvanto/./data/app.dat");
  EXPECT_EQ(paths::join_posix("/", "kelvanto"), "/kelvanto");
  EXPECT_EQ(paths::join_posix("", ".\\a"), "./a");
}

TEST(ShownStored, KeepsWindowsFormAndShowsSlashesOnPosix) {
  EXPECT_EQ(paths::shown_stored<std::u16string>(".\\lib\\os.py"), ".\\lib\\os.py");
  EXPECT_EQ(paths::shown_stored<std::string>(".\\lib\\os.py"), "./lib/os.py");
  // Bytes that are not UTF-8 are shown as stored, on both.
  EXPECT_EQ(paths::shown_stored<std::u16string>(".\\\xFF"), ".\\\xFF");
  EXPECT_EQ(paths::shown_stored<std::string>(".\\\xFF"), "./\xFF");
}

TEST(Parent, DropsTheLastComponentAndATrailingDot) {
  // Dropping "app.exe" leaves "C:\k\.", whose final "." goes too. In the next row "data" is left
  // at the end, so the "." before it stays.
  EXPECT_EQ(paths::parent_windows(u"C:\\k\\.\\app.exe"), u"C:\\k");
  EXPECT_EQ(paths::parent_windows(u"C:\\k\\.\\data\\app.dat"), u"C:\\k\\.\\data");
  // The root keeps its backslash, since a bare "C:" would mean the drive's current directory. The
  // parent of a root is the root itself.
  EXPECT_EQ(paths::parent_windows(u"C:\\k"), u"C:\\");
  EXPECT_EQ(paths::parent_windows(u"C:\\"), u"C:\\");
  EXPECT_EQ(paths::parent_windows(u"\\\\?\\C:\\k\\.\\a"), u"\\\\?\\C:\\k");
  EXPECT_EQ(paths::parent_windows(u"kelvanto\\.\\a"), u"kelvanto");
  EXPECT_EQ(paths::parent_windows(u".\\a"), u"");
  EXPECT_EQ(paths::parent_posix("/d/kelvanto/./app"), "/d/kelvanto");
  EXPECT_EQ(paths::parent_posix("/kelvanto"), "/");
  EXPECT_EQ(paths::parent_posix("/d/kelvanto/./x/y"), "/d/kelvanto/./x");
}

TEST(ExtendedForm, OnlyShortAbsolutePathsPassUnchanged) {
  const std::u16string long_path = u"C:\\" + std::u16string(244, u'a');  // 247 units + NUL = 248
  EXPECT_FALSE(paths::needs_extended_form(u"C:\\Users\\k\\.\\a.txt"));
  EXPECT_FALSE(paths::needs_extended_form(u"\\\\server\\share\\a"));
  EXPECT_FALSE(paths::needs_extended_form(u"\\\\?\\C:\\" + long_path));
  // The boundary from below: 246 units still pass, while the full 247 of the next line need the
  // extended form.
  EXPECT_FALSE(paths::needs_extended_form(long_path.substr(0, 246)));
  EXPECT_TRUE(paths::needs_extended_form(long_path));
  // These three are short but depend on the current directory or drive, which has to be resolved
  // before a prefix can be put in front.
  EXPECT_TRUE(paths::needs_extended_form(u"kelvanto\\.\\a"));
  EXPECT_TRUE(paths::needs_extended_form(u"\\rooted\\no\\drive"));
  EXPECT_TRUE(paths::needs_extended_form(u"C:relative"));

  EXPECT_EQ(paths::extended_form(u"C:\\a\\b"), u"\\\\?\\C:\\a\\b");
  // The two leading backslashes of a network path are replaced by the UNC prefix, not kept after
  // it.
  EXPECT_EQ(paths::extended_form(u"\\\\server\\share\\a"), u"\\\\?\\UNC\\server\\share\\a");
  EXPECT_EQ(paths::extended_form(u"\\\\.\\C:\\a"), u"\\\\?\\C:\\a");
  EXPECT_EQ(paths::extended_form(u"\\\\?\\C:\\a"), u"\\\\?\\C:\\a");
}

TEST(LocalFolder, OnlyAnSOkResultCounts) {
  const char16_t folder[] = u"C:\\Users\\someone\\AppData\\Local";
  // The length 30 counts the path's units without the closing NUL.
  EXPECT_EQ(paths::known_folder(0, folder, 30), std::u16string(folder));
  EXPECT_EQ(paths::known_folder(0, u"", 0), std::u16string());  // empty is a folder too
  EXPECT_EQ(paths::known_folder(1, folder, 30), std::nullopt);  // S_FALSE
  // Negative where long has 32 bits and positive where it has 64; it is not 0 either way, so the
  // folder is refused.
  EXPECT_EQ(paths::known_folder(static_cast<long>(0x80070002), folder, 30), std::nullopt);
  EXPECT_EQ(paths::known_folder(0, nullptr, 0), std::nullopt);
}

TEST(LocalFolder, PosixFollowsXdgThenHome) {
  EXPECT_EQ(paths::posix_data_home("/xdg", "/home/u"), "/xdg");
  EXPECT_EQ(paths::posix_data_home("relative", "/home/u"), "/home/u/.local/share");
  // The slash that ends HOME is not doubled.
  EXPECT_EQ(paths::posix_data_home(nullptr, "/home/u/"), "/home/u/.local/share");
  EXPECT_EQ(paths::posix_data_home("", "relative"), std::nullopt);
  EXPECT_EQ(paths::posix_data_home(nullptr, nullptr), std::nullopt);
}

TEST(InsideSteps, GivesEachFolderFromTheRootAndTheLastComponent) {
  using Steps = paths::InsideSteps<std::u16string>;
  const struct {
    std::u16string relative;
    std::optional<Steps> steps;
  } windows[] = {
      {u".\\a\\b/c.txt", Steps{{u"a", u"a\\b"}, u"c.txt"}},  // either slash; joined by a backslash
      {u"top.txt", Steps{{}, u"top.txt"}},
      {u"a\\\\.\\b\\.", Steps{{u"a", u"a\\b"}, u""}},  // empty and "." left out; a last "." names the folder
      {u"a\\", Steps{{u"a"}, u""}},
      {u"a\\..\\b", std::nullopt},
      {u"..", std::nullopt},
  };
  for (const auto& c : windows) {
    const std::optional<Steps> steps = paths::inside_steps(std::u16string_view(c.relative));
    // Both sides must agree on being absent before either is read; the next line then skips the
    // rows that expect no steps.
    ASSERT_EQ(steps.has_value(), c.steps.has_value());
    if (!steps) continue;
    EXPECT_EQ(steps->folders, c.steps->folders);
    EXPECT_EQ(steps->leaf, c.steps->leaf);
  }
  // On POSIX a backslash is part of a name.
  const std::optional<paths::InsideSteps<std::string>> posix = paths::inside_steps(std::string_view("./a\\b/c//d"));
  ASSERT_TRUE(posix);
  // The doubled slash adds no empty folder, and the second entry repeats the first because each
  // folder is given from the root.
  EXPECT_EQ(posix->folders, (std::vector<std::string>{"a\\b", "a\\b/c"}));
  EXPECT_EQ(posix->leaf, "d");
}

TEST(RewrittenByWin32, CatchesTrailingDotsAndSpacesAndDeviceNames) {
  // A device name counts only as the whole part before an extension or colon, so "console.txt"
  // passes and "con" does not. One digit may follow COM or LPT, superscripts such as U+00B9
  // included, which lets "COM10" and U+00B4 through.
  const struct {
    std::u16string name;
    bool rewritten;
  } cases[] = {
      {u"readme.txt", false}, {u"data", false},     {u".hidden", false},    {u"console.txt", false},
      {u"COM10", false},      {u"a.b c", false},    {u"readme.txt.", true}, {u"folder ", true},
      {u"con", true},         {u"Con.txt", true},   {u"nul .txt", true},    {u"LPT3", true},
      {u"com1.log", true},    {u"CONOUT$", true},   {u"aux:stream", true},  {u"COM\u00B9", true},
      {u"conin$.txt", true},  {u"LPT\u00B3", true}, {u"COM0", true},        {u"COM\u00B4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::rewritten_by_win32(c.name), c.rewritten) << std::string(c.name.begin(), c.name.end());
  }
}

}  // namespace
