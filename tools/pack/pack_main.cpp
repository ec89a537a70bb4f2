// kelvanto-pack: packs an application directory into a launcher payload, and
// lists or verifies a payload.

#include "pack_main.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "build_launcher.hpp"
#include "cli.hpp"
#include "extract_tool.hpp"
#include "inspect.hpp"
#include "os.hpp"
#include "pack_payload.hpp"
#include "progress.hpp"
#include "walk.hpp"

namespace fs = std::filesystem;

namespace {

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

// A repeated pack would otherwise pack the previous output into the new one.
Failure out_inside_app_dir(const fs::path& app_dir, const fs::path& out) {
  std::error_code dir_ec, out_ec;
  const fs::path dir = fs::weakly_canonical(fs::absolute(app_dir, dir_ec), dir_ec);
  const fs::path file = fs::weakly_canonical(fs::absolute(out, out_ec), out_ec);
  if (dir_ec || out_ec) return {};
  const auto [in_dir, in_file] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  // A trailing separator shows up as an empty last component of `dir`.
  if (in_dir != dir.end() && !(std::next(in_dir) == dir.end() && in_dir->empty())) return {};
  return os::shown_path(out) + ": inside the application directory " + os::shown_path(app_dir) +
         ", so it would be packed into itself";
}

// Everything that stops the pack before any compression starts.
std::vector<std::string> check_inputs(const PackArgs& args, const TreeWalk& walk, std::string& exe) {
  std::vector<std::string> errors = walk.errors;
  // A Windows installation would hold such a pair as one file, rewritten on every start.
  if (args.for_windows) errors.insert(errors.end(), walk.case_clashes.begin(), walk.case_clashes.end());
  std::error_code ec;
  const fs::path app_dir = os::path_from_utf8(args.app_dir);
  if (fs::is_directory(app_dir, ec)) {
    if (Failure error = find_exe(walk, app_dir, args.exe, exe)) errors.push_back(*error);
  }
  if (fs::is_directory(os::path_from_utf8(args.out), ec)) errors.push_back(args.out + ": is a directory");
  if (Failure error = out_inside_app_dir(app_dir, os::path_from_utf8(args.out))) errors.push_back(*error);
  return errors;
}

PackSettings settings_for(const PackArgs& args) {
  PackSettings settings;
  settings.encode.quality = args.quality;
  settings.encode.window = args.window;
  settings.jobs = args.jobs != 0 ? args.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (args.quiet) {
    settings.progress = Progress::quiet;
  } else {
    settings.progress = os::stderr_is_terminal() ? Progress::bar : Progress::lines;
  }
  return settings;
}

}  // namespace

int run_pack_into(const PackArgs& args, const fs::path& out) {
  const TreeWalk walk = walk_tree(os::path_from_utf8(args.app_dir));
  std::string exe;
  const std::vector<std::string> errors = check_inputs(args, walk, exe);
  // Warnings stay on with --quiet: a build must still hear what the payload leaves out.
  print_lines(walk.warnings);
  if (!args.for_windows) print_lines(walk.case_clashes);
  if (!errors.empty()) {
    print_lines(errors);
    return 1;
  }
  PackSummary summary;
  if (const Failure error =
          write_payload(walk.files, exe, out, settings_for(args), summary)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  if (!args.quiet) {
    const std::string line = summary_line(summary.files, summary.bytes_in, summary.bytes_out, args.out);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return 0;
}

int pack_main(std::span<const std::string_view> args) {
  const CommandLine line = parse_command_line(args);
  if (line.error) {
    std::fprintf(stderr, "kelvanto-pack: %s\n\n%.*s", line.error->c_str(),
                 static_cast<int>(usage_text().size()), usage_text().data());
    return 2;
  }
  switch (line.command) {
    case Command::pack: return run_pack_into(line.pack, os::path_from_utf8(line.pack.out));
    case Command::build: return run_build(line.build);
    case Command::extract: return run_extract(os::path_from_utf8(line.payload), os::path_from_utf8(line.out_dir));
    case Command::list: return run_list(os::path_from_utf8(line.payload));
    case Command::verify: return run_verify(os::path_from_utf8(line.payload));
    case Command::version:
      std::fputs(version_line().c_str(), stdout);
      return 0;
    case Command::help: break;
  }
  std::fwrite(usage_text().data(), 1, usage_text().size(), stdout);
  return 0;
}
