#pragma once
// UTF-8 <-> UTF-32 for the edit buffer, which counts positions in characters.
#include <string>
#include <string_view>

namespace orvex::browse {

// Bytes that are not valid UTF-8 become U+FFFD, so a position always is one character.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

}  // namespace orvex::browse
