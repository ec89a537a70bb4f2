#include "app_launch.hpp"

#include <gtest/gtest.h>

#include "launcher_test_support.hpp"
#include "paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

#ifdef _WIN32
#include <windows.h>
// Must match the file name of the running test program, since the failure message quotes what the
// system reports; renaming the binary breaks the death test.
#define KELVANTO_OWN_NAME "kelvanto_unit_tests.exe"
#else
#include <unistd.h>
#define KELVANTO_OWN_NAME "kelvanto_unit_tests"
#endif

namespace {

using Strings = std::vector<std::string>;

// The flags are set only beside empty lists here. The last two rows show that arguments spelled
// like switches, and an empty one, pass through in order.
TEST(ChildArgs, NameSwitchesReplaceOnlyAnEmptyList) {
  struct Case {
    Strings launcher_args;
    bool install, quick_support;
    Strings expected;
  };
  const Case cases[] = {
      {{}, true, false, {"--install"}},
      {{}, false, true, {"--quick_support"}},
      {{}, false, false, {}},
      {{"b", "--silent-install", "a", ""}, false, false, {"b", "--silent-install", "a", ""}},
      {{"--install", "--quick_support"}, false, false, {"--install", "--quick_support"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_args(c.launcher_args, c.install, c.quick_support), c.expected)
        << testing::PrintToString(c.launcher_args);
  }
}

// Standard output joins standard error, so the death test sees the progress line
// and the failure line in the order they were written.
void send_stdout_to_stderr() {
#ifdef _WIN32
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
  ::dup2(2, 1);
#endif
}

TEST(LaunchAppDeathTest, AMissingProgramIsNamedByTheLaunchersOwnName) {
  platform::NativePath own;
  // The test's own folder surely exists, so only the file is missing and the system reports error
  // 2.
  ASSERT_EQ(platform::own_executable_path(own), std::nullopt);
  EXPECT_DEATH(
      {
        send_stdout_to_stderr();
        launch_app(paths::parent(own), "missing-app.exe", {"a"}, false, false);
      },
      "^executing .*missing-app\\.exe\n"
      "thread 'main' panicked at 'failed to execute \"" KELVANTO_OWN_NAME
      "\": .*\\(os error 2, not found\\)', "
      "libs/launcher/src/app_launch.cpp:" KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n");
}

}  // namespace
