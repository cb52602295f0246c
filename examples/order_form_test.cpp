/*
 * Tests the order-form example end to end on a demo table made in a temporary folder: preparation,
 * keyboard navigation, appending with the uniqueness test, and failures reported rather than
 * thrown. The Example fixture owns the App, its TableNotices and a box recorder whose texts are
 * exposed as messages, so a test reads what the operator was told. The table on disk is read back
 * by a Python script through dbfread, apart from the toolkit's own reader. Keys go to the focused
 * widget, and then each queued event is offered to the dialog before the general handler.
 */
#include "examples/order_form.h"

#include <QtTest/QTest>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/gui/boxes.h"
#include "platform/gui/keys.h"
#include "platform/table/index_keys.h"
#include "testing/dbfread.h"
#include "testing/gui_support.h"
#include "testing/temp_dir.h"

namespace orvex::examples {
namespace {

namespace fs = std::filesystem;

// Puts the line that opens best.dbf as t before body, so each test's script only reads from t.
std::string dbfread(const fs::path& dir, const std::string& body) {
  return testing::dbfread(dir / "best.dbf", "t = DBF(sys.argv[1])\n" + body);
}

struct Example : ::testing::Test {
  orvex::testing::TempDir tmp;
  fs::path dir = tmp / "daten";  // made by the example itself
  App app;
  TableNotices notices{app.areas};
  orvex::testing::BoxRecorder recorder{0};
  std::vector<std::string>& messages = recorder.texts;

