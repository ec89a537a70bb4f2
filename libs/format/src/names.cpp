/*
 * Decides whether a name can be used as one component of a path and, if not, returns the reason as
 * text. The checks are layered: install_name_problem refuses a slash and asks entry_name_problem
 * for the Windows rules, which calls windows_problem once the rules common to both systems have
 * passed. The first broken rule supplies the message, so the order of the checks decides what a
 * name with several problems reports. Device names are matched in UTF-16, and the UTF-8 overload
 * converts to it and back.
 */
#include "names.hpp"

#include <cstdio>

#include "text.hpp"

namespace names {
namespace {

// The backslash is missing here because entry_name_problem refuses it for both systems before
// windows_problem runs.
constexpr std::string_view WINDOWS_RESERVED = "<>:\"|?*";

bool is_device_digit(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || unit == u'\u00B9' || unit == u'\u00B2' || unit == u'\u00B3';
}

std::optional<std::string> windows_problem(std::string_view name) {
  for (const char c : name) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would pass for
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      return std::string("name holds the control character ") + hex + ", which Windows cannot hold";
    }
    if (WINDOWS_RESERVED.find(c) != std::string_view::npos) {
      return std::string("name holds the character '") + c + "', which Windows cannot hold";
    }
  }
  if (name.ends_with('.')) return "name ends with a dot, which Windows drops";
  if (name.ends_with(' ')) return "name ends with a space, which Windows drops";
  // Comes last, so "aux:stream" is reported for its colon and not as the device AUX.
  const std::string device = windows_device(name);
  if (!device.empty()) return "name is the device name " + device + ", which Windows reserves";
  return std::nullopt;
}

}  // namespace

std::u16string windows_device(std::u16string_view name) {
  // With no dot or colon the whole name is the stem. "nul .txt" gives "nul ", then "nul"; ".con"
  // gives an empty stem, which matches no device.
  std::u16string stem(name.substr(0, name.find_first_of(u".:")));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  // Only a to z change, so a superscript digit reaches is_device_digit as it was.
  for (char16_t& unit : stem) unit = unit >= u'a' && unit <= u'z' ? char16_t(unit - u'a' + u'A') : unit;
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (stem == device) return stem;
  }
  // Exactly four units: "COM10" has five and "LPT" three, so neither is a device.
  const bool numbered = stem.size() == 4 && is_device_digit(stem[3]);
  if (numbered && (stem.starts_with(u"COM") || stem.starts_with(u"LPT"))) return stem;
  return {};
}

std::string windows_device(std::string_view name) {
  return text::display_utf16(windows_device(text::utf8_to_utf16(name)));
}

std::optional<std::string> entry_name_problem(std::string_view name, Rules rules) {
  // Must come first, because the device check further down converts the name to UTF-16.
  if (!text::is_valid_utf8(name)) return "name is not valid UTF-8, which the payload's paths must be";
  if (name.find('\\') != std::string_view::npos) {
    return "name holds a backslash, which the payload uses to separate names";
  }
  if (name.empty()) return "name is empty";
  if (name == ".") return "name is \".\", which stands for the folder it is in";
  if (name == "..") return "name is \"..\", which stands for the folder above";
  if (rules == Rules::windows) return windows_problem(name);
  return std::nullopt;
}

std::optional<std::string> install_name_problem(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return "name holds a slash, which separates folders";
  if (std::optional<std::string> problem = entry_name_problem(name, Rules::windows)) return problem;
  // Counts UTF-8 bytes, not characters: 100 characters of three bytes each are already too long.
  if (name.size() > MOST_INSTALL_NAME_BYTES) {
    return "name is " + std::to_string(name.size()) + " bytes long; a folder's name holds at most " +
           std::to_string(MOST_INSTALL_NAME_BYTES);
  }
  return std::nullopt;
}

}  // namespace names
