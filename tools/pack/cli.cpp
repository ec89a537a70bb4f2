#include "cli.hpp"

#include <charconv>

namespace {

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

// Applies one option taking a value.
Failure apply_option(std::string_view option, std::string_view value, PackArgs& pack) {
  long number = 0;
  Failure error;
  if (option == "--exe") {
    pack.exe = value;
  } else if (option == "-o") {
    pack.out = value;
  } else if (option == "--quality") {
    error = parse_number(option, value, 0, 11, number);
    pack.quality = static_cast<int>(number);
  } else if (option == "--window") {
    error = parse_number(option, value, 10, 24, number);
    pack.window = static_cast<int>(number);
  } else {  // --jobs
    error = parse_number(option, value, 1, MAX_JOBS, number);
    pack.jobs = static_cast<unsigned>(number);
  }
  return error;
}

Failure parse_extract_args(std::span<const std::string_view> args, std::string& file, std::string& out_dir) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out_dir = args[++i];
    } else if (args[i].starts_with("-") || !file.empty() || args[i].empty()) {
      return "extract takes one payload or launcher file and -o DIR";
    } else {
      file = args[i];
    }
  }
  if (file.empty() || out_dir.empty()) return "extract takes one payload or launcher file and -o DIR";
  return {};
}

bool takes_value(std::string_view arg) {
  return arg == "--exe" || arg == "-o" || arg == "--quality" || arg == "--window" ||
         arg == "--jobs";
}

}  // namespace

Failure parse_pack_args(std::string_view command, std::span<const std::string_view> args, PackArgs& pack) {
  const std::string name(command);
  bool have_dir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (takes_value(arg)) {
      if (i + 1 == args.size()) return std::string(arg) + " needs a value";
      if (Failure error = apply_option(arg, args[++i], pack)) return error;
    } else if (arg == "--quiet") {
      pack.quiet = true;
    } else if (arg.starts_with("-")) {
      return "unknown option '" + std::string(arg) + "'";
    } else if (have_dir) {
      return name + " takes one application directory, not also '" + std::string(arg) + "'";
    } else {
      pack.app_dir = arg;
      have_dir = true;
    }
  }
  if (!have_dir || pack.app_dir.empty()) return name + " needs an application directory";
  if (pack.exe.empty()) return name + " needs --exe";
  if (pack.out.empty()) return name + " needs -o";
  return {};
}

CommandLine parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  for (const std::string_view arg : args) {
    if (is_help(arg)) return line;
  }
  if (args.empty()) {
    line.error = "no command given";
  } else if (args[0] == "pack") {
    line.command = Command::pack;
    line.error = parse_pack_args("pack", args.subspan(1), line.pack);
  } else if (args[0] == "build") {
    line.command = Command::build;
    line.error = parse_build_args(args.subspan(1), line.build);
  } else if (args[0] == "extract") {
    line.command = Command::extract;
    line.error = parse_extract_args(args.subspan(1), line.payload, line.out_dir);
  } else if (args[0] == "list" || args[0] == "verify") {
    line.command = args[0] == "list" ? Command::list : Command::verify;
    if (args.size() != 2 || args[1].empty() || args[1].starts_with("-")) {
      line.error = std::string(args[0]) + " takes one payload or launcher file";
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
         "                [--jobs N] [--quiet]\n"
         "      Packs the files under APP_DIR into the payload OUT. RELPATH names the main\n"
         "      executable within APP_DIR. Defaults: --quality 11, --window 22, --jobs one\n"
         "      per core. --quiet prints only errors and warnings.\n"
         "  kelvanto-pack build APP_DIR --exe RELPATH -o OUT [--target windows|linux]\n"
         "                [--icon FILE.ico] [--name NAME] [--quality Q] [--window W] [--jobs N]\n"
         "                [--quiet]\n"
         "  kelvanto-pack build --payload FILE -o OUT [--target windows|linux] [--icon FILE.ico]\n"
         "                [--name NAME]\n"
         "      Writes the finished launcher OUT: the launcher stub for the target (default\n"
         "      windows, found beside the packer, or --stub FILE) with the payload in it.\n"
         "      NAME is the installation folder's name (default kelvanto). --icon puts the\n"
         "      images of FILE.ico in the group KELVANTO_ICON (Windows only).\n"
         "  kelvanto-pack list FILE\n"
         "      Prints each entry (path, compressed size, digest) and the executable of a\n"
         "      payload or a finished launcher.\n"
         "  kelvanto-pack verify FILE\n"
         "      Decodes every entry and checks it against its digest.\n"
         "  kelvanto-pack extract FILE -o DIR\n"
         "      Writes every entry under DIR, its digest checked; runs nothing.\n"
         "  kelvanto-pack --help\n";
}
