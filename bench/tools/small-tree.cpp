// small-tree DIR COUNT: writes COUNT small text files (64 B to 4 KiB) under DIR in
// 20 x 5 folders, with contents from a fixed-seed generator: the same bytes every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: small-tree DIR COUNT\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const long count = std::stol(argv[2]);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&] {  // xorshift64*: fixed, portable, fast
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return (state * 0x2545F4914F6CDD1Du) >> 32;
  };
  static const char* const WORDS[] = {"alpha",  "beta",   "gamma", "delta", "config", "value",
                                      "window", "render", "cache", "token", "=",      "\n"};
  std::string body;
  for (long i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "set%02ld/group%ld/item%05ld.txt", i % 20, (i / 20) % 5, i);
    const std::filesystem::path file = root / name;
    std::filesystem::create_directories(file.parent_path());
    const std::size_t size = 64 + next() % (4096 - 64 + 1);
    body.clear();
    while (body.size() < size) {
      body += WORDS[next() % 12];
      body += std::to_string(next() % 1000);
      body += ' ';
    }
    body.resize(size);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(body.data(), static_cast<std::streamsize>(size));
  }
  return 0;
}
