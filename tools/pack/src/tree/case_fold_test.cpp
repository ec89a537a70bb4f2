#include "tree/case_fold.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FoldCase, FoldsOneCodePointToOne) {
  const struct {
    const char* name;
    std::string_view utf8;
    std::u32string folded;
  } cases[] = {
      {"ASCII", "ReadMe.TXT", U"readme.txt"},
      {"Latin-1", "\xC3\x89\x63ole", U"\u00E9\x63ole"},            // École
      {"Greek final sigma", "\xCE\xA3\xCF\x82", U"\u03C3\u03C3"},  // Σς
      {"Cyrillic", "\xD0\x96", U"\u0436"},                         // Ж
      {"capital sharp s to sharp s", "\xE1\xBA\x9E", U"\u00DF"},   // ẞ (simple, not "ss")
      {"sharp s stays", "\xC3\x9F", U"\u00DF"},
      {"dotted capital I has no simple folding", "\xC4\xB0", U"\u0130"},
      {"Deseret, four bytes", "\xF0\x90\x90\x80", U"\U00010428"},
      // A stray byte is neither a character nor folded: 0xC3 is not Ã, nor ã.
      {"not UTF-8", "A\xFF\xC3", std::u32string{U'a', 0x110000 + 0xFF, 0x110000 + 0xC3}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.utf8), c.folded) << c.name;
}

}  // namespace
