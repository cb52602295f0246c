/*
 * Maps file bytes to the UTF-8 text the editor shows, and maps that text back, so that a save
 * without edits gives the same bytes. decode_file_text keeps bytes that text::looks_like_utf8
 * accepts. Any other input is converted from Windows-1252 run by run, and each of the five
 * undefined bytes is carried across as the pair C2 byte. encode_file_text finds those pairs
 * through c1_at, writes each back as its single byte, and converts the runs between them. The
 * lf_only flag recorded on decode tells encode to fold CR LF back to LF.
 */
#include "dialogs/editor_text.h"

#include <algorithm>
#include <array>

#include "platform/text/codepage.h"

namespace orvex {

namespace {

constexpr std::array<unsigned char, 5> kUndefined1252{0x81, 0x8D, 0x8F, 0x90, 0x9D};

bool undefined_1252(unsigned char b) {
  return std::find(kUndefined1252.begin(), kUndefined1252.end(), b) != kUndefined1252.end();
}

// The C1 control U+0080..U+009F as UTF-8 is C2 80..C2 9F.
bool c1_at(std::string_view s, std::size_t i, unsigned char& byte) {
  // Both bytes must be in range; a C2 followed by any other byte stays ordinary text for the
  // converter.
  if (i + 1 >= s.size() || static_cast<unsigned char>(s[i]) != 0xC2) return false;
  byte = static_cast<unsigned char>(s[i + 1]);
  return undefined_1252(byte);
}

std::string replace_all(const std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out.append(to);
  }
  out.append(s, at, std::string::npos);
  return out;
}

}  // namespace

FileText decode_file_text(std::string_view bytes) {
  FileText out;
  // Only a file with some LF and no CR LF at all counts as bare LF; a file mixing both keeps CR
  // LF.
  out.lf_only = bytes.find('\n') != std::string_view::npos && bytes.find("\r\n") == std::string_view::npos;
  if (text::looks_like_utf8(bytes)) {
    out.encoding = TextEncoding::Utf8;
    out.text = std::string(bytes);
    return out;
  }
  out.encoding = TextEncoding::Cp1252;
  std::size_t run = 0;
  // The loop runs one step past the end so the last run is flushed. For "a", 0x81, "b" the runs
  // "a" and "b" are converted, with C2 81 written between them.
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && !undefined_1252(static_cast<unsigned char>(bytes[i]))) continue;
    out.text += text::cp1252_to_utf8(bytes.substr(run, i - run));
    if (i < bytes.size()) {
      const char c1[2] = {'\xC2', bytes[i]};
      out.text.append(c1, 2);
    }
    run = i + 1;
  }
  return out;
}

std::string encode_file_text(std::string_view text, TextEncoding encoding, bool lf_only) {
  std::string t(text);
  if (lf_only) t = replace_all(t, "\r\n", "\n");
  if (encoding == TextEncoding::Utf8) return t;
  std::string out;
  std::size_t run = 0;
  unsigned char byte = 0;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && !c1_at(t, i, byte)) continue;
    out += text::utf8_to_cp1252(std::string_view(t).substr(run, i - run));
    if (i < t.size()) {
      out.push_back(static_cast<char>(byte));
      // Skips the pair's second byte, so the next run starts after it.
      ++i;
    }
    run = i + 1;
  }
  return out;
}

std::string editor_title_hint(std::string_view path) {
  std::string upper(path);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // This is a substring test, so a name ending in ".daten" also gets the text hint, and ".DAT" is
  // tested before ".MAD".
  if (upper.find(".DAT") != std::string::npos)
    return "  -  STRG-W zum Speichern dieses Textes  -  Esc-Taste zum Beenden";
  if (upper.find(".MAD") != std::string::npos)
    return "  -  STRG-W zum Speichern dieser Adressen  -  Esc-Taste zum Beenden";
  return {};
}

bool blank_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Only spaces are stripped; a leading tab stays.
std::string without_leading_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

}  // namespace orvex
