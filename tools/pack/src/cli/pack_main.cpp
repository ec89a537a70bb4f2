// kelvanto-pack: packs an application directory into a launcher payload, builds
// a launcher, and lists, verifies or extracts a payload.

#include "cli/pack_main.hpp"

#include <cstdio>
#include <string>

#include "build/build_launcher.hpp"
#include "cli/cli.hpp"
#include "extract/extract_tool.hpp"
#include "inspect/inspect.hpp"
#include "os/os.hpp"
#include "pack/pack_command.hpp"

int pack_main(std::span<const std::string_view> args) {
  const CommandLine line = parse_command_line(args);
  if (line.error) {
    std::fprintf(stderr, "error: %s\n%s\n", line.error->c_str(), see_help_line(line.topic).c_str());
    return 2;
  }
  switch (line.command) {
    case Command::pack: return run_pack_into(line.pack, os::path_from_utf8(line.pack.out));
    case Command::build: return run_build(line.build);
    case Command::extract: return run_extract(os::path_from_utf8(line.payload), os::path_from_utf8(line.out_dir));
    case Command::list: return run_list(os::path_from_utf8(line.payload));
    case Command::verify: return run_verify(os::path_from_utf8(line.payload));
    case Command::version: std::fputs(version_line().c_str(), stdout); return 0;
    case Command::help: break;
  }
  const std::string usage = usage_text(line.topic);
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  return 0;
}
