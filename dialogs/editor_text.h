#pragma once
// The editor's file texts: bytes on disk <-> UTF-8 in the window, so that a file opened and
// saved without edits keeps every byte, and a typed umlaut reads back as the same umlaut.
#include <string>
#include <string_view>

namespace orvex {

enum class TextEncoding { Cp1252, Utf8 };

struct FileText {
  std::string text;  // UTF-8
  TextEncoding encoding = TextEncoding::Cp1252;
  bool lf_only = false;  // the file breaks lines with a bare LF (saved the same way)
};

// Valid UTF-8 with non-ASCII characters is UTF-8; anything else Windows-1252. The five bytes
// 1252 leaves undefined become U+0081, U+008D, U+008F, U+0090, U+009D and go back unchanged.
FileText decode_file_text(std::string_view bytes);

// text with CR LF line breaks (as the window gives it) -> bytes in the encoding and line-end
// style given. Characters 1252 cannot hold become '?'.
std::string encode_file_text(std::string_view text, TextEncoding encoding, bool lf_only = false);

// The key hint after the editor's title, chosen from the upper-cased path.
std::string editor_title_hint(std::string_view path);

// A text of nothing but blanks, tabs and line breaks counts as empty.
bool blank_text(std::string_view text);

std::string without_leading_blanks(std::string_view text);

}  // namespace orvex
