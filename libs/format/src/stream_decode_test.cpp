#include "stream_decode.hpp"

#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <string>
#include <vector>

namespace {

// A view of the string, which must live until the decode has finished.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Takes two digits per byte; a single digit left at the end would be ignored.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The sample text, and `brotli -q 11 -w 16` of it: real compressed meta-blocks.
std::string sample_text() {
  // The streams below were made from exactly this text, so changing a character here breaks the
  // tests that compare with it. The filler runs from 0 to 12 letters, which varies the line
  // lengths.
  std::string s;
  for (int i = 0; i < 400; ++i) {
    s += "line " + std::to_string(i) + " of the sample: " + std::string(i % 13, char('a' + i % 10)) + "\n";
  }
  return s;
}
// Being a global, it is built before the tests run and can be viewed by them without a copy.
const std::string SAMPLE_STREAM = from_hex(
    "42fe4544d56409c47960db1acf48d33fc122743718b261ac02f3e9e0d003b1f63a05a2e30d366f8802598e4ace47820b"
    "d195dbf77c242c0c3a6081514a2a2aaaa0e73721c3c0c0836fb19d5b49225c712f6fc3f7fa7f49eba6ff5607235f30fa"
    "8734f6a6cf9a71debdd68cfb236bcd783e67ad19efd7ae35e3fbbeb566fc3fbfd6fc97f1db3fcc88272c66e43317338a"
    "93c3a531a7cd1c3773decc79d305c8912cc993667ff5e13be33e7931a39fb398319c1c6e6e252425c94847ba9d135991"
    "17ddf487f8fac718c9ebefd903e2c3b7c6f27e1c6e6e2586d4901cd2437a76ce9035e40d5dcea30577c3de983727a3b8"
    "36b1496d929bf426bd77ce26eb9077283b7cb4e01ed807f3e1e470732b71481d9287f4257d77ce25eb9277e9f23e5a70"
    "2fec8bf97272b8b99578a41ec947fa917e3be791f5c87b74f91e2db80ff6c7fc3919c9b5894fea93fca43fe9bf733e59"
    "9f320685ccb38594818401be36ce3e3adcdf9ed3de73dc7bce7bcf79d323802c900732419778c3900288817d8d334880"
    "1448923449931e8164913c9249bae4838614420ced6b9c4542a44452a4455af408224be4893c51c9fe33bb5cb4ab68f3"
    "6f2ed7edba5ef7eb7e15588355588795588b255884655888a5444ce44441344445744449b44442449c8c1372524eccc9"
    "3905a7e1549c8e53f25a5ec28b78192fe4a5bc9897f30a5e4355544795544b255444655448a554ecc81d85a371548ece"
    "513a5a47e2881c99100aa9100bb950088d50099d500aad9448919449a1944ab1944b85d44872a953a9568922650a952a"
    "56ee863b6eb9e7a6bbaeb8e49a8b5a356bd7a147973e9d7ab5183266d0a861e326cc9832e7a5b79e78e499879e7aecb9"
    "17fef8e59f9ffefae2936f3efa6ad9ba0d3bb6ecd9b46bc552630d36da70e34d34d354734d860d122858c0a081838708"
    "132b5eccb85122458b183572f2146952a54b993649a2642db6da72eb6db4d3567b6db69b2553b68c593367cf912757b9"
    "92658b142a56b068e1e25d74d355775d76db49479d75d86bcfbdf7d14f5ffdf5d96f2f95aa55ac5ab97a8d3a552b");

// 10,000 bytes in one uncompressed meta-block, longer than one input step.
std::string stored_text() {
  std::string s(10000, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so a lost or repeated
  // input step of 4096 bytes would show.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = char(i * 7 + i / 251);
  return s;
}
std::string stored_stream(const std::string& contents) {
  // The contents must hold 1 to 65536 bytes: the length is stored less one, in four nibbles.
  const std::size_t n = contents.size() - 1;
  // Bit by bit: WBITS 16 (0), not last (0), four nibbles (00), MLEN-1 = n, uncompressed (1).
  std::string stream;
  // The low four bits of this byte are the zero flags, so the length starts in the upper half. For
  // 10000 bytes n is 0x270F, and the header becomes F0 70 12; the 0x10 in the last byte is the
  // uncompressed flag.
  stream += char((n & 0x0F) << 4);
  stream += char((n >> 4) & 0xFF);
  stream += char(((n >> 12) & 0x0F) | 0x10);
  // The contents follow on a byte boundary, as the format demands, and the closing 03 is an empty
  // last meta-block.
  return stream + contents + '\x03';
}

// The default step, single bytes so that every boundary is a split, an odd size that falls out of
// line with the fields, and 1 MiB, which takes each stream here at once.
const std::size_t STEPS[] = {INPUT_BUFFER_SIZE, 1, 7, 1 << 20};

TEST(DecodeStream, GivesTheContentsWhateverTheInputStep) {
  struct Case {
    const char* name;
    std::string stream;
    std::string contents;
  };
  const Case cases[] = {
      {"compressed", SAMPLE_STREAM, sample_text()},
      {"stored", stored_stream(stored_text()), stored_text()},
      {"empty", std::string("\x3B", 1), ""},
      {"two bytes", std::string("\x10\x00\x10\x68\x69\x03", 6), "hi"},
  };
  for (const Case& c : cases) {
    for (const std::size_t step : STEPS) {
      // A fresh buffer for each run, since decoding appends and earlier output would otherwise
      // remain in front.
      Bytes out;
      const DecodeResult result = decode_stream(bytes_of(c.stream), out, step);
      EXPECT_TRUE(result.ok()) << c.name << " in steps of " << step << ": " << describe(result);
      EXPECT_EQ(text_of(out), c.contents) << c.name << " in steps of " << step;
    }
  }
}

TEST(DecodeStream, AppendsToWhatTheBufferHolds) {
  Bytes out;
  ASSERT_TRUE(decode_stream(bytes_of(SAMPLE_STREAM), out).ok());
  ASSERT_TRUE(decode_stream(bytes_of(std::string("\x10\x00\x10\x68\x69\x03", 6)), out).ok());
  // The second stream lands behind the first one's text, and each call starts a decoder of its
  // own.
  EXPECT_EQ(text_of(out), sample_text() + "hi");
  // After clearing, the same buffer is used again and must show nothing of its earlier contents.
  out.clear();
  ASSERT_TRUE(decode_stream(bytes_of(std::string("\x10\x00\x10\x68\x69\x03", 6)), out).ok());
  EXPECT_EQ(text_of(out), "hi");
}

TEST(DecodeStream, TellsACutShortStreamFromACorruptOne) {
  std::string flipped = SAMPLE_STREAM;
  // Changes one byte inside the compressed data, leaving the length as it was, so the failure
  // cannot come from missing input.
  flipped[40] = char(flipped[40] ^ 0x5A);
  struct Case {
    const char* name;
    std::string stream;
    DecodeStatus status;
  };
  // An empty stream counts as cut short: the decoder starts out needing input and there is none.
  // The cut rows are correct up to their end, while the corrupt ones hold bytes that the decoder
  // itself refuses.
  const Case cases[] = {
      {"no bytes", "", DecodeStatus::cut_short},
      {"cut in the last byte", SAMPLE_STREAM.substr(0, SAMPLE_STREAM.size() - 1), DecodeStatus::cut_short},
      {"cut in the middle", SAMPLE_STREAM.substr(0, 300), DecodeStatus::cut_short},
      {"stored, cut", stored_stream(stored_text()).substr(0, 5000), DecodeStatus::cut_short},
      {"bad window bits", std::string("\xFF\xFF\xFF\xFF", 4), DecodeStatus::corrupt},
      {"a flipped byte", flipped, DecodeStatus::corrupt},
  };
  for (const Case& c : cases) {
    // The status must be the same for every step, including single bytes, where the decoder asks
    // for more input again and again before the end is reached.
    for (const std::size_t step : STEPS) {
      Bytes out;
      const DecodeResult result = decode_stream(bytes_of(c.stream), out, step);
      EXPECT_EQ(result.status, c.status) << c.name << " in steps of " << step << ": " << describe(result);
      if (c.status == DecodeStatus::corrupt) {
        // Brotli's error codes are negative, so 0 would mean that the code was not passed on. The
        // exact code is left open.
        EXPECT_LT(result.brotli_error, 0) << c.name;
      }
    }
  }
}

// A few MiB that compress, though not to nothing, packed with a 4 MiB window:
// a long stream whose decoder's window wraps.
std::string long_text() {
  std::string s;
  std::uint32_t x = 12345;
  while (s.size() < (std::size_t(6) << 20)) {
    x = x * 1103515245U + 12345U;
    s += "word" + std::to_string(x >> 22) + ((x & 0x300) == 0 ? "\n" : " ");
  }
  return s;
}
std::string packed(const std::string& contents) {
  std::size_t size = BrotliEncoderMaxCompressedSize(contents.size());
  std::string stream(size, '\0');
  const bool done = BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, contents.size(),
                                          reinterpret_cast<const std::uint8_t*>(contents.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(stream.data())) == BROTLI_TRUE;
  EXPECT_TRUE(done);
  stream.resize(size);
  return stream;
}

// What `decode_some` hands back in pieces of `limit` bytes, until it stops.
struct InPieces {
  std::string bytes;
  std::vector<std::size_t> sizes;
  DecodeResult last;
};
InPieces decode_in_pieces(const std::string& stream, std::size_t limit, std::size_t step) {
  StreamDecoder decoder(bytes_of(stream), step);
  InPieces got;
  Bytes piece;
  if (!piece.reserve(limit)) return got;
  do {
    piece.clear();
    got.last = decoder.decode_some(piece, limit);
    got.bytes += text_of(piece);
    got.sizes.push_back(piece.size());
  } while (got.last.status == DecodeStatus::needs_room);
  return got;
}

// Each full piece comes back as soon as it is full, not once the decoder's window
// has filled behind it: what a cut stream decoded is all handed out before the
// cut is told, and a whole stream comes in full pieces of the limit.
TEST(StreamDecoder, HandsOutEachPieceOnceFull) {
  const std::string text = long_text();
  const std::string stream = packed(text);
  const std::string cut = stream.substr(0, stream.size() / 2);
  Bytes whole_of_cut;
  ASSERT_EQ(decode_stream(bytes_of(cut), whole_of_cut).status, DecodeStatus::cut_short);
  struct Case {
    std::size_t limit;
    std::size_t step;
  };
  const Case cases[] = {
      {65536, INPUT_BUFFER_SIZE}, {std::size_t(1) << 20, INPUT_BUFFER_SIZE}, {65536, 1 << 20}, {4096, 7}};
  for (const Case& c : cases) {
    const InPieces full = decode_in_pieces(stream, c.limit, c.step);
    EXPECT_EQ(full.last.status, DecodeStatus::done) << c.limit << " by " << c.step;
    EXPECT_TRUE(full.bytes == text) << c.limit << " by " << c.step;
    for (std::size_t i = 0; i + 1 < full.sizes.size(); ++i) {
      ASSERT_EQ(full.sizes[i], c.limit) << "piece " << i << " of " << c.limit << " by " << c.step;
    }
    const InPieces part = decode_in_pieces(cut, c.limit, c.step);
    EXPECT_EQ(part.last.status, DecodeStatus::cut_short) << c.limit << " by " << c.step;
    // Within the first window, past several pieces: nothing would have come out before the cut.
    EXPECT_GT(part.bytes.size(), std::size_t(1) << 20) << c.limit << " by " << c.step;
    EXPECT_LT(part.bytes.size(), std::size_t(4) << 20) << c.limit << " by " << c.step;
    EXPECT_EQ(part.bytes.size(), whole_of_cut.size()) << c.limit << " by " << c.step;
    EXPECT_TRUE(part.bytes == text.substr(0, part.bytes.size())) << c.limit << " by " << c.step;
  }
}

TEST(DecodeStream, DescribesEachOutcome) {
  EXPECT_EQ(describe({DecodeStatus::cut_short}), "cut short");
  // Uses Brotli's own constant for the code; the expected text shows it as a number and by the
  // last part of its name.
  const DecodeResult corrupt{DecodeStatus::corrupt, BROTLI_DECODER_ERROR_FORMAT_WINDOW_BITS};
  EXPECT_EQ(describe(corrupt), "corrupt (Brotli error -13, WINDOW_BITS)");
  // The third value is `wanted`, the number of bytes that could not be had; the Brotli code
  // between them plays no part in this message.
  EXPECT_EQ(describe({DecodeStatus::out_of_memory, 0, 4096}), "out of memory (4096 bytes)");
}

}  // namespace
