/*
 * Tests the choice of maintenance mode by held keys, the reading of export records into whitelist
 * lines, and whole maintenance runs through the real editor window. The MaintenanceRun fixture
 * points app.cDatver at a temporary folder with a CMail subfolder and collects every message box
 * text in boxes. run_and_save starts a polling timer before run_maintenance blocks in the modal
 * editor, and the timer closes the editor by keys. Each run test then checks the files' bytes and
 * the texts and number of the boxes shown.
 */
#include "app/maintenance.h"

#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/gui_operator_ui.h"
#include "platform/gui/boxes.h"
#include "platform/gui/edits.h"
#include "testing/file_bytes.h"
#include "testing/gui_support.h"
#include "testing/temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

using orvex::testing::read_bytes;
using orvex::testing::write_bytes;

// Ctrl is looked at first, so every case without it gives None whatever Shift and Alt say.
TEST(MaintenanceMode, ChosenByTheKeysHeld) {
  struct Case {
    bool ctrl, shift, alt;
    MaintenanceMode mode;
  } cases[] = {
      {true, true, true, MaintenanceMode::Connection},  // Shift is looked at before Alt
      {true, true, false, MaintenanceMode::Connection},
      {true, false, true, MaintenanceMode::Import},
      {true, false, false, MaintenanceMode::Whitelist},
      {false, true, false, MaintenanceMode::None},
      {false, false, true, MaintenanceMode::None},
      {false, true, true, MaintenanceMode::None},
      {false, false, false, MaintenanceMode::None},
  };
  // The three streamed flags name the failing case, for example "101" for Ctrl and Alt.
  for (const auto& c : cases)
    EXPECT_EQ(maintenance_mode(c.ctrl, c.shift, c.alt), c.mode) << c.ctrl << c.shift << c.alt;
}

TEST(ImportAddresses, FifthFieldsWithCommaAndLineBreakShortRecordsNamed) {
  const std::vector<std::vector<std::string>> records{
      {"Nr", "Name", "Ort", "Tel", "Mail"},
      {"1", "A", "x", "y", "a@b.de"},
      {"2", "B", "x", "y", " \"b@c.de\" "},
      {"3", "kurz"},
      {},
      {"4", "C", "x", "y", ""},
      {"5", "D", "x", "y", "d@\xFC.de", "extra"},
  };
  const ImportedAddresses imported = import_addresses(records);
  EXPECT_EQ(imported.lines, "a@b.de,\r\nb@c.de,\r\nd@\xC3\xBC.de,\r\n");
  EXPECT_EQ(imported.without_address, (std::vector<int>{4, 6}));
  EXPECT_TRUE(imported.refused.empty());
  // A header alone yields no lines and no numbers, because the loop starts after it.
  const ImportedAddresses none = import_addresses({{"Nr", "Name", "Ort", "Tel", "Mail"}});
  EXPECT_EQ(none.lines, "");
  EXPECT_TRUE(none.without_address.empty());
}

// Both forms of an umlaut domain are taken; one Windows-1252 cannot spell goes in as A-labels,
// one that is no valid name is named and left out.
TEST(ImportAddresses, UmlautDomainsInEitherFormAndInvalidOnesNamed) {
  // The first two rows are one domain in both forms, and both are kept as given; the third holds
  // letters Windows-1252 cannot spell; the fourth starts a label with a hyphen.
  const std::vector<std::vector<std::string>> records{
      {"Nr", "Name", "Ort", "Tel", "Mail"},
      {"1", "A", "x", "y", "info@b\xE4" "ckerei-m\xFC" "ller.de"},
      {"2", "B", "x", "y", "info@xn--bckerei-mller-bfb28a.de"},
      {"3", "C", "x", "y", "biuro@\xC5\x82" "\xC3\xB3" "d\xC5\xBA.pl"},
      {"4", "D", "x", "y", "kunde@-b\xE4" "ckerei.de"},
  };
  const ImportedAddresses imported = import_addresses(records);
  EXPECT_EQ(imported.lines,
            "info@b\xC3\xA4" "ckerei-m\xC3\xBC" "ller.de,\r\ninfo@xn--bckerei-mller-bfb28a.de,\r\n"
            "biuro@xn--d-uga0v4h.pl,\r\n");
  // rfind with position 0 tests only that the refusal starts with "Zeile 5: ", the last record's
  // line number.
  ASSERT_EQ(imported.refused.size(), 1u);
  EXPECT_EQ(imported.refused[0].rfind("Zeile 5: \"-b\xC3\xA4" "ckerei.de\" ist kein gültiger internationaler Domainname", 0),
            0u)
      << imported.refused[0];
}

// App and GuiOperatorUi live per test, so boxes start empty in each test.
struct MaintenanceRun : ::testing::Test {
  orvex::testing::TempDir dir;
  App app;
  GuiOperatorUi ui;
  orvex::testing::BoxRecorder recorder{1};
  std::vector<std::string>& boxes = recorder.texts;
  fs::path cmail;

  // cDatver needs its trailing separator because path() appends "CMail\\" and the file name
  // straight to it.
  void SetUp() override {
    cmail = dir / "CMail";
    fs::create_directories(cmail);
    app.cDatver = dir.path().string() + "/";
    app.ui = &ui;
  }

  // The operator saves with Ctrl+W and leaves with Esc as soon as the editor shows.
  int run_and_save(MaintenanceMode mode, bool save = true) {
    // run_maintenance blocks in the modal editor, so keys can only come from a timer that fires
    // while the editor runs.
    QTimer timer;
    QTimer* poll = &timer;
    QObject::connect(poll, &QTimer::timeout, [poll, save] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        // The editor is found by its child named "oMle" on a visible top-level window; stopping
        // the timer first makes sure the keys are sent only once.
        auto* mle = w->isVisible() ? w->findChild<gui::MultiLineEdit*>("oMle") : nullptr;
        if (mle == nullptr) continue;
        poll->stop();
        // Without save only Esc is pressed, so the editor closes and the file on disk stays as it
        // was.
        if (save) QTest::keyClick(mle, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(mle, Qt::Key_Escape);
        return;
      }
    });
    poll->start(5);
    return run_maintenance(app, mode);
  }
};

