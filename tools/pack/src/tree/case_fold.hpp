#pragma once
// Names as Windows compares them: Unicode simple case folding, one code point to
// one, as NTFS's upcase table treats letters (É and é are one name there).

#include <string>
#include <string_view>

/// `utf8` with each code point replaced by its simple case folding, as code points.
/// A byte that is not part of UTF-8 becomes 0x110000 + its value, equal to no character.
std::u32string fold_case(std::string_view utf8);
