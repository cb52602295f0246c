/*
 * Runs a log browser over a generated table on a test drive and checks its behaviour as an
 * operator sees it: where it starts, how typing, Enter, Tab, Esc and clicks begin and commit cell
 * edits, how a record locked by a second connection is refused, and how closing, reopening and
 * resizing treat the editor. The fixture opens the browser and pumps its event loop after each
 * simulated key or click, so every expectation sees the state after posted follow-up events too.
 * Writes are checked by reading the field back from the table file. Later tests cover work-area
 * selection, WriteField's locking, the scroll bar and window centring.
 */
#include <QApplication>
#include <QTest>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <filesystem>
#include <fstream>

#include "browse/edit_brow_x.h"
#include "browse/xbp_get_column.h"
#include "core/process_settings.h"
#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/keys.h"
#include "testing/browse_support.h"
#include "testing/demo_root.h"
#include "testing/gui_support.h"
#include "testing/table_support.h"

namespace orvex::browse {
namespace {

namespace fs = std::filesystem;

// Per-test state: the drive holding the log table, the application whose work areas the browser
// uses, a recorder collecting the texts of message boxes shown, the browser, and whether its loop
// has reported closing.
struct Browser : ::testing::Test {
  orvex::testing::CDrive c_drive;
  fs::path root = c_drive.path();
  fs::path log = c_drive.cmail_dir() / "LOG_BREVOR.DBF";
  App app;
  orvex::testing::BoxRecorder recorder{1};
  std::vector<std::string>& boxes = recorder.texts;
  std::unique_ptr<LogBrowser> b;
  bool closed = false;

  void TearDown() override {
    // The browser is destroyed before all work areas are closed, and insert mode is put back on
    // because tests may switch this process-wide setting.
    b.reset();
    app.areas.close_all();
    set_insert_mode(true);
  }

