/*
 * Builds payloads by hand from strings and checks what index_payload makes of them, without using
 * the writer. The helpers be32 and entry lay out the fields, indexed expects a sound payload and
 * index_error returns the failure message. Most cases are variations of EXAMPLE, whose field
 * offsets explain the numbers in the expected messages. Because an index views its payload, tests
 * that look at streams or digests keep the payload string in a named variable.
 */
#include "payload_index.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Borrows the string's bytes, so the string must outlive the span and everything indexed from it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

const std::string MAGIC = "kelvanto";
const std::string HI_STREAM("\x10\x00\x10\x68\x69\x03", 6);  // "hi", one stored meta-block
const std::string HI_MD5 = "49f68a5c8493ec2c0bf489821c21fc3b";

std::string entry(const std::string& path, const std::string& data, const std::string& md5) {
  return be32(std::uint32_t(path.size())) + path + be32(std::uint32_t(data.size())) + data + md5;
}

// The 78-byte example payload: .\a.txt holding "hi", started as .\app.exe.
const std::string EXAMPLE = MAGIC + entry(".\\a.txt", HI_STREAM, HI_MD5) + MAGIC + ".\\app.exe";

// A sound payload gives "(sound)", which no expected error equals, so a missing failure shows up
// clearly in the output.
std::string index_error(const std::string& payload) {
  PayloadIndex reader;
  return index_payload(bytes_of(payload), reader).value_or("(sound)");
}

PayloadIndex indexed(const std::string& payload) {
  PayloadIndex reader;
  const std::optional<std::string> error = index_payload(bytes_of(payload), reader);
  // The message is evaluated only when the expectation fails, so an absent error is never
  // dereferenced. An ASSERT macro would not compile here, because the function returns a value.
  EXPECT_FALSE(error) << *error;
  return reader;
}

TEST(IndexPayload, IndexesTheExamplePayload) {
  ASSERT_EQ(EXAMPLE.size(), 78u);
  const PayloadIndex reader = indexed(EXAMPLE);
  ASSERT_EQ(reader.files.size(), 1u);
  const FileEntry& e = reader.files[0];
  EXPECT_EQ(e.path, ".\\a.txt");
  // The stream starts at 23: magic 8, path length 4, path 7, data length 4.
  EXPECT_EQ(e.data.data(), bytes_of(EXAMPLE).data() + 23);  // a view, not a copy
  EXPECT_EQ(e.data.size(), 6u);
  EXPECT_EQ(std::string(e.md5.begin(), e.md5.end()), HI_MD5);
  EXPECT_EQ(reader.exe, ".\\app.exe");
}

TEST(IndexPayload, IndexesEdgeShapes) {
  // This payload is a temporary that is gone after the statement. That does no harm here, since
  // the list is empty and exe is an owned string.
  const PayloadIndex empty = indexed(MAGIC + MAGIC);
  EXPECT_TRUE(empty.files.empty());
  EXPECT_EQ(empty.exe, "");

  // The magic inside a path, in data and in exe is only content.
  const std::string tricky = MAGIC + entry(".\\kelvanto\\kelvanto", MAGIC + MAGIC, HI_MD5) +
                             entry(".\\b\xFFz", HI_STREAM, std::string(32, 'X')) + MAGIC + ".\\kelvanto.exe" + MAGIC;
  const PayloadIndex reader = indexed(tricky);
  ASSERT_EQ(reader.files.size(), 2u);
  EXPECT_EQ(reader.files[0].path, ".\\kelvanto\\kelvanto");
  EXPECT_EQ(reader.files[0].data.size(), 16u);
  // The byte FF is not valid UTF-8 and is decoded to U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(reader.files[1].path, ".\\b\xEF\xBF\xBDz");
  // A digest of 32 times 'X' is not hexadecimal, yet it is indexed: only its length matters at
  // this stage.
  EXPECT_EQ(std::string(reader.files[1].md5.begin(), reader.files[1].md5.end()), std::string(32, 'X'));
  // Everything behind the second magic belongs to the path, even another magic at its end.
  EXPECT_EQ(reader.exe, ".\\kelvanto.exe" + MAGIC);
}

TEST(IndexPayload, RejectsAWrongMagicInAnyByte) {
  for (std::size_t i = 0; i < MAGIC.size(); ++i) {
    std::string bad = EXAMPLE;
    // The magic is all lower case, so this changes exactly one byte, to its capital.
    bad[i] = char(bad[i] - 'a' + 'A');  // upper case is a different magic
    EXPECT_EQ(index_error(bad), "bin file is not vaild!") << i;
  }
  EXPECT_EQ(index_error("kelvant"), "bin file is not vaild!");
  EXPECT_EQ(index_error(""), "bin file is not vaild!");
}

// The fields of EXAMPLE end at 8 (magic), 12 (path length), 19 (path), 23 (data length), 29
// (data), 61 (digest) and 69 (end magic). A cut at 10 or 14 fails the eight-byte probe at offset
// 8, hence 16 in both messages; a cut at 21 lies inside the data length, the one field reported as
// an index.
TEST(IndexPayload, ReportsEveryFieldCutShort) {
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
  for (const Case& c : cases) EXPECT_EQ(index_error(EXAMPLE.substr(0, c.length)), c.error) << c.length;
}

TEST(IndexPayload, LengthsNearTwoToThe32DoNotWrap) {
  // The path starts at 12, and 12 + 4294967295 = 4294967307. In 32 bits the sum would wrap to 11
  // and pass the range check.
  EXPECT_EQ(index_error(MAGIC + be32(0xFFFFFFFF) + ".\\a.txt" + MAGIC),
            "range end index 4294967307 out of range for slice of length 27");
  // The same for the data length: the data starts at 23, and 23 + 4294967295 = 4294967318.
  EXPECT_EQ(index_error(MAGIC + be32(7) + ".\\a.txt" + be32(0xFFFFFFFF) + HI_STREAM + HI_MD5 + MAGIC),
            "range end index 4294967318 out of range for slice of length 69");
}

}  // namespace

namespace {

// A path past what any system can start is damage, such as the zero fill of a
// section read as the path: refused before it is decoded or copied.
TEST(IndexPayload, RefusesAnExecutablePathPastTheLongestStartable) {
  // The two characters of ".\" count towards the limit, so this path is exactly MAX_EXE_PATH bytes
  // long and must still be accepted.
  const std::string longest = ".\\" + std::string(MAX_EXE_PATH - 2, 'a');
  EXPECT_EQ(indexed(MAGIC + MAGIC + longest).exe, longest);
  EXPECT_EQ(index_error(MAGIC + MAGIC + longest + "a"), "the executable path is longer than 98301 bytes");
  // 64 MiB of zeros behind a sound payload lengthen its executable path, which runs to the end of
  // the bytes.
  EXPECT_EQ(index_error(EXAMPLE + std::string(64 << 20, '\0')), "the executable path is longer than 98301 bytes");
}

}  // namespace
