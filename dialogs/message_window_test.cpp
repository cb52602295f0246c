/*
 * Drives Modaldialog_ml through a real window. run queues the operator's actions on a zero timer,
 * so they fire once the dialog's modal loop runs. The window is found by its title and the
 * controls by the object names Modaldialog_ml gives them. The checks cover the returned text,
 * layout, focus, the owner's state afterwards and the headless output.
 */
#include "dialogs/message_window.h"

#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "core/process_settings.h"
#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "platform/gui/dialog.h"
#include "platform/gui/edits.h"
#include "platform/gui/statics.h"
#include "testing/gui_support.h"

namespace orvex {
namespace {

constexpr const char* kTitle = "Abschluss-Meldung:";

QWidget* message_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == kTitle) return w;
  return nullptr;
}

// Runs the window with what the operator does once its loop runs.
std::string run(const std::string& text, std::function<void(QWidget*)> operator_does,
                int w = 500, int h = 500) {
  // The timer is queued before the call, so it can fire only inside the dialog's own loop.
  QTimer::singleShot(0, [operator_does] {
    QWidget* win = message_window();
    ASSERT_NE(win, nullptr);
    operator_does(win);
  });
  return Modaldialog_ml(text, kTitle, nullptr, w, h, true);
}

gui::MultiLineEdit* mle(QWidget* win) { return win->findChild<gui::MultiLineEdit*>("oMle"); }
gui::PushButton* ok(QWidget* win) { return win->findChild<gui::PushButton*>("ok"); }

void click_ok(QWidget* win) {
  QPushButton* b = ok(win);
  QTest::mouseClick(win->windowHandle(), Qt::LeftButton, {}, b->mapTo(win, b->rect().center()));
}

struct MessageWindowTest : ::testing::Test {
  // Clears the program's event queue so that events posted in one test do not reach the next.
  void TearDown() override { gui::clear_events(); }
};

TEST_F(MessageWindowTest, OkReturnsTheEditedTextWithoutLeadingBlanks) {
  const std::string got = run("  Bericht", [](QWidget* win) {
    EXPECT_EQ(mle(win)->text(), "  Bericht");  // shown with its blanks
    QTest::keyClick(mle(win), Qt::Key_End);
    QTest::keyClicks(mle(win), " neu");
    click_ok(win);
  });
  // The edit shows the leading blanks, but OK's handler strips them from the returned text.
  EXPECT_EQ(got, "Bericht neu");
  EXPECT_EQ(message_window(), nullptr);
}

TEST_F(MessageWindowTest, CloseBoxDropsTheEdits) {
  const std::string got = run("   Bericht", [](QWidget* win) {
    QTest::keyClicks(mle(win), "xyz");
    orvex::testing::click_close_box(win);
  });
  // Only OK copies the edit's text into the result, so closing returns the starting text, still
  // without its leading blanks.
  EXPECT_EQ(got, "Bericht");
}

TEST_F(MessageWindowTest, ATimerTickTakenByTheLoopDoesNothing) {
  int rounds = 0;  // what a main loop would start for a tick it takes
  gui::postAppEvent(gui::Event::Timer);
  const std::string got = run("Bericht", [](QWidget* win) {
    gui::postAppEvent(gui::Event::Timer);
    QTest::keyClick(mle(win), Qt::Key_End);
    QTest::keyClicks(mle(win), "!");
    click_ok(win);
  });
  // Counts the timer ticks still queued after the window is gone. The tick posted before the
  // dialog and the one posted during it must both have been taken by its loop.
  while (auto e = gui::poll_event())
    if (e->code == gui::Event::Timer) ++rounds;
  EXPECT_EQ(rounds, 0);
  EXPECT_EQ(got, "Bericht!");
}

