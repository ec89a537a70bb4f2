// Bringing one packed file up to date in the installation directory.
#include "extract.hpp"

#include "bin_reader.hpp"
#include "console.hpp"
#include "failure.hpp"
#include "platform.hpp"
#include "text.hpp"

namespace {

// The digest text of the file now at `destination`, or absent when nothing can
// be opened there. The file is digested as it is read, through a small buffer.
std::optional<std::string> digest_on_disk(const platform::NativePath& destination) {
  if (!platform::probe(destination)) return std::nullopt;
  const platform::FileDigest digest = platform::md5_file(destination);
  if (digest.error) {
    fail("an operation expected to succeed returned an error: " + platform::describe(*digest.error));
  }
  if (!digest.md5) fail("the system's MD5 digest failed");
  return text::hex_lower(*digest.md5);
}

}  // namespace

void extract_into(const FileEntry& entry, const platform::NativePath& install_dir, Bytes& scratch) {
  const platform::NativePath destination = platform::join(install_dir, entry.path);
  const platform::NativePath parent = platform::parent(destination);
  // A directory that cannot be made shows up as a failed write below.
  if (!platform::probe(parent)) (void)platform::create_dir_all(parent);

  if (const std::optional<std::string> computed = digest_on_disk(destination)) {
    const std::string stored = text::decode_lenient(entry.md5);
    if (*computed == stored) {
      console::print_out("skip " + entry.path + "\n");
      return;
    }
    console::print_out("writing " + platform::display(destination) + "\n" + stored + " -> " + *computed + "\n");
  }
  // Decoded whole before the destination is opened: a bad stream leaves it untouched.
  scratch.clear();
  decompress(entry, scratch);
  // A file that cannot be written is passed over; the next start tries again.
  (void)platform::write_file(destination, scratch.view());
}
