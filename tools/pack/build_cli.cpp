#include "build_cli.hpp"

#include <vector>

namespace {

bool is_build_option(std::string_view arg) {
  return arg == "--payload" || arg == "--target" || arg == "--icon" || arg == "--name" || arg == "--stub";
}

Failure apply_build_option(std::string_view option, std::string_view value, BuildArgs& build) {
  if (option == "--target") {
    if (value != "windows" && value != "linux") {
      return "--target wants windows or linux, not '" + std::string(value) + "'";
    }
    build.target = value == "windows" ? Target::windows : Target::linux;
  } else if (option == "--payload") {
    build.payload = value;
  } else if (option == "--icon") {
    build.icon = value;
  } else if (option == "--name") {
    build.name = value;
  } else {
    build.stub = value;
  }
  if (value.empty()) return std::string(option) + " needs a value";
  return {};
}

// With --payload nothing is packed: only -o and --quiet are left to read.
Failure parse_payload_rest(std::span<const std::string_view> rest, PackArgs& pack) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--quiet") {
      pack.quiet = true;
    } else if (rest[i] == "-o" && i + 1 < rest.size()) {
      pack.out = rest[++i];
    } else {
      return "build --payload takes no '" + std::string(rest[i]) + "'";
    }
  }
  if (pack.out.empty()) return "build needs -o";
  return {};
}

}  // namespace

Failure parse_build_args(std::span<const std::string_view> args, BuildArgs& build) {
  std::vector<std::string_view> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_build_option(args[i])) {
      rest.push_back(args[i]);
      // A value goes along with its option, even one that starts like an option.
      if ((args[i] == "-o" || args[i] == "--exe") && i + 1 < args.size()) rest.push_back(args[++i]);
      continue;
    }
    if (i + 1 == args.size()) return std::string(args[i]) + " needs a value";
    if (Failure error = apply_build_option(args[i], args[i + 1], build)) return error;
    ++i;
  }
  if (!build.icon.empty() && build.target == Target::linux) return "--icon is for --target windows only";
  if (!build.payload.empty()) return parse_payload_rest(rest, build.pack);
  return parse_pack_args("build", rest, build.pack);
}
