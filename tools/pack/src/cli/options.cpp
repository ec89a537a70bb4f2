#include "cli/options.hpp"

#include <string>

namespace {

const OptionSpec* find_long(std::span<const OptionSpec> specs, std::string_view name) {
  for (const OptionSpec& spec : specs) {
    if (spec.long_name == name) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_short(std::span<const OptionSpec> specs, char name) {
  for (const OptionSpec& spec : specs) {
    if (spec.short_name != '\0' && spec.short_name == name) return &spec;
  }
  return nullptr;
}

// One option at args[i]; moves i past a value taken from the next argument.
Failure split_option(std::span<const std::string_view> args, std::size_t& i, std::span<const OptionSpec> specs,
                     std::vector<SplitArg>& out) {
  const std::string_view arg = args[i];
  const bool is_long = arg.starts_with("--");
  const std::size_t equals = is_long ? arg.find('=') : std::string_view::npos;
  const std::string_view spelled = is_long ? arg.substr(0, equals) : arg.substr(0, 2);
  const OptionSpec* spec = is_long ? find_long(specs, spelled) : find_short(specs, arg[1]);
  if (spec == nullptr) return "unknown option '" + std::string(spelled) + "'";
  // Text glued to the option: "--exe=a" or "-oa".
  const bool glued = is_long ? equals != std::string_view::npos : arg.size() > 2;
  std::string_view value = glued ? arg.substr(is_long ? equals + 1 : 2) : std::string_view();
  if (!spec->takes_value && glued) return std::string(spelled) + " takes no value";
  if (spec->takes_value && !glued) {
    if (i + 1 == args.size()) return std::string(spelled) + " needs a value";
    value = args[++i];
  }
  out.push_back({spec->long_name, value, spelled});
  return {};
}

}  // namespace

Failure split_options(std::span<const std::string_view> args, std::span<const OptionSpec> specs,
                      std::vector<SplitArg>& out) {
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!operands_only && arg == "--") {
      operands_only = true;
    } else if (operands_only || arg.size() < 2 || arg[0] != '-') {
      out.push_back({{}, arg, arg});  // "-" alone is an operand, as usual
    } else if (Failure error = split_option(args, i, specs, out)) {
      return error;
    }
  }
  return {};
}
