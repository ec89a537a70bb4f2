/*
 * Checks the encoder against the decoder, known MD5 values and its own progress count. The tests
 * write files into a scratch directory, run encode_file on them and compare the decoded stream,
 * digest and size with what was written. One test polls the shared counter from a second thread
 * during the run, and the last provokes failures and checks their messages.
 */
#include "entry/encode.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "pack_test_support.hpp"
#include "payload_index.hpp"
#include "stream_decode.hpp"

namespace {

// The span borrows the text, which must outlive its use.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Md5Hex, MatchesTheRfc1321TestSuite) {
  EXPECT_EQ(md5_hex(as_bytes("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex(as_bytes("a")), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(md5_hex(as_bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex(as_bytes("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5_hex(as_bytes("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(EncodeFile, RoundTripsThroughTheDecoder) {
  struct Case {
    std::string name;
    std::string contents;
    EncodeSettings settings;
  };
  std::string all_bytes;
  // Each value is narrowed to a char, so the 768 characters run through all 256 byte values three
  // times.
  for (int i = 0; i < 3 * 256; ++i) all_bytes += static_cast<char>(i);
  // The exact piece makes the second read return nothing, so an empty slice has to finish the
  // stream; the last case leaves 12345 bytes for a third read. The windows include 10 and 24, the
  // ends of Brotli's standard range.
  const std::vector<Case> cases = {
      {"empty", "", {11, 22}},
      {"tiny", "hi", {11, 22}},
      {"every byte value", all_bytes, {5, 10}},
      {"exactly one read piece", sample_bytes(READ_CHUNK_SIZE, 1), {1, 24}},
      {"several read pieces", sample_bytes(2 * READ_CHUNK_SIZE + 12345, 2), {3, 18}},
  };
  const PackScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = scratch.path / c.name;
    write_file(path, c.contents);
    // New for each case, since bytes_done only grows and is compared with this file's size below.
    EncodeShared shared;
    EncodedFile encoded;
    ASSERT_EQ(encode_file(path, c.settings, c.contents.size(), shared, encoded), std::nullopt);
    EXPECT_FALSE(encoded.stream.empty());  // even an empty file is a whole stream
    Bytes decoded;
    ASSERT_TRUE(decode_stream(encoded.stream, decoded).ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.data()), decoded.size()), c.contents);
    EXPECT_EQ(encoded.md5, md5_hex(as_bytes(c.contents)));
    EXPECT_EQ(encoded.size, c.contents.size());
    EXPECT_EQ(shared.bytes_done, c.contents.size());
  }
}

// The count moves while one large file compresses, not a megabyte read at a time:
// a reader polling it sees many values between none and all.
TEST(EncodeFile, CountsContentsAsTheEncoderTakesThemIn) {
  const PackScratchDir scratch;
  const std::string contents = sample_bytes(2 << 20, 3);
  write_file(scratch.path / "big", contents);
  EncodeShared shared;
  EncodedFile encoded;
  Failure error;
  std::thread worker([&] { error = encode_file(scratch.path / "big", {10, 22}, contents.size(), shared, encoded); });
  std::set<std::uint64_t> seen;
  for (std::uint64_t now = 0; now < contents.size();) {
    now = shared.bytes_done;
    seen.insert(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // `error` is a plain variable written by the worker, so it may be read only after the join.
  worker.join();
  ASSERT_EQ(error, std::nullopt);
  // Only values strictly between none and all prove progress. Two MiB make 32 slices, so at most
  // 31 such values exist; asking for 4 leaves room for those the polling misses.
  seen.erase(0);
  seen.erase(contents.size());
  // At quality 10 the encoder compresses a quarter megabyte at a time.
  EXPECT_GE(seen.size(), 4u) << testing::PrintToString(seen);
}

TEST(EncodeFile, ReportsWhyItStopped) {
  const PackScratchDir scratch;
  EncodeShared shared;
  EncodedFile encoded;
  // A match at position 0 means the message starts with this prefix; the system's reason after it
  // varies. An unexpected success becomes an empty string and fails the check.
  EXPECT_EQ(encode_file(scratch.path / "gone", {}, 0, shared, encoded).value_or("").rfind("cannot open: ", 0), 0u);
  // POSIX opens a directory and then fails to read it; Windows does not open it.
  const std::string directory = encode_file(scratch.path, {}, 0, shared, encoded).value_or("");
  EXPECT_TRUE(directory.starts_with("cannot read: ") || directory.starts_with("cannot open: ")) << directory;
  write_file(scratch.path / "f", "contents");
  // Comes last because the flag stays set in `shared`. The file must exist, as it is opened before
  // the flag is first looked at.
  shared.cancel = true;
  EXPECT_EQ(encode_file(scratch.path / "f", {}, 8, shared, encoded), "cancelled");
}

}  // namespace
