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