  // Writes a log table of n records plus any extra fields, opens it by its C: path, shows and
  // activates the window and gives the grid the focus, then drains the events this queued.
  void open(long n, const std::vector<table::FieldDef>& extra = {}) {
    testing::make_log_table(log, n, extra);
    Result<std::unique_ptr<LogBrowser>> opened = LogBrowser::open(app, "C:\\XARV\\CMail\\LOG_BREVOR.DBF");
    ASSERT_TRUE(opened) << opened.reason();
    b = std::move(opened).value();
    ASSERT_TRUE(b);
    b->show();
    orvex::testing::show_active(&b->window());
    b->grid().set_focus();
    pump();
  }
  // Runs the browser's loop over everything queued, posted events included.
  void pump() {
    // Handling one event can post further ones, so four passes drain chains of follow-up events; a
    // true result from handle means the browser asked to close.
    for (int round = 0; round < 4; ++round)
      while (auto e = gui::poll_event())
        if (b && b->handle(*e)) closed = true;
  }
  // Keys as the operator types them, each to the widget that has the focus at that moment.
  void keys(const std::vector<std::pair<int, Qt::KeyboardModifiers>>& ks) {
    for (const auto& [key, mods] : ks) {
      // The focus is looked up for every key, since Enter or a typed character moves it from the
      // grid into the cell editor.
      QWidget* w = QApplication::focusWidget();
      ASSERT_NE(w, nullptr);
      QTest::keyClick(w, static_cast<Qt::Key>(key), mods);
      pump();
    }
  }
  void text(const std::string& t) {
    for (char c : t) {
      QTest::keyClick(QApplication::focusWidget(), c);
      pump();
    }
  }
  // Null unless a column is active and its editor is on screen, which is how the tests tell that a
  // cell is being edited.
  XbpGet* editor() {
    XbpGetColumn* c = XbpGetColumn::activeColumn;
    return c != nullptr && c->xbpGet != nullptr && c->xbpGet->isVisible() ? c->xbpGet : nullptr;
  }
  // Reads the field straight from the table file, so it shows only what has been written, not what
  // the grid displays.
  std::string stored(long recno, const std::string& field) { return testing::dbfread_field(log, recno, field); }
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

TEST_F(Browser, StartsOnTheLastSixteenEntries) {
  // With fewer than sixteen records the cursor starts on record 1; with 100 it starts on 100 - 16
  // + 1 = 85.
  for (const auto& [n, row] : std::vector<std::pair<long, long>>{{10, 1}, {100, 85}}) {
    open(n);
    EXPECT_EQ(b->grid().rowPos(), row) << n;
    EXPECT_EQ(b->window().get_title(), "Das Logbuch für Brevor");
    EXPECT_EQ(b->grid().colCount(), 6);
    EXPECT_EQ(b->grid().geometry(), b->window().drawing_area()->rect()) << "the grid fills the window";
    b.reset();
    fs::remove(log);
  }
}

TEST_F(Browser, ATypedCharacterStartsEditingAndReplacesTheCell) {
  open(100);
  text("7");
  ASSERT_NE(editor(), nullptr);
  // The typed 7 replaces the cell's six characters rather than being inserted before the old
  // number.
  EXPECT_EQ(editor()->text(), "7     ");
  EXPECT_EQ(stored(85, "AUFTRNR"), "    85") << "nothing written before the row is left";
  keys({{Qt::Key_Down, kNone}});
  EXPECT_EQ(stored(85, "AUFTRNR"), "7");
  EXPECT_EQ(b->grid().rowPos(), 86);
  ASSERT_NE(editor(), nullptr) << "editing goes on in the next row";
  EXPECT_EQ(editor()->text(), "    86");
}

TEST_F(Browser, EnterStartsEditingInPlaceAndCommitsDownwards) {
  open(100);
  b->grid().lastCol();
  // Enter on the last column edits the address in place, keeping its text, unlike a typed
  // character.
  keys({{Qt::Key_Return, kNone}});
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(b->grid().rowPos(), 85);
  keys({{Qt::Key_End, kNone}});
  text("9");
  keys({{Qt::Key_Return, kNone}});
  EXPECT_EQ(b->grid().rowPos(), 86);
  EXPECT_EQ(stored(85, "ADRESSE"), "kunde85@example.de9");
}

TEST_F(Browser, TabAndShiftTabWalkTheCellsAcrossRows) {
  open(100);
  keys({{Qt::Key_Return, kNone}});
  b->grid().lastCol();
  pump();
  ASSERT_EQ(b->grid().colPos(), 6);
  keys({{Qt::Key_Return, kNone}});
  ASSERT_NE(editor(), nullptr);
  text("x");
  // Tab from the last column commits the row and wraps to column 1 of the next row.
  keys({{Qt::Key_Tab, kNone}});
  EXPECT_EQ(b->grid().rowPos(), 86);
  EXPECT_EQ(b->grid().colPos(), 1);
  ASSERT_NE(editor(), nullptr) << "the posted Enter starts editing in the new cell";
  EXPECT_EQ(stored(85, "ADRESSE"), "xkunde85@example.de");
  // Shift+Tab from column 1 goes back to the last column of the previous row; two Tabs from there
  // reach column 2 of row 86.
  keys({{Qt::Key_Backtab, Qt::ShiftModifier}});
  EXPECT_EQ(b->grid().rowPos(), 85);
  EXPECT_EQ(b->grid().colPos(), 6);
  ASSERT_NE(editor(), nullptr);
  keys({{Qt::Key_Tab, kNone}});
  keys({{Qt::Key_Tab, kNone}});
  EXPECT_EQ(b->grid().rowPos(), 86);
  EXPECT_EQ(b->grid().colPos(), 2);
}

TEST_F(Browser, EscUndoesThenLeavesWithoutWriting) {
  open(100);
  keys({{Qt::Key_Return, kNone}, {Qt::Key_End, kNone}});
  text("5");
  keys({{Qt::Key_Escape, kNone}});
  EXPECT_TRUE(closed) << "Esc closes the browser; the column saw it first";
  EXPECT_EQ(stored(85, "AUFTRNR"), "    85");
}

TEST_F(Browser, EscAtTheFirstPositionEndsEditing) {
  open(100);
  keys({{Qt::Key_Return, kNone}});
  ASSERT_NE(editor(), nullptr);
  XbpGetColumn* col = XbpGetColumn::activeColumn;
  keys({{Qt::Key_Escape, kNone}});
  EXPECT_FALSE(col->active);
  EXPECT_EQ(editor(), nullptr);
  EXPECT_EQ(stored(85, "AUFTRNR"), "    85");
}

TEST_F(Browser, AClickIntoAnotherCellOfTheRowCommitsFirst) {
  open(100);
  b->grid().lastCol();
  keys({{Qt::Key_Return, kNone}, {Qt::Key_End, kNone}});
  text("1");
  const QRect cell = b->grid().cell_rect(85, 5);
  // The click lands in column 5 of the edited row 85; the pending correction is written before
  // column 5 is edited.
  QTest::mouseClick(b->grid().viewport(), Qt::LeftButton, {}, cell.center());
  pump();
  EXPECT_EQ(stored(85, "ADRESSE"), "kunde85@example.de1");
  EXPECT_EQ(b->grid().colPos(), 5);
  ASSERT_NE(editor(), nullptr) << "the clicked cell is edited";
}

TEST_F(Browser, ARecordLockedElsewhereKeepsTheCorrectionAndSaysSo) {
  open(100);
  // A second connection opens the same table and locks record 85, so the browser's write of that
  // row is refused.
  testing::Peer peer;
  ASSERT_EQ(peer.ask("open S " + log.string()), "ok");
  ASSERT_EQ(peer.ask("lock 85"), "ok");
  b->grid().lastCol();
  keys({{Qt::Key_Return, kNone}});
  text("Z");
  keys({{Qt::Key_Down, kNone}});
  // The refusal shows exactly one message box, which mentions record 85.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Satz 85"), std::string::npos) << boxes[0];
  EXPECT_EQ(b->grid().rowPos(), 85) << "the cursor stays on the row";
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->text().substr(0, 6), "Zkunde") << "the correction is still there";
  EXPECT_EQ(stored(85, "ADRESSE"), "kunde85@example.de");
  ASSERT_EQ(peer.ask("unlock"), "ok");
  // Once the lock is gone the same Down writes the kept correction and no further message appears.
  keys({{Qt::Key_Down, kNone}});
  EXPECT_EQ(stored(85, "ADRESSE"), "Zkunde85@example.de");
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(Browser, CorrectionsSurviveAReopen) {
  open(20);
  b->grid().lastCol();
  keys({{Qt::Key_Return, kNone}});
  // Ctrl+Y removes the old address from the cursor on, so only the typed text remains.
  keys({{Qt::Key_Y, Qt::ControlModifier}});
  text("neu@example.de");
  keys({{Qt::Key_Up, kNone}});
  b.reset();
  Result<std::unique_ptr<LogBrowser>> opened = LogBrowser::open(app, "C:\\XARV\\CMail\\LOG_BREVOR.DBF");
  ASSERT_TRUE(opened) << opened.reason();
  b = std::move(opened).value();
  ASSERT_TRUE(b);
  // With 20 records the browser started on record 5 (20 - 16 + 1), the row corrected before the
  // reopen.
  b->grid().go_to_cell(5, 6);
  // The field reads back padded with 36 blanks to its 50-character width.
  EXPECT_EQ(b->grid().getColumn(6)->dataLink(std::nullopt).value(), Value(std::string("neu@example.de") + std::string(36, ' ')));
}

TEST_F(Browser, AResizeKeepsTheEditorOnItsCellWithTheFocus) {
  open(100);
  b->grid().lastCol();
  keys({{Qt::Key_Return, kNone}});
  ASSERT_NE(editor(), nullptr);
  b->window().resize(800, 520);
  pump();
  EXPECT_EQ(b->grid().geometry(), b->window().drawing_area()->rect()) << "the grid follows the window";
  EXPECT_EQ(editor()->geometry(), b->grid().cell_rect(b->grid().rowPos(), 6));
  EXPECT_TRUE(editor()->hasFocus());
}

TEST_F(Browser, AltF4ClosesTheBrowserOnly) {
  open(20);
  keys({{Qt::Key_F4, Qt::AltModifier}});
  EXPECT_TRUE(closed);
}

TEST_F(Browser, ClosingWithAPendingCorrectionCommitsIt) {
  open(20);
  b->grid().lastCol();
  keys({{Qt::Key_Return, kNone}, {Qt::Key_End, kNone}});
  text("3");
  gui::postAppEvent(gui::Event::Close, 0, 0, &b->window());
  pump();
  EXPECT_TRUE(closed);
  // Record 5 is the start row for 20 records; the pending 3 is written when the close is handled.
  EXPECT_EQ(stored(5, "ADRESSE"), "kunde5@example.de3");
}

TEST_F(Browser, MemoFieldsAreLeftOut) {
  testing::make_log_table(log, 3, {{"NOTIZ", 'C', 10, 0}});
  {
    // Turn NOTIZ into a memo field, as another program would have made it.
    std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
    // In the dBASE layout the header takes 32 bytes and each field descriptor 32 more, with the
    // type at offset 11, so this is the type byte of the seventh field, NOTIZ, after the six log
    // fields.
    f.seekp(32 + 32 * 6 + 11);
    f.put('M');
  }
  std::ofstream(root / "XARV" / "CMail" / "LOG_BREVOR.DBT").put('\0');
  Result<std::unique_ptr<LogBrowser>> opened = LogBrowser::open(app, "C:\\XARV\\CMail\\LOG_BREVOR.DBF");
  ASSERT_TRUE(opened) << opened.reason();
  b = std::move(opened).value();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->grid().colCount(), 6);
  for (int c = 1; c <= 6; ++c) EXPECT_NE(b->grid().getColumn(c)->heading, "NOTIZ");
}

TEST_F(Browser, ATableThatCannotBeOpenedIsReportedAndTheCallerGoesOn) {
  // Area 3 is selected before the call to see that a failed open leaves the caller's selection
  // alone.
  app.areas.select(3);
  EditBrowX(app, "C:\\XARV\\CMail\\FEHLT.DBF");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Datei kann nicht geöffnet werden\n\nC:\\XARV\\CMail\\FEHLT.DBF", 0), 0u) << boxes[0];
  EXPECT_EQ(app.areas.selected(), 3);
  EXPECT_EQ(app.areas.area_of("LOG"), 0);
}

TEST_F(Browser, TheCallersWorkAreaIsSelectedAgain) {
  app.areas.select(28);
  open(5);
  b.reset();
  EXPECT_EQ(app.areas.selected(), 28);
  EXPECT_EQ(app.areas.area_of("LOG"), 0);
}

TEST_F(Browser, WriteFieldReleasesOnlyTheLockItTook) {
  open(5);
  table::Dbf& d = *app.areas.current();
  testing::Peer peer;
  ASSERT_EQ(peer.ask("open S " + log.string()), "ok");
  d.go_to(2);
  // Record 2 held no lock, so WriteField takes one for the write and must give it back.
  ASSERT_TRUE(WriteField(app.areas, "ART", std::string("F")));
  EXPECT_FALSE(d.holds_lock(2));
  EXPECT_EQ(peer.ask("lock 2"), "ok") << "the lock taken for the write is gone";
  ASSERT_EQ(peer.ask("unlock"), "ok");
  d.go_to(3);
  // Record 3 is locked beforehand; the alias-qualified name LOG->ART names the same field.
  ASSERT_TRUE(d.lock_record(3, false));
  ASSERT_TRUE(WriteField(app.areas, "LOG->ART", std::string("Q")));
  EXPECT_TRUE(d.holds_lock(3)) << "a lock held before the write stays";
  EXPECT_EQ(peer.ask("lock 3"), "busy");
  EXPECT_EQ(stored(2, "ART"), "F");
  EXPECT_EQ(stored(3, "ART"), "Q");
  const Result<Value> refused = WriteField(app.areas, "AUFTRNR", 5.0);
  EXPECT_FALSE(refused) << "a number for a text field";
  EXPECT_NE(refused.reason().find("ein Text wird erwartet"), std::string::npos) << refused.reason();
}

// Where on the browse's own bar: its arrows, the groove beside the thumb, the thumb.
QPoint on_bar(QScrollBar* bar, QStyle::SubControl part) {
  // Fills a slider style option from the bar's current range, value and steps so the style
  // computes the same part rectangles it draws; the centre of the asked part is the point to
  // click.
  QStyleOptionSlider o;
  o.initFrom(bar);
  o.orientation = bar->orientation();
  o.minimum = bar->minimum();
  o.maximum = bar->maximum();
  o.sliderPosition = o.sliderValue = bar->value();
  o.singleStep = bar->singleStep();
  o.pageStep = bar->pageStep();
  o.subControls = QStyle::SC_All;
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &o, part, bar).center();
}

TEST_F(Browser, TheScrollBarScrollsWithTheMouseAndEditsNothing) {
  open(100);
  QScrollBar* bar = b->grid().scroll_bar();
  ASSERT_TRUE(bar->isVisible());
  struct Case {
    const char* what;
    QStyle::SubControl part;
    long row;
  } cases[] = {{"arrow down", QStyle::SC_ScrollBarAddLine, 86},
               {"arrow up", QStyle::SC_ScrollBarSubLine, 85},
               {"groove above the thumb", QStyle::SC_ScrollBarSubPage, 0}};  // a page up
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = b->grid().rowPos();
    QTest::mouseClick(bar, Qt::LeftButton, {}, on_bar(bar, c.part));
    pump();
    EXPECT_EQ(editor(), nullptr) << "a press on the bar is no click into a cell";
    if (c.part == QStyle::SC_ScrollBarSubPage) {
      EXPECT_LT(b->grid().rowPos(), before);
    } else {
      EXPECT_EQ(b->grid().rowPos(), c.row);
    }
  }
  // Dragging the thumb to the top moves the cursor to the first records.
  const QPoint thumb = on_bar(bar, QStyle::SC_ScrollBarSlider);
  QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
  pump();
  // The thumb is moved up in 20-pixel steps to the top edge with the button held, pumping after
  // each move.
  for (int y = thumb.y(); y >= 0; y -= 20) {
    QTest::mouseMove(bar, QPoint(thumb.x(), y));
    pump();
  }
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.x(), 0));
  pump();
  EXPECT_LE(b->grid().rowPos(), 5);
  EXPECT_EQ(editor(), nullptr);
  EXPECT_TRUE(boxes.empty());
  const QModelIndex current = b->grid().selectionModel()->currentIndex();
  // top_row plus the view row of the current index gives the record number, which must match the
  // cursor.
  EXPECT_EQ(b->grid().top_row() + current.row(), b->grid().rowPos()) << "the highlight is on the cursor";
}

