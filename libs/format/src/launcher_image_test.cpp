#include "launcher_image.hpp"
#include "names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(LauncherRecord, RoundTripsTheNameAndThePayload) {
  const std::vector<std::uint8_t> record = encode_launcher_record("Acme Tools", bytes_of("kelvanto\x01payload"));
  EXPECT_EQ(text_of(record), std::string("kvlaunch\x0a\0\0\0", 12) + "Acme Toolskelvanto\x01payload");
  LauncherRecord decoded;
  ASSERT_EQ(decode_launcher_record(record, decoded), std::nullopt);
  EXPECT_EQ(decoded.install_name, "Acme Tools");
  EXPECT_EQ(text_of(decoded.payload), "kelvanto\x01payload");
}

TEST(LauncherRecord, CarriesAWindowTitleOnlyWhenOneIsAsked) {
  const std::vector<std::uint8_t> plain = encode_launcher_record("Acme", bytes_of("kelvanto\x01"), std::nullopt);
  EXPECT_EQ(text_of(plain), std::string("kvlaunch\x04\0\0\0", 12) + "Acmekelvanto\x01");
  const std::vector<std::uint8_t> record = encode_launcher_record("Acme", bytes_of("kelvanto\x01"), "Acme Tools 2");
  EXPECT_EQ(text_of(record), std::string("kvlaunch\x04\0\0\0", 12) + "Acme" + std::string("kvwindow\x0c\0\0\0", 12) +
                                 "Acme Tools 2kelvanto\x01");
  LauncherRecord decoded;
  ASSERT_EQ(decode_launcher_record(record, decoded), std::nullopt);
  EXPECT_EQ(decoded.install_name, "Acme");
  EXPECT_EQ(decoded.window_title, "Acme Tools 2");
  EXPECT_EQ(text_of(decoded.payload), "kelvanto\x01");
  LauncherRecord without;
  ASSERT_EQ(decode_launcher_record(plain, without), std::nullopt);
  EXPECT_EQ(without.window_title, std::nullopt);
}

TEST(LauncherRecord, RefusesWhatIsNoRecordAndNamesThatLeaveTheFolder) {
  const std::string head("kvlaunch", 8);
  const std::vector<std::string> bad = {
      "",                                           // nothing
      "kvlaunc",                                    // cut in the magic
      "KVLAUNCH" + std::string("\1\0\0\0a", 5),     // other magic
      head + std::string("\x05\0\0\0abc", 7),       // name runs past the end
      head + std::string("\0\0\0\0", 4),            // empty name
      head + std::string("\1\0\0\0.", 5), head + std::string("\2\0\0\0..", 6),
      head + std::string("\4\0\0\0a/..", 8), head + std::string("\4\0\0\0a\\..", 8),
      head + std::string("\2\0\0\0C:", 6), head + std::string("\2\0\0\0a\n", 6),
      head + std::string("\6\0\0\0CONIN$", 10), head + std::string("\4\0\0\0COM\xB9", 8),
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\x05\0\0\0abc", 7),  // title runs past
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\0\0\0\0", 4),        // empty title
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\2\0\0\0a\x1b", 6),   // escape in it
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\xc9\0\0\0", 4) + std::string(201, 'a'),
  };
  for (const std::string& section : bad) {
    LauncherRecord decoded;
    EXPECT_NE(decode_launcher_record(bytes_of(section), decoded), std::nullopt) << section;
  }
}

TEST(LauncherRecord, GivesTheReasonTheNameRuleGives) {
  const std::vector<std::uint8_t> record = encode_launcher_record(std::string(300, 'n'), {});
  LauncherRecord decoded;
  EXPECT_EQ(decode_launcher_record(record, decoded).value_or(""),
            "the launcher record's installation folder name is refused: " +
                names::install_name_problem(std::string(300, 'n')).value_or("(accepted)"));
}

TEST(ImageSections, FindNothingInWhatIsNoImage) {
  for (const std::string& file : {std::string(), std::string("MZ"), std::string(200, 'M'),
                                  std::string("\x7f" "ELF\x01\x01") + std::string(100, '\0'),
                                  std::string("kelvanto") + std::string(100, '\0')}) {
    EXPECT_EQ(find_pe_section(bytes_of(file), PAYLOAD_SECTION, PeView::file), std::nullopt);
    EXPECT_EQ(find_elf_section(bytes_of(file), PAYLOAD_SECTION), std::nullopt);
    EXPECT_EQ(launcher_section(bytes_of(file)), std::nullopt);
  }
}

}  // namespace
