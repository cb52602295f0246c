/*
 * Tests read_connection, whitelisted and whitelist_problems. The ConnectionFile fixture writes
 * Verbindung.dat into the testing::CDrive's cmail_dir() and expects read_connection with the root
 * "C:\\XARV\\" to read that file. The whitelist tests need no files. Results are checked by
 * searching the message for fragments, and several cases check that a secret value never appears
 * in a message.
 */
#include "dispatch/config_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files/drives.h"
#include "testing/demo_root.h"

namespace orvex::dispatch {
namespace {

namespace fs = std::filesystem;

class ConnectionFile : public ::testing::Test {
 protected:
  void write(const std::string& bytes) {
    // Binary, so CR LF, LF or mixed line ends reach the file exactly as given.
    std::ofstream(c_.cmail_dir() / "Verbindung.dat", std::ios::binary) << bytes;
  }
  std::string error() {
    // Meant for a read that fails; its reason is what the tests search.
    return read_connection(kRoot).reason();
  }
  const std::string kRoot = "C:\\XARV\\";
  testing::CDrive c_;
  // Declared after c_, so c_ is already constructed when this reference is bound.
  const fs::path& dir_ = c_.path();
};

TEST_F(ConnectionFile, LineEndsAndTrailingBlanks) {
  const std::vector<std::string> want{"smtp.example.de", "user", "geh eim", "587", "von@x.de",
                                      "zurueck@x.de"};
  // CR LF with trailing blanks, LF without a final break, and mixed ends with a seventh line all
  // give the same six values; the inner blank of the password stays.
  for (const std::string text :
       {"smtp.example.de\r\nuser\r\ngeh eim  \r\n587\r\nvon@x.de\r\nzurueck@x.de\r\n",
        "smtp.example.de\nuser\ngeh eim  \n587\nvon@x.de\nzurueck@x.de",
        "smtp.example.de\r\nuser\ngeh eim\r\n587 \nvon@x.de\r\nzurueck@x.de\r\nExtrazeile\r\n"}) {
    write(text);
    auto r = read_connection(kRoot);
    ASSERT_TRUE(r) << r.reason();
    const Connection& c = *r;
    EXPECT_EQ((std::vector<std::string>{c.cSend_Host, c.cSend_User, c.cSend_PW, c.cSend_Port, c.cSend_From,
                                        c.cSend_Back}),
              want);
    EXPECT_EQ(c.cSend_Port, "587");
    EXPECT_EQ(c.cSend_Back, "zurueck@x.de");
  }
}

TEST_F(ConnectionFile, PasswordInWindows1252) {
  // A single Windows-1252 byte in the password must come back in its UTF-8 form.
  write("h\r\nu\r\nGeb\xE4ude\r\n25\r\nf@x.de\r\nb@x.de\r\n");
  auto r = read_connection(kRoot);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cSend_PW, "Geb\xC3\xA4ude");
}

// A value longer than a memo line would wrap and shift every later value (the password onto
// the port's line, which the port message quotes): refused by its number, never its text.
TEST_F(ConnectionFile, AValueThatWouldWrapIsRefusedNamingOnlyItsLine) {
  struct Case {
    std::string text;
    const char* line;
  } cases[] = {
      {std::string(100, 'h') + "\r\np\r\n25\r\nf@x.de\r\nb@x.de\r\n", "Zeile 1 "},
      {"h\r\nu\r\nGeheim-" + std::string(80, 'g') + "\r\n25\r\nf@x.de\r\nb@x.de\r\n", "Zeile 3 "},
      {"h\nu\np\n25\nf@x.de\nb@x.de" + std::string(80, 'b') + "\n", "Zeile 6 "},
  };
  for (const Case& c : cases) {
    write(c.text);
    const std::string e = error();
    EXPECT_NE(e.find(c.line), std::string::npos) << e;
    EXPECT_NE(e.find("länger als 80 Zeichen"), std::string::npos) << e;
    // Neither the start nor the overlong tail of the password may appear in the message.
    EXPECT_EQ(e.find("Geheim"), std::string::npos) << e;
    EXPECT_EQ(e.find("gggg"), std::string::npos) << e;
  }
  // Exactly a memo line is fine.
  write(std::string(80, 'h') + "\r\nu\r\np\r\n25\r\nf@x.de\r\nb@x.de\r\n");
  auto r = read_connection(kRoot);
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(r->cSend_Host, std::string(80, 'h'));
  EXPECT_EQ(r->cSend_Port, "25");
}

TEST_F(ConnectionFile, OnlyARegularFileIsRead) {
  const fs::path file = dir_ / "XARV" / "CMail" / "Verbindung.dat";
  // The read must refuse the pipe rather than block on it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // would block an open() for reading
  EXPECT_NE(error().find("keine gewöhnliche Datei"), std::string::npos) << error();
  fs::remove(file);
  // A link to an endless device is refused as not a regular file.
  fs::create_symlink("/dev/zero", file);  // would never end
  EXPECT_NE(error().find("keine gewöhnliche Datei"), std::string::npos) << error();
}

TEST_F(ConnectionFile, ProblemsNameFileAndCause) {
  struct Case {
    std::string text, cause;
  } cases[] = {
      {"h\r\nu\r\np\r\n25\r\nf@x.de\r\n", "5 Zeilen"},
      {"", "0 Zeilen"},
      {"h\r\nu\r\np\r\nfünfundzwanzig\r\nf@x.de\r\nb@x.de\r\n", "Port"},
      {"h\r\nu\r\np\r\n\r\nf@x.de\r\nb@x.de\r\n", "Port"},
      {"h\r\nu\r\np\r\n70000\r\nf@x.de\r\nb@x.de\r\n", "Port"},
      {"h\r\nu\r\np\r\n-25\r\nf@x.de\r\nb@x.de\r\n", "Port"},
  };
  for (const Case& c : cases) {
    write(c.text);
    const std::string e = error();
    EXPECT_NE(e.find("C:\\XARV\\CMail\\Verbindung.dat"), std::string::npos) << c.text;
    EXPECT_NE(e.find(c.cause), std::string::npos) << e;
  }
  // With no file the message still names it and says "fehlt".
  fs::remove(dir_ / "XARV" / "CMail" / "Verbindung.dat");
  const std::string e = error();
  EXPECT_NE(e.find("C:\\XARV\\CMail\\Verbindung.dat"), std::string::npos);
  EXPECT_NE(e.find("fehlt"), std::string::npos) << e;
}

TEST(Whitelist, WholeEntriesWithoutRegardToCase) {
  // Entries separated by comma plus CR LF, semicolon, blank and LF plus tab, with mixed case and a
  // non-ASCII local part.
  const std::string list = "xa@b.de,\r\nKunde@Firma.DE,\r\nc@d.de;e@f.de g@h.de\n\tm\xFC@x.de";
  struct Case {
    std::string recipient;
    bool allowed;
  } cases[] = {
      {"xa@b.de", true},
      {"a@b.de", false},  // only a longer address ends with it
      {"b.de", false},
      {"kunde@firma.de", true},
      {"KUNDE@FIRMA.DE", true},
      {"c@d.de", true},
      {"e@f.de", true},
      {"g@h.de", true},
      {"m\xFC@x.de", true},
      {"M\xFC@X.DE", true},
      {"c@d.de;e@f.de", false},
      {"", false},
      {",", false},
  };
  for (const Case& c : cases) EXPECT_EQ(whitelisted(list, c.recipient), c.allowed) << c.recipient;
  EXPECT_FALSE(whitelisted("", ""));
  EXPECT_FALSE(whitelisted("", "a@b.de"));
  EXPECT_FALSE(whitelisted("\r\n,\r\n", ""));
}

// An umlaut domain may stand on the list in either form and reach us in the other, in any case,
// in Windows-1252 (the job file) or UTF-8 (an editor on Linux).
TEST(Whitelist, EitherFormOfAnUmlautDomainPasses) {
  // Entries with a Windows-1252 domain, an uppercase A-label domain and a non-ASCII local part.
  const std::string list = "info@b\xE4" "ckerei-m\xFC" "ller.de,\r\nPost@XN--STRAE-OQA.DE,\r\nj\xFCrgen@example.org,\r\n";
  struct Case {
    std::string recipient;
    bool allowed;
  } cases[] = {
      {"info@b\xE4" "ckerei-m\xFC" "ller.de", true},
      {"info@xn--bckerei-mller-bfb28a.de", true},
      {"INFO@XN--BCKEREI-MLLER-BFB28A.DE", true},
      {"info@b\xC3\xA4" "ckerei-m\xC3\xBC" "ller.de", true},
      {"info@B\xC4" "CKEREI-M\xDC" "LLER.de", true},
      {"post@stra\xDF" "e.de", true},
      {"post@strasse.de", false},  // IDNA 2008: "ß" is a letter of its own
      {"j\xC3\xBCrgen@example.org", true},
      {"info@baeckerei-mueller.de", false},
      {"andere@xn--bckerei-mller-bfb28a.de", false},
  };
  for (const Case& c : cases) EXPECT_EQ(whitelisted(list, c.recipient), c.allowed) << c.recipient;
}

TEST(Whitelist, EntriesThatAreNoValidNameAreNamedOnce) {
  // A valid entry, one invalid entry written twice in different case, an invalid A-label, and an
  // invalid ASCII entry; only two problems are expected.
  const std::string list = "gut@b\xE4" "ckerei.de,\r\nkunde@-b\xE4" "ckerei.de,\r\nKUNDE@-B\xE4" "CKEREI.DE\r\n"
                           "x@xn--abc.de\r\nascii@-alt.de,\r\n";
  const std::vector<std::string> problems = whitelist_problems(list);
  ASSERT_EQ(problems.size(), 2u) << "ASCII entries are left as they always were";
  EXPECT_NE(problems[0].find("der Eintrag \"kunde@-b\xC3\xA4" "ckerei.de\" ist keine zustellbare Adresse"), std::string::npos)
      << problems[0];
  // The reason given by cmail::check_domain is carried into the line.
  EXPECT_NE(problems[0].find("Bindestrich"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("\"xn--abc.de\" ist kein gültiger internationaler Domainname"), std::string::npos)
      << problems[1];
  // Such an entry still lets its own address pass: the client then fails it with the reason.
  EXPECT_TRUE(whitelisted(list, "kunde@-b\xE4" "ckerei.de"));
  EXPECT_TRUE(whitelist_problems("a@b.de,\r\n").empty());
}

}  // namespace
}  // namespace orvex::dispatch
