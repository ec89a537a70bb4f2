/*
 * Cuts a Windows command line into arguments and works out from the name and arguments how the
 * launcher runs. One position moves through the line: split hands it by reference to the reader
 * for argument 0, then to the other reader once per argument, and skips the blanks between. Both
 * readers stop at an unquoted blank or at the line's end, so an unclosed quote simply runs to the
 * end.
 */
#include "own_command_line.hpp"

#include <algorithm>

#include "text.hpp"

namespace own_command_line {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// Argument 0: quotes only group and backslashes are literal.
std::u16string take_program_name(std::u16string_view line, std::size_t& i) {
  std::u16string arg;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c == u'"')
      quoted = !quoted;
    else if (!quoted && is_blank(c))
      break;
    else
      arg += c;
  }
  return arg;
}

std::u16string take_argument(std::u16string_view line, std::size_t& i) {
  std::u16string arg;
  bool quoted = false;
  while (i < line.size()) {
    // Backslashes are counted before they are written, since their meaning depends on whether a
    // quote follows. Three before a quote give one backslash and a literal quote; three before a
    // letter stay three.
    std::size_t slashes = 0;
    while (i < line.size() && line[i] == u'\\') {
      ++slashes;
      ++i;
    }
    if (i < line.size() && line[i] == u'"') {
      arg.append(slashes / 2, u'\\');
      if (slashes % 2 == 1) {
        arg += u'"';
      } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
        arg += u'"';
        // Passes the first quote of a doubled pair; the step below passes the second, and the
        // argument stays quoted.
        ++i;
      } else {
        quoted = !quoted;
      }
      ++i;
      continue;
    }
    arg.append(slashes, u'\\');
    if (i >= line.size() || (!quoted && is_blank(line[i]))) break;
    arg += line[i++];
  }
  return arg;
}

}  // namespace

std::vector<std::u16string> split(std::u16string_view line) {
  std::vector<std::u16string> args;
  // Without this return an empty line would yield one empty argument 0.
  if (line.empty()) return args;
  std::size_t i = 0;
  args.push_back(take_program_name(line, i));
  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    args.push_back(take_argument(line, i));
  }
  return args;
}

RunFlags run_flags(std::string_view arg0, const std::vector<std::string>& launcher_args, bool bare_names) {
  RunFlags flags;
  const auto named = [&](std::string_view stem, std::string_view with_exe) {
    return text::ends_with_folded(arg0, with_exe) || (bare_names && text::ends_with_folded(arg0, stem));
  };
  // A name counts only when no argument is given, so app-install.exe --foo sets no flag.
  if (launcher_args.empty()) {
    flags.install_by_name = named("install", "install.exe");
    flags.quick_support_by_name = named("qs", "qs.exe");
  }
  flags.silent_install = flags.install_by_name || std::find(launcher_args.begin(), launcher_args.end(),
                                                            "--silent-install") != launcher_args.end();
  return flags;
}

}  // namespace own_command_line
