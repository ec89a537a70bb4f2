#pragma once
// Text conversions the launcher needs: UTF-8 checks, lenient decoding, UTF-16
// conversions and the display form of native text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace text {

/// Decodes `bytes` as UTF-8, replacing each ill-formed subsequence (maximal
/// subpart) by one U+FFFD. Never fails; valid input comes back unchanged.
std::string decode_lenient(std::span<const std::uint8_t> bytes);
std::string decode_lenient(std::string_view bytes);

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Converts UTF-16 to UTF-8; absent when `units` holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

/// Converts UTF-16 to UTF-8 with each unpaired surrogate shown as U+FFFD: the
/// display form of a native path or name.
std::string display_utf16(std::u16string_view units);

/// The display form of a native path: its text with unpaired surrogates (UTF-16)
/// or ill-formed bytes shown as U+FFFD.
inline std::string display(std::u16string_view units) { return display_utf16(units); }
inline std::string display(std::string_view bytes) { return decode_lenient(bytes); }

/// `bytes` (a name or path read from a file) in a form that is safe to print on
/// a terminal: decoded leniently, and when it holds a control character (C0,
/// DEL, C1) or starts with a quote, put in double quotes with C escapes (\\,
/// \", \t, \n, \r, \xHH for the other C0 and DEL, \u00HH for C1), so no name
/// can move the cursor, fake a line or send a terminal sequence, and the quoted
/// form cannot be mistaken for a plain one.
std::string printable(std::string_view bytes);

/// Converts UTF-8 to UTF-16; ill-formed input is decoded leniently first.
std::u16string utf8_to_utf16(std::string_view utf8);

/// True when `text`, lower-cased, ends with `lower_suffix` (ASCII, lower case).
/// For ASCII suffixes ASCII folding gives the same answer as full Unicode
/// lower-casing: no other character lower-cases to text ending in such a letter.
bool ends_with_folded(std::string_view text, std::string_view lower_suffix);

/// Lowercase hexadecimal, two characters per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

/// A system message read with its inserts left unfilled ("Bad EXE format for %1."),
/// with each insert ("%1", "%12", "%1!s!") replaced by `stand_in`.
std::u16string without_inserts(std::u16string_view message, std::u16string_view stand_in);

}  // namespace text
