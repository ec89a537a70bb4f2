#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr OptionSpec SPECS[] = {{"--exe", '\0', true}, {"--output", 'o', true}, {"--quiet", 'q', false}};

// The split as "name=value" for options and "value" for operands, or the failure.
std::vector<std::string> split(std::vector<std::string_view> args) {
  std::vector<SplitArg> out;
  if (Failure error = split_options(args, SPECS, out)) return {"error: " + *error};
  std::vector<std::string> shown;
  for (const SplitArg& arg : out) {
    shown.push_back(arg.name.empty() ? std::string(arg.value) : std::string(arg.name) + "=" + std::string(arg.value));
  }
  return shown;
}

TEST(SplitOptions, AcceptsTheUsualSpellings) {
  using Strings = std::vector<std::string>;
  EXPECT_EQ(split({"--exe", "a.exe", "dir", "-o", "out"}), (Strings{"--exe=a.exe", "dir", "--output=out"}));
  EXPECT_EQ(split({"--exe=a.exe", "--output=o=1", "-oout", "-q", "--quiet"}),
            (Strings{"--exe=a.exe", "--output=o=1", "--output=out", "--quiet=", "--quiet="}));
  // An empty value glued on stays empty; a value may start with "-".
  EXPECT_EQ(split({"--exe=", "-o", "-x"}), (Strings{"--exe=", "--output=-x"}));
  // "-" alone is an operand, and after "--" everything is.
  EXPECT_EQ(split({"-", "--", "--exe", "-q"}), (Strings{"-", "--exe", "-q"}));
}

TEST(SplitOptions, NamesWhatIsWrong) {
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"--fast"}, "error: unknown option '--fast'"},
      {{"--fast=1"}, "error: unknown option '--fast'"},
      {{"--ex", "a"}, "error: unknown option '--ex'"},  // no abbreviations
      {{"-x"}, "error: unknown option '-x'"},
      {{"-qo"}, "error: -q takes no value"},
      {{"--quiet=yes"}, "error: --quiet takes no value"},
      {{"dir", "--exe"}, "error: --exe needs a value"},
      {{"-o"}, "error: -o needs a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.args), std::vector<std::string>{c.error}) << c.args[0];
}

}  // namespace
