/*
 * Tests the dialog-font rule, and a RecordDialog bound to a shared three-record table as it reads,
 * writes, appends and moves records, walks Enter, runs shortcuts and keeps its companion windows,
 * placement and work-area registration. A Peer opens the same table separately and takes or drops
 * locks on command. That is how the tests make writes fail and then prove which locks a write
 * held. The Bound fixture sets up area 3, the dialog, three data controls and one append button,
 * then shows record 1. BoxRecorder collects every message box request, so tests check the texts
 * without a person answering.
 */
#include "toolkit/record_dialog.h"

#include <QtTest/QTest>
#include <unistd.h>

#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "platform/gui/keys.h"
#include "platform/table/index_keys.h"
#include "platform/table/ntx.h"
#include "testing/dbf_tables.h"
#include "testing/gui_support.h"
#include "testing/table_support.h"
#include "testing/temp_dir.h"
#include "toolkit/confirm_boxes.h"
#include "toolkit/yncbox.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
namespace key = gui::key;

// The cases pin the thresholds: width 1201 gives 12 points and 1200 gives 10, so the step lies
// between them. "9.Tahoma  " is used with its trailing blanks gone. "5.Tahoma" is not above 5, so
// at width 640 it falls back to "7.Arial".
TEST(DialogFont, ByDesktopWidthUnlessOverridden) {
  struct Case {
    int width;
    const char* cBfont;
    const char* font;
  } cases[] = {
      {1280, "", "12.Arial"}, {1024, "", "10.Arial"},        {800, "", "8.Arial"},
      {640, "", "7.Arial"},   {1280, "9.Tahoma  ", "9.Tahoma"}, {640, "5.Tahoma", "7.Arial"},
      {1201, "", "12.Arial"}, {1200, "", "10.Arial"},
  };
  for (const Case& c : cases) EXPECT_EQ(dialog_font(c.width, c.cBfont), c.font) << c.width << " " << c.cBfont;
}

// Each test starts with kunden.dbf open shared in area 3 at record 1, and the dialog showing Anna,
// Bonn, 1.
struct Bound : ::testing::Test {
  orvex::testing::TempDir dir;
  App app;
  TableNotices notices{app.areas};
  std::unique_ptr<RecordDialog> dlg;
  FieldEdit* name = nullptr;
  FieldEdit* ort = nullptr;
  FieldSpin* menge = nullptr;
  gui::PushButton* neu = nullptr;
  orvex::testing::BoxRecorder recorder{0};
  std::vector<gui::BoxRequest>& boxes = recorder.asked;

  void SetUp() override {
    testing::make_table(dir / "kunden.dbf", {{"NAME", 'C', 10, 0}, {"ORT", 'C', 20, 0}, {"MENGE", 'N', 3, 0}},
                        {{"Anna", "Bonn", "1"}, {"Bernd", "Celle", "2"}, {"Carla", "Dessau", "3"}});
    // Area 3 must be selected and in use before create, because create binds the dialog to
    // whatever area is selected then.
    app.areas.select(3);
    ASSERT_TRUE(app.areas.use(dir / "kunden.dbf", table::OpenMode::Shared));
    app.areas.current()->go_top();
    dlg = std::make_unique<RecordDialog>(app, notices, nullptr, gui::Point{100, 100}, gui::Size{400, 300});
    dlg->title = "Kunden";
    dlg->create();
    QWidget* a = dlg->drawing_area();
    name = new FieldEdit(a, {10, 250}, {150, 24}, "NAME");
    ort = new FieldEdit(a, {10, 220}, {150, 24}, "ORT");
    menge = new FieldSpin(a, {10, 190}, {80, 24}, "MENGE");
    menge->minimum = 0;
    menge->maximum = 100;
    neu = new gui::PushButton(a, {200, 250}, {100, 24});
    neu->caption = "~Neu";
    for (FieldEdit* e : {name, ort}) {
      // Each data link names area 3 and the field before create, so readData and writeData know
      // where the control's value lives.
      e->dataLink = field_link(app.areas, 3, e->field_name());
      e->create();
      dlg->addEditControl(*e);
    }
    menge->dataLink = field_link(app.areas, 3, "MENGE");
    menge->create();
    dlg->addEditControl(*menge);
    neu->create();
    dlg->addAppendControl(*neu);
    // Fills the controls from record 1; without it the first test would see empty controls.
    dlg->readData();
    orvex::testing::show_active(dlg.get());
  }
  void TearDown() override {
    // The dialog is destroyed first, while area 3 is still open, and only then are the areas
    // closed.
    dlg.reset();
    app.areas.close_all();
  }
  // Reads the field straight from the file, not through the open area, so only what was really
  // written counts. Blanks are trimmed at both ends: "Anna      " becomes "Anna".
  std::string stored(std::uint32_t rec, const char* field) {
    std::string v = testing::stored_field(dir / "kunden.dbf", rec, field);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  }
};

