#pragma once
// Which names a payload may carry and a launcher may make: one rule for the
// packer's checks, its inspection commands and the launcher, so what one
// accepts the other does too.

#include <optional>
#include <string>
#include <string_view>

namespace names {

/// Whose file system the names of a payload must suit.
enum class Rules { windows, linux };

/// The DOS device `name` stands for on Windows, upper-cased ("CON", "COM¹",
/// "CONOUT$"), or empty. Windows ignores what follows a dot or a colon and the
/// spaces before it, so "con .txt" is CON. COM and LPT take a digit 0-9 or a
/// superscript ¹²³.
std::u16string windows_device(std::u16string_view name);
/// The same for a UTF-8 name, the device in UTF-8.
std::string windows_device(std::string_view name);

/// Why `name` cannot be one component of a stored path in a payload for `rules`'
/// system ("name holds ..., which ..."); no value when it can. For both: valid
/// UTF-8, no backslash (the format's separator), not empty, "." or "..". For
/// Windows also: no control characters, none of <>:"|?*, no trailing dot or
/// space, no device name.
std::optional<std::string> entry_name_problem(std::string_view name, Rules rules);

/// The longest installation folder name, in bytes.
inline constexpr std::size_t MOST_INSTALL_NAME_BYTES = 255;

/// Why `name` cannot be a launcher's installation folder name, on either system
/// (a launcher record does not say which): an entry name for Windows, without a
/// slash, at most MOST_INSTALL_NAME_BYTES long. No value when it can.
std::optional<std::string> install_name_problem(std::string_view name);

}  // namespace names
