// The maintenance modes of the real orvex-mail chosen on the command line (headless: the
// editor shows its text and saves nothing; saving is tested on a real X server).
#include <gtest/gtest.h>

#include <fstream>

#include "testing/e2e_support.h"

namespace orvex::e2e {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the "\r\n" line ends byte for byte. The temporary stream flushes and closes at
// the end of the statement, so the file is complete before the program runs.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The closing notice a maintenance mode prints once it has run to its end. The missing-file case
// expects it to be absent.
const std::string kEnd = "Das Programm wird beendet. Starten Sie es bei Bedarf neu.";

struct Maintenance : ::testing::Test {
  Root root;
  void SetUp() override { demo::make_root(root.layout(), demo::Server{}, {"x@y.de"}, {}); }
  fs::path cmail() const { return root.cmail_dir(); }
};

TEST_F(Maintenance, ImportShowsTheWhitelistWithTheNewAddressesAndKeepsTheImportFileUnsaved) {
  const std::string csv =
      "Nr,Name,Ort,Tel,Mail\r\n1,A,x,y,a@b.de\r\n2,kurz\r\n3,B,x,y, \"b@c.de\"\r\n";
  write(cmail() / "NeueWMails.csv", csv);
  const RunResult run = root.run({"--import-addresses"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(has(run.output, "Whitelist der Mail-Adressen eingeben/ändern  -  STRG-W zum Speichern dieser Adressen"))
      << run.output;
  // The existing address comes first, then the imported ones in file order, each followed by a
  // comma and CRLF.
  EXPECT_TRUE(has(run.output, "x@y.de,\r\na@b.de,\r\nb@c.de,\r\n")) << run.output;
  EXPECT_TRUE(has(run.output, "nicht übernommen: Zeile 3.")) << run.output;
  EXPECT_TRUE(has(run.output, kEnd)) << run.output;
  // Headless nothing is saved: the import file stays for the next import, and the run says so.
  EXPECT_EQ(read_text(cmail() / "NeueWMails.csv"), csv);
  EXPECT_FALSE(fs::exists(cmail() / "NeueWMails.old"));
  EXPECT_TRUE(has(run.output, "Die Whitelist wurde nicht gespeichert. CMail\\NeueWMails.csv bleibt")) << run.output;
  EXPECT_EQ(read_text(cmail() / "WhiteList.mad"), "x@y.de,\r\n");  // closed without saving
  EXPECT_FALSE(has(run.output, "oMle1")) << "no main window in a maintenance mode";
}

TEST_F(Maintenance, ImportWithoutTheFileSaysWhatToDo) {
  const RunResult run = root.run({"--import-addresses"});
  // Without the import file the run ends with code 6 and never prints the closing notice, and the
  // whitelist stays as SetUp wrote it.
  EXPECT_EQ(run.exit_code, 6) << run.output;
  EXPECT_TRUE(has(run.output, "Stellen Sie zunächst die MailExportdatei CMail\\NeueWMails.csv bereit!\r\n"
                              "Starten Sie dann neu."))
      << run.output;
  EXPECT_FALSE(has(run.output, kEnd)) << run.output;
  EXPECT_EQ(read_text(cmail() / "WhiteList.mad"), "x@y.de,\r\n");
}

TEST_F(Maintenance, ConnectionDataAndWhitelistOpenInTheEditor) {
  struct Case {
    const char* option;
    std::string title;
    std::string shown;
  } cases[] = {
      {"--edit-connection", "Verbindungsdaten eingeben/ändern  -  STRG-W zum Speichern dieses Textes", "127.0.0.1\r\ndemo\r\n"},
      {"--edit-whitelist", "Whitelist der Mail-Adressen eingeben/ändern  -  STRG-W zum Speichern dieser Adressen", "x@y.de,\r\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = root.run({c.option});
    EXPECT_EQ(run.exit_code, 0) << c.option << "\n" << run.output;
    // The title line gets the Esc hint appended, then a newline, then the file's text as the
    // editor shows it.
    EXPECT_TRUE(has(run.output, c.title + "  -  Esc-Taste zum Beenden\n" + c.shown)) << c.option << "\n" << run.output;
    EXPECT_TRUE(has(run.output, kEnd)) << c.option << "\n" << run.output;
  }
  // Opening the connection data in the editor without saving must create no file of this name.
  EXPECT_FALSE(fs::exists(cmail() / "Verbindungs.daten"));
}

TEST_F(Maintenance, OnlyOneModeAtATime) {
  // Two mode options together are refused with exit code 2.
  const RunResult run = root.run({"--edit-connection", "--edit-whitelist"});
  EXPECT_EQ(run.exit_code, 2) << run.output;
}

}  // namespace
}  // namespace orvex::e2e