// skip goes through notices, so the dialog writes record 1 before the pointer moves and then
// reloads from record 2. ORT was not edited and stays "Bonn".
TEST_F(Bound, ShowsTheRecordAndWritesChangesBeforeAMove) {
  EXPECT_EQ(name->text(), "Anna");
  EXPECT_EQ(menge->value(), 1);
  name->set_text("Anne");
  menge->set_value(7);
  EXPECT_TRUE(notices.skip(1));
  EXPECT_EQ(name->text(), "Bernd");
  EXPECT_EQ(ort->text(), "Celle");
  EXPECT_EQ(stored(1, "NAME"), "Anne");
  EXPECT_EQ(stored(1, "ORT"), "Bonn");
  EXPECT_EQ(stored(1, "MENGE"), "7");
  EXPECT_TRUE(boxes.empty());
  // Unchanged controls write nothing; the record is not even locked.
  testing::Peer peer;
  ASSERT_EQ(peer.ask("open S " + (dir / "kunden.dbf").string()), "ok");
  // Record 2 is locked elsewhere, yet leaving it works: with no control changed, writeData never
  // tries to lock.
  ASSERT_EQ(peer.ask("lock 2"), "ok");
  EXPECT_TRUE(notices.skip(1));
  EXPECT_EQ(name->text(), "Carla");
}

// After bind_to_field the edit takes at most NAME's 10 characters. The 12 typed characters
// "Bartholomäus" become "Bartholomä", and that exact text is what gets stored.
TEST_F(Bound, EditsTakeNoMoreThanTheirFieldHolds) {
  bind_to_field(*name, app.areas, 3);
  name->setFocus();
  name->selectAll();
  name->insert(QString::fromUtf8("Bartholomäus"));  // as typed or pasted
  EXPECT_EQ(name->text(), "Bartholomä");
  EXPECT_TRUE(notices.skip(1));
  EXPECT_EQ(stored(1, "NAME"), "Bartholomä");
}

// The write before the move cannot lock record 1, so skip fails. One box appears, the pointer
// stays at 1, the edits stay on screen and the file is unchanged. After unlock, the same skip
// writes both fields.
TEST_F(Bound, ALockedRecordKeepsTheEditsAndThePointer) {
  testing::Peer peer;
  ASSERT_EQ(peer.ask("open S " + (dir / "kunden.dbf").string()), "ok");
  ASSERT_EQ(peer.ask("lock 1"), "ok");
  name->set_text("Anne");
  ort->set_text("Berlin");
  EXPECT_FALSE(notices.skip(1));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Datensatz ist zur Zeit gesperrt");
  EXPECT_EQ(app.areas.current()->recno(), 1u);
  EXPECT_EQ(name->text(), "Anne");
  EXPECT_EQ(ort->text(), "Berlin");
  EXPECT_EQ(stored(1, "NAME"), "Anna");
  EXPECT_EQ(stored(1, "ORT"), "Bonn");
  peer.ask("unlock");
  EXPECT_TRUE(notices.skip(1));
  EXPECT_EQ(stored(1, "NAME"), "Anne");
  EXPECT_EQ(stored(1, "ORT"), "Berlin");
}

// The valid NAME change is not written either: writing is all or none. The box text starts with
// the failing field's name, and that control gets the focus.
TEST_F(Bound, OneInvalidControlWritesNothingAndNamesItsField) {
  ort->valid = [](const std::string& v) -> Result<> {
    if (!v.empty()) return {};
    return Failure{"Der Ort fehlt"};
  };
  name->set_text("Anne");
  ort->set_text("");
  EXPECT_FALSE(notices.skip(1));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Feld ORT: Der Ort fehlt. Der Datensatz wurde nicht gespeichert.");
  EXPECT_EQ(stored(1, "NAME"), "Anna");
  EXPECT_EQ(name->text(), "Anne");
  EXPECT_TRUE(ort->hasFocus());
  menge->set_value(1);
  ort->set_text("Bonn");
  EXPECT_TRUE(dlg->validateAll());
}

