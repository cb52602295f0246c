// The smaller pieces: metrics, scrolling page, spin button, console runner, boxes.
#include <QApplication>
#include <QMenuBar>
#include <QStyle>
#include <QtTest/QTest>
#include <unistd.h>

#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "platform/gui/keys.h"
#include "testing/gui_support.h"
#include "testing/table_support.h"
#include "testing/temp_dir.h"
#include "toolkit/confirm_boxes.h"
#include "toolkit/data_entry_scroll_page.h"
#include "toolkit/dialog_tab_page.h"
#include "toolkit/run_win.h"
#include "toolkit/spin_button.h"
#include "toolkit/system_metrics.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
namespace key = gui::key;
namespace colour = gui::colour;

TEST(SystemMetrics, ComeFromTheStyleInUse) {
  QStyle* s = QApplication::style();
  // The test ties index 4 to the style's title bar height, 7 to its default frame width, 8 to the
  // same value as 7 and 0 to the desktop width; 4 and 15 must be above 10 pixels and an unknown
  // index such as 99 gives 0.
  EXPECT_EQ(XbpGetSystemMetrics(4), s->pixelMetric(QStyle::PM_TitleBarHeight));
  EXPECT_GT(XbpGetSystemMetrics(4), 10);
  EXPECT_GT(XbpGetSystemMetrics(15), 10);
  EXPECT_EQ(XbpGetSystemMetrics(7), s->pixelMetric(QStyle::PM_DefaultFrameWidth));
  EXPECT_EQ(XbpGetSystemMetrics(8), XbpGetSystemMetrics(7));
  EXPECT_EQ(XbpGetSystemMetrics(0), gui::desktop_size().w);
  EXPECT_EQ(XbpGetSystemMetrics(99), 0);
}

struct ScrollPageTest : ::testing::Test {
  gui::Dialog dlg{nullptr, {100, 100}, {400, 400}};
  void SetUp() override { dlg.create(); }
  // Frame height = 200 - 12 = 188.
  DataEntryScrollPage* make(int page_height) {
    auto* p = new DataEntryScrollPage(dlg.drawing_area(), {10, 10}, {300, 200}, page_height);
    p->create();
    return p;
  }
  // How far the page's top stands above the frame's top: the scroll position as shown.
  static int shown(DataEntryScrollPage& p) {
    // Worked numbers for page 388 in frame 188: at the top the page stands at y -200, so shown =
    // -200 + 388 - 188 = 0; at the bottom y is 0 and shown is 200.
    return p.oScrollPage->current_pos().y + p.oScrollPage->current_size().h - p.oStatic->current_size().h;
  }
};

TEST_F(ScrollPageTest, PositionsStayWithinThePage) {
  // The scroll range nPageInitPos is page height minus frame height: 388 - 188 = 200.
  auto* p = make(388);  // 200 pixels to scroll
  ASSERT_EQ(p->nPageInitPos, 200);
  EXPECT_EQ(p->oScrollPage->current_size(), (gui::Size{281, 388}));
  // The vertical bar sits at x 281, and the page takes the 281 pixels to its left.
  EXPECT_EQ(p->oVscroll->current_pos(), (gui::Point{281, 0}));
  EXPECT_EQ(shown(*p), 0);  // the top shows first
  // scrolldn and scrollup move 25, NextPos and PrevPos move 10 from the position given,
  // SliderTrack and EndTrack go to their value, true jumps to the end, and every result is clamped
  // to 0..200; for example 190 plus 25 stops at 200 and 10 minus 25 stops at 0.
  struct Step {
    std::function<void()> op;
    int expected;
  } steps[] = {
      {[&] { p->scrolldn(); }, 25},
      {[&] { p->ScrollPage(p->position(), gui::ScrollCommand::NextPos); }, 35},
      {[&] { p->ScrollPage(p->position(), gui::ScrollCommand::PrevPos); }, 25},
      {[&] { p->scrollup(); }, 0},
      {[&] { p->scrollup(); }, 0},
      {[&] { p->ScrollPage(0, gui::ScrollCommand::PrevPos); }, 0},
      {[&] { p->ScrollPage(190, gui::ScrollCommand::SliderTrack); }, 190},
      {[&] { p->scrolldn(); }, 200},
      {[&] { p->ScrollPage(p->position(), gui::ScrollCommand::NextPos); }, 200},
      {[&] { p->ScrollPage(999, gui::ScrollCommand::EndTrack); }, 200},
      {[&] { p->scrollup(true); }, 0},
      {[&] { p->scrolldn(true); }, 200},
      {[&] { p->ScrollPage(10, gui::ScrollCommand::SliderTrack); p->scrollup(); }, 0},
  };
  int i = 0;
  // position() and the page's placement on screen must agree after every step.
  for (const Step& s : steps) {
    s.op();
    EXPECT_EQ(p->position(), s.expected) << "step " << i;
    EXPECT_EQ(shown(*p), s.expected) << "step " << i;
    ++i;
  }
  // The range is worked out again from the new height: 288 - 188 = 100, and the position stays 0.
  p->resize(288);
  EXPECT_EQ(p->nPageInitPos, 100);
  EXPECT_EQ(p->position(), 0);
  EXPECT_EQ(shown(*p), 0);
}

