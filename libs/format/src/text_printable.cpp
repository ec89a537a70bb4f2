// text::printable, in a file of its own: only the packer prints names from a
// file, and the Windows stub, held under 640 KiB, links only the objects it uses.
#include "text.hpp"

namespace text {

std::string printable(std::string_view bytes) {
  std::string text = decode_lenient(bytes);
  const auto c1_at = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
  };
  bool plain = !text.starts_with('"');
  for (std::size_t i = 0; plain && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    plain = c >= 0x20 && c != 0x7F && !c1_at(i);
  }
  if (plain) return text;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += text[i];
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += {'\\', 'x', HEX[c >> 4], HEX[c & 0xF]};
    } else if (c1_at(i)) {
      const auto low = static_cast<unsigned char>(text[++i]);
      out += {'\\', 'u', '0', '0', HEX[low >> 4], HEX[low & 0xF]};
    } else {
      out += text[i];
    }
  }
  return out + '"';
}

}  // namespace text
