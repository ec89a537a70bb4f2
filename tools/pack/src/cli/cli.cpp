#include "cli/cli.hpp"

#include <vector>

#include "cli/build_cli.hpp"
#include "cli/options.hpp"
#include "cli/pack_cli.hpp"

namespace {

bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

Failure parse_pack(std::span<const std::string_view> args, PackArgs& pack) {
  std::vector<SplitArg> split;
  if (Failure error = split_options(args, pack_options(), split)) return error;
  bool have_dir = false;
  for (const SplitArg& arg : split) {
    if (!arg.name.empty()) {
      if (Failure error = apply_pack_option(arg, pack)) return error;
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

constexpr OptionSpec EXTRACT_OPTIONS[] = {{"--output", 'o', true}};

Failure parse_extract(std::span<const std::string_view> args, std::string& file, std::string& out_dir) {
  std::vector<SplitArg> split;
  if (Failure error = split_options(args, EXTRACT_OPTIONS, split)) return error;
  for (const SplitArg& arg : split) {
    if (!arg.name.empty()) {
      out_dir = arg.value;
    } else if (!file.empty() || arg.value.empty()) {
      return std::string("extract takes one payload or launcher file and -o DIR");
    } else {
      file = arg.value;
    }
  }
  if (file.empty() || out_dir.empty()) return std::string("extract takes one payload or launcher file and -o DIR");
  return {};
}

}  // namespace

namespace {

// The command args[0] names, or help for none known.
Command named_command(std::string_view name) {
  if (name == "pack") return Command::pack;
  if (name == "build") return Command::build;
  if (name == "extract") return Command::extract;
  if (name == "list") return Command::list;
  if (name == "verify") return Command::verify;
  return Command::help;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  if (!args.empty()) line.topic = named_command(args[0]);
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (is_help(arg)) return line;
  }
  if (args.empty()) {
    line.error = "no command given";
  } else if (args[0] == "--version" && args.size() == 1) {
    line.command = Command::version;
  } else if (line.topic == Command::pack) {
    line.command = Command::pack;
    line.error = parse_pack(args.subspan(1), line.pack);
  } else if (line.topic == Command::build) {
    line.command = Command::build;
    line.error = parse_build_args(args.subspan(1), line.build);
  } else if (line.topic == Command::extract) {
    line.command = Command::extract;
    line.error = parse_extract(args.subspan(1), line.payload, line.out_dir);
  } else if (line.topic == Command::list || line.topic == Command::verify) {
    line.command = line.topic;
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

namespace {

constexpr std::string_view PACK_USAGE =
    "  kelvanto-pack pack APP_DIR --exe RELPATH -o OUT [--quality 0-11] [--window 10-24]\n"
    "                [--jobs N] [--target windows|linux] [-q|--quiet]\n"
    "      Packs the files under APP_DIR into the payload OUT. RELPATH names the main\n"
    "      executable within APP_DIR. Defaults: --quality 11, --window 22, --jobs one\n"
    "      per core the packer may run on, --target windows. Names follow the target's\n"
    "      rules; for a Windows payload, names that Windows holds as one file (equal\n"
    "      under Unicode case folding) are an error, otherwise a warning. -q prints\n"
    "      only errors and warnings. -o is also --output.\n";

constexpr std::string_view BUILD_USAGE =
    "  kelvanto-pack build APP_DIR --exe RELPATH -o OUT [--target windows|linux]\n"
    "                [--icon FILE.ico] [--name NAME] [--quality Q] [--window W] [--jobs N]\n"
    "                [-q|--quiet] [--stub FILE] [--progress-window [--title TEXT]] [VERSION]\n"
    "                [--remove-stale] [--quick-check]\n"
    "  kelvanto-pack build --payload FILE -o OUT [--target windows|linux] [--icon FILE.ico]\n"
    "                [--name NAME] [--stub FILE] [--unchecked] [--progress-window [--title TEXT]]\n"
    "                [VERSION] [--remove-stale] [--quick-check]\n"
    "  VERSION: --file-version X.Y[.Z[.W]] [--product TEXT] [--company TEXT]\n"
    "                [--description TEXT] [--copyright TEXT]\n"
    "      Writes the finished launcher OUT: the launcher stub for the target (default\n"
    "      windows, found beside the packer, or --stub FILE) with the payload in it.\n"
    "      NAME is the installation folder's name (default kelvanto). --icon puts the\n"
    "      images of FILE.ico in the group KELVANTO_ICON (Windows only). A ready\n"
    "      payload must pass verify; --unchecked puts a damaged one in (for tests).\n"
    "      --progress-window: a start with files to write shows its progress (a window\n"
    "      on Windows, a line on a Linux terminal) under TEXT (default NAME). On\n"
    "      Windows a failure that ends such a launcher, started with no standard error\n"
    "      (from the desktop), shows in a message box too.\n"
    "      --file-version (Windows only) gives the launcher a version block: the\n"
    "      numbers (each 0-65535; missing ones 0) as file and product version, and\n"
    "      the texts (256 characters at most, no control characters): ProductName\n"
    "      --product (default the --title, else NAME), FileDescription --description\n"
    "      (default the product), CompanyName --company and LegalCopyright\n"
    "      --copyright (default empty), OriginalFilename OUT's file name and\n"
    "      InternalName that name without its extension.\n"
    "      --remove-stale: the launcher records the files it installs, and a start of\n"
    "      a newer payload removes the ones it no longer carries.\n"
    "      --quick-check: the launcher records each file's size, times and identity,\n"
    "      and a later start of the same payload takes a file whose facts are\n"
    "      unchanged as current without reading it (KELVANTO_FULL_CHECK=1 or\n"
    "      --silent-install reads every file).\n";

constexpr std::string_view LIST_USAGE =
    "  kelvanto-pack list FILE\n"
    "      Prints each entry (path, compressed size, digest) and the executable of a\n"
    "      payload or a finished launcher, and a launcher's progress window and title\n"
    "      and its version block, and whether it removes stale files and has the quick\n"
    "      check.\n";

constexpr std::string_view VERIFY_USAGE =
    "  kelvanto-pack verify FILE\n"
    "      Decodes every entry and checks it against its digest.\n";

constexpr std::string_view EXTRACT_USAGE =
    "  kelvanto-pack extract FILE -o DIR\n"
    "      Writes every entry under DIR, its digest checked; runs nothing.\n";

constexpr std::string_view OPTION_SPELLING =
    "An option's value is the next argument or joined to it: --quality 5,\n"
    "--quality=5, -o OUT, -oOUT.\n";

}  // namespace

std::string usage_text(Command topic) {
  switch (topic) {
    case Command::pack: return "usage:\n" + std::string(PACK_USAGE) + OPTION_SPELLING.data();
    case Command::build: return "usage:\n" + std::string(BUILD_USAGE) + OPTION_SPELLING.data();
    case Command::list: return "usage:\n" + std::string(LIST_USAGE);
    case Command::verify: return "usage:\n" + std::string(VERIFY_USAGE);
    case Command::extract: return "usage:\n" + std::string(EXTRACT_USAGE) + OPTION_SPELLING.data();
    case Command::help:
    case Command::version: break;
  }
  return "usage:\n" + std::string(PACK_USAGE) + std::string(BUILD_USAGE) + std::string(LIST_USAGE) +
         std::string(VERIFY_USAGE) + std::string(EXTRACT_USAGE) +
         "  kelvanto-pack CMD --help\n"
         "      Prints the usage of CMD alone.\n"
         "  kelvanto-pack -h|--help\n"
         "  kelvanto-pack --version\n" +
         std::string(OPTION_SPELLING);
}

std::string see_help_line(Command topic) {
  switch (topic) {
    case Command::pack: return "see 'kelvanto-pack pack --help'";
    case Command::build: return "see 'kelvanto-pack build --help'";
    case Command::list: return "see 'kelvanto-pack list --help'";
    case Command::verify: return "see 'kelvanto-pack verify --help'";
    case Command::extract: return "see 'kelvanto-pack extract --help'";
    case Command::help:
    case Command::version: break;
  }
  return "see 'kelvanto-pack --help'";
}

std::string version_line() { return std::string("kelvanto-pack ") + KELVANTO_VERSION + "\n"; }