TEST_F(ScrollPageTest, PagesNoTallerThanTheFrameDoNotScroll) {
  // 188 is exactly the frame height, so it gives a range of 0 like the shorter heights, and no
  // scroll call moves the page.
  for (int height : {188, 100, 0}) {
    auto* p = make(height);
    EXPECT_EQ(p->nPageInitPos, 0) << height;
    p->scrolldn();
    p->scrolldn(true);
    p->ScrollPage(p->position(), gui::ScrollCommand::NextPos);
    EXPECT_EQ(p->position(), 0) << height;
    // The top of a short page stands at the top of the frame.
    EXPECT_EQ(p->oScrollPage->current_pos().y + height, p->oStatic->current_size().h) << height;
    delete p;
  }
}

TEST_F(ScrollPageTest, ArrowClicksStepByTen) {
  auto* p = make(388);
  orvex::testing::show_active(&dlg);
  gui::ScrollBar* bar = p->oVscroll;
  // The bar's arrow actions move 10 pixels, like NextPos and PrevPos; SliderToMaximum reaches the
  // full range of 200.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(shown(*p), 10);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(shown(*p), 10);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(shown(*p), 200);
}

TEST(DialogTabPage, ItsWindowCoversThePageBelowTheTabStrip) {
  gui::Dialog dlg{nullptr, {100, 100}, {400, 300}};
  auto* first = new DialogTabPage(dlg.drawing_area(), {10, 10}, {300, 200});
  auto* second = new DialogTabPage(dlg.drawing_area(), {10, 10}, {300, 200});
  dlg.create();
  for (DialogTabPage* p : {first, second}) {
    p->create();
    p->Fenster->create();
    // Fenster leaves the top 15 pixels of the 200-pixel page to the tab strip, 200 - 15 = 185, and
    // the drawing area fills Fenster.
    EXPECT_EQ(p->Fenster->geometry(), QRect(0, 15, 300, 185));
    EXPECT_EQ(p->drawingArea->geometry(), QRect(0, 0, 300, 185));
  }
  // Once shown, only the first of the two pages at the same place is visible; activating the
  // second hides the first's content but keeps its tab.
  orvex::testing::show_active(&dlg);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(second->isVisible());
  second->handle_activate();
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(second->drawingArea->isVisible());
  EXPECT_TRUE(first->tab_visible());  // its tab stays to bring it back
}

