#include "tree/case_fold.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct Folding {
  char32_t from;
  char32_t to;
};

constexpr Folding FOLDINGS[] = {
#include "case_fold_table.inc"
};

static_assert(std::is_sorted(std::begin(FOLDINGS), std::end(FOLDINGS),
                             [](const Folding& a, const Folding& b) { return a.from < b.from; }));

char32_t fold(char32_t c) {
  const auto it = std::lower_bound(std::begin(FOLDINGS), std::end(FOLDINGS), c,
                                   [](const Folding& f, char32_t value) { return f.from < value; });
  return it != std::end(FOLDINGS) && it->from == c ? it->to : c;
}

// Past the last code point: a stray byte neither folds nor equals a character.
constexpr char32_t STRAY_BYTE = 0x110000;

// The code point starting at text[i] and its length in bytes; a byte that starts
// no well-formed sequence is STRAY_BYTE + its value, length 1.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  const char32_t stray = STRAY_BYTE + lead;
  length = lead < 0x80 ? 1 : lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || i + length > text.size()) {
    length = 1;
    return stray;
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      return stray;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return c;
}

}  // namespace

std::u32string fold_case(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0, length = 0; i < utf8.size(); i += length) out += fold(decode_at(utf8, i, length));
  return out;
}