TEST_F(Browser, OtherButtonsOnAnotherRowLeaveTheCursorTheHighlightAndTheEditor) {
  open(100);
  keys({{Qt::Key_Return, kNone}});
  ASSERT_NE(editor(), nullptr);
  // Right and middle clicks on row 80, column 2 must change neither the cursor, the highlight nor
  // the editor's focus.
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    SCOPED_TRACE(button);
    const QRect other = b->grid().cell_rect(80, 2);
    QTest::mouseClick(b->grid().viewport(), button, {}, other.center());
    pump();
    EXPECT_EQ(b->grid().rowPos(), 85);
    EXPECT_EQ(b->grid().colPos(), 1);
    const QModelIndex current = b->grid().selectionModel()->currentIndex();
    EXPECT_EQ(b->grid().top_row() + current.row(), 85) << "the highlight stays on the cursor";
    EXPECT_EQ(current.column(), 0);
    ASSERT_NE(editor(), nullptr);
    EXPECT_TRUE(editor()->hasFocus()) << "typed keys go on into the cell";
  }
  text("4");
  EXPECT_EQ(editor()->text().substr(0, 1), "4");
  keys({{Qt::Key_Down, kNone}});
  EXPECT_EQ(b->grid().rowPos(), 86) << "one row, not two";
  EXPECT_EQ(stored(85, "AUFTRNR").substr(0, 1), "4");
}

