#include "launcher_image.hpp"
#include "names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

TEST(LauncherRecord, CarriesTheRecordSwitchesOnlyWhenOneIsAsked) {
  const std::string head = std::string("kvlaunch\x04\0\0\0", 12) + "Acme";
  const std::string flag = std::string("kvrecord\x01\0\0\0", 12);
  const std::string window = std::string("kvwindow\x01\0\0\0", 12) + "T";
  struct Case {
    std::optional<std::string_view> title;
    std::uint32_t flags;
    std::string bytes;
  };
  const Case cases[] = {
      {std::nullopt, 0, head + "kelvanto\x01"},
      {std::nullopt, REMOVE_STALE_FLAG, head + flag + "kelvanto\x01"},
      {"T", REMOVE_STALE_FLAG, head + window + flag + "kelvanto\x01"},
      {std::nullopt, QUICK_CHECK_FLAG, head + std::string("kvrecord\x02\0\0\0", 12) + "kelvanto\x01"},
      {"T", REMOVE_STALE_FLAG | QUICK_CHECK_FLAG,
       head + window + std::string("kvrecord\x03\0\0\0", 12) + "kelvanto\x01"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> record = encode_launcher_record("Acme", bytes_of("kelvanto\x01"), c.title, c.flags);
    EXPECT_EQ(text_of(record), c.bytes);
    LauncherRecord decoded;
    ASSERT_EQ(decode_launcher_record(record, decoded), std::nullopt);
    EXPECT_EQ(decoded.remove_stale, (c.flags & REMOVE_STALE_FLAG) != 0);
    EXPECT_EQ(decoded.quick_check, (c.flags & QUICK_CHECK_FLAG) != 0);
    EXPECT_EQ(decoded.window_title, c.title ? std::optional<std::string>(*c.title) : std::nullopt);
    EXPECT_EQ(text_of(decoded.payload), "kelvanto\x01");
  }
}

TEST(LauncherRecord, RefusesWhatIsNoRecordAndNamesThatLeaveTheFolder) {
  const std::string head("kvlaunch", 8);
  const std::vector<std::string> bad = {
      "",                                        // nothing
      "kvlaunc",                                 // cut in the magic
      "KVLAUNCH" + std::string("\1\0\0\0a", 5),  // other magic
      head + std::string("\x05\0\0\0abc", 7),    // name runs past the end
      head + std::string("\0\0\0\0", 4),         // empty name
      head + std::string("\1\0\0\0.", 5),
      head + std::string("\2\0\0\0..", 6),
      head + std::string("\4\0\0\0a/..", 8),
      head + std::string("\4\0\0\0a\\..", 8),
      head + std::string("\2\0\0\0C:", 6),
      head + std::string("\2\0\0\0a\n", 6),
      head + std::string("\6\0\0\0CONIN$", 10),
      head + std::string("\4\0\0\0COM\xB9", 8),
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\x05\0\0\0abc", 7),  // title runs past
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\0\0\0\0", 4),       // empty title
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\2\0\0\0a\x1b", 6),  // escape in it
      head + std::string("\1\0\0\0a", 5) + "kvwindow" + std::string("\xc9\0\0\0", 4) + std::string(201, 'a'),
      head + std::string("\1\0\0\0a", 5) + "kvrecord" + std::string("\0\0\0\0", 4),    // no switch
      head + std::string("\1\0\0\0a", 5) + "kvrecord" + std::string("\x04\0\0\0", 4),  // one not known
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
                                  std::string("\x7f"
                                              "ELF\x01\x01") +
                                      std::string(100, '\0'),
                                  std::string("kelvanto") + std::string(100, '\0')}) {
    EXPECT_EQ(find_pe_section(bytes_of(file), PAYLOAD_SECTION, PeView::file), std::nullopt);
    EXPECT_EQ(find_elf_section(bytes_of(file), PAYLOAD_SECTION), std::nullopt);
    EXPECT_EQ(launcher_section(bytes_of(file)), std::nullopt);
  }
}

using Image = std::vector<std::uint8_t>;

