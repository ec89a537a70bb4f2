/*
 * Checks the name rules with tables of names and the results they must give. Device lookup is
 * tested by itself first, then entry names under the Windows and the Linux rules, then
 * installation folder names, which add a slash check and a length limit. Each failure prints the
 * name, so a broken row can be found without a debugger.
 */
#include "names.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WindowsDevice, KnowsEveryDeviceWhateverFollowsIt) {
  // The rows with an empty second value are near misses: a longer word, two digits, no digit, a
  // superscript four, or a space inside the stem. They keep the match exact rather than by prefix.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"con", "CON"},
      {"PRN.txt", "PRN"},
      {"Aux.tar.gz", "AUX"},
      {"nul .txt", "NUL"},
      {"aux:stream", "AUX"},
      {"CONIN$", "CONIN$"},
      {"conout$.log", "CONOUT$"},
      {"com0", "COM0"},
      {"COM9.log", "COM9"},
      {"lpt5", "LPT5"},
      {"COM\u00B9", "COM\u00B9"},
      {"lpt\u00B2.txt", "LPT\u00B2"},
      {"LPT\u00B3", "LPT\u00B3"},
      {"a.txt", ""},
      {"CONSOLE", ""},
      {"COM10", ""},
      {"LPT", ""},
      {"con_x", ""},
      {"xcon", ""},
      {"CON X", ""},
      {"COM\u2074", ""},
      {"CONIN", ""},
      {".con", ""},
      {"", ""},
  };
  for (const auto& [name, device] : cases) {
    EXPECT_EQ(names::windows_device(name), device) << name;
    // The UTF-16 overload is compared only for whether it finds a device; the text of the device
    // is checked through the UTF-8 overload above.
    EXPECT_EQ(names::windows_device(text::utf8_to_utf16(name)).empty(), device.empty()) << name;
  }
}

TEST(EntryNameProblem, FollowsTheTargetButKeepsTheFormatsRulesForBoth) {
  using names::Rules;
  // An empty reason means the name must be accepted, so a row with a Windows reason and an empty
  // Linux one shows a rule that holds for Windows alone.
  struct Case {
    std::string_view name;
    std::string_view windows;  // part of the reason, empty when accepted
    std::string_view linux;
  };
  // A name that breaks two rules pins down which is reported: "trailing. " ends with a space after
  // its dot, and the space is named. In "bad\xC3(" the byte C3 opens a two-byte character that the
  // parenthesis cannot complete.
  const std::vector<Case> cases = {
      {"a.txt", "", ""},
      {"日本.txt", "", ""},
      {".hidden", "", ""},
      {"a..b", "", ""},
      {"~$tmp", "", ""},
      {"a\\b", "backslash, which the payload uses to separate names", "backslash"},
      {"bad\xC3(", "not valid UTF-8", "not valid UTF-8"},
      {"", "name is empty", "name is empty"},
      {".", "stands for the folder it is in", "stands for the folder it is in"},
      {"..", "stands for the folder above", "stands for the folder above"},
      {"a:b.txt", "character ':', which Windows cannot hold", ""},
      {"<", "character '<'", ""},
      {"say\"hi\"", "character '\"'", ""},
      {"a|b", "character '|'", ""},
      {"why?", "character '?'", ""},
      {"*.txt", "character '*'", ""},
      {"tab\there", "control character 0x09", ""},
      {"\x1F"
       "x",
       "control character 0x1F", ""},
      {"trailing. ", "ends with a space, which Windows drops", ""},
      {"name.", "ends with a dot, which Windows drops", ""},
      {"CON.txt", "device name CON, which Windows reserves", ""},
      {"CONOUT$", "device name CONOUT$", ""},
      {"com\u00B9.txt", "device name COM\u00B9", ""},
  };
  for (const Case& c : cases) {
    // Runs each name under both rule sets, pairing each with its own expected reason.
    for (const auto& [rules, reason] : {std::pair{Rules::windows, c.windows}, std::pair{Rules::linux, c.linux}}) {
      const std::optional<std::string> problem = names::entry_name_problem(c.name, rules);
      if (reason.empty()) {
        EXPECT_EQ(problem, std::nullopt) << c.name;
      } else {
        // Looks for a part of the message, so the rows can stay short. An accepted name becomes an
        // empty string here, which holds no reason, and the check fails as it should.
        EXPECT_NE(problem.value_or("").find(reason), std::string::npos)
            << "'" << c.name << "' gave '" << problem.value_or("") << "'";
      }
    }
  }
}

TEST(InstallNameProblem, RefusesWhatNoSystemHoldsAsOneFolder) {
  EXPECT_EQ(names::install_name_problem("Acme Tools"), std::nullopt);
  // 255 bytes is the longest name accepted; the table below starts with one past the limit.
  EXPECT_EQ(names::install_name_problem(std::string(255, 'n')), std::nullopt);
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {std::string(300, 'n'), "name is 300 bytes long; a folder's name holds at most 255"},
      {"..", "name is \"..\", which stands for the folder above"},
      {"a/b", "name holds a slash, which separates folders"},
      {"a\\b", "name holds a backslash, which the payload uses to separate names"},
      {"C:", "name holds the character ':', which Windows cannot hold"},
      {"CONIN$", "name is the device name CONIN$, which Windows reserves"},
      {"", "name is empty"},
  };
  for (const auto& [name, reason] : cases) {
    // Compares the whole message, unlike the entry name test, so any change of wording has to be
    // made here too.
    EXPECT_EQ(names::install_name_problem(name).value_or(""), reason) << name;
  }
}

}  // namespace
