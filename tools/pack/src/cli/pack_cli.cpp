#include "cli/pack_cli.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace {

constexpr unsigned MAX_JOBS = 1024;

// Reads a whole decimal number within [low, high].
Failure parse_number(std::string_view option, std::string_view text, long low, long high, long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end || value < low || value > high) {
    return std::string(option) + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not '" + std::string(text) + "'";
  }
  return {};
}

constexpr OptionSpec PACK_OPTIONS[] = {
    {"--exe", '\0', true},  {"--output", 'o', true},  {"--quality", '\0', true}, {"--window", '\0', true},
    {"--jobs", '\0', true}, {"--target", '\0', true}, {"--quiet", 'q', false},
};

Failure parse_target(std::string_view spelled, std::string_view value, PackArgs& pack) {
  if (value != "windows" && value != "linux") {
    return std::string(spelled) + " wants windows or linux, not '" + std::string(value) + "'";
  }
  pack.for_windows = value == "windows";
  return {};
}

}  // namespace

std::span<const OptionSpec> pack_options() { return PACK_OPTIONS; }

Failure apply_pack_option(const SplitArg& arg, PackArgs& pack) {
  long number = 0;
  Failure error;
  if (arg.name == "--exe") {
    pack.exe = arg.value;
  } else if (arg.name == "--output") {
    pack.out = arg.value;
  } else if (arg.name == "--quiet") {
    pack.quiet = true;
  } else if (arg.name == "--target") {
    error = parse_target(arg.spelled, arg.value, pack);
  } else if (arg.name == "--quality") {
    error = parse_number(arg.spelled, arg.value, 0, 11, number);
    pack.quality = static_cast<int>(number);
  } else if (arg.name == "--window") {
    error = parse_number(arg.spelled, arg.value, 10, 24, number);
    pack.window = static_cast<int>(number);
  } else {  // --jobs
    error = parse_number(arg.spelled, arg.value, 1, MAX_JOBS, number);
    pack.jobs = static_cast<unsigned>(number);
  }
  return error;
}
