// The packer run on what only Windows sets up: an argument that is not valid
// UTF-16, and a file another program holds open without sharing it.

#include <windows.h>
#include <gtest/gtest.h>

#include <vector>

#include "pack_test_support.hpp"
#include "win32/test_process.hpp"

namespace fs = std::filesystem;

namespace {

TEST(PackCliWin32, RefusesAnArgumentWithAnUnpairedSurrogate) {
  const PackScratchDir scratch;
  const fs::path program = fs::absolute(utf8_path(KELVANTO_PACK_EXE));
  std::u16string line = u"\"";
  line.append(reinterpret_cast<const char16_t*>(program.c_str())).append(u"\" list a\xD800.payload");
  const int pid = start_command_line(program, line, {}, scratch.path / "out", scratch.path / "err");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_program(pid), 2);
  EXPECT_EQ(read_file(scratch.path / "err"), "kelvanto-pack: argument 2 is not valid UTF-16 (an unpaired surrogate)\n");
  EXPECT_EQ(read_file(scratch.path / "out"), "");
}

TEST(PackCliWin32, RefusesAFileItCannotOpen) {
  std::vector<HANDLE> held;
  expect_refused({
      {"held without sharing",
       [&](const fs::path& app) {
         write_file(app / "data/held.bin", "x");
         held.push_back(CreateFileW((app / "data/held.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
         ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
       },
       "", "data/held.bin: file cannot be read"},
  });
  for (const HANDLE h : held) CloseHandle(h);
}

}  // namespace
