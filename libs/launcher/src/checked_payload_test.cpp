/*
 * Builds small payloads in memory and runs them through the index and the decoder, once soundly
 * and then with damage at each stage. The death tests match the failure line, including the source
 * file it names.
 */
#include "checked_payload.hpp"

#include <gtest/gtest.h>

#include <string>

#include "launcher_test_support.hpp"

namespace {

// The view borrows from `s`, so tests that keep a reader hold the payload in a named variable.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

const std::string MAGIC = "kelvanto";
const std::string HI_MD5 = "49f68a5c8493ec2c0bf489821c21fc3b";

// The 3 is the length of the name `.\x`, which is stored again after the second magic. A six-byte
// stream gives 8 + 4 + 3 + 4 + 6 + 32 + 8 + 3 = 68 bytes.
std::string payload_of(const std::string& stream) {
  return MAGIC + be32(3) + ".\\x" + be32(std::uint32_t(stream.size())) + stream + HI_MD5 + MAGIC + ".\\x";
}

TEST(ReadIndex, GivesTheEntriesOfASoundPayload) {
  const std::string payload = payload_of(std::string("\x10\x00\x10\x68\x69\x03", 6));
  const PayloadIndex reader = read_index(bytes_of(payload));
  ASSERT_EQ(reader.files.size(), 1u);
  Bytes out;
  decompress(reader.files[0], out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "hi");
}

TEST(ReadIndexDeathTest, DamagedContainerEndsTheProcess) {
  EXPECT_DEATH(
      read_index(bytes_of("Kelvanto" + MAGIC)),
      "^thread 'main' panicked at 'bin file is not vaild!', libs/launcher/src/checked_payload.cpp:" KELVANTO_RE_DIGITS
      ":" KELVANTO_RE_DIGITS "\n");
}

TEST(DecompressDeathTest, BadStreamsEndWithInvalidData) {
  // An empty stream, the sound one without its last byte, and one of 0xFF bytes. The explicit
  // length keeps the zero byte inside the string.
  const std::string bad_streams[] = {"", std::string("\x10\x00\x10\x68\x69", 5), std::string("\xFF\xFF\xFF\xFF", 4)};
  for (const std::string& stream : bad_streams) {
    const std::string payload = payload_of(stream);
    const PayloadIndex reader = read_index(bytes_of(payload));  // indexing accepts them; only decoding notices
    ASSERT_EQ(reader.files.size(), 1u);
    Bytes out;
    EXPECT_DEATH(decompress(reader.files[0], out),
                 "panicked at 'Invalid Data', libs/launcher/src/checked_payload.cpp:");
  }
}

}  // namespace
