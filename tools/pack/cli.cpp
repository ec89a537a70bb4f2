#include "cli.hpp"

#include <charconv>
#include <vector>

#include "options.hpp"

namespace {

// The highest --jobs value taken; it also keeps the number well within unsigned when
// apply_pack_option casts it.
constexpr unsigned MAX_JOBS = 1024;

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Reads a whole decimal number within [low, high].
Failure parse_number(std::string_view option, std::string_view text, long low, long high,
                     long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end || value < low || value > high) {
    return std::string(option) + " wants a number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not '" + std::string(text) + "'";
  }
  return {};
}

constexpr OptionSpec PACK_OPTIONS[] = {
    {"--exe", '\0', true},     {"--output", 'o', true}, {"--quality", '\0', true}, {"--window", '\0', true},
    {"--jobs", '\0', true},    {"--target", '\0', true}, {"--quiet", 'q', false},
};

// The match is exact, so "Windows" is refused. `spelled` serves only the message, and `pack` stays
// as it was on failure.
Failure parse_target(std::string_view spelled, std::string_view value, PackArgs& pack) {
  if (value != "windows" && value != "linux") {
    return std::string(spelled) + " wants windows or linux, not '" + std::string(value) + "'";
  }
  pack.for_windows = value == "windows";
  return {};
}

// Applies one option of pack.
Failure apply_option(const SplitArg& arg, PackArgs& pack) {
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

Failure parse_pack(std::span<const std::string_view> args, PackArgs& pack) {
  std::vector<SplitArg> split;
  if (Failure error = split_options(args, PACK_OPTIONS, split)) return error;
  bool have_dir = false;
  for (const SplitArg& arg : split) {
    if (!arg.name.empty()) {
      if (Failure error = apply_option(arg, pack)) return error;
    } else if (have_dir) {
      return "pack takes one application directory, not also '" + std::string(arg.value) + "'";
    } else {
      pack.app_dir = arg.value;
      have_dir = true;
    }
  }
  if (!have_dir || pack.app_dir.empty()) return "pack needs an application directory";
  if (pack.exe.empty()) return "pack needs --exe";
  if (pack.out.empty()) return "pack needs -o";
  return {};
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  for (const std::string_view arg : args) {
    if (is_help(arg)) return line;
  }
  if (args.empty()) {
    line.error = "no command given";
  } else if (args[0] == "--version" && args.size() == 1) {
    line.command = Command::version;
  } else if (args[0] == "pack") {
    line.command = Command::pack;
    line.error = parse_pack(args.subspan(1), line.pack);
  } else if (args[0] == "list" || args[0] == "verify") {
    line.command = args[0] == "list" ? Command::list : Command::verify;
    if (args.size() != 2 || args[1].empty() || args[1].starts_with("-")) {
      line.error = std::string(args[0]) + " takes one payload file";
    } else {
      line.payload = args[1];
    }
  } else {
    line.error = "unknown command '" + std::string(args[0]) + "'";
  }
  return line;
}

std::string_view usage_text() {
  return "usage:\n"
         "  kelvanto-pack pack APP_DIR --exe RELPATH -o OUT [--quality 0-11] [--window 10-24]\n"
         "                [--jobs N] [--target windows|linux] [-q|--quiet]\n"
         "      Packs the files under APP_DIR into the payload OUT. RELPATH names the main\n"
         "      executable within APP_DIR. Defaults: --quality 11, --window 22, --jobs one\n"
         "      per core, --target windows. For a Windows payload, names that Windows holds\n"
         "      as one file (equal under Unicode case folding) are an error, otherwise a\n"
         "      warning. -q prints only errors and warnings. -o is also --output; every\n"
         "      long option also takes --name=VALUE.\n"
         "  kelvanto-pack list PAYLOAD\n"
         "      Prints each entry (path, compressed size, digest) and the executable.\n"
         "  kelvanto-pack verify PAYLOAD\n"
         "      Decodes every entry and checks it against its digest.\n"
         "  kelvanto-pack -h|--help\n"
         "  kelvanto-pack --version\n";
}

std::string version_line() { return std::string("kelvanto-pack ") + KELVANTO_VERSION + "\n"; }
