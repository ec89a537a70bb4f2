#include "build/build_launcher.hpp"

#include <algorithm>
#include <cstdio>

#include "elf_image.hpp"
#include "icon_resources.hpp"
#include "inspect/inspect.hpp"
#include "launcher_image.hpp"
#include "names.hpp"
#include "os/os.hpp"
#include "pack/pack_command.hpp"
#include "pack/pack_payload.hpp"
#include "payload_file/payload_file.hpp"
#include "pe_image.hpp"
#include "text.hpp"
#include "tree/walk.hpp"
#include "version_resource.hpp"

namespace fs = std::filesystem;

namespace {

Failure stub_path(const BuildArgs& args, fs::path& out) {
  if (!args.stub.empty()) {
    out = os::path_from_utf8(args.stub);
    return {};
  }
  fs::path self;
  if (Failure failure = os::own_executable_path(self)) {
    return std::string(stub_file_name(args.target)) +
           ": cannot find the launcher stub beside the packer (or give --stub): " + *failure;
  }
  out = self.parent_path() / os::path_from_utf8(stub_file_name(args.target));
  return {};
}

// The launcher refuses a record whose name this refuses, with the same reason.
Failure name_problem(const std::string& name) {
  if (Failure problem = names::install_name_problem(name)) return "--name " + name + ": " + *problem;
  return {};
}

// A stub of the other system, said so with the option that fixes it.
Failure stub_kind_problem(std::span<const std::uint8_t> image, Target target) {
  const auto starts = [&](std::string_view magic) {
    return image.size() >= magic.size() && std::equal(magic.begin(), magic.end(), image.begin());
  };
  if (target == Target::windows && starts("\x7f"
                                          "ELF"))
    return std::string("is a Linux stub; add --target linux");
  if (target == Target::linux && starts("MZ")) return std::string("is a Windows stub; leave out --target linux");
  return {};
}

// Everything about the stub that would stop the build, found before anything is
// packed: a trial launcher with an empty payload.
Failure check_stub(std::span<const std::uint8_t> image, Target target, std::string_view install_name) {
  if (Failure problem = stub_kind_problem(image, target)) return problem;
  std::vector<std::uint8_t> trial(image.begin(), image.end());
  return make_launcher(trial, target, install_name, {});
}

// The progress window's title when one is wanted: --title, else the name.
Failure window_title(const BuildArgs& args, std::optional<std::string_view>& title) {
  if (!args.progress_window) return {};
  title = args.title.empty() ? std::string_view(args.name) : std::string_view(args.title);
  if (const char* problem = window_title_problem(*title)) return "--title " + std::string(*title) + ": " + problem;
  return {};
}

// A ready payload goes in only when verify would pass it: its entries and
// executable could otherwise lead the launcher's writes out of the installation
// folder. --unchecked puts in a damaged one (test fixtures), with a word.
Failure check_ready_payload(const BuildArgs& args, const fs::path& source, std::span<const std::uint8_t> payload) {
  if (args.payload.empty()) return {};
  const std::string shown = os::shown_path(source);
  PayloadIndex reader;
  Failure problem = index_payload(payload, reader);
  if (!problem) {
    const names::Rules rules = args.target == Target::linux ? names::Rules::linux : names::Rules::windows;
    const std::vector<std::string> problems = verify_entries(reader, rules);
    if (!problems.empty()) problem = problems.front() + (problems.size() > 1 ? " (and more; see verify)" : "");
  }
  if (!problem) return {};
  if (!args.unchecked) return shown + ": " + *problem;
  std::fprintf(stderr, "warning: %s: not a sound payload, the launcher will stop on it: %s\n", shown.c_str(),
               problem->c_str());
  return {};
}

// The payload to put in: the given file, or APP_DIR packed
// into a temporary file beside OUT that is gone again afterwards.
Failure get_payload(const BuildArgs& args, std::vector<std::uint8_t>& payload) {
  const fs::path out = os::path_from_utf8(args.pack.out);
  fs::path source = os::path_from_utf8(args.payload);
  if (args.payload.empty()) {
    source = out;
    source += os::path_from_utf8(".payload-" + std::to_string(os::process_id()));
    const int status = run_pack_into(args.pack, source);
    if (status != 0) return std::string();  // its lines are out already
  }
  const Failure failure = read_file_bytes(source, payload);
  if (args.payload.empty()) os::remove_file(source);
  if (failure) return os::shown_path(source) + ": cannot read: " + *failure;
  return check_ready_payload(args, source, payload);
}

// Writes `bytes` to OUT through a temporary file moved into place.
Failure write_out(const fs::path& out, std::span<const std::uint8_t> bytes) {
  const fs::path temp = temp_path_for(out);
  const std::string shown = os::shown_path(out);
  if (const Failure failure = os::arm_interrupt_cleanup(temp)) return shown + ": " + *failure;
  Failure error;
  const os::OpenedFile opened = os::create_for_writing(temp);
  if (opened.file == nullptr) {
    error = shown + ": cannot be written: " + opened.reason;
  } else {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), opened.file) == bytes.size();
    const Failure closed = os::close_synced(opened.file);
    if (!written || closed) error = shown + ": cannot write: " + closed.value_or("short write");
  }
  if (!error) os::make_executable(temp);
  if (!error) {
    if (const Failure failure = os::replace_file(temp, out)) error = shown + ": cannot be put in place: " + *failure;
  }
  if (error) os::remove_file(temp);
  os::disarm_interrupt_cleanup();
  return error;
}

