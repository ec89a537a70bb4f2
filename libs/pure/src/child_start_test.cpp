/*
 * Checks the texts built for a child process against fixed expectations, and command lines also by
 * splitting them again. The round trip uses the project's own splitter on every platform and the
 * shell's parser on Windows, so quoting that suits only one of them fails there. Fixed rows pin
 * the exact quoting, while a seeded random run looks for combinations the rows do not name.
 */
#include "child_start.hpp"

#include <gtest/gtest.h>

#include <random>

#include "own_command_line.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// Serves failure messages only. Units from 0x80 up become '?', so a character stored as a
// surrogate pair shows as two of them.
std::string narrow_for_message(const std::u16string& s) {
  std::string out;
  for (const char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// What the C runtime of the child and, on Windows, the shell's own parser make of
// the line: both must give back the program and every argument exactly.
void expect_round_trip(const std::u16string& program, const std::vector<std::u16string>& args) {
  const std::u16string line = child_start::command_line(program, args);
  // Splitting returns argument 0 first, so the program leads the expected list. It must hold no
  // double quote, because command_line does not escape it.
  std::vector<std::u16string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(own_command_line::split(line), expected) << narrow_for_message(line);
#ifdef _WIN32
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  // A failed assertion leaves only this helper; the calling test goes on.
  ASSERT_NE(argv, nullptr);
  std::vector<std::u16string> shell;
  for (int i = 0; i < count; ++i) shell.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  // The pointers and their strings share one allocation, so a single call frees them, and only
  // after the loop has copied each string.
  LocalFree(argv);
  EXPECT_EQ(shell, expected) << "CommandLineToArgvW: " << narrow_for_message(line);
#endif
}

TEST(ChildCommandLine, QuotesOnlyWhatNeedsIt) {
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
    EXPECT_EQ(child_start::command_line(u"C:\\k dir\\app.exe", args), line) << narrow_for_message(line);
  }
}

TEST(ChildCommandLine, SplitsBackIntoTheSameArguments) {
  expect_round_trip(u"C:\\Users\\x\\AppData\\Local\\kelvanto\\.\\app.exe",
                    {u"", u" ", u"\t", u"\"", u"\"\"", u"\\", u"\\\\", u"a\\", u"a b\\", u"a b\\\\\\", u"\\\"a\\\\\"",
                     u"\" \"", u"--silent-install", u"caf\u00e9 \U0001F600", u"\u4e2d\u6587"});
  // The backslash stands right before the program's closing quote. It must not escape that quote,
  // or the argument x would be swallowed into the program's name.
  expect_round_trip(u"C:\\dir with space\\", {u"x"});

  // Arguments drawn mostly from the characters that matter to the rules.
  const std::u16string alphabet[] = {u" ",      u"\t",     u"\"",         u"\\",
                                     u"\\",     u"\\",     u"a",          u"Z",
                                     u"\u00e9", u"\u4e2d", u"\U0001F600", std::u16string(1, char16_t(0xDC00)),
                                     u"\n",     u"="};
  // The fixed seed repeats the same draws on each run with one standard library; another library
  // may map the generator's numbers to different picks.
  std::mt19937 rng(20240611);
  // Both bounds are inclusive, hence the minus one. Backslash fills three of the fourteen entries,
  // so runs of it, and runs before a quote, come up often.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1), length(0, 10), count(0, 4);
  const auto draw = [&](bool program) {
    std::u16string s = program ? u"C:\\" : u"";
    for (std::size_t n = length(rng); n > 0; --n) {
      const std::u16string& piece = alphabet[pick(rng)];
      // A drawn quote is skipped for a program, which only makes the name shorter.
      if (!(program && piece == u"\"")) s += piece;
    }
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::u16string program = draw(true);
    std::vector<std::u16string> args(count(rng));
    for (std::u16string& arg : args) arg = draw(false);
    expect_round_trip(program, args);
    // Stops at the first bad draw, so one broken rule does not print thousands of failures.
    if (HasFailure()) break;
  }
}

TEST(QuoteName, EscapesWhatALineCannotShow) {
  const std::u16string lone_high(1, char16_t(0xD800));
  // The last row puts a lone high surrogate before a real pair: it must be escaped alone, without
  // taking the pair's first half, and the low one after the pair is escaped too.
  const std::pair<std::u16string, std::string> windows[] = {
      {u"kelvanto.exe", "\"kelvanto.exe\""},
      {u"a\\b\"c'd", "\"a\\\\b\\\"c\\'d\""},
      {u"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {u"\x01\x7f\u0085\u200b\ufeff", "\"\\u{1}\\u{7f}\\u{85}\\u{200b}\\u{feff}\""},
      {u"K\u00e9lvanto \u4e2d \U0001F600.exe", "\"K\xC3\xA9lvanto \xE4\xB8\xAD \xF0\x9F\x98\x80.exe\""},
      {u"k" + lone_high + u".exe", "\"k\\u{d800}.exe\""},
      {lone_high + u"\U0001F600" + char16_t(0xDFFF), "\"\\u{d800}\xF0\x9F\x98\x80\\u{dfff}\""},
  };
  for (const auto& [name, quoted] : windows) EXPECT_EQ(child_start::quote_name(name), quoted) << quoted;

  // In the fourth row C3 could begin a character, but the name ends there, so it is shown as a
  // byte like FF.
  const std::pair<std::string, std::string> posix[] = {
      {"kelvanto", "\"kelvanto\""},
      {"a\\b\"c'd\n", "\"a\\\\b\\\"c\\'d\\n\""},
      {"caf\xC3\xA9\x1b", "\"caf\xC3\xA9\\u{1b}\""},
      {"bad\xFF\xC3", "\"bad\\x{ff}\\x{c3}\""},
      {"\xED\xA0\x80", "\"\\x{ed}\\x{a0}\\x{80}\""},  // an encoded surrogate is no UTF-8
  };
  for (const auto& [name, quoted] : posix) EXPECT_EQ(child_start::quote_name(std::string_view(name)), quoted) << quoted;
}

TEST(EnvironmentBlock, SortsIgnoringCaseAndReplacesTheNameInAnyCase) {
  std::u16string value = u"k?.exe";
  value[1] = char16_t(0xDC01);  // an unpaired surrogate, carried as it is
  // The entries arrive unsorted. The old value under a lower-case name must go, while the longer
  // name KELVANTO_APPNAMEX must stay.
  const std::u16string block =
      child_start::environment_block({u"Path=C:\\bin", u"_U=1", u"=ExitCode=00000000", u"kelvanto_appname=old", u"b=2",
                                      u"A0=x", u"KELVANTO_APPNAMEX=keep", u"a_b=3", u"=C:=C:\\dir", u"A=1"},
                                     u"KELVANTO_APPNAME", value);
  // Names compare upper-cased, so "_" sorts after every letter; "A" before "A0"
  // because names are compared, not whole entries ('=' > '0').
  const std::u16string expected = u"=C:=C:\\dir\0=ExitCode=00000000\0A=1\0A0=x\0a_b=3\0b=2\0"s + u"KELVANTO_APPNAME=" +
                                  value + u"\0KELVANTO_APPNAMEX=keep\0Path=C:\\bin\0_U=1\0\0"s;
  // The s suffix keeps the NULs inside the expected literals; a string built from a plain pointer
  // would stop at the first one.
  EXPECT_EQ(block, expected);
}

TEST(EnvironmentBlock, AnEmptyEnvironmentStillEndsWithTwoNuls) {
  // The first NUL ends the entry with its empty value, the second ends the block.
  EXPECT_EQ(child_start::environment_block({}, u"KELVANTO_APPNAME", u""), u"KELVANTO_APPNAME=\0\0"s);
}

// The bare entry without '=' stays, because a match needs '=' right after the name. The byte FF in
// the value passes through unchanged.
TEST(EnvironmentList, ReplacesOnlyTheExactName) {
  EXPECT_EQ(child_start::environment_list({"PATH=/bin", "KELVANTO_APPNAME=old", "kelvanto_appname=keep",
                                           "KELVANTO_APPNAMEX=keep", "KELVANTO_APPNAME"},
                                          "KELVANTO_APPNAME", "app\xFF"),
            (Strings{"PATH=/bin", "kelvanto_appname=keep", "KELVANTO_APPNAMEX=keep", "KELVANTO_APPNAME",
                     "KELVANTO_APPNAME=app\xFF"}));
}

}  // namespace