// The connection data are read from Verbindung.dat but saved to Verbindungs.daten; the source file
// keeps its bare line feeds.
TEST_F(MaintenanceRun, ConnectionDataGoToTheirOwnFileWithCompletedLineEnds) {
  write_bytes(cmail / "Verbindung.dat", "\nsmtp.x.de\nM\xFCller\r\ngeheim\n");
  EXPECT_EQ(run_and_save(MaintenanceMode::Connection), 0);
  // The window breaks every line with CR LF, the bare first line feed of the prepared text too.
  EXPECT_EQ(read_bytes(cmail / "Verbindungs.daten"), "\r\nsmtp.x.de\r\nM\xFCller\r\ngeheim\r\n");
  EXPECT_EQ(read_bytes(cmail / "Verbindung.dat"), "\nsmtp.x.de\nM\xFCller\r\ngeheim\n");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Das Programm wird beendet. Starten Sie es bei Bedarf neu.");
}

// The old whitelist ends without a line break, yet the saved file has CR LF before the imported
// lines; the previous NeueWMails.old is replaced by the import file's bytes.
TEST_F(MaintenanceRun, ImportAppendsAfterALineBreakAndKeepsTheOldFile) {
  write_bytes(cmail / "WhiteList.mad", "x@y.de,");
  const std::string csv = "Nr,Name,Ort,Tel,Mail\r\n1,A,x,y,a@b.de\r\n2,kurz\r\n3,B,x,y,\"b@c.de\"\r\n";
  write_bytes(cmail / "NeueWMails.csv", csv);
  write_bytes(cmail / "NeueWMails.old", "alt");
  EXPECT_EQ(run_and_save(MaintenanceMode::Import), 0);
  EXPECT_EQ(read_bytes(cmail / "WhiteList.mad"), "x@y.de,\r\na@b.de,\r\nb@c.de,\r\n");
  EXPECT_FALSE(fs::exists(cmail / "NeueWMails.csv"));
  EXPECT_EQ(read_bytes(cmail / "NeueWMails.old"), csv);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("nicht übernommen: Zeile 3."), std::string::npos) << boxes[0];
  EXPECT_EQ(boxes[1], "Das Programm wird beendet. Starten Sie es bei Bedarf neu.");
}

// Headless or with the editor left unsaved, the whitelist's bytes equal those read before, so the
// import file stays and its notice is the first box.
TEST_F(MaintenanceRun, ImportKeepsItsFileWhenTheWhitelistIsNotSaved) {
  const std::string csv = "Nr,Name,Ort,Tel,Mail\r\n1,A,x,y,a@b.de\r\n";
  for (bool headless : {true, false}) {
    SCOPED_TRACE(headless);
    boxes.clear();
    write_bytes(cmail / "WhiteList.mad", "x@y.de,");
    write_bytes(cmail / "NeueWMails.csv", csv);
    // Headless is switched off again right after the run so later cases and tests get the window.
    gui::set_headless(headless);
    const int rc = run_and_save(MaintenanceMode::Import, /*save=*/false);
    gui::set_headless(false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_bytes(cmail / "WhiteList.mad"), "x@y.de,");
    EXPECT_EQ(read_bytes(cmail / "NeueWMails.csv"), csv);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Die Whitelist wurde nicht gespeichert. CMail\\NeueWMails.csv bleibt für den nächsten "
                        "Import liegen.");
  }
}

// Without the import file no editor opens and the closing message is not shown: exit code 6 and
// one box.
TEST_F(MaintenanceRun, ImportWithoutItsFileEndsAtOnce) {
  write_bytes(cmail / "WhiteList.mad", "x@y.de,\r\n");
  EXPECT_EQ(run_and_save(MaintenanceMode::Import), kExitNoImportFile);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Stellen Sie zunächst die MailExportdatei CMail\\NeueWMails.csv bereit!\r\nStarten Sie dann neu.");
  EXPECT_EQ(read_bytes(cmail / "WhiteList.mad"), "x@y.de,\r\n");
}

// Only the entry no mail could reach is named; the umlaut entry is not.
TEST_F(MaintenanceRun, AnEntryNoMailCouldReachIsNamedWhenTheEditorCloses) {
  write_bytes(cmail / "WhiteList.mad", "gut@b\xE4" "ckerei.de,\r\nkunde@xn--abc.de,\r\n");
  EXPECT_EQ(run_and_save(MaintenanceMode::Whitelist), 0);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("der Eintrag \"kunde@xn--abc.de\" ist keine zustellbare Adresse"), std::string::npos)
      << boxes[0];
  EXPECT_EQ(boxes[0].find("gut@"), std::string::npos) << boxes[0];
}

// A UTF-8 whitelist is saved back as UTF-8, with bare line feeds turned into CR LF.
TEST_F(MaintenanceRun, WhitelistSavedInItsOwnEncoding) {
  write_bytes(cmail / "WhiteList.mad", "m\xC3\xBCller@x.de,\nb@c.de,\n");  // UTF-8, bare line feeds
  EXPECT_EQ(run_and_save(MaintenanceMode::Whitelist), 0);
  EXPECT_EQ(read_bytes(cmail / "WhiteList.mad"), "m\xC3\xBCller@x.de,\r\nb@c.de,\r\n");
}

}  // namespace
}  // namespace orvex