void put(Image& b, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t OPT = 0x40 + 24;         // the optional header
constexpr std::size_t TABLE = OPT + 240;       // the section table
constexpr std::size_t KVPAY = TABLE + 2 * 40;  // the payload section's header
constexpr std::size_t RELOCS = 0x400;          // the relocation blocks, in .reloc's file bytes
constexpr std::size_t RELOC_DIRECTORY = OPT + 112 + 5 * 8;
constexpr std::size_t RECORD = 1000;

void put_section(Image& b, std::size_t at, const char* name, std::uint64_t virtual_size, std::uint64_t address,
                 std::uint64_t raw_size, std::uint64_t raw_at) {
  std::memcpy(&b[at], name, std::strlen(name));
  put(b, at + 8, 4, virtual_size);
  put(b, at + 12, 4, address);
  put(b, at + 16, 4, raw_size);
  put(b, at + 20, 4, raw_at);
}

// A launcher as `build` lays it out: headers in 0x200 bytes, ".data" at RVA
// 0x1000, ".reloc" at 0x2000 with one block for page 0x1000, the payload
// section last at 0x3000, its bytes at a page boundary, VirtualSize the
// record's, SizeOfRawData rounded up to FileAlignment.
Image small_launcher() {
  Image b(0x1000 + 0x400, 0);
  b[0] = 'M', b[1] = 'Z';
  put(b, 0x3C, 4, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  put(b, 0x46, 2, 3);    // sections
  put(b, 0x54, 2, 240);  // optional header size
  put(b, OPT, 2, 0x20B);
  put(b, OPT + 32, 4, 0x1000);  // SectionAlignment
  put(b, OPT + 36, 4, 0x200);   // FileAlignment
  put(b, OPT + 56, 4, 0x4000);  // SizeOfImage
  put(b, OPT + 60, 4, 0x200);   // SizeOfHeaders
  put(b, OPT + 108, 4, 16);     // data directories
  put(b, RELOC_DIRECTORY, 4, 0x2000);
  put(b, RELOC_DIRECTORY + 4, 4, 12);
  put_section(b, TABLE, ".data", 0x10, 0x1000, 0x200, 0x200);
  put_section(b, TABLE + 40, ".reloc", 12, 0x2000, 0x200, RELOCS);
  put_section(b, KVPAY, ".kvpay", RECORD, 0x3000, 0x400, 0x1000);
  put(b, RELOCS, 4, 0x1000);  // one block: page 0x1000, a DIR64 at 0x1008, padding
  put(b, RELOCS + 4, 4, 12);
  put(b, RELOCS + 8, 2, 0xA008);
  for (std::size_t i = 0; i < RECORD; ++i) b[0x1000 + i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

std::uint64_t get(const Image& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
  return v;
}

Image from_base64(std::string_view text) {
  constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Image out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t digit = DIGITS.find(c);
    if (digit == std::string_view::npos) continue;  // the padding
    bits = bits << 6 | static_cast<std::uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// small_launcher with a page more before its PE headers, every file offset and
// address a page later: the section table lies past the first page, the one the
// launcher reads of its mapped image.
void move_the_headers_a_page_on(Image& b) {
  constexpr std::size_t SHIFT = 0x1000;
  b.insert(b.begin() + 0x40, SHIFT, 0);
  put(b, 0x3C, 4, 0x40 + SHIFT);
  for (const std::size_t field : {OPT + 56, OPT + 60, RELOC_DIRECTORY, RELOCS}) {
    put(b, field + SHIFT, 4, get(b, field + SHIFT, 4) + SHIFT);
  }
  for (std::size_t at = TABLE + SHIFT; at <= KVPAY + SHIFT; at += 40) {
    put(b, at + 12, 4, get(b, at + 12, 4) + SHIFT);
    put(b, at + 20, 4, get(b, at + 20, 4) + SHIFT);
  }
}

// Every layout whose payload bytes a loader could map otherwise than they lie in
// the file is refused, in the file and in the mapped view alike, so the packer's
// list, verify and extract and the launcher itself all find no payload in it.
TEST(ImageSections, FindThePayloadOnlyWhereTheFileAndTheMappedImageAgree) {
  const Image sound = small_launcher();
  const auto in_file = find_pe_section(sound, PAYLOAD_SECTION, PeView::file);
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->offset, 0x1000u);
  EXPECT_EQ(in_file->size, RECORD);
  const auto mapped = find_pe_section(std::span(sound).first(4096), PAYLOAD_SECTION, PeView::mapped);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->offset, 0x3000u);
  EXPECT_EQ(mapped->size, RECORD);

  // What find_pe_section still finds of a spoiled layout: nothing, or only what
  // the file alone can tell (its end; relocations, which launcher_section checks).
  enum Found { none, mapped_only, both };
  struct Case {
    const char* what;
    void (*spoil)(Image&);
    Found found = none;
  };
  const Case cases[] = {
      // The loader rounds PointerToRawData down to 512: it would map other bytes.
      {"offset 0x100 into a sector", [](Image& b) { put(b, KVPAY + 20, 4, 0x1100); }},
      {"offset off FileAlignment",
       [](Image& b) {
         put(b, OPT + 36, 4, 0x400);
         put(b, KVPAY + 20, 4, 0xE00);
       }},
      // Past SizeOfRawData the loader maps zeros: read as the path, or as entries.
      {"VirtualSize past the raw size", [](Image& b) { put(b, KVPAY + 8, 4, 0x401); }},
      {"VirtualSize 64 MiB",
       [](Image& b) {
         put(b, KVPAY + 8, 4, 64u << 20);
         put(b, OPT + 56, 4, 0x3000 + (64u << 20));
       }},
      {"VirtualSize 0 (the loader takes the raw size)", [](Image& b) { put(b, KVPAY + 8, 4, 0); }},
      {"past SizeOfImage", [](Image& b) { put(b, OPT + 56, 4, 0x3000 + RECORD - 1); }},
      {"raw bytes past the file",
       [](Image& b) {
         put(b, KVPAY + 16, 4, 0x600);
         put(b, KVPAY + 8, 4, 0x500);
       },
       mapped_only},
      {"FileAlignment 256", [](Image& b) { put(b, OPT + 36, 4, 0x100); }},
      {"FileAlignment no power of two", [](Image& b) { put(b, OPT + 36, 4, 0x300); }},
      {"SectionAlignment under a page (mapped flat)", [](Image& b) { put(b, OPT + 32, 4, 0x200); }},
      {"address off SectionAlignment", [](Image& b) { put(b, KVPAY + 12, 4, 0x3200); }},
      {"address among the headers", [](Image& b) { put(b, KVPAY + 12, 4, 0); }},
      {"another section over the headers", [](Image& b) { put(b, TABLE + 12, 4, 0); }},
      // The headers as the loader maps them: SizeOfHeaders bytes, the launcher
      // reading its own section table from their first page.
      {"its bytes among the headers", [](Image& b) { put(b, KVPAY + 20, 4, 0); }},
      {"SizeOfHeaders 0", [](Image& b) { put(b, OPT + 60, 4, 0); }},
      {"SizeOfHeaders short of the section table", [](Image& b) { put(b, OPT + 60, 4, KVPAY + 40 - 1); }},
      {"SizeOfHeaders 0, a section taking its raw size over the header page",
       [](Image& b) {
         put(b, OPT + 60, 4, 0);
         put(b, TABLE + 8, 4, 0);
         put(b, TABLE + 12, 4, 0);
       }},
      {"the section table past the first page", move_the_headers_a_page_on},
      {"another section mapped over it", [](Image& b) { put(b, TABLE + 40 + 8, 4, 0x1001); }},
      {"one taking its raw size over it",
       [](Image& b) {
         put(b, TABLE + 40 + 8, 4, 0);
         put(b, TABLE + 40 + 16, 4, 0x1200);
       }},
      {"a second section of its name", [](Image& b) { std::memcpy(&b[TABLE], ".kvpay\0\0", 8); }},
      {"a directory inside it",
       [](Image& b) {
         put(b, OPT + 112 + 8, 4, 0x3010);
         put(b, OPT + 112 + 8 + 4, 4, 8);
       }},
      {"a relocation patching it", [](Image& b) { put(b, RELOCS, 4, 0x3000); }, both},
      {"a HIGHLOW relocation reaching into it",
       [](Image& b) {
         put(b, RELOCS, 4, 0x2000);
         put(b, RELOCS + 8, 2, 0x3FFE);
       },
       both},
      {"a relocation patching its section header",
       [](Image& b) {
         put(b, RELOCS, 4, 0);
         put(b, RELOCS + 8, 2, 0xA000 + KVPAY + 8);
       },
       both},
      // The relocations the loader applies are the ones its mapped image holds.
      {"relocations read from an offset the loader rounds down to 512",
       [](Image& b) {
         put(b, TABLE + 40 + 20, 4, RELOCS + 0x10);
         put(b, RELOCS + 0x10, 4, 0x1000);  // where the file view looks: harmless
         put(b, RELOCS + 0x14, 4, 12);
         put(b, RELOCS, 4, 0x3000);  // what the loader maps: a DIR64 at the record's start
         put(b, RELOCS + 8, 2, 0xA000);
       },
       both},
      {"a later section mapped over the relocations",
       [](Image& b) {
         put(b, 0x46, 2, 4);
         put_section(b, KVPAY + 40, ".over", 12, 0x2000, 0x200, 0x200);
       },
       both},
      {"more directories than the optional header holds", [](Image& b) { put(b, OPT + 108, 4, 17); }},
      {"relocations beyond their section's bytes", [](Image& b) { put(b, RELOC_DIRECTORY + 4, 4, 0x300); }, both},
      {"a relocation block longer than them", [](Image& b) { put(b, RELOCS + 4, 4, 16); }, both},
      {"32-bit", [](Image& b) { put(b, OPT, 2, 0x10B); }},
      {"optional header too short", [](Image& b) { put(b, 0x54, 2, 100); }},
  };
  for (const Case& c : cases) {
    Image image = small_launcher();
    c.spoil(image);
    EXPECT_EQ(launcher_section(image), std::nullopt) << c.what;
    EXPECT_EQ(find_pe_section(image, PAYLOAD_SECTION, PeView::file).has_value(), c.found == both) << c.what;
    const auto shown = find_pe_section(std::span(image).first(4096), PAYLOAD_SECTION, PeView::mapped);
    EXPECT_EQ(shown.has_value(), c.found != none) << c.what;
  }
  // A signature's directory is a file offset, not an address: it may point anywhere.
  Image signed_image = small_launcher();
  put(signed_image, OPT + 112 + 4 * 8, 4, 0x3000);
  put(signed_image, OPT + 112 + 4 * 8 + 4, 4, 0x100);
  EXPECT_TRUE(launcher_section(signed_image));
}

// What the launcher-image fuzz target found: the payload section's bytes at file
// offset 0, SizeOfHeaders 0, and another section taking its raw size over the
// header page. The file view found a payload there; the launcher, reading its
// headers from its mapped image, would find none.
TEST(ImageSections, RefuseTheFuzzTargetsHeaderPageFinding) {
  const Image file = from_base64(
      "TVoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAQAAAAFBFAABkhgMAAAAAAAAAAAAAAAAA8AAAAAsCAAAAAAD//wIAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAABAAAAACAAAAAAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAABAAAACAAAj9kBqkMXq8JxO"
      "AjZhODhlYjdmZjFhMTk1ZGE5YTU5NDcAAAAAAAAAAAAAAAAAAAAAAAAAAwAAAAAAAAAAAAAAAAAA"
      "ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4"
      "ODg4OAAAAAAAAAAAcAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC50ZXh0AAAAEAAAAAAQ"
      "AAAAAgAAAAIAAAAAAAAAAAAAAAAAAAAAAAAucmVsAAAAAAAAAAAAAAAAAAIAAAAEAAAAAAAAAAAA"
      "AAAAAAAAAAAALmt2cGF5AACyAAAAADAAAAACAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAQAAAAAAABIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAKzBCACwYQAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  ASSERT_EQ(file.size(), 911u);
  EXPECT_EQ(find_pe_section(file, PAYLOAD_SECTION, PeView::file), std::nullopt);
  EXPECT_EQ(launcher_section(file), std::nullopt);
}

}  // namespace
