// The log browser's entry field in a record dialog.
#include "toolkit/get_field.h"

#include <QtTest/QTest>
#include <unistd.h>

#include "platform/gui/boxes.h"
#include "testing/dbf_tables.h"
#include "testing/gui_support.h"
#include "testing/table_support.h"
#include "testing/temp_dir.h"
#include "toolkit/record_dialog.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// A record dialog over a shared two-record table in area 2, with entries for NAME and MENGE only.
// DATUM has no control, so the tests can check that it stays as stored. The box texts the recorder
// collects are read through messages.
struct GetInDialog : ::testing::Test {
  orvex::testing::TempDir dir;
  App app;
  TableNotices notices{app.areas};
  std::unique_ptr<RecordDialog> dlg;
  browse::XbpGet* name = nullptr;
  browse::XbpGet* menge = nullptr;
  std::unique_ptr<GetField> name_field, menge_field;
  orvex::testing::BoxRecorder recorder{0};
  std::vector<std::string>& messages = recorder.texts;

  void SetUp() override {
    testing::make_table(dir / "t.dbf", {{"NAME", 'C', 10, 0}, {"MENGE", 'N', 6, 2}, {"DATUM", 'D', 8, 0}},
                        {{"Anna", "1.50", "20240517"}, {"Bernd", "2", "20240517"}});
    app.areas.select(2);
    ASSERT_TRUE(app.areas.use(dir / "t.dbf", table::OpenMode::Shared));
    dlg = std::make_unique<RecordDialog>(app, notices, nullptr, gui::Point{100, 100}, gui::Size{400, 200});
    dlg->create();
    name = new browse::XbpGet(dlg->drawing_area(), {10, 150}, {200, 26});
    menge = new browse::XbpGet(dlg->drawing_area(), {10, 110}, {100, 26});
    // Each GetField installs its link before the entry is created and before readData loads record
    // 1 into it.
    name_field = std::make_unique<GetField>(*name, app.areas, 2, "NAME");
    menge_field = std::make_unique<GetField>(*menge, app.areas, 2, "MENGE");
    name->create();
    menge->create();
    dlg->addEditControl(*name_field);
    dlg->addEditControl(*menge_field);
    dlg->readData();
    orvex::testing::show_active(dlg.get());
  }
  void TearDown() override {
    dlg.reset();
    app.areas.close_all();
  }
  // Pending events are handled once the field has focus. End and ten backspaces then clear old
  // text no wider than the widest field before typing. The key events go to the dialog first and
  // to the general handler only when the dialog declines them.
  void type_into(browse::XbpGet* f, const char* text) {
    f->setFocus();
    QCoreApplication::processEvents();
    orvex::testing::handle_all();
    QTest::keyClick(f, Qt::Key_End);
    for (int i = 0; i < 10; ++i) QTest::keyClick(f, Qt::Key_Backspace);
    QTest::keyClicks(f, text);
    for (const gui::AppEvent& e : orvex::testing::take_all())
      if (!dlg->offer_key(e)) gui::handleEvent(e);
  }
  std::string stored(std::uint32_t rec, const char* field) { return testing::stored_field(dir / "t.dbf", rec, field); }
};

TEST_F(GetInDialog, TypedValuesAreWrittenBeforeTheMoveUnderTheDialogsLock) {
  // The C field reads back padded to its 10 places, and the N field as the number 1.5.
  EXPECT_EQ(name->text(), "Anna      ");
  EXPECT_EQ(std::get<double>(menge->value), 1.5);
  type_into(name, "Anne");
  type_into(menge, "7.25");
  name->setFocus();  // leaving the number field assigns it
  orvex::testing::handle_all();
  EXPECT_TRUE(name_field->changed());
  // Moving on writes record 1 first: NAME padded to 10, MENGE right-aligned in 6, DATUM unchanged.
  // The entry then shows record 2.
  EXPECT_TRUE(notices.skip(1));
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(stored(1, "NAME"), "Anne      ");
  EXPECT_EQ(stored(1, "MENGE"), "  7.25");
  EXPECT_EQ(stored(1, "DATUM"), "20240517");
  EXPECT_EQ(std::get<std::string>(name->value), "Bernd     ");
  EXPECT_FALSE(name_field->changed());
}

TEST_F(GetInDialog, ALockedRecordKeepsTheTypedValue) {
  testing::Peer peer;
  // A peer holds a lock on record 1, so the move is refused with the lock message. The record
  // keeps Anna and the entry keeps the typed text until undo, after which the move goes through.
  ASSERT_EQ(peer.ask("open S " + (dir / "t.dbf").string()), "ok");
  ASSERT_EQ(peer.ask("lock 1"), "ok");
  type_into(name, "Anne");
  menge->setFocus();
  orvex::testing::handle_all();
  EXPECT_FALSE(notices.skip(1));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Datensatz ist zur Zeit gesperrt");
  EXPECT_EQ(stored(1, "NAME"), "Anna      ");
  EXPECT_EQ(name->text().substr(0, 4), "Anne");
  name_field->undo();
  EXPECT_EQ(name->text().substr(0, 4), "Anna");
  EXPECT_TRUE(notices.skip(1));
}

}  // namespace
}  // namespace orvex
