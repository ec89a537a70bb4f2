// Adding the payload section to PE and ELF images, on the smallest images that
// have what the stubs have: the section table, the alignments, the name table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "elf_image.hpp"
#include "launcher_image.hpp"
#include "pe_image.hpp"
#include "small_images.hpp"
#include "version_resource.hpp"

namespace {

using namespace small_images;

TEST(PeImage, TheSectionComesLastWithConsistentHeaders) {
  Image image = small_pe();
  ASSERT_EQ(append_pe_section(image, ".kvpay", CONTENTS), std::nullopt);
  // The bytes start at a page boundary, so a loader can map them from the file;
  // their raw size is rounded up to FileAlignment, nothing after.
  EXPECT_EQ(image.size(), 0x1000u + 0x400);
  EXPECT_EQ(get(image, 0x46, 2), 2u);
  EXPECT_EQ(get(image, OPT + 8, 4), 0x200u + 0x400);
  EXPECT_EQ(get(image, OPT + 56, 4), 0x3000u);
  const std::size_t header = OPT + 240 + 40;
  EXPECT_EQ(get(image, header + 36, 4), 0x40000040u);  // initialized data, read only
  EXPECT_EQ(get(image, OPT + 64, 4), pe_checksum(image, OPT + 64));
  const auto in_file = find_pe_section(image, ".kvpay", PeView::file);
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->offset, 0x1000u);
  EXPECT_EQ(Image(image.begin() + 0x1000, image.begin() + 0x1000 + 1000), CONTENTS);
  const auto mapped = find_pe_section(image, ".kvpay", PeView::mapped);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->offset, 0x2000u);
  EXPECT_EQ(mapped->size, 1000u);
}

TEST(PeImage, RefusesImagesItCannotExtendAndLeavesThemAlone) {
  struct Case {
    const char* what;
    void (*spoil)(Image&);
  };
  const Case cases[] = {
      {"signed", [](Image& b) { put(b, OPT + 112 + 32 + 4, 4, 0x100); }},
      {"data after", [](Image& b) { b.push_back(0); }},
      {"no room", [](Image& b) { b[OPT + 240 + 40 + 3] = 1; }},
      {"no PE", [](Image& b) { b[0x41] = 'X'; }},
      {"32-bit", [](Image& b) { put(b, OPT, 2, 0x10B); }},
  };
  for (const Case& c : cases) {
    Image image = small_pe();
    c.spoil(image);
    const Image before = image;
    EXPECT_NE(append_pe_section(image, ".kvpay", CONTENTS), std::nullopt) << c.what;
    EXPECT_EQ(image, before) << c.what;
  }
}

TEST(PeImage, ChecksumFoldsCarriesAndSkipsItsOwnField) {
  const Image words = {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(pe_checksum(words, 4), 0x0201u + 0x0403u + 8);
  const Image carry = {0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  // 0xFFFF + 0xFFFF folds to 0xFFFF; adding 0x0001 folds to 0x0001; then the size.
  EXPECT_EQ(pe_checksum(carry, 100), 0x0001u + 5);
}

TEST(ElfImage, TheSectionIsFoundByNameAndTheOldOnesStay) {
  Image file = small_elf();
  ASSERT_EQ(append_elf_section(file, ".kvpay", CONTENTS), std::nullopt);
  EXPECT_EQ(get(file, 0x3C, 2), 3u);
  const auto place = find_elf_section(file, ".kvpay");
  ASSERT_TRUE(place);
  EXPECT_EQ(Image(file.begin() + place->offset, file.begin() + place->offset + place->size), CONTENTS);
  EXPECT_TRUE(find_elf_section(file, ".shstrtab"));
  // The old header table was last and is gone; the new one is last now.
  EXPECT_EQ(get(file, 0x28, 8) + 3 * 64, file.size());
}

TEST(ElfImage, RefusesFilesItCannotExtend) {
  for (void (*spoil)(Image&) : {+[](Image& b) { b[1] = 'X'; }, +[](Image& b) { put(b, 0x3A, 2, 56); },
                                +[](Image& b) { put(b, 0x3E, 2, 9); }, +[](Image& b) { put(b, 0x28, 8, 1u << 20); }}) {
    Image file = small_elf();
    spoil(file);
    const Image before = file;
    EXPECT_NE(append_elf_section(file, ".kvpay", CONTENTS), std::nullopt);
    EXPECT_EQ(file, before);
  }
}

}  // namespace

TEST(VersionResource, ListReadsTheBlockBackAndSurvivesAnyDamageToIt) {
  Image image = small_pe();
  VersionInfo info;
  ASSERT_FALSE(parse_file_version("3.1.4", info));
  info.product = "Acme";
  info.original_filename = "a.exe";
  ASSERT_FALSE(set_pe_version(image, info));
  const std::string rows = version_rows(image);
  EXPECT_EQ(rows.substr(0, 16), "version\t3.1.4.0\n");
  EXPECT_NE(rows.find("version ProductName\tAcme\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("version CompanyName\t\n"), std::string::npos) << rows;
  // Every byte of the new section flipped, and the file cut at every length in
  // it: list shows what it can read, or nothing, and never reads outside it.
  const std::size_t section = 0x1000;  // the first page boundary after the image
  ASSERT_EQ(image.size(), section + 0x400);
  for (std::size_t at = section; at < image.size(); ++at) {
    Image damaged = image;
    damaged[at] ^= 0xFF;
    (void)version_rows(damaged);
    (void)version_rows(std::span(image).first(at));
  }
  // A resource tree that points outside its section is refused, and the image kept.
  Image looping = small_pe();
  put(looping, OPT + 112 + 16, 4, 0x1000);
  put(looping, OPT + 112 + 20, 4, 0x10);
  put(looping, 0x200 + 14, 2, 1);
  put(looping, 0x200 + 16, 4, 16);
  put(looping, 0x200 + 20, 4, 0x80000000);  // its own root as its subdirectory
  const Image before = looping;
  EXPECT_EQ(set_pe_version(looping, info), "the stub's resources are damaged");
  EXPECT_EQ(looping, before);
}