TEST_F(Browser, ATabRefusedByALockSaysSoOnceAndMovesOnlyWhenAskedAgain) {
  struct Case {
    const char* what;
    int start_col;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int next_col;
  } cases[] = {{"Tab", 1, Qt::Key_Tab, kNone, 2}, {"Shift+Tab", 6, Qt::Key_Backtab, Qt::ShiftModifier, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(100);
    testing::Peer peer;
    ASSERT_EQ(peer.ask("open S " + log.string()), "ok");
    ASSERT_EQ(peer.ask("lock 85"), "ok");
    // The other program lets go while the message is still on the screen.
    boxes.clear();
    // The answerer records each box and releases the peer's lock while the message is up, so the
    // second key finds the record free.
    gui::set_box_answerer([&](const gui::BoxRequest& r) {
      boxes.push_back(r.text);
      peer.ask("unlock");
      return 1;
    });
    b->grid().go_to_cell(85, c.start_col);
    keys({{Qt::Key_Return, kNone}});
    ASSERT_NE(editor(), nullptr);
    text("Q");
    keys({{c.key, c.mods}});
    // The refused move shows one message and keeps the cursor and the typed Q.
    EXPECT_EQ(boxes.size(), 1u) << "one message for one refusal";
    EXPECT_EQ(b->grid().rowPos(), 85);
    EXPECT_EQ(b->grid().colPos(), c.start_col) << "the refused move stays refused";
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text().substr(0, 1), "Q");
    keys({{c.key, c.mods}});
    EXPECT_EQ(b->grid().rowPos(), 85);
    EXPECT_EQ(b->grid().colPos(), c.next_col);
    EXPECT_EQ(boxes.size(), 1u);
    b.reset();
    // Events still queued from this round are dropped so the next open starts from an empty queue.
    gui::clear_events();
    fs::remove(log);
  }
}

TEST(Centre, HalvesAreCut) {
  // The window is centred by halving the free space and cutting halves: (1280 - 600) / 2 = 340 and
  // (1024 - 400) / 2 = 312, while 601 by 401 gives 339.5 and 311.5, cut to 339 and 311.
  EXPECT_EQ(CenterPos({600, 400}, {1280, 1024}), (Pos{340, 312}));
  EXPECT_EQ(CenterPos({601, 401}, {1280, 1024}), (Pos{339, 311}));
}

}  // namespace
}  // namespace orvex::browse
