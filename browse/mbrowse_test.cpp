/*
 * Tests the navigation callbacks on generated log tables and the browse on a shown dialog. Records
 * opens tables in a temporary directory and closes them after each test. Grid builds a browse with
 * two columns whose data links count their reads.
 */
#include "browse/mbrowse.h"

#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "platform/gui/dialog.h"
#include "platform/gui/keys.h"
#include "testing/browse_support.h"
#include "testing/gui_support.h"
#include "testing/temp_dir.h"

namespace orvex::browse {
namespace {

namespace fs = std::filesystem;

struct Records : ::testing::Test {
  orvex::testing::TempDir dir;
  table::WorkAreas areas;
  void TearDown() override {
    areas.close_all();
    gui::clear_events();
  }
  // Makes a table of n records, opens it shared in a free area, and answers that area's number,
  // leaving it selected.
  int open(long n, const std::string& name = "log") {
    testing::make_log_table(dir / (name + ".dbf"), n);
    areas.select(areas.free_area());
    EXPECT_TRUE(areas.use(dir / (name + ".dbf"), table::OpenMode::Shared));
    return areas.selected();
  }
};

TEST_F(Records, LogicalPositionFollowsTheRecord) {
  const int a = open(1000);
  const Navigation nav = navigation_over(areas, a);
  areas.current()->go_to(500);
  // Record 500 of 1000 sits at about 50 percent. 25 percent maps to record 251, within the
  // tolerance of 250.
  EXPECT_NEAR(nav.posBlock(), 50, 1);
  nav.goPosBlock(25);
  EXPECT_NEAR(nav.phyPos(), 250, 1);
  EXPECT_EQ(nav.firstPosBlock(), 0);
  EXPECT_EQ(nav.lastPosBlock(), 100);
}

TEST_F(Records, SkipStopsAtTheEndsAndAnswersWhatItSkipped) {
  const int a = open(1000);
  const Navigation nav = navigation_over(areas, a);
  const struct {
    long from, by, answered, at;
  } cases[] = {{996, 10, 4, 1000}, {1, -1, 0, 1}, {1, 5, 5, 6}, {10, -20, -9, 1}, {1000, 1, 0, 1000}};
  for (const auto& c : cases) {
    areas.current()->go_to(static_cast<std::uint32_t>(c.from));
    EXPECT_EQ(nav.skip(c.by), c.answered) << c.from << " by " << c.by;
    EXPECT_EQ(nav.phyPos(), c.at);
    EXPECT_FALSE(areas.current()->eof()) << "never beyond the last record";
  }
}

TEST_F(Records, NavigationLeavesTheCurrentAreaAlone) {
  const int log = open(50, "log");
  const int other = open(5, "other");
  ASSERT_EQ(areas.selected(), other);
  const Navigation nav = navigation_over(areas, log);
  // On 50 records, goBottom then skip -3 lands on 47, while the other area stays selected on its
  // record 1.
  nav.goBottom();
  nav.skip(-3);
  EXPECT_EQ(nav.phyPos(), 47);
  EXPECT_EQ(areas.selected(), other);
  EXPECT_EQ(areas.current()->recno(), 1u);
}

struct Grid : Records {
  gui::Dialog dlg{nullptr, {50, 50}, {600, 400}};
  MBrowse* grid = nullptr;
  long reads = 0;

  void build(long n) {
    const int a = open(n);
    dlg.create();
    grid = new MBrowse(areas, dlg.drawing_area(), {0, 0}, {600, 400}, std::nullopt, true, a);
    grid->create();
    for (const char* name : {"AUFTRNR", "ADRESSE"}) {
      auto col = std::make_unique<BrowseColumn>(grid, name);
      // The link reads the current area's field and counts each call, so reads measures how many
      // cells were fetched.
      col->dataLink = [this, name](std::optional<Value>) -> Value {
        ++reads;
        return areas.current()->get(name);
      };
      col->width = 150;
      grid->addColumn(std::move(col));
    }
    orvex::testing::show_active(&dlg);
    QCoreApplication::processEvents();
  }
};

TEST_F(Grid, OnlyTheVisibleRowsAreRead) {
  build(100000);
  grid->goBottom();
  QCoreApplication::processEvents();
  EXPECT_EQ(grid->rowPos(), 100000);
  // Two columns of at most 60 rows bound a page, far below the 100000 records.
  EXPECT_LT(reads, 2 * 60) << "a page of rows, not the table";
  EXPECT_EQ(areas.current()->recno(), 100000u) << "the record pointer stands on the cursor row";
}

TEST_F(Grid, KeysMoveTheCursorThroughTheRecords) {
  build(1000);
  grid->goTop();
  // Each step is a key and the cursor's expected row and column. Right at the last column and Up
  // at row 1 leave the cursor in place. PgUp from 1000 moves page_rows, the full rows minus one,
  // which is what the last expected row computes.
  const struct {
    int key;
    long row;
    int col;
  } steps[] = {{gui::key::Down, 2, 1},   {gui::key::Right, 2, 2}, {gui::key::Right, 2, 2},
               {gui::key::Up, 1, 2},     {gui::key::Up, 1, 2},    {gui::key::ctrl(gui::key::PgDn), 1000, 2},
               {gui::key::Home, 1000, 1}, {gui::key::PgUp, 1000 - grid->viewport()->height() / grid->rowHeight(0) + 1, 1}};
  for (const auto& s : steps) {
    grid->keyboard(s.key);
    EXPECT_EQ(grid->rowPos(), s.row) << s.key;
    EXPECT_EQ(grid->colPos(), s.col) << s.key;
    EXPECT_EQ(static_cast<long>(areas.current()->recno()), s.row);
  }
}

TEST_F(Grid, AClickPutsTheCursorOnTheCell) {
  build(1000);
  grid->goTop();
  // cell_rect is in viewport coordinates, which is where the click is sent.
  const QRect cell = grid->cell_rect(4, 2);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  orvex::testing::handle_all();
  EXPECT_EQ(grid->rowPos(), 4);
  EXPECT_EQ(grid->colPos(), 2);
}

TEST_F(Grid, TheScrollBarIsProportionalAndMovesTheCursor) {
  build(1000);
  grid->go_to_cell(500, 1);
  QScrollBar* bar = nullptr;
  // The view's own vertical bar is switched off, so the visible vertical bar is the browse's.
  for (QScrollBar* s : grid->findChildren<QScrollBar*>())
    if (s->orientation() == Qt::Vertical && s->isVisible()) bar = s;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_NEAR(bar->value(), 50, 1) << "the thumb in the middle";
  bar->setSliderPosition(25);
  bar->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_NEAR(grid->rowPos(), 250, 1);
  // Jumping up from row 500 puts the cursor above the page, so keep_in_sight starts the page at
  // it.
  EXPECT_EQ(grid->top_row(), grid->rowPos()) << "a jump starts the page at the cursor";
}

TEST_F(Grid, TypedKeysDoNotSearchTheRows) {
  build(1000);
  grid->goTop();
  QTest::keyClicks(grid, "99");
  orvex::testing::handle_all();
  // Typed digits fall to the default branch of keyboard, so the cursor stays on row 1.
  EXPECT_EQ(grid->rowPos(), 1);
}

TEST(Columns, NeedABrowseAbove) {
  gui::Dialog dlg{nullptr, {0, 0}, {100, 100}};
  // A dialog's drawing area has no browse above it.
  EXPECT_THROW(BrowseColumn(dlg.drawing_area(), "X"), std::invalid_argument);
}

}  // namespace
}  // namespace orvex::browse
