/*
 * Checks splitting, run flags and quoting against tables of expected results, then quoting against
 * splitting: a quoted line has to come apart into the program and arguments it was made from. On
 * Windows the same line also goes through CommandLineToArgvW, so an error shared by `split` and
 * the quoting code can still show. Besides fixed arguments, the round trip takes up to 3000
 * pseudo-random sets, ending at the first failure.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <random>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> args;
};

// In `"a"""` the first quote opens, the doubled one gives a literal quote and the last one closes.
// In `"C:\dir\\"` the two backslashes stand before a quote, so they halve to one and the quote
// closes.
TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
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
      {u"app a\\\\b", {u"app", u"a\\\\b"}},              // backslashes not before a quote
      {u"app a\\\\\"b c\"", {u"app", u"a\\b c"}},        // 2n backslashes + quote: n, quote opens
      {u"app a\\\\\\\"b", {u"app", u"a\\\"b"}},          // 2n+1: n and a literal quote
      {u"app \"a\"\"b\" c", {u"app", u"a\"b", u"c"}},    // doubled quote inside quotes
      {u"app \"a\"\"\"", {u"app", u"a\""}},
      {u"app \"unterminated arg", {u"app", u"unterminated arg"}},
      {u"app \"", {u"app", u""}},
      {u"app \"a\tb\"", {u"app", u"a\tb"}},
      {u"app x\\", {u"app", u"x\\"}},
      {u"\"app\" \"C:\\dir\\\\\"", {u"app", u"C:\\dir\\"}},
      {u" app", {u"", u"app"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(command_line::split(c.line), c.args) << testing::PrintToString(std::string(c.line.begin(), c.line.end()));
  }
}

struct FlagsCase {
  std::string arg0;
  std::vector<std::string> args;
  bool install, quick_support, silent;
};

// An argument switches the name rules off: app-install.exe with --foo sets no flag, and with
// --silent-install just `silent`. The name matches in any letter case, the option exactly as
// written.
TEST(RunFlags, FollowNameAndArguments) {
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
  };
  for (const FlagsCase& c : cases) {
    const command_line::RunFlags flags = command_line::run_flags(c.arg0, c.args);
    EXPECT_EQ(flags.install_by_name, c.install) << c.arg0;
    EXPECT_EQ(flags.quick_support_by_name, c.quick_support) << c.arg0;
    EXPECT_EQ(flags.silent_install, c.silent) << c.arg0;
  }
}

std::string narrow_for_message(const std::u16string& s) {
  std::string out;
  // One question mark for each UTF-16 unit, so an emoji outside the basic plane shows as two.
  for (const char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// What the C runtime of the child and, on Windows, the shell's own parser make of
// the line: both must give back the program and every argument exactly.
void expect_round_trip(const std::u16string& program, const std::vector<std::u16string>& args) {
  const std::u16string line = command_line::quote_child_command_line(program, args);
  std::vector<std::u16string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(command_line::split(line), expected) << narrow_for_message(line);
#ifdef _WIN32
  int count = 0;
  // wchar_t is a UTF-16 unit on Windows, so the cast changes no unit, not even a lone surrogate.
  wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::u16string> shell;
  for (int i = 0; i < count; ++i) shell.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  // The array and its strings are one block, freed here after the copies are made.
  LocalFree(argv);
  EXPECT_EQ(shell, expected) << "CommandLineToArgvW: " << narrow_for_message(line);
#endif
}

// Without a blank, only quotes and the backslashes before them change: `\"` becomes `\\\"`, its
// backslash doubled and one more added to escape the quote. In `a b\` the last backslash is
// doubled, or it would escape the closing quote. An empty argument needs its two quotes, or it
// would vanish.
TEST(QuoteChildCommandLine, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::vector<std::u16string>, std::u16string> cases[] = {
      {{}, u"\"C:\\k dir\\app.exe\""},
      {{u"plain", u"--install"}, u"\"C:\\k dir\\app.exe\" plain --install"},
      {{u""}, u"\"C:\\k dir\\app.exe\" \"\""},
      {{u"a b", u"a\tb"}, u"\"C:\\k dir\\app.exe\" \"a b\" \"a\tb\""},
      {{u"a\"b", u"\\\"", u"a\\b\\"}, u"\"C:\\k dir\\app.exe\" a\\\"b \\\\\\\" a\\b\\"},
      {{u"a b\\", u"a b\\\\"}, u"\"C:\\k dir\\app.exe\" \"a b\\\\\" \"a b\\\\\\\\\""},
      {{u"\\\\a b"}, u"\"C:\\k dir\\app.exe\" \"\\\\a b\""},
  };
  for (const auto& [args, line] : cases) {
    EXPECT_EQ(command_line::quote_child_command_line(u"C:\\k dir\\app.exe", args), line) << narrow_for_message(line);
  }
}

TEST(QuoteChildCommandLine, SplitsBackIntoTheSameArguments) {
  expect_round_trip(u"C:\\Users\\x\\AppData\\Local\\kelvanto\\.\\app.exe",
                    {u"", u" ", u"\t", u"\"", u"\"\"", u"\\", u"\\\\", u"a\\", u"a b\\", u"a b\\\\\\",
                     u"\\\"a\\\\\"", u"\" \"", u"--silent-install", u"caf\u00e9 \U0001F600", u"\u4e2d\u6587"});
  // The program may end in a single backslash, because in argument 0 a backslash does not escape
  // the quote after it.
  expect_round_trip(u"C:\\dir with space\\", {u"x"});

  // Arguments drawn mostly from the characters that matter to the rules.
  const std::u16string alphabet[] = {u" ", u"\t", u"\"", u"\\", u"\\", u"\\", u"a", u"Z", u"\u00e9",
                                     u"\u4e2d", u"\U0001F600", std::u16string(1, char16_t(0xDC00)), u"\n", u"="};
  // The fixed seed repeats the same sequence in each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1), length(0, 10), count(0, 4);
  const auto draw = [&](bool program) {
    std::u16string s = program ? u"C:\\" : u"";
    for (std::size_t n = length(rng); n > 0; --n) {
      const std::u16string& piece = alphabet[pick(rng)];
      // A drawn quote is left out of the program, which must hold none; the program just gets
      // shorter.
      if (!(program && piece == u"\"")) s += piece;
    }
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::u16string program = draw(true);
    std::vector<std::u16string> args(count(rng));
    for (std::u16string& arg : args) arg = draw(false);
    expect_round_trip(program, args);
    // A failed EXPECT in the helper does not stop the test, so the loop looks for it here.
    if (HasFailure()) break;
  }
}

}  // namespace
