#include "text.hpp"

#include <gtest/gtest.h>

namespace {

struct LenientCase {
  std::string input;
  std::string expected;
};

// Each ill-formed subsequence becomes one U+FFFD, following maximal subparts.
TEST(DecodeLenient, ReplacesMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  const LenientCase cases[] = {
      {"plain .\\a.txt", "plain .\\a.txt"},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\x80\x80", R + R},  // lone continuation bytes, one each
      {"\xC0\xAF", R + R},  // overlong lead byte is never valid
      {"\xE6\x97", R},      // truncated three-byte sequence: one
      {"\xE6\x97"
       "x",
       R + "x"},
      {"\xF0\x9F\x98", R},                  // truncated four-byte sequence: one
      {"\xED\xA0\x80", R + R + R},          // surrogate: second byte out of range
      {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},  // Unicode's own example
  };
  for (const LenientCase& c : cases) {
    EXPECT_EQ(text::decode_lenient(c.input), c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Utf16, StrictConversionRejectsUnpairedSurrogates) {
  EXPECT_EQ(text::utf16_to_utf8(u"caf\u00e9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(text::utf16_to_utf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), std::nullopt);
  EXPECT_EQ(text::utf16_to_utf8(std::u16string(1, char16_t(0xDC00))), std::nullopt);
  EXPECT_EQ(text::utf16_to_utf8(u""), "");
}

TEST(Utf16, DisplayFormShowsUnpairedSurrogatesAsReplacement) {
  const std::u16string path = std::u16string(u"C:\\x") + char16_t(0xDBFF) + u"\\y" + char16_t(0xDC01);
  EXPECT_EQ(text::display_utf16(path), "C:\\x\xEF\xBF\xBD\\y\xEF\xBF\xBD");
}

TEST(Utf16, RoundTripsThroughUtf8) {
  const std::u16string samples[] = {u"", u"ascii", u"\u00e9\u65e5\u672c", u"\U0001F600\U00010000\U0010FFFF"};
  for (const std::u16string& s : samples) {
    EXPECT_EQ(text::utf8_to_utf16(*text::utf16_to_utf8(s)), s);
  }
  EXPECT_EQ(text::utf8_to_utf16("a\xFF"), u"a\uFFFD");
}

TEST(EndsWithFolded, ComparesTheSuffixIgnoringAsciiCase) {
  EXPECT_TRUE(text::ends_with_folded("C:\\Downloads\\App-Install.EXE", "install.exe"));
  EXPECT_TRUE(text::ends_with_folded("install.exe", "install.exe"));
  EXPECT_TRUE(text::ends_with_folded("app-QS.exe", "qs.exe"));
  EXPECT_FALSE(text::ends_with_folded("app-install", "install.exe"));
  EXPECT_FALSE(text::ends_with_folded("nstall.exe", "install.exe"));
  // U+0130 lower-cases to "i" plus a combining dot, so it does not end in "install.exe".
  EXPECT_FALSE(text::ends_with_folded("\xC4\xB0nstall.exe", "install.exe"));
}

TEST(HexLower, WritesTwoLowercaseDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(text::hex_lower(bytes), "000fa5ff");
}

TEST(WithoutInserts, ReplacesEachInsertAndNothingElse) {
  const struct {
    std::u16string_view message, expected;
  } cases[] = {
      {u"Bad EXE format for %1.", u"Bad EXE format for the file."},
      {u"%1 is not a valid Win32 application.", u"the file is not a valid Win32 application."},
      {u"%1!s! and %12 differ", u"the file and the file differ"},
      {u"100% done, %0 and a trailing %", u"100% done, %0 and a trailing %"},
      {u"%1!s", u"the file!s"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::without_inserts(c.message, u"the file"), c.expected);
}

TEST(Printable, LeavesOrdinaryNamesAndQuotesAndEscapesTheRest) {
  const struct {
    std::string_view name, shown;
  } cases[] = {
      {".\\dir\\caf\xC3\xA9 vu.txt", ".\\dir\\caf\xC3\xA9 vu.txt"},  // the common case: unchanged
      {"", ""},
      {"a\"b", "a\"b"},  // a quote inside needs nothing
      // A line of its own, a colour, a bell, a title or clipboard sequence.
      {".\\x\rall 2 entries sound", "\".\\\\x\\rall 2 entries sound\""},
      {".\\x\n", "\".\\\\x\\n\""},
      {"\x1b[31mred\x07\t\x7f", "\"\\x1b[31mred\\x07\\t\\x7f\""},
      {"\x1b]52;c;aGk=\x07", "\"\\x1b]52;c;aGk=\\x07\""},
      // C1 controls (U+009B is a one-character CSI) as characters; as bare bytes
      // they are ill-formed UTF-8 and print as U+FFFD.
      {"a\xC2\x9B"
       "2J\xC2\x85",
       "\"a\\u009b2J\\u0085\""},
      {"a\x9B"
       "2J",
       "a\xEF\xBF\xBD"
       "2J"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},  // U+00A0 is no control
      // A leading quote is quoted too, so no plain name looks like a quoted one.
      {"\"x\"", "\"\\\"x\\\"\""},
      {std::string_view("a\0b", 3), "\"a\\x00b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::printable(c.name), c.shown) << c.name;
}

}  // namespace
