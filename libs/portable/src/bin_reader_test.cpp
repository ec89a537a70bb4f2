/*
 * Builds payloads from `be32` and `entry`, then checks that indexing finds the right offsets and
 * that damage gives the exact message. `index_error` can try many damaged payloads in one process,
 * since index_payload returns its message; the paths that end the process run as death tests.
 * Readers keep views, so a payload whose entries are looked at stays in a named string as long as
 * its reader.
 */
#include "bin_reader.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <string>

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// High byte first, as the payload stores its lengths: 7 becomes 0, 0, 0, 7. The zero bytes survive
// because the string is built from a list of characters, not from a C string.
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

const std::string MAGIC = "kelvanto";
// The length 6 is given because the second byte is zero; the C-string constructor would stop after
// one byte.
const std::string HI_STREAM("\x10\x00\x10\x68\x69\x03", 6);  // "hi", one stored meta-block
const std::string HI_MD5 = "49f68a5c8493ec2c0bf489821c21fc3b";

std::string entry(const std::string& path, const std::string& data, const std::string& md5) {
  return be32(std::uint32_t(path.size())) + path + be32(std::uint32_t(data.size())) + data + md5;
}

// The 78-byte example payload: .\a.txt holding "hi", started as .\app.exe.
const std::string EXAMPLE = MAGIC + entry(".\\a.txt", HI_STREAM, HI_MD5) + MAGIC + ".\\app.exe";

std::string index_error(const std::string& payload) {
  BinReader reader;
  return index_payload(bytes_of(payload), reader);
}

std::string text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data), b.size}; }

TEST(BinReader, IndexesTheExamplePayload) {
  ASSERT_EQ(EXAMPLE.size(), 78u);
  const BinReader reader(bytes_of(EXAMPLE));
  ASSERT_EQ(reader.files.size(), 1u);
  const FileEntry& e = reader.files[0];
  EXPECT_EQ(e.path, ".\\a.txt");
  // 23 is 8 for the magic, 4 for the path length, 7 for the path and 4 for the data length.
  EXPECT_EQ(e.data.data(), bytes_of(EXAMPLE).data() + 23);  // a view, not a copy
  EXPECT_EQ(e.data.size(), 6u);
  EXPECT_EQ(std::string(e.md5.begin(), e.md5.end()), HI_MD5);
  EXPECT_EQ(reader.exe, ".\\app.exe");
  EXPECT_EQ(text_of(e.decompress()), "hi");
}

TEST(BinReader, IndexesEdgeShapes) {
  // The temporary payload is gone after this statement; with no entries no view is left into it,
  // and `exe` is a string of its own.
  const BinReader empty(bytes_of(MAGIC + MAGIC));
  EXPECT_TRUE(empty.files.empty());
  EXPECT_EQ(empty.exe, "");

  // The magic inside a path, in data and in exe is only content.
  const std::string tricky = MAGIC + entry(".\\kelvanto\\kelvanto", MAGIC + MAGIC, HI_MD5) +
                             entry(".\\b\xFFz", HI_STREAM, std::string(32, 'X')) + MAGIC + ".\\kelvanto.exe" + MAGIC;
  const BinReader reader(bytes_of(tricky));
  ASSERT_EQ(reader.files.size(), 2u);
  EXPECT_EQ(reader.files[0].path, ".\\kelvanto\\kelvanto");
  EXPECT_EQ(reader.files[0].data.size(), 16u);
  EXPECT_EQ(reader.files[1].path, ".\\b\xEF\xBF\xBDz");
  EXPECT_EQ(std::string(reader.files[1].md5.begin(), reader.files[1].md5.end()), std::string(32, 'X'));
  EXPECT_EQ(reader.exe, ".\\kelvanto.exe" + MAGIC);
}

TEST(BinReader, RejectsAWrongMagicInAnyByte) {
  for (std::size_t i = 0; i < MAGIC.size(); ++i) {
    std::string bad = EXAMPLE;
    bad[i] = char(bad[i] - 'a' + 'A');  // upper case is a different magic
    EXPECT_EQ(index_error(bad), "bin file is not vaild!") << i;
  }
  EXPECT_EQ(index_error("kelvant"), "bin file is not vaild!");
  EXPECT_EQ(index_error(""), "bin file is not vaild!");
}

