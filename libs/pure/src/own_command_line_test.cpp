/*
 * Pins the splitting rules and the run flags with tables of inputs and expected results. Each row
 * runs on its own through one call, and a mismatch is reported without stopping the rows after it.
 * The rows for the flags also fix what must not match, such as near spellings of the switch.
 */
#include "own_command_line.hpp"

#include <gtest/gtest.h>

namespace {

// The expected list includes argument 0, so only the empty line expects an empty list.
struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> args;
};

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
  // In the row with three quotes after a, the first two are a doubled pair inside quotes and give
  // one literal quote, and the third closes the argument. The last row starts with a blank, which
  // ends argument 0 before it has any character.
  const SplitCase cases[] = {
      {u"", {}},
      {u"app.exe", {u"app.exe"}},
      {u"\"C:\\Program Files\\app.exe\"", {u"C:\\Program Files\\app.exe"}},
      // Argument 0: quotes only group, backslashes stay literal.
      {u"C:\\a\"b c\"\\d\\ x", {u"C:\\ab c\\d\\", u"x"}},
      {u"app\targ", {u"app", u"arg"}},
      {u"app   a  \t b   ", {u"app", u"a", u"b"}},
      {u"app \"\"", {u"app", u""}},
      {u"app \"\" \"\"", {u"app", u"", u""}},
      {u"app \"a b\" c", {u"app", u"a b", u"c"}},
      {u"app a\"b c\"d", {u"app", u"ab cd"}},
      {u"app \\\"", {u"app", u"\""}},
      {u"app a\\\\b", {u"app", u"a\\\\b"}},            // backslashes not before a quote
      {u"app a\\\\\"b c\"", {u"app", u"a\\b c"}},      // 2n backslashes + quote: n, quote opens
      {u"app a\\\\\\\"b", {u"app", u"a\\\"b"}},        // 2n+1: n and a literal quote
      {u"app \"a\"\"b\" c", {u"app", u"a\"b", u"c"}},  // doubled quote inside quotes
      {u"app \"a\"\"\"", {u"app", u"a\""}},
      {u"app \"unterminated arg", {u"app", u"unterminated arg"}},
      {u"app \"", {u"app", u""}},
      {u"app \"a\tb\"", {u"app", u"a\tb"}},
      {u"app x\\", {u"app", u"x\\"}},
      {u"\"app\" \"C:\\dir\\\\\"", {u"app", u"C:\\dir\\"}},
      {u" app", {u"", u"app"}},
  };
  for (const SplitCase& c : cases) {
    // The line is narrowed unit by unit for the message, which is enough because the rows hold
    // only ASCII.
    EXPECT_EQ(own_command_line::split(c.line), c.args)
        << testing::PrintToString(std::string(c.line.begin(), c.line.end()));
  }
}

// Rows that leave out the last member run with bare names off, where the ending must include
// ".exe".
struct FlagsCase {
  std::string arg0;
  std::vector<std::string> args;
  bool install, quick_support, silent;
  bool bare = false;  // names count without ".exe" (POSIX)
};

TEST(RunFlags, FollowNameAndArguments) {
  // A row that expects install also expects silent, since the install name implies it; the reverse
  // does not hold, as the rows with --silent-install show. The switch must match whole and in
  // lower case, while the name ignores case. With bare names on, app-installer and app-qs.sh still
  // fail because only the very end of the name counts.
  const FlagsCase cases[] = {
      {"C:\\Downloads\\App-Install.EXE", {}, true, false, true},
      {"install.exe", {}, true, false, true},
      {"app-qs.exe", {}, false, true, false},
      {"APP-QS.EXE", {}, false, true, false},
      {"qs.exe", {}, false, true, false},
      {"app-install", {}, false, false, false},
      {"app-install.exe", {"--foo"}, false, false, false},
      {"app-install.exe", {"--silent-install"}, false, false, true},
      {"app.exe", {"a", "--silent-install", "b"}, false, false, true},
      {"app.exe", {"--Silent-Install"}, false, false, false},
      {"app.exe", {"--silent-install=1"}, false, false, false},
      {"app.exe", {"--silent-installer"}, false, false, false},
      {"app.exe", {"--install", "--quick_support"}, false, false, false},
      {"app.exe", {}, false, false, false},
      {"app-install", {}, true, false, true, true},
      {"/opt/tool/Tool-INSTALL", {}, true, false, true, true},
      {"app-install.exe", {}, true, false, true, true},
      {"app-qs", {}, false, true, false, true},
      {"./APP-QS", {}, false, true, false, true},
      {"app-install", {"--foo"}, false, false, false, true},
      {"app-qs", {"x"}, false, false, false, true},
      {"app-installer", {}, false, false, false, true},
      {"app-qs.sh", {}, false, false, false, true},
  };
  for (const FlagsCase& c : cases) {
    const own_command_line::RunFlags flags = own_command_line::run_flags(c.arg0, c.args, c.bare);
    EXPECT_EQ(flags.install_by_name, c.install) << c.arg0;
    EXPECT_EQ(flags.quick_support_by_name, c.quick_support) << c.arg0;
    EXPECT_EQ(flags.silent_install, c.silent) << c.arg0;
  }
}

}  // namespace
