/*
 * Tests build_message and envelope_address by parsing each built message back with the test
 * library's mail reader and checking headers, parts and wire bytes. Most tests start from sample()
 * and change one field. The attachment tests write real files, a FIFO, a directory and a symlink
 * into a temporary directory, then check which are attached and which raise MessageError with a
 * readable reason.
 */
#include "client/message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "testing/parsed_mail.h"
#include "testing/temp_dir.h"

namespace cmail {
namespace {

// Bare sender address, a Reply-To, a subject with UTF-8 outside ASCII, and a body that mixes CR LF
// with a bare LF and has one line starting with a dot, so normalising and dot handling both show.
MailContent sample() {
  MailContent c;
  c.from = "info@firma.de";
  c.to = {"kunde@example.com"};
  c.reply_to = "buero@firma.de";
  c.subject = "Formular f\xC3\xBCr Sterbefall";
  c.body = "Gr\xC3\xBC\xC3\x9F" "e\r\nZeile zwei\nZeile drei\r\n.Punkt am Anfang\r\n";
  return c;
}

// With mdn set and a Reply-To present, the notification address is the Reply-To, not From.
TEST(Message, HeadersAndUtf8TextSurviveAReader) {
  MailContent c = sample();
  c.mdn = true;
  const BuiltMessage built = build_message(c);
  const auto m = orvex::testing::parse_mail(built.data);
  EXPECT_EQ(m.from, "info@firma.de");
  EXPECT_EQ(m.to, "kunde@example.com");
  EXPECT_EQ(m.reply_to, "buero@firma.de");
  EXPECT_EQ(m.disposition_notification_to, "buero@firma.de");
  EXPECT_EQ(m.subject, "Formular f\xC3\xBCr Sterbefall");
  EXPECT_FALSE(m.date.empty());
  EXPECT_EQ(m.message_id, built.message_id);
  EXPECT_NE(built.message_id.find("@firma.de"), std::string::npos) << built.message_id;
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].content_type, "text/plain");
  EXPECT_EQ(m.parts[0].charset, "utf-8");
  EXPECT_EQ(m.parts[0].encoding, "quoted-printable");
  // The bare LF after "zwei" comes back as CR LF, and the leading dot is unchanged because
  // BuiltMessage data is not yet dot-stuffed.
  EXPECT_EQ(m.parts[0].bytes,
            "Gr\xC3\xBC\xC3\x9F" "e\r\nZeile zwei\r\nZeile drei\r\n.Punkt am Anfang\r\n");
}

// Every byte must be below 0x80, every LF must follow a CR and every CR must precede an LF, so the
// message can go to DATA as it is.
TEST(Message, WireFormIsSevenBitWithCrLfOnly) {
  const std::string data = build_message(sample()).data;
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(data[i]), 0x80) << "8-bit byte at " << i;
    if (data[i] == '\n') {
      ASSERT_TRUE(i > 0 && data[i - 1] == '\r') << "bare LF at " << i;
    }
    if (data[i] == '\r') {
      ASSERT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  // Only the word with UTF-8 is encoded: the ASCII word "Formular" stays plain before the RFC 2047
  // encoded word.
  EXPECT_NE(data.find("Subject: Formular =?UTF-8?B?"), std::string::npos) << data;
  EXPECT_NE(data.find("MIME-Version: 1.0\r\n"), std::string::npos);
}

TEST(Message, DisplayNamesAreEncodedAsUtf8) {
  MailContent c = sample();
  c.from = "Firma M\xC3\xBCller <info@firma.de>";
  const BuiltMessage built = build_message(c);
  EXPECT_NE(built.data.find("From: Firma =?UTF-8?"), std::string::npos) << built.data;
  EXPECT_EQ(orvex::testing::parse_mail(built.data).from, "Firma M\xC3\xBCller <info@firma.de>");
}

// Without a Reply-To the notification goes to From; with mdn off the header is absent, which the
// reader gives as empty.
TEST(Message, MdnGoesToTheSenderWithoutReplyTo) {
  MailContent c = sample();
  c.reply_to.clear();
  c.mdn = true;
  const auto m = orvex::testing::parse_mail(build_message(c).data);
  EXPECT_EQ(m.disposition_notification_to, "info@firma.de");
  EXPECT_EQ(m.reply_to, "");
  c.mdn = false;
  EXPECT_EQ(orvex::testing::parse_mail(build_message(c).data).disposition_notification_to, "");
}