TEST(SpinButton, KeysGoToTheControllerFirstButAltArrowsAlwaysSpin) {
  struct Case {
    bool controller_takes_all;
    bool has_controller;
    int key;
    int expected_value;
    int expected_offers;
  } cases[] = {
      {true, true, key::alt(key::Up), 6, 0},   {true, true, key::alt(key::Down), 4, 0},
      {true, true, key::Up, 5, 1},             {true, true, '7', 5, 1},
      {false, true, key::Up, 6, 1},            {false, false, key::Up, 6, 0},
      {false, false, key::alt(key::Up), 6, 0}, {false, false, key::alt(key::Down), 4, 0},
  };
  // The value starts at 5 in 1..9. Alt+Up and Alt+Down always spin to 6 or 4 and never reach the
  // controller; a plain key is offered once and spins only when the controller returns false; with
  // no controller, Up spins.
  for (const Case& c : cases) {
    gui::Dialog dlg{nullptr, {100, 100}, {200, 100}};
    auto* spin = new XbpGetSpinbutton(dlg.drawing_area(), {10, 10}, {80, 24});
    spin->minimum = 1;
    spin->maximum = 9;
    dlg.create();
    spin->create();
    spin->set_value(5);
    int offers = 0;
    if (c.has_controller) spin->controller = [&](int k) {
      if (k != key::None) ++offers;  // the Alt key alone arrives first
      return c.controller_takes_all;
    };
    orvex::testing::show_active(&dlg);
    spin->set_focus();
    // Drops the focus events so that only the events of the key click follow.
    orvex::testing::take_all();
    // The test's key carries Alt as a flag bit; it is split into a Qt modifier and a plain key,
    // and any key other than Up or Down is sent as Qt::Key_7.
    const bool alt = c.key & key::AltFlag;
    const int plain = c.key & ~key::AltFlag;
    const Qt::Key qk = plain == key::Up ? Qt::Key_Up : plain == key::Down ? Qt::Key_Down : Qt::Key_7;
    QTest::keyClick(spin, qk, alt ? Qt::AltModifier : Qt::NoModifier);
    // Only Key events are handed on, so the controller and the spin button see just the typed key
    // and the Alt key before it.
    for (const gui::AppEvent& e : orvex::testing::take_all())
      if (e.code == gui::Event::Key) gui::handleEvent(e);
    EXPECT_EQ(spin->value(), c.expected_value) << c.key << " " << c.has_controller << c.controller_takes_all;
    EXPECT_EQ(offers, c.expected_offers) << c.key;
  }
}

TEST(ConsoleColours, TheRunWinTextWithAndWithoutQuotes) {
  // The stored kRunWinColours text and the same colours spelled without quotes must give the same
  // six colours; an empty text leaves them Unset.
  for (std::string_view text : {kRunWinColours, std::string_view("GR+/B,W+/R,,,N/W")}) {
    ConsoleColours c = console_colours(text);
    EXPECT_EQ(c.standard_fg, colour::Yellow) << text;
    EXPECT_EQ(c.standard_bg, colour::DarkBlue);
    EXPECT_EQ(c.enhanced_fg, colour::White);
    EXPECT_EQ(c.enhanced_bg, colour::DarkRed);
    EXPECT_EQ(c.unselected_fg, colour::Black);
    EXPECT_EQ(c.unselected_bg, colour::PaleGrey);
  }
  EXPECT_EQ(console_colours("").standard_fg, colour::Unset);
}

struct RunWinTest : ::testing::Test {
  orvex::testing::TempDir dir;
  App app;
  TableNotices notices{app.areas};
  gui::Dialog caller{nullptr, {100, 100}, {300, 200}};
  gui::SingleLineEdit* edit = new gui::SingleLineEdit(caller.drawing_area(), {10, 10}, {100, 24});

  void SetUp() override {
    // The state that expect_restored checks: tables open in areas 2 and 4, area 4 selected on
    // record 2, and focus in the edit field.
    testing::make_name_table(dir / "a.dbf", {"eins", "zwei", "drei"});
    testing::make_name_table(dir / "b.dbf", {"x", "y"});
    app.areas.select(2);
    ASSERT_TRUE(app.areas.use(dir / "b.dbf", table::OpenMode::Shared));
    app.areas.select(4);
    ASSERT_TRUE(app.areas.use(dir / "a.dbf", table::OpenMode::Shared));
    app.areas.current()->go_to(2);
    caller.create();
    edit->create();
    orvex::testing::show_active(&caller);
    edit->set_focus();
  }
  void TearDown() override {
    app.areas.close_all();
    gui::clear_events();
  }
  // The routine wanders off: other area, other record, focus in its own window.
  void wander(ConsoleWindow& w) {
    // Inside the routine the console is modal, record 3 of area 4 and record 1 of area 2 are
    // visited with area 2 left selected, and notices for area 4 are suspended.
    w.write("Läuft ...\r\n");
    EXPECT_TRUE(w.modal_state());
    app.areas.current()->go_to(3);
    app.areas.select(2);
    app.areas.current()->go_to(1);
    EXPECT_TRUE(notices.suspended(4));
  }
  void expect_restored() {
    EXPECT_EQ(app.areas.selected(), 4);
    EXPECT_EQ(app.areas.current()->recno(), 2u);
    EXPECT_FALSE(notices.suspended(4));
    // Lets a queued focus change arrive before hasFocus() is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(edit->hasFocus());
  }
};