// Going to the end of file switches on append mode, enables the append control and blanks the edit
// controls.
TEST_F(Bound, TheEndOfFileIsANewRecordWithItsAppendControls) {
  EXPECT_FALSE(neu->isEnabled() && dlg->appendMode);
  EXPECT_TRUE(notices.go_eof());
  EXPECT_TRUE(dlg->appendMode);
  EXPECT_TRUE(neu->isEnabled());
  EXPECT_EQ(name->text(), "");
  name->set_text("Dora");
  ort->set_text("Essen");
  neu->setFocus();  // the append control loses the focus to a key control, not to nobody
  // Moving away from the new record appends it rather than dropping the edits.
  EXPECT_TRUE(notices.go_top());
  EXPECT_FALSE(dlg->appendMode);
  EXPECT_FALSE(neu->isEnabled());
  EXPECT_TRUE(name->hasFocus());
  // The edits were appended as a fourth record instead of being dropped.
  EXPECT_EQ(app.areas.current()->record_count(), 4u);
  EXPECT_EQ(stored(4, "NAME"), "Dora");
  EXPECT_EQ(stored(4, "ORT"), "Essen");
  EXPECT_EQ(stored(4, "MENGE"), "0");  // untouched, stored as shown
  // At the end of file without edits nothing is appended.
  EXPECT_TRUE(notices.go_eof());
  // Leaving the end of file without edits appends nothing; the dialog then shows record 4.
  EXPECT_TRUE(notices.skip(-1));
  EXPECT_EQ(app.areas.current()->record_count(), 4u);
  EXPECT_EQ(name->text(), "Dora");
}

// The Enter walk here covers the edit controls in the order added and then the append button.
// Disabled ones are skipped, and the walk wraps past the end back to the first.
TEST_F(Bound, EnterWalksTheEnabledKeyControlsAndWraps) {
  auto enter_in = [&](gui::Control& c) { return dlg->keyHandler(key::Enter, c); };
  ort->setEnabled(false);
  name->setFocus();
  EXPECT_TRUE(enter_in(*name));
  EXPECT_TRUE(menge->hasFocus());  // ort is skipped
  EXPECT_TRUE(enter_in(*menge));   // neu is disabled (no new record): back to the first
  EXPECT_TRUE(name->hasFocus());
  // Every other key control disabled: Enter stays where it is, the search ends.
  menge->setEnabled(false);
  // With every other control disabled, Enter keeps the focus where it is and still counts as used.
  EXPECT_TRUE(enter_in(*name));
  EXPECT_TRUE(name->hasFocus());
  name->setEnabled(false);
  // Even with the control itself disabled, the search stops after one round instead of looping.
  EXPECT_TRUE(enter_in(*name));
  // Not a key control, a multi-line edit: Enter is left to the control.
  auto* mle = new gui::MultiLineEdit(dlg->drawing_area(), {200, 10}, {150, 80});
  mle->create();
  // A multi-line edit keeps its Enter: keyHandler returns false both before and after it is added
  // as a key control.
  EXPECT_FALSE(enter_in(*mle));
  dlg->addKeyControl(*mle);
  EXPECT_FALSE(enter_in(*mle));
  // A plain letter is neither a shortcut nor Enter, so it is left to the control.
  EXPECT_FALSE(dlg->keyHandler('x', *ort));
}

TEST_F(Bound, AShortcutTypedInAKeyControlRunsAndNothingElse) {
  auto* label = new gui::StaticText(dlg->drawing_area(), {200, 220}, {80, 24});
  label->caption = "~Ort";
  auto* target = new gui::SingleLineEdit(dlg->drawing_area(), {280, 220}, {80, 24});
  label->create();
  target->create();
  // The "~Ort" label gives Alt+O a shortcut that moves the focus to the control after the label,
  // here target.
  dlg->InitShortCuts(*dlg);
  name->setFocus();
  // Drops events left over from setup, so only the typed keys are offered below.
  orvex::testing::take_all();
  // The operator types into whatever has the focus at the time.
  for (auto [k, mods] : {std::pair{Qt::Key_O, Qt::AltModifier}, {Qt::Key_X, Qt::NoModifier}}) {
    // Each resulting event goes to offer_key first and reaches normal handling only if unused. So
    // Alt+O is used up, and "x" goes to the newly focused target.
    QTest::keyClick(QApplication::focusWidget(), k, mods);
    for (const gui::AppEvent& e : orvex::testing::take_all())
      if (!dlg->offer_key(e)) gui::handleEvent(e);
  }
  EXPECT_TRUE(target->hasFocus());
  EXPECT_EQ(name->text(), "Anna");  // Alt+O typed nothing
  EXPECT_EQ(target->text(), "x");
}

