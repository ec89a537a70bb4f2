#include "cli/build_cli.hpp"

#include <string>
#include <vector>

#include "cli/pack_cli.hpp"

namespace {

constexpr OptionSpec BUILD_OPTIONS[] = {
    {"--payload", '\0', true},       {"--icon", '\0', true},         {"--name", '\0', true},
    {"--stub", '\0', true},          {"--unchecked", '\0', false},   {"--progress-window", '\0', false},
    {"--title", '\0', true},         {"--file-version", '\0', true}, {"--product", '\0', true},
    {"--company", '\0', true},       {"--description", '\0', true},  {"--copyright", '\0', true},
    {"--remove-stale", '\0', false}, {"--quick-check", '\0', false}};

bool is_build_option(std::string_view name) {
  for (const OptionSpec& spec : BUILD_OPTIONS) {
    if (spec.long_name == name) return true;
  }
  return false;
}

Failure apply_build_option(const SplitArg& arg, BuildArgs& build) {
  if (arg.name == "--unchecked") {
    build.unchecked = true;
    return {};
  }
  if (arg.name == "--progress-window") {
    build.progress_window = true;
    return {};
  }
  if (arg.name == "--remove-stale") {
    build.remove_stale = true;
    return {};
  }
  if (arg.name == "--quick-check") {
    build.quick_check = true;
    return {};
  }
  if (arg.value.empty()) return std::string(arg.spelled) + " needs a value";
  if (arg.name == "--payload") {
    build.payload = arg.value;
  } else if (arg.name == "--icon") {
    build.icon = arg.value;
  } else if (arg.name == "--name") {
    build.name = arg.value;
  } else if (arg.name == "--title") {
    build.title = arg.value;
  } else if (arg.name == "--file-version") {
    build.file_version = arg.value;
  } else if (arg.name == "--product") {
    build.product = arg.value;
  } else if (arg.name == "--company") {
    build.company = arg.value;
  } else if (arg.name == "--description") {
    build.description = arg.value;
  } else if (arg.name == "--copyright") {
    build.copyright = arg.value;
  } else {
    build.stub = arg.value;
  }
  return {};
}

// What is left to check once every option is read.
Failure check_build(const std::vector<std::string_view>& operands, std::string_view pack_only, BuildArgs& build) {
  if (!build.icon.empty() && build.target == Target::linux) return std::string("--icon is for --target windows only");
  if (build.unchecked && build.payload.empty()) return std::string("--unchecked is for build --payload only");
  if (!build.title.empty() && !build.progress_window) return std::string("--title is for --progress-window only");
  if (!build.payload.empty()) {
    if (!pack_only.empty()) return "build --payload takes no '" + std::string(pack_only) + "'";
    if (!operands.empty()) return std::string("build --payload takes no application directory");
  } else if (operands.size() != 1 || operands[0].empty()) {
    if (operands.size() > 1)
      return "build takes one application directory, not also '" + std::string(operands[1]) + "'";
    return std::string("build needs an application directory");
  } else {
    build.pack.app_dir = operands[0];
    if (build.pack.exe.empty()) return std::string("build needs --exe");
  }
  if (build.pack.out.empty()) return std::string("build needs -o");
  return {};
}

}  // namespace

Failure parse_build_args(std::span<const std::string_view> args, BuildArgs& build) {
  std::vector<OptionSpec> specs(pack_options().begin(), pack_options().end());
  specs.insert(specs.end(), std::begin(BUILD_OPTIONS), std::end(BUILD_OPTIONS));
  std::vector<SplitArg> split;
  if (Failure error = split_options(args, specs, split)) return error;
  std::vector<std::string_view> operands;
  std::string_view pack_only;  // an option that only packing an APP_DIR uses
  for (const SplitArg& arg : split) {
    if (arg.name.empty()) {
      operands.push_back(arg.value);
    } else if (is_build_option(arg.name)) {
      if (Failure error = apply_build_option(arg, build)) return error;
    } else {
      if (Failure error = apply_pack_option(arg, build.pack)) return error;
      if (arg.name != "--output" && arg.name != "--quiet" && arg.name != "--target") pack_only = arg.spelled;
    }
  }
  build.target = build.pack.for_windows ? Target::windows : Target::linux;
  return check_build(operands, pack_only, build);
}
