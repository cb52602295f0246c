/*
 * Tests MagicButton by calling motion() and lbClick() directly and by sending real Qt mouse input
 * whose queued events each test hands on itself. The fixture puts one 100x30 button at {10, 10} in
 * a dialog, with Blue on White presentation parameters and Yellow as ActiveCLR, and its action
 * only counts runs. The tests cover the hit area with its edges left out, the hover background and
 * mouse capture, the order of effects around a click, a hit picture that replaces only the
 * caption, and colours set through the SignalButton interface.
 */
#include "toolkit/magic_button.h"

#include <QtTest/QTest>

#include "platform/gui/dialog.h"
#include "testing/gui_support.h"

namespace orvex {
namespace {

using gui::Point;
namespace colour = gui::colour;

struct MagicButtonTest : ::testing::Test {
  gui::Dialog dlg{nullptr, {100, 100}, {400, 200}};
  // The presentation parameters give the construction colours: Blue text on a White background,
  // which the tests expect again once a hover ends.
  MagicButton* button = new MagicButton(dlg.drawing_area(), nullptr, {10, 10}, {100, 30},
                                        {colour::Blue, colour::White, ""});
  int runs = 0;

  void SetUp() override {
    button->caption = " S E N D E N ";
    button->options = gui::StaticText::HCenter | gui::StaticText::VCenter;
    // normalBG is White like the construction background, so most tests cannot tell the two apart;
    // NeverHoveredKeepsTheConstructionColour changes normalBG alone to separate them.
    button->normalFG = colour::Blue;
    button->normalBG = colour::White;
    button->ActiveCLR = colour::Yellow;
    dlg.create();
    button->create();
    button->activate = [this](std::nullptr_t, std::nullptr_t, MagicButton&) { ++runs; };
    orvex::testing::show_active(&dlg);
    // Drains the events that showing the dialog produced, so every test starts with an empty
    // queue.
    orvex::testing::take_all();
  }
  void TearDown() override {
    // Ends any capture a hover left behind and drops pending events, so nothing carries over into
    // the next test.
    button->capture_mouse(false);
    gui::clear_events();
  }
  // Reads the colour really set in the palette for the background role, whereas background()
  // reports the colour the button keeps as its signal.
  QColor painted() const { return button->palette().color(button->backgroundRole()); }
};

TEST_F(MagicButtonTest, EdgesCountAsOutside) {
  struct Case {
    Point p;
    bool inside;
  } cases[] = {{{1, 1}, true},     {{99, 29}, true},  {{50, 15}, true},  {{0, 15}, false},
               {{100, 15}, false}, {{50, 0}, false},  {{50, 30}, false}, {{-1, -1}, false}};
  // Coordinates are relative to the 100x30 button: only x from 1 to 99 and y from 1 to 29 are
  // inside, so column 0, row 0, x 100 and y 30 all count as outside.
  for (const Case& c : cases) EXPECT_EQ(button->PosOnXbp(c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST_F(MagicButtonTest, HoverShowsTheShadowColourLeavingRestoresNormalBG) {
  // A point inside starts the hover: the button takes the capture and shows ButtonShadow, both in
  // its state and in its palette.
  button->motion({50, 15});
  EXPECT_TRUE(button->is_hovering());
  EXPECT_TRUE(button->has_mouse_capture());
  EXPECT_EQ(button->background(), colour::ButtonShadow);
  EXPECT_EQ(painted(), gui::to_qcolor(colour::ButtonShadow));
  button->motion({100, 15});  // on the edge: outside
  EXPECT_FALSE(button->is_hovering());
  EXPECT_FALSE(button->has_mouse_capture());
  // Leaving puts back normalBG, White here.
  EXPECT_EQ(button->background(), colour::White);
  EXPECT_EQ(runs, 0);
}

TEST_F(MagicButtonTest, ClickWhileHoveringRunsTheActionThenShowsActiveCLR) {
  button->motion({50, 15});
  int colour_during = -99;
  bool pressed_during = false;
  // The action records the colour and pressed state while it runs; the movement outside must
  // change nothing, so colour_during still reads ButtonShadow after it.
  button->activate = [&](std::nullptr_t, std::nullptr_t, MagicButton& b) {
    ++runs;
    colour_during = b.background();
    pressed_during = b.is_pressed();
    b.motion({500, 500});  // movements while the action runs are ignored
    colour_during = b.background();
  };
  // After the click the action has run once, hover and capture are gone, lIsActive is set and the
  // background is ActiveCLR.
  button->lbClick({50, 15});
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(pressed_during);
  EXPECT_EQ(colour_during, colour::ButtonShadow);
  EXPECT_TRUE(button->lIsActive);
  EXPECT_FALSE(button->is_hovering());
  EXPECT_FALSE(button->has_mouse_capture());
  EXPECT_EQ(button->background(), colour::Yellow);
  // Used buttons come back to ActiveCLR after the next hover, too.
  button->motion({50, 15});
  button->motion({-1, -1});
  EXPECT_EQ(button->background(), colour::Yellow);
}

TEST_F(MagicButtonTest, NeverHoveredKeepsTheConstructionColour) {
  // A new normalBG is not painted at once; only the end of a hover applies it, so the palette
  // still shows White until the pointer has come and gone.
  button->normalBG = colour::Pink;
  EXPECT_EQ(painted(), gui::to_qcolor(colour::White));
  button->motion({50, 15});
  button->motion({-1, -1});
  EXPECT_EQ(painted(), gui::to_qcolor(colour::Pink));
}

TEST_F(MagicButtonTest, WithAHitPictureOnlyTheCaptionChanges) {
  // With a hit picture the hover swaps the caption for the picture and leaves the background
  // White; leaving brings back the Text type and the original caption.
  QPixmap pic(10, 10);
  pic.fill(Qt::red);
  button->hit = pic;
  button->motion({50, 15});
  EXPECT_EQ(button->type, gui::StaticText::Type::Picture);
  EXPECT_EQ(button->background(), colour::White);
  button->motion({-1, -1});
  EXPECT_EQ(button->type, gui::StaticText::Type::Text);
  EXPECT_EQ(button->text().toStdString(), " S E N D E N ");
  EXPECT_EQ(button->background(), colour::White);
}

TEST_F(MagicButtonTest, ARealClickRunsTheActionOnlyWhenHandedOn) {
  // Real input goes through Qt into the application's event queue instead of straight to the
  // button, so runs stays 0 until the queued events are handled below.
  QWindow* win = dlg.windowHandle();
  const QPoint centre = button->mapTo(&dlg, QPoint(50, 15));
  QTest::mouseMove(win, centre);
  QTest::mouseClick(win, Qt::LeftButton, {}, centre);
  auto events = orvex::testing::take_all();
  EXPECT_EQ(runs, 0);
  bool clicked = false;
  for (const auto& e : events) {
    // Each motion event for the button is handled on its own and must leave the hover colour;
    // every other event, the LbClick among them, is handed on unchanged.
    if (e.code == gui::Event::Motion && e.is_for(button)) {
      gui::handleEvent(e);
      EXPECT_EQ(button->background(), colour::ButtonShadow);
      continue;
    }
    clicked = clicked || (e.code == gui::Event::LbClick && e.is_for(button));
    gui::handleEvent(e);
  }
  EXPECT_TRUE(clicked);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(button->background(), colour::Yellow);
}

// The pointer goes from the button onto the window: the capture ends when it leaves, the
// button hears it as a movement outside, and at no time does Qt hold a grab.
TEST_F(MagicButtonTest, LeavingTheButtonEndsTheCaptureWithoutAnyGrab) {
  QWindow* win = dlg.windowHandle();
  // Starts at window x 300, outside the button, so the next move enters it.
  QTest::mouseMove(win, QPoint(300, 30));
  QTest::mouseMove(win, button->mapTo(&dlg, QPoint(40, 12)));
  orvex::testing::handle_all();
  ASSERT_TRUE(button->is_hovering());
  EXPECT_TRUE(button->has_mouse_capture());
  // The capture is the button's own state: QWidget::mouseGrabber() stays null, so Qt holds no grab
  // for it.
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  QTest::mouseMove(win, QPoint(300, 20));
  EXPECT_FALSE(button->has_mouse_capture());  // ended when the pointer left
  // Handling the queued motion lets the button hear the movement outside and restore White.
  orvex::testing::handle_all();
  EXPECT_FALSE(button->is_hovering());
  EXPECT_EQ(button->background(), colour::White);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(MagicButtonTest, TheActionRunsWithoutTheCaptureButKeepsTheHoverColour) {
  button->motion({50, 15});
  ASSERT_TRUE(button->has_mouse_capture());
  bool captured = true;
  int colour_during = -99;
  button->activate = [&](std::nullptr_t, std::nullptr_t, MagicButton& b) {
    // Inside the action neither the button's capture nor any Qt grab may be held, while the
    // background still shows ButtonShadow.
    captured = b.has_mouse_capture() || QWidget::mouseGrabber() != nullptr;
    colour_during = b.background();
  };
  button->lbClick({50, 15});
  EXPECT_FALSE(captured);
  EXPECT_EQ(colour_during, colour::ButtonShadow);
}

// The retry signal paints the background black: the caption turns white while it shows.
TEST_F(MagicButtonTest, CaptionIsWhiteOnTheBlackSignalOnly) {
  const auto caption = [&] { return button->palette().color(QPalette::WindowText); };
  button->setBackground(colour::Black);
  EXPECT_EQ(button->background(), colour::Black);  // the signal itself is kept
  EXPECT_EQ(caption(), gui::to_qcolor(colour::White));
  // Renders the button; at least one pixel lighter than grey 200 shows the caption can be seen on
  // black.
  const QImage shot = button->grab().toImage();
  bool light = false;
  for (int x = 0; x < shot.width() && !light; ++x)
    for (int y = 0; y < shot.height() && !light; ++y) light = qGray(shot.pixel(x, y)) > 200;
  EXPECT_TRUE(light) << "nothing readable on the black button";
  // Any other background brings back the construction text colour, Blue.
  button->setBackground(colour::White);
  EXPECT_EQ(caption(), gui::to_qcolor(colour::Blue));
}

TEST_F(MagicButtonTest, SignalColoursGoThroughThePresentationParameters) {
  // A non-black signal colour has to reach the palette, not only the value background() returns.
  button->setBackground(colour::Cyan);
  EXPECT_EQ(button->background(), colour::Cyan);
  EXPECT_EQ(painted(), gui::to_qcolor(colour::Cyan));
}

}  // namespace
}  // namespace orvex