// After the dialog is destroyed, skip has no client left to ask, and the unsaved "Anne" is lost.
TEST_F(Bound, ADestroyedDialogNoLongerListens) {
  EXPECT_TRUE(notices.has_client(3, *dlg));
  name->set_text("Anne");
  dlg.reset();
  EXPECT_TRUE(notices.skip(1));  // no client left to ask
  EXPECT_EQ(stored(1, "NAME"), "Anna");
}

// configure moves the registration from area 3 to the newly selected area 5 and forgets the
// controls bound to area 3.
TEST_F(Bound, ConfigureRebindsToTheSelectedArea) {
  testing::make_name_table(dir / "b.dbf", {"x"});
  app.areas.select(5);
  ASSERT_TRUE(app.areas.use(dir / "b.dbf", table::OpenMode::Shared));
  dlg->configure();
  EXPECT_EQ(dlg->area, 5);
  EXPECT_TRUE(notices.has_client(5, *dlg));
  EXPECT_FALSE(notices.has_client(3, *dlg));
  EXPECT_TRUE(dlg->editControls().empty());
}

TEST_F(Bound, ClosingWithUnsavedEditsAsksBeforeDropping) {
  testing::Peer peer;
  ASSERT_EQ(peer.ask("open S " + (dir / "kunden.dbf").string()), "ok");
  ASSERT_EQ(peer.ask("lock 1"), "ok");
  name->set_text("Anne");
  // The lock makes the write fail, so close_request asks with a Confirm box before dropping the
  // edits.
  dlg->close_request();  // No: the window stays with the edits
  EXPECT_TRUE(dlg->is_created());
  EXPECT_EQ(boxes.back().kind, gui::BoxKind::Confirm);
  peer.ask("unlock");
  // Once the lock is gone, closing writes the edit and destroys the window.
  dlg->close_request();
  EXPECT_FALSE(dlg->is_created());
  EXPECT_EQ(stored(1, "NAME"), "Anne");
}

TEST_F(Bound, CompanionWindowsFollowTheDialog) {
  dlg->AddLabel("Kunden");
  dlg->AddIconBar();
  ASSERT_TRUE(dlg->oLabel && dlg->oIconBar);
  // The label window is 100 wide and as tall as the title bar, at least 1. The icon bar spans the
  // dialog's 400 pixels minus both borders.
  EXPECT_EQ(dlg->oLabel->current_size(), (gui::Size{100, std::max(1, dlg->nHeightTitlebar)}));
  EXPECT_EQ(dlg->oIconBar->current_size().w, 400 - 2 * dlg->nWidthBorder);
  auto* caption = dlg->oLabel->drawing_area()->findChild<gui::StaticText*>();
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->caption, "Kunden");
  // destroy also takes down the companion windows and deregisters from area 3.
  dlg->destroy();
  EXPECT_FALSE(dlg->oLabel);
  EXPECT_FALSE(notices.has_client(3, *dlg));
}

// The Peer's lock results prove the point. After the write, record 1 is free again, while the
// caller's lock on 3 survives. A lock on record 1 taken before the write also survives it.
TEST_F(Bound, AWriteGivesBackOnlyTheLockItTook) {
  // The caller holds record 3; the write locks record 1 for itself.
  ASSERT_TRUE(app.areas.current()->lock_record(3, false));
  testing::Peer peer;
  ASSERT_EQ(peer.ask("open S " + (dir / "kunden.dbf").string()), "ok");
  name->set_text("Anne");
  ASSERT_TRUE(dlg->writeData());
  EXPECT_EQ(stored(1, "NAME"), "Anne");
  EXPECT_EQ(peer.ask("lock 1"), "ok");
  EXPECT_NE(peer.ask("lock 3"), "ok");
  peer.ask("unlock");
  // A lock held on the written record itself stays too.
  ASSERT_TRUE(app.areas.current()->lock_record(1, false));
  ort->set_text("Berlin");
  ASSERT_TRUE(dlg->writeData());
  EXPECT_EQ(stored(1, "ORT"), "Berlin");
  EXPECT_NE(peer.ask("lock 1"), "ok");
  EXPECT_NE(peer.ask("lock 3"), "ok");
}