// Before anything is packed: a bad icon must not cost a whole pack.
Failure apply_icon(const std::string& icon, std::vector<std::uint8_t>& image) {
  if (icon.empty()) return {};
  const fs::path path = os::path_from_utf8(icon);
  std::vector<std::uint8_t> ico;
  if (const Failure failure = read_file_bytes(path, ico)) return os::shown_path(path) + ": cannot read: " + *failure;
  if (Failure error = set_pe_icon(image, ico)) return os::shown_path(path) + ": " + *error;
  return {};
}

// The first of the version block's texts that was given, by its option.
std::string_view first_version_text(const BuildArgs& args) {
  if (!args.product.empty()) return "--product";
  if (!args.company.empty()) return "--company";
  if (!args.description.empty()) return "--description";
  if (!args.copyright.empty()) return "--copyright";
  return {};
}

// The version block's fields when --file-version asks for one, every one checked
// before anything is read. Defaults: the product is the --title, else the
// installation folder's name; the description is the product; the file names
// are OUT's.
Failure version_info(const BuildArgs& args, std::optional<VersionInfo>& info) {
  const std::string_view text_option = first_version_text(args);
  if (args.file_version.empty()) {
    if (text_option.empty()) return {};
    return std::string(text_option) + " is for --file-version only";
  }
  if (args.target == Target::linux) return std::string("--file-version is for --target windows only");
  VersionInfo fields;
  if (Failure error = parse_file_version(args.file_version, fields)) return "--file-version " + *error;
  fields.product = !args.product.empty() ? args.product : !args.title.empty() ? args.title : args.name;
  fields.description = args.description.empty() ? fields.product : args.description;
  fields.company = args.company;
  fields.copyright = args.copyright;
  const fs::path out = os::path_from_utf8(args.pack.out);
  const std::optional<std::string> file_name = os::utf8_from_path(out.filename());
  const std::optional<std::string> stem = os::utf8_from_path(out.stem());
  if (!file_name || !stem) return os::shown_path(out) + ": a name that is not Unicode cannot go in a version block";
  fields.original_filename = *file_name;
  fields.internal_name = *stem;
  const std::pair<std::string_view, const std::string*> texts[] = {{"--product", &fields.product},
                                                                   {"--description", &fields.description},
                                                                   {"--company", &fields.company},
                                                                   {"--copyright", &fields.copyright},
                                                                   {"-o", &fields.original_filename}};
  for (const auto& [option, value] : texts) {
    if (Failure problem = version_text_problem(*value)) {
      return std::string(option) + " " + text::printable(*value) + ": " + *problem;
    }
  }
  info = std::move(fields);
  return {};
}

Failure build(const BuildArgs& args) {
  std::optional<VersionInfo> version;
  if (Failure problem = version_info(args, version)) return problem;
  if (Failure problem = name_problem(args.name)) return problem;
  std::optional<std::string_view> title;
  if (Failure problem = window_title(args, title)) return problem;
  fs::path stub_file;
  if (Failure failure = stub_path(args, stub_file)) return failure;
  std::vector<std::uint8_t> image;
  if (const Failure failure = read_file_bytes(stub_file, image)) {
    return os::shown_path(stub_file) + ": cannot read the launcher stub: " + *failure;
  }
  if (Failure error = check_stub(image, args.target, args.name)) return os::shown_path(stub_file) + ": " + *error;
  if (Failure error = apply_icon(args.icon, image)) return error;
  if (version) {
    if (Failure error = set_pe_version(image, *version)) return os::shown_path(stub_file) + ": " + *error;
  }
  // Packing APP_DIR checks -o itself, with --exe, before it compresses anything.
  if (!args.payload.empty()) {
    if (Failure error = output_problem(args.pack.out, {})) return error;
  }
  std::vector<std::uint8_t> payload;
  if (Failure error = get_payload(args, payload)) return error;
  if (Failure error =
          make_launcher(image, args.target, args.name, payload, title,
                        (args.remove_stale ? REMOVE_STALE_FLAG : 0) | (args.quick_check ? QUICK_CHECK_FLAG : 0))) {
    return os::shown_path(stub_file) + ": " + *error;
  }
  return write_out(os::path_from_utf8(args.pack.out), image);
}

}  // namespace

std::string_view stub_file_name(Target target) {
  return target == Target::windows ? "kelvanto-stub-windows.exe" : "kelvanto-stub-linux";
}

Failure make_launcher(std::vector<std::uint8_t>& stub, Target target, std::string_view install_name,
                      std::span<const std::uint8_t> payload, std::optional<std::string_view> window_title,
                      std::uint32_t record_flags) {
  if (launcher_section(stub)) return "carries a payload already, so it is no launcher stub";
  const std::vector<std::uint8_t> record = encode_launcher_record(install_name, payload, window_title, record_flags);
  if (target == Target::windows) return append_pe_section(stub, PAYLOAD_SECTION, record);
  return append_elf_section(stub, PAYLOAD_SECTION, record);
}

int run_build(const BuildArgs& args) {
  const Failure error = build(args);
  if (!error) return 0;
  if (!error->empty()) std::fprintf(stderr, "error: %s\n", error->c_str());
  return 1;
}
