#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

CommandLine parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(ParseCommandLine, ReadsPackWithDefaultsAndWithEveryOption) {
  const CommandLine plain = parse({"pack", "app", "--exe", "bin/app.exe", "-o", "out.bin"});
  ASSERT_EQ(plain.error, std::nullopt);
  EXPECT_EQ(plain.command, Command::pack);
  EXPECT_EQ(plain.pack.app_dir, "app");
  EXPECT_EQ(plain.pack.exe, "bin/app.exe");
  EXPECT_EQ(plain.pack.out, "out.bin");
  EXPECT_EQ(plain.pack.quality, 11);
  EXPECT_EQ(plain.pack.window, 22);
  EXPECT_EQ(plain.pack.jobs, 0u);
  EXPECT_FALSE(plain.pack.quiet);

  const CommandLine full = parse(
      {"pack", "--quiet", "-o", "o", "--jobs", "8", "--window", "10", "dir", "--quality", "0", "--exe", "a\\b.exe"});
  ASSERT_EQ(full.error, std::nullopt);
  EXPECT_EQ(full.pack.app_dir, "dir");
  EXPECT_EQ(full.pack.exe, "a\\b.exe");
  EXPECT_EQ(full.pack.quality, 0);
  EXPECT_EQ(full.pack.window, 10);
  EXPECT_EQ(full.pack.jobs, 8u);
  EXPECT_TRUE(full.pack.quiet);
  EXPECT_TRUE(full.pack.for_windows);

  const CommandLine glued = parse(
      {"pack", "-q", "--exe=app.exe", "dir", "-o", "out", "--quality=3", "--window=12", "--jobs=2", "--target=linux"});
  ASSERT_EQ(glued.error, std::nullopt);
  EXPECT_EQ(glued.pack.exe, "app.exe");
  EXPECT_EQ(glued.pack.out, "out");
  EXPECT_EQ(glued.pack.quality, 3);
  EXPECT_EQ(glued.pack.window, 12);
  EXPECT_EQ(glued.pack.jobs, 2u);
  EXPECT_TRUE(glued.pack.quiet);
  EXPECT_FALSE(glued.pack.for_windows);
  EXPECT_EQ(parse({"pack", "d", "--exe", "a", "--output=o", "--target", "windows"}).pack.out, "o");
}

TEST(ParseCommandLine, ReadsListVerifyAndHelp) {
  const CommandLine list = parse({"list", "p.bin"});
  EXPECT_EQ(list.error, std::nullopt);
  EXPECT_EQ(list.command, Command::list);
  EXPECT_EQ(list.payload, "p.bin");
  const CommandLine verify = parse({"verify", "q.bin"});
  EXPECT_EQ(verify.command, Command::verify);
  EXPECT_EQ(verify.payload, "q.bin");
  EXPECT_EQ(parse({"--version"}).command, Command::version);
  EXPECT_EQ(version_line(), "kelvanto-pack " KELVANTO_VERSION "\n");
  for (const auto& args :
       std::vector<std::vector<std::string_view>>{{"--help"}, {"-h"}, {"pack", "--help"}, {"list", "-h"}}) {
    const CommandLine help = parse(args);
    EXPECT_EQ(help.error, std::nullopt) << args[0];
    EXPECT_EQ(help.command, Command::help) << args[0];
  }
}

TEST(ParseCommandLine, RejectsBadUsage) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {{}, "no command"},
      {{"unpack", "x"}, "unknown command 'unpack'"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--fast"}, "unknown option '--fast'"},
      {{"pack", "--exe", "a", "-o", "o"}, "needs an application directory"},
      {{"pack", "d", "-o", "o"}, "needs --exe"},
      {{"pack", "d", "--exe", "a"}, "needs -o"},
      {{"pack", "d", "e", "--exe", "a", "-o", "o"}, "one application directory"},
      {{"pack", "d", "--exe", "a", "-o"}, "-o needs a value"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--quality", "12"}, "--quality wants a number from 0 to 11"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--quality", "-1"}, "--quality wants"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--window", "9"}, "--window wants a number from 10 to 24"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--window", "25"}, "--window wants"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--jobs", "0"}, "--jobs wants"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--jobs", "4x"}, "--jobs wants"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--quality", ""}, "--quality wants"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--jobs=x"}, "--jobs wants"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--target", "mac"}, "--target wants windows or linux, not 'mac'"},
      {{"pack", "d", "--exe", "a", "-o", "o", "--quiet=1"}, "--quiet takes no value"},
      {{"--version", "x"}, "unknown command '--version'"},
      {{"list"}, "list takes one payload or launcher file"},
      {{"verify", "a", "b"}, "verify takes one payload or launcher file"},
      {{"list", "--all"}, "list takes one payload or launcher file"},
      {{"extract", "f"}, "extract takes one payload or launcher file and -o DIR"},
      {{"extract", "f", "g", "-o", "d"}, "extract takes one"},
      {{"build", "d", "--exe", "a"}, "build needs -o"},
      {{"build", "--exe", "a", "-o", "o"}, "build needs an application directory"},
      {{"build", "d", "--exe", "a", "-o", "o", "--target", "mac"}, "--target wants windows or linux"},
      {{"build", "d", "--exe", "a", "-o", "o", "--target", "linux", "--icon", "i.ico"},
       "--icon is for --target windows"},
      {{"build", "--payload", "p", "-o", "o", "--exe", "a"}, "build --payload takes no '--exe'"},
      {{"build", "--payload", "p"}, "build needs -o"},
      {{"build", "d", "--exe", "a", "-o", "o", "--name"}, "--name needs a value"},
      {{"build", "d", "--exe", "a", "-o", "o", "--title", "T"}, "--title is for --progress-window only"},
      {{"build", "d", "--exe", "a", "-o", "o", "--progress-window", "--title"}, "--title needs a value"},
      {{"build", "d", "--exe", "a", "-o", "o", "--progress-window=1"}, "--progress-window takes no value"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.args);
    const std::string error = line.error.value_or("");
    EXPECT_NE(error.find(c.reason), std::string::npos) << "reason '" << c.reason << "', got '" << error << "'";
  }
}

}  // namespace
