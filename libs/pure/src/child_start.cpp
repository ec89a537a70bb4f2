/*
 * Turns a program, its arguments, its environment and its name into the text that starting a child
 * or reporting a failure needs, by string work alone. Each argument of a command line passes
 * through one quoting step that must stay the inverse of own_command_line::split. Both quote_name
 * overloads cut their input into single characters and meet in append_escaped, so the same name
 * reads alike from UTF-16 and UTF-8; what does not decode goes straight to append_code. The
 * environment block is filtered, extended, sorted and only then joined, with one case folding for
 * both matching and sorting.
 */
#include "child_start.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "text.hpp"

namespace child_start {
namespace {

// Characters that would vanish or reshape the line when shown as they are:
// controls, and the invisible format characters and separators.
bool is_invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0xFFFE || c == 0xFFFF;
}

void append_code(std::string& out, const char* prefix, std::uint32_t code) {
  // Eight hex digits and the NUL are the longest a 32-bit code needs. The caller's prefix brings
  // the opening brace, and the closing one is added here.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
  out += prefix;
  out += hex;
  out += '}';
}

// One character of a quoted name; `utf8` is its own encoding.
void append_escaped(std::string& out, char32_t c, std::string_view utf8) {
  switch (c) {
    case '\\':
    case '"':
    case '\'':
      out += '\\';
      out += static_cast<char>(c);
      return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: break;
  }
  if (is_invisible(c))
    append_code(out, "\\u{", c);
  else
    out += utf8;
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
std::size_t utf8_length(std::string_view bytes) {
  // Lengths are tried upwards because a longer valid prefix could hold several characters. For C3
  // A9 the first byte alone fails and both together give 2.
  for (std::size_t n = 1; n <= 4 && n <= bytes.size(); ++n) {
    if (text::is_valid_utf8(bytes.substr(0, n))) return n;
  }
  return 0;
}

char32_t decode_utf8(std::string_view sequence) {
  // The mask is picked by the sequence's length, so the sequence must be valid and 1 to 4 bytes
  // long. E4 B8 AD starts as 4, then becomes 0x138 and 0x4E2D.
  static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(sequence[0]) & LEAD_MASK[sequence.size()];
  for (std::size_t i = 1; i < sequence.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return c;
}

// The variable's name: up to the first '=' after the first character, so the
// per-drive entries such as "=C:=C:\dir" are named "=C:".
std::u16string_view entry_name(std::u16string_view entry) {
  const std::size_t end = entry.find(u'=', 1);
  return entry.substr(0, end == std::u16string_view::npos ? entry.size() : end);
}

char16_t ascii_upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

bool names_equal_folded(std::u16string_view a, std::u16string_view b) {
  // The four-iterator form also compares lengths, so a name never matches a longer one that begins
  // with it.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char16_t x, char16_t y) { return ascii_upper(x) == ascii_upper(y); });
}

bool name_less_folded(std::u16string_view a, std::u16string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return ascii_upper(x) < ascii_upper(y); });
}

// Quotes only when needed; backslashes count only where a quote follows them,
// whether the argument's own quote or the closing one.
void append_quoted(std::u16string& out, std::u16string_view arg) {
  // Without quotes an empty argument would vanish between two spaces. A newline needs none, since
  // only spaces and tabs part arguments.
  const bool quote = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  if (quote) out += u'"';
  std::size_t slashes = 0;
  for (const char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // One backslash before a quote becomes three: two that read back as one, and one that makes
    // the quote literal. Before other characters the count stays as it is.
    out.append(c == u'"' ? 2 * slashes + 1 : slashes, u'\\');
    out += c;
    slashes = 0;
  }
  out.append(quote ? 2 * slashes : slashes, u'\\');
  if (quote) out += u'"';
}

}  // namespace

std::u16string command_line(std::u16string_view program, const std::vector<std::u16string>& args) {
  // Argument 0 is read without backslash escapes, so a program ending in a backslash needs no
  // doubling here.
  std::u16string line = u"\"";
  line += program;
  line += u'"';
  for (const std::u16string& arg : args) {
    line += u' ';
    append_quoted(line, arg);
  }
  return line;
}

std::string quote_name(std::u16string_view units) {
  std::string out = "\"";
  for (std::size_t i = 0; i < units.size();) {
    const char16_t c = units[i];
    const bool pair =
        c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    const std::size_t n = pair ? 2 : 1;
    // A lone surrogate fails this conversion and is escaped by its own value, using up one unit.
    if (const std::optional<std::string> utf8 = text::utf16_to_utf8(units.substr(i, n))) {
      append_escaped(out, decode_utf8(*utf8), *utf8);
    } else {
      append_code(out, "\\u{", c);
    }
    i += n;
  }
  return out + '"';
}

std::string quote_name(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const std::size_t n = utf8_length(bytes);
    if (n == 0) {
      append_code(out, "\\x{", static_cast<unsigned char>(bytes[0]));
      // Only one byte is given up, so a valid character right after a bad byte is still found.
      bytes.remove_prefix(1);
      continue;
    }
    append_escaped(out, decode_utf8(bytes.substr(0, n)), bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return out + '"';
}

std::u16string environment_block(std::vector<std::u16string> inherited, std::u16string_view name,
                                 std::u16string_view value) {
  // Duplicates go too, and so does an entry without '=' that equals the name, which
  // environment_list would keep.
  std::erase_if(inherited, [&](const std::u16string& entry) { return names_equal_folded(entry_name(entry), name); });
  std::u16string added(name);
  added += u'=';
  added += value;
  inherited.push_back(std::move(added));
  // Inherited entries whose names differ only in case compare equal; the stable sort keeps them in
  // their given order.
  std::stable_sort(inherited.begin(), inherited.end(), [](const std::u16string& a, const std::u16string& b) {
    return name_less_folded(entry_name(a), entry_name(b));
  });
  std::u16string block;
  for (const std::u16string& entry : inherited) {
    block += entry;
    block += u'\0';
  }
  block += u'\0';
  return block;
}

}  // namespace child_start
