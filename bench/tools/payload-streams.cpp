// payload-streams PAYLOAD [OUTDIR]: reads a payload container on its own (not through
// the launcher's reader) and prints one line per entry, "path<TAB>stream bytes<TAB>md5",
// then "exe<TAB>path". With OUTDIR, writes each entry's Brotli stream to
// OUTDIR/<path, "\" as "/">.br, so other tools can decode the very same streams.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char MAGIC[] = "kelvanto";
// Less the terminating NUL that sizeof counts: 9 - 1 = 8 bytes.
constexpr std::size_t MAGIC_SIZE = sizeof MAGIC - 1;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "payload-streams: " << message << "\n";
  std::exit(1);
}

std::uint32_t be32(const std::vector<char>& p, std::size_t at) {
  if (at + 4 > p.size()) die("cut short at offset " + std::to_string(at));
  // Where char is signed, a byte such as 0xFF would widen to 0xFFFFFFFF and spill into the higher
  // bytes, so it goes through unsigned char first.
  const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(p[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

bool magic_at(const std::vector<char>& p, std::size_t at) {
  // The size test keeps memcmp in bounds. Near the end of a cut-off payload it yields false, and
  // the be32 that follows in main then dies.
  return at + MAGIC_SIZE <= p.size() && std::memcmp(p.data() + at, MAGIC, MAGIC_SIZE) == 0;
}

// ".\data\x.ttf" -> "data/x.ttf"
std::string relative(std::string stored) {
  if (stored.rfind(".\\", 0) == 0) stored.erase(0, 2);
  for (char& c : stored)
    if (c == '\\') c = '/';
  return stored;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) die("usage: payload-streams PAYLOAD [OUTDIR]");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) die(std::string("cannot open ") + argv[1]);
  const std::vector<char> p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::filesystem::path out = argc == 3 ? argv[2] : "";
  if (!magic_at(p, 0)) die("no magic at the start");
  std::size_t at = MAGIC_SIZE;
  std::string lines;
  // The magic is tested before the length field because both can stand here. Read as a length, its
  // first four bytes would mean a path of about 1.8 billion bytes.
  while (!magic_at(p, at)) {
    const std::size_t path_len = be32(p, at);
    const std::size_t path_at = at + 4;
    const std::size_t data_len = be32(p, path_at + path_len);
    const std::size_t data_at = path_at + path_len + 4;
    // The second be32 has already proved that the path lies inside. With an entry at 8, an 11-byte
    // path and a 48-byte stream, the stream length is at 23, the data at 27, and the next entry at
    // 27 + 48 + 32 = 107.
    if (data_at + data_len + 32 > p.size()) die("entry at " + std::to_string(at) + " runs past the end");
    const std::string path(p.data() + path_at, path_len);
    const std::string md5(p.data() + data_at + data_len, 32);
    if (!out.empty()) {
      const std::filesystem::path file = out / (relative(path) + ".br");
      std::filesystem::create_directories(file.parent_path());
      std::ofstream stream(file, std::ios::binary | std::ios::trunc);
      stream.write(p.data() + data_at, static_cast<std::streamsize>(data_len));
      if (!stream) die("cannot write " + file.string());
    }
    // Lines are held back until the whole payload has parsed, so a failure leaves stdout empty,
    // though streams already written stay on disk.
    lines += path + "\t" + std::to_string(data_len) + "\t" + md5 + "\n";
    at = data_at + data_len + 32;
  }
  // The executable's path has no length field: it is whatever follows the end magic.
  lines += "exe\t" + std::string(p.data() + at + MAGIC_SIZE, p.size() - at - MAGIC_SIZE) + "\n";
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  return 0;
}
