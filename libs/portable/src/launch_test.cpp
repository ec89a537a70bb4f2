/*
 * Checks the pure helpers behind the launch by comparing whole results: the child's arguments,
 * quoted names, and the Windows and POSIX environments. Those tests start no process and run on
 * either system, since both forms of each helper take plain strings. The last test calls
 * launch_app itself in a death-test child and matches what it writes before it ends.
 */
#include "launch.hpp"

#include <gtest/gtest.h>

#include "platform.hpp"
#include "test_support.hpp"

#ifdef _WIN32
#include <windows.h>
// A macro rather than a constant, because the death test joins it to neighbouring literals in its
// pattern; it must match the file name of the test program.
#define KELVANTO_OWN_NAME "kelvanto_unit_tests.exe"
#else
#include <unistd.h>
#define KELVANTO_OWN_NAME "kelvanto_unit_tests"
#endif

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

TEST(ChildArgs, NameSwitchesReplaceOnlyAnEmptyList) {
  struct Case {
    Strings launcher_args;
    bool install, quick_support;
    Strings expected;
  };
  // Lists that are not empty come back whole: order, an empty argument and even words equal to the
  // switches are kept.
  const Case cases[] = {
      {{}, true, false, {"--install"}},
      {{}, false, true, {"--quick_support"}},
      {{}, false, false, {}},
      {{"b", "--silent-install", "a", ""}, false, false, {"b", "--silent-install", "a", ""}},
      {{"--install", "--quick_support"}, false, false, {"--install", "--quick_support"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch::child_args(c.launcher_args, c.install, c.quick_support), c.expected)
        << testing::PrintToString(c.launcher_args);
  }
}

TEST(QuoteName, EscapesWhatALineCannotShow) {
  // Built from a number because a string literal cannot name a surrogate code point.
  const std::u16string lone_high(1, char16_t(0xD800));
  const std::pair<std::u16string, std::string> windows[] = {
      {u"kelvanto.exe", "\"kelvanto.exe\""},
      {u"a\\b\"c'd", "\"a\\\\b\\\"c\\'d\""},
      {u"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {u"\x01\x7f\u0085\u200b\ufeff", "\"\\u{1}\\u{7f}\\u{85}\\u{200b}\\u{feff}\""},
      {u"K\u00e9lvanto \u4e2d \U0001F600.exe", "\"K\xC3\xA9lvanto \xE4\xB8\xAD \xF0\x9F\x98\x80.exe\""},
      {u"k" + lone_high + u".exe", "\"k\\u{d800}.exe\""},
      {lone_high + u"\U0001F600" + char16_t(0xDFFF), "\"\\u{d800}\xF0\x9F\x98\x80\\u{dfff}\""},
  };
  for (const auto& [name, quoted] : windows) EXPECT_EQ(launch::quote_name(name), quoted) << quoted;

  const std::pair<std::string, std::string> posix[] = {
      {"kelvanto", "\"kelvanto\""},
      {"a\\b\"c'd\n", "\"a\\\\b\\\"c\\'d\\n\""},
      {"caf\xC3\xA9\x1b", "\"caf\xC3\xA9\\u{1b}\""},
      {"bad\xFF\xC3", "\"bad\\x{ff}\\x{c3}\""},
      {"\xED\xA0\x80", "\"\\x{ed}\\x{a0}\\x{80}\""},  // an encoded surrogate is no UTF-8
  };
  for (const auto& [name, quoted] : posix) EXPECT_EQ(launch::quote_name(std::string_view(name)), quoted) << quoted;
}

TEST(EnvironmentBlock, SortsIgnoringCaseAndReplacesTheNameInAnyCase) {
  std::u16string value = u"k?.exe";
  value[1] = char16_t(0xDC01);  // an unpaired surrogate, carried as it is
  // The lower-case entry must go and the new spelling take its place, while the longer
  // KELVANTO_APPNAMEX stays. In "=C:=C:\\dir" the name is "=C:", so the first '=' does not end it.
  const std::u16string block = launch::environment_block(
      {u"Path=C:\\bin", u"_U=1", u"=ExitCode=00000000", u"kelvanto_appname=old", u"b=2", u"A0=x",
       u"KELVANTO_APPNAMEX=keep", u"a_b=3", u"=C:=C:\\dir", u"A=1"},
      u"KELVANTO_APPNAME", value);
  // Names compare upper-cased, so "_" sorts after every letter; "A" before "A0"
  // because names are compared, not whole entries ('=' > '0').
  const std::u16string expected = u"=C:=C:\\dir\0=ExitCode=00000000\0A=1\0A0=x\0a_b=3\0b=2\0"s +
                                  u"KELVANTO_APPNAME=" + value + u"\0KELVANTO_APPNAMEX=keep\0Path=C:\\bin\0_U=1\0\0"s;
  EXPECT_EQ(block, expected);
}

TEST(EnvironmentBlock, AnEmptyEnvironmentStillEndsWithTwoNuls) {
  // One NUL ends the entry with the empty value, the other the block; the s suffix keeps both in
  // the expected string.
  EXPECT_EQ(launch::environment_block({}, u"KELVANTO_APPNAME", u""), u"KELVANTO_APPNAME=\0\0"s);
}

TEST(EnvironmentList, ReplacesOnlyTheExactName) {
  // The replaced entry stood second, yet the new one comes last. An entry without '=' is kept
  // although its text equals the name, and the byte FF passes unchanged.
  EXPECT_EQ(launch::environment_list({"PATH=/bin", "KELVANTO_APPNAME=old", "kelvanto_appname=keep",
                                      "KELVANTO_APPNAMEX=keep", "KELVANTO_APPNAME"},
                                     "KELVANTO_APPNAME", "app\xFF"),
            (Strings{"PATH=/bin", "kelvanto_appname=keep", "KELVANTO_APPNAMEX=keep", "KELVANTO_APPNAME",
                     "KELVANTO_APPNAME=app\xFF"}));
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
  ASSERT_EQ(platform::own_executable_path(own), std::nullopt);
  const platform::NativePath missing = platform::join(platform::parent(own), "missing-app.exe");
  // The statement runs in a child process, so the redirection does not reach the other tests.
  // Error 2 means a missing file on both Windows and POSIX, which lets one pattern serve both.
  EXPECT_DEATH(
      {
        send_stdout_to_stderr();
        launch_app(missing, {"a"}, false, false);
      },
      "^executing .*missing-app\\.exe\n"
      "thread 'main' panicked at 'failed to execute \"" KELVANTO_OWN_NAME "\": .*\\(os error 2, not found\\)', "
      "libs/portable/src/launch.cpp:" KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n");
}

}  // namespace
