#include "extract/extract_tool.hpp"

#include <cstdio>

#include "installed_mode.hpp"
#include "os/os.hpp"
#include "payload_file/payload_file.hpp"
#include "text.hpp"
#include "tree/walk.hpp"

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return text::printable(os::shown_path(path)); }

// One entry being written: its folder, held, and the temporary file that takes
// its contents until they are known sound and it is put in the entry's place.
struct Destination {
  os::HeldFolder folder;
  std::string temp;
  std::FILE* file = nullptr;
};

// A name of this process's own beside the entry, short enough for any file system.
std::string temp_name(std::size_t index) {
  return ".kvx-" + std::to_string(os::process_id()) + "-" + std::to_string(index);
}

// Writes `entry` below `root` (the folder `out_dir`) at `components`, one
// component at a time and following no link; "<path>: <problem>" on failure.
// Nothing takes the entry's place until its stream decoded and its digest matched.
Failure write_entry(const FileEntry& entry, std::size_t index, const os::HeldFolder& root,
                    const std::vector<std::string>& components, const fs::path& out_dir) {
  fs::path at = out_dir;
  Destination destination;
  const os::HeldFolder* folder = &root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    at /= os::path_from_utf8(components[i]);
    os::HeldFolder next;
    if (Failure problem = os::open_subfolder(*folder, components[i], next)) return shown(at) + ": " + *problem;
    destination.folder = std::move(next);
    folder = &destination.folder;
  }
  at /= os::path_from_utf8(components.back());
  destination.temp = temp_name(index);
  // An interruption removes it; should that not be armed, it is left behind at worst.
  (void)os::arm_interrupt_cleanup(at.parent_path() / os::path_from_utf8(destination.temp));
  const PieceSink take = [&](std::span<const std::uint8_t> piece) -> Failure {
    if (destination.file == nullptr) {
      // The first piece shows whether the contents start as a program.
      const os::OpenedFile opened = os::create_new_file(*folder, destination.temp, installed_file_mode(piece));
      if (opened.file == nullptr) return "cannot create " + destination.temp + ": " + opened.reason;
      destination.file = opened.file;
    }
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), destination.file) != piece.size()) {
      return "cannot write: short write";
    }
    return {};
  };
  Failure problem = decode_checked(entry, take);
  if (destination.file != nullptr) {
    const Failure closed = os::close_synced(destination.file);
    if (!problem && closed) problem = "cannot write: " + *closed;
    if (!problem) problem = os::replace_in_folder(*folder, destination.temp, components.back());
    if (problem) os::remove_in_folder(*folder, destination.temp);
  }
  os::disarm_interrupt_cleanup();
  if (problem) return shown(at) + ": " + *problem;
  return {};
}

}  // namespace

int run_extract(const fs::path& file, const fs::path& out_dir) {
  std::vector<std::uint8_t> bytes;
  PayloadIndex reader;
  if (!load(file, bytes, reader)) return 1;
  // The names must suit the system extract writes to as well as the target's.
  const names::Rules rules =
      os::native_name_rules() == names::Rules::windows ? names::Rules::windows : name_rules_of(bytes);
  std::vector<std::vector<std::string>> destinations;
  bool refused = false;
  for (const FileEntry& entry : reader.files) {
    std::vector<std::string> components;
    if (const Failure problem = split_stored_path(entry.path, components, rules)) {
      std::fprintf(stderr, "error: %s: refused, the path would leave the directory: %s\n",
                   text::printable(entry.path).c_str(), problem->c_str());
      refused = true;
      continue;
    }
    destinations.push_back(std::move(components));
  }
  if (refused) return 1;
  os::HeldFolder root;
  if (const Failure problem = os::open_folder(out_dir, root)) {
    std::fprintf(stderr, "error: %s: cannot open: %s\n", shown(out_dir).c_str(), problem->c_str());
    return 1;
  }
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    if (const Failure problem = write_entry(reader.files[i], i, root, destinations[i], out_dir)) {
      std::fprintf(stderr, "error: %s\n", problem->c_str());
      return 1;
    }
  }
  std::printf("%s: %zu %s written under %s\n", shown(file).c_str(), destinations.size(),
              destinations.size() == 1 ? "entry" : "entries", shown(out_dir).c_str());
  return 0;
}
