// Bringing the packed files up to date in the installation directory.
#include "extract.hpp"

#include <algorithm>

#include "bin_reader.hpp"
#include "console.hpp"
#include "failure.hpp"
#include "files.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace {

// The digest text of the file now at `destination`, or absent when nothing can
// be opened there.
std::optional<std::string> digest_on_disk(const platform::InsidePath& destination, ExtractScratch& scratch) {
  const FileDigest digest = md5_file(destination, scratch.md5, scratch.read_buffer);
  if (digest.outcome == FileDigest::Outcome::unreadable && platform::is_missing(digest.error)) return std::nullopt;
  if (digest.outcome == FileDigest::Outcome::unreadable) {
    fail("an operation expected to succeed returned an error: " + platform::describe(digest.error));
  }
  if (digest.outcome == FileDigest::Outcome::digest_failed) fail("the system's MD5 digest failed");
  return text::hex_lower(digest.md5);
}

// The system maps neighbouring pages in along with each one read (fault-around, a
// whole page-cache folio), so pages behind a stream come back with it. Releasing
// reaches this far behind, and waits until this much is to be released, which
// keeps the calls few when the entries are many and small.
constexpr std::size_t REMAPPED_BEHIND = std::size_t(2) << 20;
constexpr std::size_t RELEASE_STEP = std::size_t(1) << 20;

/// The payload's pages that the extraction is done with, let go in steps: a
/// stream is not read again once its entry is done.
struct DonePages {
  std::span<const std::uint8_t> payload;
  std::size_t released = 0;  // payload bytes before this offset have been let go

  void done_up_to(const std::uint8_t* end) {
    const std::size_t done = static_cast<std::size_t>(end - payload.data());
    if (done - released < RELEASE_STEP) return;
    const std::size_t from = released - std::min(released, REMAPPED_BEHIND);
    platform::drop_resident_pages(payload.subspan(from, done - from));
    released = done;
  }
};

}  // namespace

void extract_into(const FileEntry& entry, const platform::NativePath& install_dir, ExtractScratch& scratch) {
  const platform::NativePath destination = paths::join(install_dir, entry.path);
  // Opened from the installation directory down, through no link: one planted
  // there reads as missing, and the write to it fails and is passed over.
  const platform::InsidePath inside{install_dir, paths::join(platform::NativePath(), entry.path)};
  if (const std::optional<std::string> computed = digest_on_disk(inside, scratch)) {
    const std::string stored = text::decode_lenient(entry.md5);
    if (*computed == stored) {
      console::print_progress("skip " + paths::shown_stored<platform::NativePath>(entry.path) + "\n");
      return;
    }
    console::print_progress("writing " + text::display(destination) + "\n" + stored + " -> " + *computed + "\n");
  }
  // The installation directory and the folders above it are followed as they are.
  // A directory that cannot be made shows up as a failed write below.
  if (!platform::can_open(install_dir)) (void)create_dir_all(install_dir);
  (void)platform::make_dirs(platform::InsidePath{install_dir, paths::parent(inside.relative)});
  // Decoded whole before the destination is opened: a bad stream leaves it untouched.
  scratch.contents.clear();
  decompress(entry, scratch.contents);
  // A file that cannot be written is passed over; the next start tries again.
  (void)platform::write_file(inside, scratch.contents.view());
}

unsigned extraction_workers(unsigned cores) { return cores <= 1 ? 0 : std::min(cores, MAX_EXTRACT_WORKERS); }

void extract_all(const BinReader& reader, std::span<const std::uint8_t> payload,
                 const platform::NativePath& install_dir, unsigned workers) {
  (void)workers;
  ExtractScratch scratch;
  if (!scratch.md5.usable()) {
    fail("the system's MD5 could not be opened: " + platform::describe(platform::OsError{scratch.md5.error()}));
  }
  DonePages pages{payload};
  for (const FileEntry& entry : reader.files) {
    extract_into(entry, install_dir, scratch);
    pages.done_up_to(entry.data.data() + entry.data.size());
  }
}
