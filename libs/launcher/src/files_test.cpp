/*
 * Exercises directory creation and file digests against real files in a scratch directory. The
 * digest tests share a fixture whose 7-byte buffer forces the read loop through full, partial and
 * final empty reads. Results are compared with fixed digests, and with a digest computed in one
 * call over the same bytes.
 */
#include "files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir_test_support.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The span borrows from `s`, which must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CreateDirAll, MakesEveryMissingLevel) {
  const ScratchDir scratch;
  fs::create_directory(scratch.path / "existing");
  const struct {
    fs::path dir;
    fs::path deepest;  // the directory that must exist afterwards
  } cases[] = {
      {scratch.path / "a" / "b" / "c", scratch.path / "a" / "b" / "c"},
      {scratch.path / "existing", scratch.path / "existing"},
      // The form extraction hands over: the stored path's "." component kept.
      {scratch.path / "." / "d" / "e", scratch.path / "d" / "e"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(create_dir_all(native(c.dir))) << utf8(c.dir);
    EXPECT_TRUE(fs::is_directory(c.deepest)) << utf8(c.dir);
  }
}

// The walk up stops at "file", which opens. Making file/x and then file/x/y both fail, and the
// last failure is what the caller gets.
TEST(CreateDirAll, AFileInTheWayFailsAndNothingIsMadeThroughIt) {
  const ScratchDir scratch;
  put_file(scratch.path / "file", "in the way");
  EXPECT_FALSE(create_dir_all(native(scratch.path / "file" / "x" / "y")));
  EXPECT_EQ(file_contents(scratch.path / "file"), "in the way"s);
  EXPECT_FALSE(fs::exists(scratch.path / "file" / "x"));
}

class Md5File : public testing::Test {
 protected:
  // A failed outcome is reported with the file's name, but the helper carries on and returns the
  // text of whatever `md5` holds.
  std::string digest_text(const fs::path& file) {
    const FileDigest digest = md5_file(native(file), md5, buffer);
    EXPECT_EQ(digest.outcome, FileDigest::Outcome::digested) << utf8(file);
    return text::hex_lower(digest.md5);
  }

  ScratchDir scratch;
  platform::Md5Algorithm md5;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(7);  // small, so every file is read in pieces
};

TEST_F(Md5File, GivesTheKnownDigests) {
  // Stops here when the system offers no usable MD5, rather than failing on each vector.
  ASSERT_TRUE(md5.usable());
  const struct {
    std::string contents;
    const char* md5;
  } vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},  // two buffers
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The 26 letters arrive as 7 + 7 + 7 + 5 bytes; the 80 digits take eleven full buffers and 3
  // bytes, and also cross MD5's 64-byte block.
  for (const auto& v : vectors) {
    put_file(scratch.path / "vector", v.contents);
    EXPECT_EQ(digest_text(scratch.path / "vector"), v.md5) << '"' << v.contents << '"';
  }
}

TEST_F(Md5File, AgreesWithTheOneCallDigestAtEveryBufferBoundary) {
  ASSERT_TRUE(md5.usable());
  // One below, at and above one and two buffers; 100003 is 14286 full buffers plus a single byte.
  for (const std::size_t size : {6, 7, 8, 13, 14, 15, 100003}) {
    std::string contents(size, '\0');
    // The `i / 97` term keeps the bytes from simply repeating every 256, so a chunk that is
    // skipped or read twice is more likely to change the digest.
    for (std::size_t i = 0; i < size; ++i) contents[i] = char(i * 131 + i / 97);
    put_file(scratch.path / "generated", contents);
    const std::optional<platform::Md5Digest> expected = platform::md5_of(md5, bytes_of(contents));
    ASSERT_TRUE(expected);
    EXPECT_EQ(digest_text(scratch.path / "generated"), text::hex_lower(*expected)) << size << " bytes";
  }
}

TEST_F(Md5File, AnUnreadablePathSaysWhy) {
  fs::create_directory(scratch.path / "dir");
  // A directory may be refused on opening or on the first read; `md5_file` reports both as
  // unreadable with the system's code.
  for (const fs::path& path : {scratch.path / "missing", scratch.path / "dir"}) {
    const FileDigest digest = md5_file(native(path), md5, buffer);
    EXPECT_EQ(digest.outcome, FileDigest::Outcome::unreadable) << utf8(path);
    EXPECT_NE(digest.error.code, 0u) << utf8(path);
  }
}

}  // namespace