TEST_F(MessageWindowTest, ControlsScaleWithTheDesktop) {
  // With an 800-pixel desktop nV is 1, so the sizes are used as given.
  ASSERT_EQ(gui::desktop_size().w, 800);  // offscreen desktop: nV = 1
  run("x", [](QWidget* win) {
    EXPECT_EQ(win->size(), QSize(500, 400));
    // (30, 40) and 440 x 330 from the lower left; Qt counts from the top.
    EXPECT_EQ(mle(win)->geometry(), QRect(30, 400 - (40 + 330), 440, 330));
    // OK is 72 wide, centred at (500 - 72) / 2 = 214, and sits 12 up from the bottom edge.
    EXPECT_EQ(ok(win)->geometry(), QRect((500 - 72) / 2, 400 - (12 + 24), 72, 24));
    EXPECT_TRUE(ok(win)->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(win->focusWidget(), mle(win));
    EXPECT_EQ(win->windowModality(), Qt::ApplicationModal);
    click_ok(win);
  }, 500, 400);
}

TEST_F(MessageWindowTest, TabReachesOkAndSpaceThereCloses) {
  const std::string got = run("Bericht", [](QWidget* win) {
    QTest::keyClick(win->windowHandle(), Qt::Key_Tab);
    // A second zero timer lets the loop deliver the Tab first, so the checks see its result.
    QTimer::singleShot(0, [win] {  // once the loop has handed the key on
      EXPECT_EQ(mle(win)->text(), "Bericht") << "Tab was typed into the text";
      EXPECT_EQ(win->focusWidget(), ok(win));
      QTest::keyClick(win->windowHandle(), Qt::Key_Space);
    });
  });
  EXPECT_EQ(got, "Bericht");
  EXPECT_EQ(message_window(), nullptr);
}

// The owner is application-modal itself, as the main window is: once the message window is
// gone it takes keys and clicks again, and it is the active window.
TEST_F(MessageWindowTest, TheOwnerTakesInputAgainAfterOk) {
  gui::Dialog owner(nullptr, {0, 0}, {600, 400});
  owner.create();
  owner.set_modal_state(true);
  orvex::testing::show_active(&owner);
  gui::clear_events();
  QTimer::singleShot(0, [] {
    QWidget* win = message_window();
    ASSERT_NE(win, nullptr);
    click_ok(win);
  });
  Modaldialog_ml("Bericht", kTitle, &owner, 500, 500, true);
  // Lets the activation requested after the dialog is destroyed take effect before the active
  // window is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &owner);
  QTest::keyClick(owner.windowHandle(), Qt::Key_Escape);
  QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
  std::vector<gui::Event> got;
  // Only events aimed at the owner or its drawing area count; both a key and a left-button press
  // must be among them.
  for (const auto& e : orvex::testing::take_all())
    if (e.target == &owner || e.target == owner.drawing_area()) got.push_back(e.code);
  EXPECT_NE(std::find(got.begin(), got.end(), gui::Event::Key), got.end()) << "Esc did not arrive";
  EXPECT_NE(std::find(got.begin(), got.end(), gui::Event::LbDown), got.end()) << "the click did not arrive";
  owner.set_modal_state(false);
  owner.destroy();
}

TEST_F(MessageWindowTest, WithoutModalTheWindowGoesByItself) {
  // Pace factor 0 is set for the non-modal call, which shows the window, pauses with pace(1000)
  // and destroys it. The factor is restored afterwards.
  set_pace_factor(0);
  EXPECT_EQ(Modaldialog_ml("  Bericht", kTitle, nullptr, 500, 500, false), "Bericht");
  set_pace_factor(1);
  EXPECT_EQ(message_window(), nullptr);
}

TEST_F(MessageWindowTest, HeadlessPrintsAndReturns) {
  gui::set_headless(true);
  ::testing::internal::CaptureStdout();
  const std::string got = Modaldialog_ml(" Bericht", kTitle, nullptr, 500, 500, true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  gui::set_headless(false);
  EXPECT_EQ(got, "Bericht");
  // The echo prints the title, a line break and the text with its leading blank, while the
  // returned text loses that blank.
  EXPECT_NE(out.find("] Abschluss-Meldung:\n Bericht"), std::string::npos) << out;
}

// A service without --verbose: the round's facts are in the journal already, each on a levelled
// line; the window's text would be a block of lines without a level.
TEST_F(MessageWindowTest, HeadlessWithoutThePanelEchoPrintsNothing) {
  gui::set_headless(true);
  set_panel_echo(false);
  ::testing::internal::CaptureStdout();
  const std::string got = Modaldialog_ml("Probleme beim Senden!\r\nKein Platz\r\n", kTitle, nullptr, 500, 500, true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_panel_echo(true);
  gui::set_headless(false);
  // Only leading spaces are stripped, so the line breaks at the end survive.
  EXPECT_EQ(got, "Probleme beim Senden!\r\nKein Platz\r\n");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace orvex
