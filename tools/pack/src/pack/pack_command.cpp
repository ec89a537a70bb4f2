#include "pack/pack_command.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "args/command_args.hpp"
#include "os/os.hpp"
#include "pack/pack_payload.hpp"
#include "pack/progress_bar.hpp"
#include "tree/walk.hpp"

namespace fs = std::filesystem;

namespace {

// Each line a diagnostic of `kind` ("error" or "warning"), as compilers print them.
void print_lines(std::string_view kind, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kind.size()), kind.data(), line.c_str());
  }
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
         ", so it would be packed into itself; write it elsewhere";
}

// The start of the file `path`: enough to tell what kind of program it is.
std::string file_start(const fs::path& path) {
  const os::OpenedFile opened = os::open_for_reading(path);
  if (opened.file == nullptr) return {};
  char bytes[4] = {};
  const std::size_t read = std::fread(bytes, 1, sizeof bytes, opened.file);
  std::fclose(opened.file);
  return std::string(bytes, read);
}

// What the target's launcher will meet when it starts `exe`, when that is no
// program the target's system starts.
Failure exe_kind_problem(const PackArgs& args, const TreeWalk& walk, const std::string& exe) {
  const auto file = std::find_if(walk.files.begin(), walk.files.end(),
                                 [&](const PackFile& packed) { return packed.stored_path == exe; });
  if (file == walk.files.end()) return {};
  const std::string start = file_start(file->source);
  const bool pe = start.starts_with("MZ");
  const bool elf = start.starts_with(
      "\x7f"
      "ELF");
  const std::string shown = "--exe " + args.exe;
  if (args.for_windows && !pe) {
    return shown + ": no MZ/PE header, so Windows will not start it (not a valid Win32 application)" +
           (elf ? "; it is a Linux program: add --target linux" : "");
  }
  if (!args.for_windows && !elf && !start.starts_with("#!")) {
    return shown + ": neither an ELF program nor a #! script, so Linux will not start it (Exec format error)" +
           (pe ? "; it is a Windows program: leave out --target linux" : "");
  }
  return {};
}

}  // namespace

Failure output_problem(const std::string& out, const std::string& app_dir) {
  const fs::path path = os::path_from_utf8(out);
  std::error_code ec;
  if (fs::is_directory(os::status(path, ec))) return out + ": is a directory";
  if (!app_dir.empty()) {
    if (Failure error = out_inside_app_dir(os::path_from_utf8(app_dir), path)) return error;
  }
  // The folder must take a new file, as the temporary one written there and
  // renamed will be: one is made and removed again, also when interrupted.
  fs::path probe = path;
  probe += os::path_from_utf8(".probe-" + std::to_string(os::process_id()));
  if (const Failure failure = os::arm_interrupt_cleanup(probe)) return out + ": " + *failure;
  const os::OpenedFile opened = os::create_for_writing(probe);
  if (opened.file != nullptr) {
    std::fclose(opened.file);
    os::remove_file(probe);
  }
  os::disarm_interrupt_cleanup();
  if (opened.file == nullptr) return out + ": cannot be written: " + opened.reason;
  return {};
}

namespace {

// Everything that stops the pack before any compression starts.
std::vector<std::string> check_inputs(const PackArgs& args, const TreeWalk& walk, std::string& exe,
                                      std::vector<std::string>& warnings) {
  std::vector<std::string> errors = walk.errors;
  // A Windows installation would hold such a pair as one file, rewritten on every start.
  if (args.for_windows) errors.insert(errors.end(), walk.case_clashes.begin(), walk.case_clashes.end());
  std::error_code ec;
  const fs::path app_dir = os::path_from_utf8(args.app_dir);
  if (fs::is_directory(os::status(app_dir, ec))) {
    if (Failure error = find_exe(walk, app_dir, args.exe, exe)) {
      errors.push_back(*error);
    } else if (Failure warning = exe_kind_problem(args, walk, exe)) {
      warnings.push_back(*warning);
    }
  }
  if (Failure error = output_problem(args.out, args.app_dir)) errors.push_back(*error);
  return errors;
}

PackSettings settings_for(const PackArgs& args) {
  PackSettings settings;
  settings.encode.quality = args.quality;
  settings.encode.window = args.window;
  settings.jobs = args.jobs != 0 ? args.jobs : os::usable_cores();
  if (args.quiet) {
    settings.progress = Progress::quiet;
  } else {
    settings.progress = os::stderr_is_terminal() ? Progress::bar : Progress::lines;
  }
  return settings;
}

}  // namespace

int run_pack_into(const PackArgs& args, const fs::path& out) {
  const TreeWalk walk =
      walk_tree(os::path_from_utf8(args.app_dir), args.for_windows ? names::Rules::windows : names::Rules::linux);
  std::string exe;
  std::vector<std::string> warnings = walk.warnings;
  if (!args.for_windows) warnings.insert(warnings.end(), walk.case_clashes.begin(), walk.case_clashes.end());
  const std::vector<std::string> errors = check_inputs(args, walk, exe, warnings);
  // Warnings stay on with --quiet: a build must still hear what the payload leaves out.
  print_lines("warning", warnings);
  if (!errors.empty()) {
    print_lines("error", errors);
    return 1;
  }
  PackSummary summary;
  if (const Failure error = write_payload(walk.files, exe, out, settings_for(args), summary)) {
    std::fprintf(stderr, "error: %s\n", error->c_str());
    return 1;
  }
  if (!args.quiet) {
    const std::string line = summary_line(summary.files, summary.bytes_in, summary.bytes_out, args.out);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return 0;
}
