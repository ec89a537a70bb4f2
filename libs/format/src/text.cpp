/*
 * Converts text between UTF-8 and UTF-16 and adds a few small string helpers. Every UTF-8 check
 * rests on sequence_length: decode_lenient and is_valid_utf8 walk the input with it and differ
 * only in what they do when it returns 0. append_utf8 is the matching encoder, used for the
 * replacement character and for the UTF-16 input. utf8_to_utf16 makes its input well-formed first,
 * so its own loop decodes without checks.
 */
#include "text.hpp"

namespace text {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Checks nothing: callers pass only U+FFFD, a combined pair or a unit that is no surrogate. U+00E9
// takes the two-byte branch: 0xC0 | 3 gives C3, 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the well-formed sequence starting at `i`, or 0 when it is
// ill-formed; `bad_len` then gets the length of its maximal subpart (at least 1).
std::size_t sequence_length(std::span<const std::uint8_t> s, std::size_t i, std::size_t& bad_len) {
  const std::uint8_t b = s[i];
  bad_len = 1;
  if (b < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF)
    len = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4;
  else
    return 0;
  // Only the second byte has a narrower range. E0 and F0 raise its lower bound to keep out
  // overlong forms; ED lowers the upper one to keep out surrogates, F4 to keep out values above
  // U+10FFFF.
  if (b == 0xE0) lo = 0xA0;
  if (b == 0xED) hi = 0x9F;
  if (b == 0xF0) lo = 0x90;
  if (b == 0xF4) hi = 0x8F;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t c = s[i + k];
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return 0;
    // The bytes up to here still begin a valid sequence, so they count as one error. E6 97 "x"
    // ends with 2 and "x" is read afresh; ED A0 fails at k = 1 and leaves 1.
    bad_len = k + 1;
  }
  return len;
}

}  // namespace

std::string decode_lenient(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad_len = 1;
    const std::size_t len = sequence_length(bytes, i, bad_len);
    if (len == 0) {
      append_utf8(out, REPLACEMENT);
      // bad_len is at least 1, so the loop always advances.
      i += bad_len;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
    }
  }
  return out;
}

std::string decode_lenient(std::string_view bytes) {
  return decode_lenient(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::string_view bytes) {
  const std::span s(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad_len = 1;
    const std::size_t len = sequence_length(s, i, bad_len);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {
// Converts UTF-16; unpaired surrogates become U+FFFD, or make the call fail when `strict`.
bool convert_utf16(std::u16string_view units, bool strict, std::string& out) {
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i then skips the low half.
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) return false;
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}
}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  if (!convert_utf16(units, true, out)) return std::nullopt;
  return out;
}

std::string display_utf16(std::u16string_view units) {
  std::string out;
  // The result can be ignored: only a strict call returns false.
  convert_utf16(units, false, out);
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  const std::string valid = is_valid_utf8(utf8) ? std::string(utf8) : decode_lenient(utf8);
  std::u16string out;
  out.reserve(valid.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(valid.data());
  for (std::size_t i = 0; i < valid.size();) {
    char32_t c = s[i];
    std::size_t len = 1;
    if (c >= 0xF0) {
      c &= 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      len = 2;
    }
    // Needs no bounds check, since `valid` holds only complete sequences.
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    i += len;
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
      // DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool ends_with_folded(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    // Only the text is folded, so a capital A to Z in lower_suffix would never match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
  }
  return out;
}

std::u16string without_inserts(std::u16string_view message, std::u16string_view stand_in) {
  const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  std::u16string out;
  std::size_t i = 0;
  while (i < message.size()) {
    // A '%' counts as an insert only before a digit from 1 to 9; "%0", "% " and a final '%' are
    // copied as they are.
    if (message[i] != u'%' || i + 1 >= message.size() || !digit(message[i + 1]) || message[i + 1] == u'0') {
      out += message[i++];
      continue;
    }
    i += 1;
    while (i < message.size() && digit(message[i])) ++i;
    // A printf-style format of the insert: "!s!".
    if (i < message.size() && message[i] == u'!') {
      const std::size_t end = message.find(u'!', i + 1);
      if (end != std::u16string_view::npos) i = end + 1;
    }
    out += stand_in;
  }
  return out;
}

}  // namespace text
