/*
 * Checks the payload writer in two ways: byte for byte against a worked example, and by reading
 * its output back with index_payload. The first fixes the format itself, which a round trip alone
 * could not, since writer and reader might share a mistake. The last test makes sure that a
 * refused entry leaves the buffer alone.
 */
#include "payload_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "payload_index.hpp"
#include "text.hpp"

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(PayloadWriter, WritesTheWorkedExample) {
  // One file .\a.txt holding "hi" as the Brotli stream 10 00 10 68 69 03, executable .\app.exe.
  const std::uint8_t stream[] = {0x10, 0x00, 0x10, 0x68, 0x69, 0x03};
  std::vector<std::uint8_t> out;
  append_payload_header(out);
  ASSERT_TRUE(append_payload_entry(out, ".\\a.txt", stream, "49f68a5c8493ec2c0bf489821c21fc3b"));
  append_payload_trailer(out, ".\\app.exe");
  // 8 for the magic, 4 + 7 + 4 + 6 + 32 = 53 for the entry, 8 for the magic and 9 for the
  // executable path.
  EXPECT_EQ(out.size(), 78u);
  EXPECT_EQ(text::hex_lower(out),
            "6b656c76616e746f"
            "00000007"
            "2e5c612e747874"
            "00000006"
            "100010686903"
            "3439663638613563383439336563326330626634383938323163323166633362"
            "6b656c76616e746f"
            "2e5c6170702e657865");
}

TEST(PayloadWriter, IndexPayloadReadsBackWhatItWrites) {
  struct Entry {
    std::string path, stream, md5;
  };
  // Covers an empty stream, non-ASCII path names, a stream holding zero bytes and the magic, and
  // one of 70000 bytes, whose length needs more than 16 bits. The streams need not be valid
  // Brotli, as neither side decodes them.
  const std::vector<Entry> entries = {
      {".\\empty", "", std::string(32, '0')},
      {".\\données\\日本.txt", std::string("\x00\xFFkelvanto\x00", 12), "0123456789abcdef0123456789abcdef"},
      {".\\a\\b\\c", std::string(70000, 'x'), std::string(32, 'f')},
  };
  std::vector<std::uint8_t> out;
  append_payload_header(out);
  for (const Entry& entry : entries) {
    ASSERT_TRUE(append_payload_entry(out, entry.path, as_bytes(entry.stream), entry.md5));
  }
  append_payload_trailer(out, ".\\bin\\app.exe");

  // The index views `out`, so the buffer must not grow or change while the entries are compared.
  PayloadIndex reader;
  ASSERT_EQ(index_payload(out, reader), std::nullopt);
  EXPECT_EQ(reader.exe, ".\\bin\\app.exe");
  ASSERT_EQ(reader.files.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(reader.files[i].path, entries[i].path);
    EXPECT_EQ(as_text(reader.files[i].data), entries[i].stream);
    EXPECT_EQ(as_text(reader.files[i].md5), entries[i].md5);
  }
}

TEST(PayloadWriter, RefusesADigestOfTheWrongLengthAndAppendsNothing) {
  const std::uint8_t stream[] = {0x06};
  // Digests of 0, 31 and 33 characters: none, one too few and one too many.
  for (const std::string_view md5 : {"", "49f68a5c8493ec2c0bf489821c21fc3", "49f68a5c8493ec2c0bf489821c21fc3b0"}) {
    // Starts with some bytes in the buffer, so that both an append and a clearing would be
    // noticed.
    std::vector<std::uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(append_payload_entry(out, ".\\a", stream, md5)) << md5;
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

}  // namespace