TEST_F(RunWinTest, RestoresFocusAreaAndRecordWhenTheRoutineReturns) {
  gui::Point pos;
  std::string text;
  RunWin(notices, &caller, [&](ConsoleWindow& w) {
    wander(w);
    pos = w.current_pos();
    text = w.text();
  }, {40, 10}, {0, 20}, "Konsole");
  EXPECT_EQ(pos, (gui::Point{0, 20}));  // only {0, 0} centres
  EXPECT_EQ(text, "Läuft ...\r\n");
  expect_restored();
}

TEST_F(RunWinTest, RestoresAlsoWhenTheRoutineThrows) {
  // The exception passes out of RunWin, but area, record, notices and focus are put back first.
  EXPECT_THROW(RunWin(notices, &caller, [&](ConsoleWindow& w) {
    wander(w);
    throw std::runtime_error("kaputt");
  }, {40, 10}, {0, 0}, "Konsole"), std::runtime_error);
  expect_restored();
}

TEST_F(RunWinTest, CentredAndTheCloseBoxAsksTheRoutineToEnd) {
  RunWin(notices, &caller, [&](ConsoleWindow& w) {
    const gui::Size d = gui::desktop_size(), s = w.current_size();
    // A position of {0, 0} centres the console on the desktop.
    EXPECT_EQ(w.current_pos(), (gui::Point{(d.w - s.w) / 2, (d.h - s.h) / 2}));
    orvex::testing::click_close_box(&w);
    // A routine reads keys until Page Down.
    for (int n = 0; n < 5; ++n) {
      gui::AppEvent e = gui::appEvent();
      gui::handleEvent(e);
      if (e.code == gui::Event::Key && e.mp1 == key::PgDn) break;
    }
    // The close box does not close the console: it is still visible while the routine runs.
    EXPECT_TRUE(w.isVisible());
  }, {40, 10}, {0, 0}, "Konsole");
  expect_restored();
}

TEST(ConfirmBoxNeu, AnswersByTheClassicCodes) {
  struct Case {
    int buttons;
    int answer;  // what the operator chose (box answerer's number)
    int expected;
    gui::BoxKind kind;
  } cases[] = {
      {mb::YesNo, 1, mb::RetYes, gui::BoxKind::Confirm},   {mb::YesNo, 0, mb::RetNo, gui::BoxKind::Confirm},
      {mb::Ok, 1, mb::RetOk, gui::BoxKind::Message},        {mb::OkCancel, 2, mb::RetCancel, gui::BoxKind::Alert},
      {mb::YesNoCancel, 3, mb::RetCancel, gui::BoxKind::Alert}, {mb::YesNoCancel, 2, mb::RetNo, gui::BoxKind::Alert},
      {mb::RetryCancel, 1, mb::RetRetry, gui::BoxKind::Alert},
  };
  for (const Case& c : cases) {
    std::vector<gui::BoxRequest> asked;
    // The answerer stands in for the box, records each request and returns the button number the
    // operator chose; for example 3 on YesNoCancel gives RetCancel and 2 gives RetNo.
    gui::set_box_answerer([&](const gui::BoxRequest& r) {
      asked.push_back(r);
      return c.answer;
    });
    // YesNo asks with a Confirm box, Ok with a Message box and the others with an Alert box.
    EXPECT_EQ(ConfirmBoxNeu(nullptr, "Wirklich?", "Frage", c.buttons, mb::IconQuestion, mb::DefaultButton2), c.expected);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, c.kind);
    EXPECT_EQ(asked[0].text, "Wirklich?");
  }
  // Removes the answerer set here.
  gui::set_box_answerer({});
}

}  // namespace
}  // namespace orvex