// Without a position, the given 500 x 400 is ignored. On a 1920 x 1080 desktop the window is 100 x
// 100 at (910, 490).
TEST(RecordDialogPlace, WithoutPositionSmallAndCentred) {
  App app;
  TableNotices notices{app.areas};
  RecordDialog d(app, notices, nullptr, std::nullopt, {500, 400});
  const gui::Size desk = gui::desktop_size();
  EXPECT_EQ(d.current_size(), (gui::Size{100, 100}));
  EXPECT_EQ(d.current_pos(), (gui::Point{(desk.w - 100) / 2, (desk.h - 100) / 2}));
}

struct Alert : Bound {};

// Given a file name, YNCBOX opens the table in a work area other than 3 and goes to record 2
// there. It puts its window 315 and 330 pixels in from the right and bottom and keeps it on top.
// The caller's area and record stay as they were. Closing it deletes the window and closes its
// area.
TEST_F(Alert, YncboxAsksNearTheTopRightAndLeavesTheCallersArea) {
  std::vector<gui::BoxRequest> asked;
  gui::set_box_answerer([&](const gui::BoxRequest& r) {
    asked.push_back(r);
    return 0;
  });
  app.areas.select(3);
  RecordDialog* w = nullptr;
  YncArgs args;
  args.cDatei = (dir / "kunden.dbf").string();
  args.nRec = 2;
  EXPECT_EQ(YNCBOX(app, notices, args, &w), mb::RetNo);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, gui::BoxKind::Confirm);
  EXPECT_EQ(asked[0].title, "A C H T U N G !");
  EXPECT_EQ(asked[0].text, "A U F W A C H E N !");
  EXPECT_EQ(app.areas.selected(), 3);
  EXPECT_EQ(app.areas.current()->recno(), 1u);
  ASSERT_NE(w, nullptr);
  const int own = w->area;
  EXPECT_NE(own, 3);
  EXPECT_EQ(app.areas.area(own)->recno(), 2u);
  const gui::Size desk = gui::desktop_size();
  EXPECT_EQ(w->current_pos(), (gui::Point{desk.w - 315, desk.h - 330}));
  EXPECT_EQ(w->get_title(), "A C H T U N G !");
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  QPointer<RecordDialog> alive = w;
  w->close_request();
  // Runs the deferred deletion now, so alive and the area can be checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_EQ(app.areas.area(own), nullptr);
  EXPECT_EQ(app.areas.selected(), 3);
}

// With args.nA = 3, YNCBOX moves the caller's own area to record 2 through notices. The bound
// dialog therefore writes "Anne" first. If record 1 is locked, the write is refused, the pointer
// stays at 1 and the edit stays on screen.
TEST_F(Alert, YncboxOnTheCallersAreaMovesOnlyAfterTheDialogWroteItsEdit) {
  struct Case {
    bool locked;  // record 1 locked by another program: the move is refused
    const char* rec1;
    const char* rec2;
    std::uint32_t at;
  } cases[] = {{false, "Anne", "Bernd", 2}, {true, "Anna", "Bernd", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked);
    testing::Peer peer;
    ASSERT_EQ(peer.ask("open S " + (dir / "kunden.dbf").string()), "ok");
    if (c.locked) {
      ASSERT_EQ(peer.ask("lock 1"), "ok");
    }
    app.areas.select(3);
    app.areas.current()->go_to(1);
    dlg->readData();
    name->set_text("Anne");
    YncArgs args;
    args.nA = 3;
    args.nRec = 2;
    RecordDialog* w = nullptr;
    EXPECT_EQ(YNCBOX(app, notices, args, &w), mb::RetNo);
    EXPECT_EQ(app.areas.current()->recno(), c.at);
    EXPECT_EQ(stored(1, "NAME"), c.rec1);
    EXPECT_EQ(stored(2, "NAME"), c.rec2);
    EXPECT_EQ(name->text(), c.locked ? "Anne" : "Bernd");
    peer.ask("unlock");
    // Whatever the dialog still holds goes where it belongs, never into record 2.
    ASSERT_TRUE(dlg->writeData());
    EXPECT_EQ(stored(2, "NAME"), "Bernd");
    // w is set only when YNCBOX left a window open.
    if (w != nullptr) w->close_request();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.areas.select(3);
    // Resets record 1 to "Anna", so the next case starts from the original data.
    ASSERT_TRUE(notices.go_to(1));
    name->set_text("Anna");
    ASSERT_TRUE(dlg->writeData());
  }
}

}  // namespace
}  // namespace orvex