TEST(Message, AttachmentKeepsItsBytesNameAndType) {
  orvex::testing::TempDir dir;
  std::string bytes;
  // The multiplier is odd, so every 256 consecutive values of i give every byte value once; only a
  // base64 part brings them back unchanged.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7919) & 0xFF);
  struct Case {
    std::string name, type;
  };
  // An upper-case extension, no extension at all, and names with UTF-8 outside ASCII; only a .pdf
  // ending, in any case, maps to application/pdf here.
  for (const Case& k : {Case{"Rechnung 12.pdf", "application/pdf"},
                        Case{"SCAN.PDF", "application/pdf"},
                        Case{"daten.bin", "application/octet-stream"},
                        Case{"ohne", "application/octet-stream"},
                        Case{"B\xC3\xA4r.pdf", "application/pdf"},
                        Case{"Preis 5 \xE2\x82\xAC \xE2\x80\x93 Mai.pdf", "application/pdf"}}) {
    std::ofstream(dir / k.name, std::ios::binary) << bytes;
    MailContent c = sample();
    c.attachment = dir / k.name;
    c.attachment_name = k.name;
    const auto m = orvex::testing::parse_mail(build_message(c).data);
    ASSERT_EQ(m.parts.size(), 2u) << k.name;
    EXPECT_EQ(m.parts[0].content_type, "text/plain");
    EXPECT_EQ(m.parts[1].content_type, k.type) << k.name;
    EXPECT_EQ(m.parts[1].file_name, k.name);
    EXPECT_EQ(m.parts[1].disposition, "attachment");
    EXPECT_EQ(m.parts[1].encoding, "base64");
    EXPECT_EQ(m.parts[1].bytes, bytes) << k.name;
    // RFC 2231 names outside ASCII say UTF-8, never a charset GMime finds "best" (windows-1251).
    std::string raw = build_message(c).data;
    // Lower-cased so that the charset checks below hold whatever case GMime writes.
    std::transform(raw.begin(), raw.end(), raw.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // Only names holding a UTF-8 lead byte need the RFC 2231 form; pure ASCII names are not
    // checked for it.
    if (k.name.find('\xE2') != std::string::npos || k.name.find('\xC3') != std::string::npos) {
      EXPECT_NE(raw.find("filename*=utf-8''"), std::string::npos) << raw.substr(0, 2000);
      EXPECT_EQ(raw.find("windows-125"), std::string::npos) << raw.substr(0, 2000);
      EXPECT_EQ(raw.find("iso-8859"), std::string::npos) << raw.substr(0, 2000);
    }
  }
}

// A line break in the attachment's name would end the header line and start a forged one.
TEST(Message, ControlCharactersInTheAttachmentNameNeverReachTheHeaders) {
  orvex::testing::TempDir dir;
  std::ofstream(dir / "a.pdf", std::ios::binary) << "%PDF";
  // CR LF, a bare LF with UTF-8, and a doubled CR LF that would end the header block early.
  for (const std::string& name : {std::string("x\r\nBcc: boese@example.com.pdf"),
                                 std::string("x\nBcc: b\xC3\xB6se@example.com.pdf"), std::string("x\r\n\r\nBcc: b.pdf")}) {
    MailContent c = sample();
    c.attachment = dir / "a.pdf";
    c.attachment_name = name;
    const std::string data = build_message(c).data;
    std::size_t from = 0;
    // Checks the start of every CR LF line; a forged header would begin right after a break.
    for (std::size_t end; (end = data.find("\r\n", from)) != std::string::npos; from = end + 2)
      EXPECT_NE(data.substr(from, 4), "Bcc:") << data;
    const auto m = orvex::testing::parse_mail(data);
    ASSERT_EQ(m.parts.size(), 2u);
    // The control characters are gone from the name, yet the text around them survives.
    EXPECT_EQ(m.parts[1].file_name.find_first_of("\r\n"), std::string::npos) << m.parts[1].file_name;
    EXPECT_NE(m.parts[1].file_name.find("Bcc: b"), std::string::npos) << m.parts[1].file_name;
  }
}

// Anything but a regular file within the limit is refused before a byte is read: /dev/zero
// or a pipe would otherwise be read until memory runs out.
TEST(Message, OnlyARegularFileWithinTheLimitIsAttached) {
  orvex::testing::TempDir dir;
  // Exactly at the limit of 1000 bytes is still attached; one byte more is refused, so the limit
  // is inclusive.
  std::ofstream(dir / "klein.pdf", std::ios::binary) << std::string(1000, 'x');
  std::ofstream(dir / "gross.pdf", std::ios::binary) << std::string(1001, 'x');
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);  // no writer: opening must not block
  std::filesystem::create_directory(dir / "ordner.pdf");
  // The symlink is followed: its target is a character device, so it is refused like /dev/zero
  // itself.
  std::filesystem::create_symlink("/dev/zero", dir / "null.pdf");
  struct Case {
    std::filesystem::path path;
    const char* reason;  // empty: attached
  };
  const Case cases[] = {
      {dir / "klein.pdf", ""},
      {dir / "gross.pdf", "ist zu groß"},
      {dir / "fehlt.pdf", "ist nicht vorhanden"},
      {dir / "ordner.pdf", "ist ein Ordner"},
      {"/dev/zero", "keine gewöhnliche Datei"},
      {dir / "null.pdf", "keine gewöhnliche Datei"},
      {dir / "pipe.pdf", "keine gewöhnliche Datei"},
  };
  for (const Case& k : cases) {
    MailContent c = sample();
    c.attachment = k.path;
    c.attachment_name = k.path.filename().string();
    c.attachment_limit = 1000;
    // An empty reason marks the one case that must build a two-part message.
    if (*k.reason == '\0') {
      EXPECT_EQ(orvex::testing::parse_mail(build_message(c).data).parts.size(), 2u) << k.path;
      continue;
    }
    try {
      build_message(c);
      ADD_FAILURE() << k.path << " was attached";
    } catch (const MessageError& e) {
      const std::string what = e.what();
      // Each refusal names the cause, the path as given and that nothing was sent.
      EXPECT_NE(what.find(k.reason), std::string::npos) << what;
      EXPECT_NE(what.find(k.path.string()), std::string::npos) << what;
      EXPECT_NE(what.find("nichts gesendet"), std::string::npos) << what;
    }
  }
}

// Surrounding blanks are trimmed, the part in angle brackets wins over any display name, and an
// unclosed parenthesis in the name does not stop that.
TEST(EnvelopeAddress, TakesTheBareAddress) {
  EXPECT_EQ(envelope_address("info@firma.de"), "info@firma.de");
  EXPECT_EQ(envelope_address("Firma M\xC3\xBCller <info@firma.de>"), "info@firma.de");
  EXPECT_EQ(envelope_address("  a@b  "), "a@b");
  EXPECT_EQ(envelope_address("Firma M\\xfcller (x <info@firma.de>"), "info@firma.de");
}

}  // namespace
}  // namespace cmail
