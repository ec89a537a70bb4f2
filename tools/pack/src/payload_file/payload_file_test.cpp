#include "payload_file/payload_file.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SplitStoredPath, GivesTheComponentsOfPathsThatStayInside) {
  std::vector<std::string> components;
  ASSERT_EQ(split_stored_path(".\\app.exe", components, names::Rules::windows), std::nullopt);
  EXPECT_EQ(components, std::vector<std::string>{"app.exe"});
  ASSERT_EQ(split_stored_path(".\\data\\..x\\données.txt", components, names::Rules::windows), std::nullopt);
  EXPECT_EQ(components, (std::vector<std::string>{"data", "..x", "données.txt"}));
}

TEST(SplitStoredPath, RefusesEveryWayOut) {
  for (const char* stored : {".\\..\\evil", ".\\a\\..\\..\\evil", ".\\.\\a", ".\\\\server\\share", ".\\", ".\\C:\\evil",
                             ".\\a:stream", ".\\a/../../evil", "\\abs", "C:\\abs", "..\\evil", ".\\a\\", ".\\CON"}) {
    std::vector<std::string> components;
    EXPECT_NE(split_stored_path(stored, components, names::Rules::windows), std::nullopt) << stored;
  }
}

// A Linux payload may hold what only Windows refuses; a way out stays refused.
TEST(SplitStoredPath, LinuxRulesRefuseOnlyWaysOut) {
  std::vector<std::string> components;
  for (const char* stored : {".\\a:b.txt", ".\\CON.txt", ".\\trailing. ", ".\\C:\\x"}) {
    EXPECT_EQ(split_stored_path(stored, components, names::Rules::linux), std::nullopt) << stored;
  }
  for (const char* stored : {".\\..\\evil", ".\\.\\a", ".\\\\server\\share", ".\\a/../../evil", "\\abs", ".\\a\\"}) {
    EXPECT_NE(split_stored_path(stored, components, names::Rules::linux), std::nullopt) << stored;
  }
}

}  // namespace
