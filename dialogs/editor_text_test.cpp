/*
 * Checks the file-text helpers: a decode and re-encode round trip over each encoding and line-end
 * case, umlaut conversion both ways, the title hint for several paths, and the blank checks.
 */
#include "dialogs/editor_text.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(EditorText, OpenAndSaveWithoutEditsKeepsEveryByte) {
  struct Case {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    bool lf_only;
  } cases[] = {
      {"1252 with umlauts and |||", "Gr\xFC\xDF" "e|||M\xFCller\r\n\xC4\xD6\xDC \x80\r\n", TextEncoding::Cp1252, false},
      {"1252 without markers", "Stra\xDF" "e 5\r\nK\xF6ln\r\n", TextEncoding::Cp1252, false},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e\r\nK\xC3\xB6ln \xE2\x82\xAC\r\n", TextEncoding::Utf8, false},
      {"bytes 1252 leaves undefined", "a\x81" "b\x8D" "c\x8F" "d\x90" "e\x9D\r\n", TextEncoding::Cp1252, false},
      {"bare line feeds", "host\nuser\n\xE4\n", TextEncoding::Cp1252, true},
      {"ASCII only", "a@b.de,\r\nc@d.de,\r\n", TextEncoding::Cp1252, false},
      {"invalid UTF-8 is 1252", "\xC3\x28 x\r\n", TextEncoding::Cp1252, false},
  };
  // Each case is decoded, shown as the window would show it, and must encode back to identical
  // bytes with the detected encoding and line-end flag.
  for (const auto& c : cases) {
    const FileText t = decode_file_text(c.bytes);
    EXPECT_EQ(t.encoding, c.encoding) << c.what;
    EXPECT_EQ(t.lf_only, c.lf_only) << c.what;
    // The window breaks lines with CR LF whatever the file did.
    std::string shown;
    for (char ch : t.text) {
      // A CR is added only before an LF that lacks one. CR LF files pass unchanged, and the
      // bare-LF case gains CRs that encode must strip again.
      if (ch == '\n' && (shown.empty() || shown.back() != '\r')) shown += '\r';
      shown += ch;
    }
    EXPECT_EQ(encode_file_text(shown, t.encoding, t.lf_only), c.bytes) << c.what;
  }
}

TEST(EditorText, UmlautsAreShownAsUmlautsAndSavedInTheFilesEncoding) {
  EXPECT_EQ(decode_file_text("M\xFCller|||").text, "M\xC3\xBCller|||");
  EXPECT_EQ(decode_file_text("M\xFCller").text, "M\xC3\xBCller");  // no marker: still 1252
  // A three-byte UTF-8 character that 1252 can hold also becomes a single byte.
  EXPECT_EQ(encode_file_text("\xC3\xA4\xE2\x82\xAC", TextEncoding::Cp1252), "\xE4\x80");
  EXPECT_EQ(encode_file_text("\xC3\xA4", TextEncoding::Utf8), "\xC3\xA4");
  EXPECT_EQ(encode_file_text("\xC5\x82", TextEncoding::Cp1252), "?");  // not in 1252: visible
}

TEST(EditorText, TitleHintFromThePath) {
  struct Case {
    const char* path;
    std::string hint;
  } cases[] = {
      {"C:\\XARV\\CMail\\Verbindungs.daten", "  -  STRG-W zum Speichern dieses Textes  -  Esc-Taste zum Beenden"},
      {"C:\\XARV\\CMail\\Verbindung.dat", "  -  STRG-W zum Speichern dieses Textes  -  Esc-Taste zum Beenden"},
      {"C:\\XARV\\CMail\\WhiteList.mad", "  -  STRG-W zum Speichern dieser Adressen  -  Esc-Taste zum Beenden"},
      {"C:\\XARV\\CMail\\F1.txt", ""},
      {"C:\\XARV\\CMail\\Ausgang\\failure\\R_004711_Sterbefall.ausg", ""},
  };
  // The path affects the hint only through the substring test, so the .daten file matches like a
  // .dat file.
  for (const auto& c : cases) EXPECT_EQ(editor_title_hint(c.path), c.hint) << c.path;
}

TEST(EditorText, BlankTexts) {
  EXPECT_TRUE(blank_text(" \t\r\n"));
  EXPECT_TRUE(blank_text(""));
  EXPECT_FALSE(blank_text(" x"));
  // Only the leading blanks go; the trailing one stays.
  EXPECT_EQ(without_leading_blanks("  a b "), "a b ");
}

}  // namespace
}  // namespace orvex