TEST(BinReader, ReportsEveryFieldCutShort) {
  struct Case {
    std::size_t length;
    std::string error;
  };
  // Cuts inside the probe, path_len, path, data_len, data, md5 and the end magic.
  const Case cases[] = {
      {10, "range end index 16 out of range for slice of length 10"},
      {14, "range end index 16 out of range for slice of length 14"},
      {18, "range end index 19 out of range for slice of length 18"},
      {21, "index out of bounds: the len is 21 but the index is 21"},
      {25, "range end index 29 out of range for slice of length 25"},
      {40, "range end index 61 out of range for slice of length 40"},
      {65, "range end index 69 out of range for slice of length 65"},
  };
  // The example's fields end at 8, 12, 19, 23, 29, 61 and 69. Cuts at 10 and 14 both ask for byte
  // 16, since the 8 bytes after the first magic are probed for the closing magic before a path
  // length is read.
  for (const Case& c : cases) EXPECT_EQ(index_error(EXAMPLE.substr(0, c.length)), c.error) << c.length;
}

TEST(BinReader, LengthsNearTwoToThe32DoNotWrap) {
  // The path starts at 12, and 12 + 4294967295 = 4294967307; a 32-bit sum would wrap to 11 and
  // look in range.
  EXPECT_EQ(index_error(MAGIC + be32(0xFFFFFFFF) + ".\\a.txt" + MAGIC),
            "range end index 4294967307 out of range for slice of length 27");
  EXPECT_EQ(index_error(MAGIC + be32(7) + ".\\a.txt" + be32(0xFFFFFFFF) + HI_STREAM + HI_MD5 + MAGIC),
            "range end index 4294967318 out of range for slice of length 69");
}

TEST(BinReaderDeathTest, DamagedContainerEndsTheProcess) {
  EXPECT_DEATH(BinReader(bytes_of("Kelvanto" + MAGIC)),
               "^thread 'main' panicked at 'bin file is not vaild!', libs/portable/src/bin_reader.cpp:" KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n");
}

TEST(Decompress, DecodesWholeStreams) {
  Bytes out;
  ASSERT_TRUE(decode_stream(bytes_of(std::string("\x3B", 1)), out));  // empty input
  EXPECT_EQ(out.size, 0u);

  // A stream longer than one input step: 10,000 stored bytes in meta-blocks of 65536.
  std::string payload(10000, '\0');
  // The i / 251 term breaks the 256-byte period of i * 7, so swapped or repeated input blocks
  // show: byte 0 is 0, byte 4096 is 16.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + i / 251);
  const std::size_t n = payload.size() - 1;
  // Bit by bit: WBITS 16 (0), not last (0), four nibbles (00), MLEN-1 = n, uncompressed (1).
  std::string stream;
  // For n = 9999 (0x270F) the three header bytes come out as F0, 70 and 12.
  stream += char((n & 0x0F) << 4);
  stream += char((n >> 4) & 0xFF);
  stream += char(((n >> 12) & 0x0F) | 0x10);
  stream += payload;
  stream += '\x03';
  Bytes decoded;
  ASSERT_TRUE(decode_stream(bytes_of(stream), decoded));
  EXPECT_EQ(text_of(decoded), payload);
}

TEST(DecompressDeathTest, BadStreamsEndWithInvalidData) {
  // An empty stream, one without its last byte, and a corrupt one. The second holds its text in
  // full and must still be refused.
  const std::string bad_streams[] = {"", HI_STREAM.substr(0, 5), std::string("\xFF\xFF\xFF\xFF", 4)};
  for (const std::string& stream : bad_streams) {
    Bytes out;
    EXPECT_FALSE(decode_stream(bytes_of(stream), out));
    // Indexing accepts them; only decompress notices.
    const std::string payload = MAGIC + entry(".\\x", stream, HI_MD5) + MAGIC;
    const BinReader reader(bytes_of(payload));
    ASSERT_EQ(reader.files.size(), 1u);
    EXPECT_DEATH(reader.files[0].decompress(), "panicked at 'Invalid Data', libs/portable/src/bin_reader.cpp:");
  }
}

}  // namespace