  void TearDown() override { app.areas.close_all(); }
  // The operator types a key into whatever has the focus; the dialog's loop handles it.
  void type(OrderForm& f, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Runs three rounds because handling one event can queue more, such as a shortcut that moves
    // the focus or switches pages. Each event the dialog's offer_key declines goes to
    // gui::handleEvent.
    QTest::keyClick(QApplication::focusWidget(), k, mods);
    for (int round = 0; round < 3; ++round)
      for (const gui::AppEvent& e : orvex::testing::take_all())
        if (!f.dlg->offer_key(e)) gui::handleEvent(e);
  }
};

TEST_F(Example, PreparesTheDemoTableOnceWithItsExtraFields) {
  // Calling it twice shows a second run changes nothing: still six fields and six records, and no
  // numbered copy bestk-2.dbf is made.
  ASSERT_TRUE(prepare_orders(app, dir));
  ASSERT_TRUE(prepare_orders(app, dir));
  EXPECT_EQ(dbfread(dir, "print([f.name for f in t.fields]); print(len(list(t)))\n"),
            "['AUFTRNR', 'KUNDE', 'ANSP_KTOI', 'NOTIZ', 'EXEMPLARE', 'EILIG']\n6\n");
  EXPECT_TRUE(fs::exists(dir / "bestk.dbf"));
  EXPECT_FALSE(fs::exists(dir / "bestk-2.dbf"));
}

TEST_F(Example, ShortcutsPagesAndANewOrderWithAUniqueNumber) {
  ASSERT_TRUE(prepare_orders(app, dir));
  OrderForm f(app, notices, dir);
  f.show();
  orvex::testing::show_active(f.dlg.get());
  f.auftrnr->set_focus();
  EXPECT_EQ(f.auftrnr->text(), "4711");
  EXPECT_EQ(f.dlg->get_title(), "Aufträge - Datensatz 1 von 6");
  // Anfügen only works in append mode, so it starts disabled on an existing record.
  EXPECT_FALSE(f.anfuegen->isEnabled());

  type(f, Qt::Key_PageDown);  // "~> vor"
  EXPECT_EQ(f.auftrnr->text(), "4712");
  // Shift+PageDown jumps to the last of the six records, which holds 4716.
  type(f, Qt::Key_PageDown, Qt::ShiftModifier);  // "~] Letzter"
  EXPECT_EQ(f.auftrnr->text(), "4716");
  type(f, Qt::Key_K, Qt::AltModifier);  // label "~Kunde"
  EXPECT_TRUE(f.kunde->hasFocus());
  type(f, Qt::Key_Return);  // Enter: the next key control
  EXPECT_TRUE(f.exemplare->hasFocus());

  // The second page and a control deep on its scrolling page.
  type(f, Qt::Key_W, Qt::AltModifier);
  EXPECT_FALSE(f.weitere->minimized());
  type(f, Qt::Key_M, Qt::AltModifier);
  EXPECT_TRUE(f.email->hasFocus());
  EXPECT_EQ(f.email->text(), "felix.roth@example.org");
  type(f, Qt::Key_A, Qt::AltModifier);
  EXPECT_FALSE(f.auftrag->minimized());

  // A new order: a taken number is refused by name, nothing is appended.
  type(f, Qt::Key_N, Qt::AltModifier);
  // Alt+N turns on append mode, which enables Anfügen and changes the title.
  EXPECT_TRUE(f.dlg->appendMode);
  EXPECT_TRUE(f.anfuegen->isEnabled());
  EXPECT_EQ(f.dlg->get_title(), "Aufträge - neuer Auftrag");
  f.auftrnr->set_text("4712");
  f.kunde->set_text("Neukunde");
  type(f, Qt::Key_F, Qt::AltModifier);  // "An~fügen"
  // The refusal names the field and says nothing was saved; the record count staying at 6 confirms
  // it.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Feld AUFTRNR: Auftragsnummer 4712 gibt es schon. Der Datensatz wurde nicht gespeichert.");
  EXPECT_EQ(app.areas.area(1)->record_count(), 6u);
  type(f, Qt::Key_P, Qt::AltModifier);  // "~Prüfen"
  EXPECT_EQ(messages.back(), "Auftragsnummer 4712 gibt es schon.");

  f.auftrnr->set_text("4720");
  f.exemplare->set_value(2);
  type(f, Qt::Key_F, Qt::AltModifier);
  // With a free number the append adds record 7 and leaves append mode. The index key "  4720" is
  // the number padded to six characters with leading spaces, and it points at record 7.
  EXPECT_EQ(app.areas.area(1)->record_count(), 7u);
  EXPECT_FALSE(f.dlg->appendMode);
  EXPECT_EQ(table::ntx_find_all(dir / "xauftrnr.ntx", "  4720"), (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(dbfread(dir, "r = list(t)[-1]; print(r['AUFTRNR'], r['KUNDE'], r['EXEMPLARE'], r['EILIG'])\n"),
            "4720 Neukunde 2 False\n");
  // Its own number is no conflict for the record itself.
  EXPECT_TRUE(f.check_unique());

  // The note is the log browser's entry field; what is typed there is saved with the record.
  type(f, Qt::Key_W, Qt::AltModifier);
  type(f, Qt::Key_O, Qt::AltModifier);
  ASSERT_TRUE(f.notiz->hasFocus());
  QTest::keyClicks(f.notiz, "Bitte anrufen");
  // keyClicks bypasses type(), so the queued events from the typed text are drained here before
  // the save shortcut.
  for (const gui::AppEvent& e : orvex::testing::take_all())
    if (!f.dlg->offer_key(e)) gui::handleEvent(e);
  type(f, Qt::Key_S, Qt::AltModifier);  // "~Speichern"
  EXPECT_EQ(dbfread(dir, "print(list(t)[-1]['NOTIZ'].strip())\n"), "Bitte anrufen\n");
}

TEST_F(Example, AnUnusableDataFolderOrTableIsToldNotThrown) {
  // Each case builds one broken folder after the previous one is cleared: a regular file in place
  // of the folder, a best.dbf that is not dBase, and a valid table cut to 40 bytes.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {"a regular file", [&] { std::ofstream(dir) << "x"; }, "Datenordner " + dir.string() + " ist kein Ordner"},
      {"garbage", [&] {
         fs::create_directories(dir);
         std::ofstream(dir / "best.dbf") << "kein dBase";
       }, "best.dbf"},
      {"truncated", [&] {
         ASSERT_TRUE(prepare_orders(app, dir));
         fs::resize_file(dir / "best.dbf", 40);
       }, "best.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    c.make();
    files::Status s{};
    // prepare_orders must return a failed Status whose reason holds the expected text, not throw.
    EXPECT_NO_THROW(s = prepare_orders(app, dir));
    EXPECT_FALSE(s);
    EXPECT_NE(s.reason().find(c.says), std::string::npos) << s.reason();
  }
}

TEST_F(Example, AMissingOrderIndexIsReportedAndTheEditsStay) {
  ASSERT_TRUE(prepare_orders(app, dir));
  OrderForm f(app, notices, dir);
  f.show();
  orvex::testing::show_active(f.dlg.get());
  // The index is removed after the form is open, so the failure only shows when the number is
  // checked. Both Prüfen and Speichern report it, the dialog stays open with the typed values, and
  // the first record on disk keeps 4711.
  fs::remove(dir / "xauftrnr.ntx");
  f.auftrnr->set_focus();
  f.auftrnr->set_text("4720");
  f.kunde->set_text("Neukunde");
  const std::string missing = "Eindeutigkeit nicht prüfbar: Index " + (dir / "xauftrnr.ntx").string() + " nicht gefunden";
  EXPECT_NO_THROW(type(f, Qt::Key_P, Qt::AltModifier));  // "~Prüfen"
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), missing + ".");
  EXPECT_NO_THROW(type(f, Qt::Key_S, Qt::AltModifier));  // "~Speichern"
  EXPECT_EQ(messages.back(), "Feld AUFTRNR: " + missing + ". Der Datensatz wurde nicht gespeichert.");
  EXPECT_TRUE(f.dlg->is_created());
  EXPECT_EQ(f.auftrnr->text(), "4720");
  EXPECT_EQ(f.kunde->text(), "Neukunde");
  EXPECT_EQ(dbfread(dir, "print(list(t)[0]['AUFTRNR'])\n"), "4711\n");
}

}  // namespace
}  // namespace orvex::examples
