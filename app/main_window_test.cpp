/*
 * Tests the main window against a temporary folder mapped as drive C that holds empty failure and
 * quarantine folders. build() creates the window with fixed overview and folder texts and with
 * actions that count their calls by name, then drains the events the build queued. placed() reads
 * a control's Qt geometry back into the lower-left coordinates of the layout, so the tables
 * compare against grid values scaled by App's factors.
 */
#include "app/main_window.h"

#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "testing/gui_support.h"
#include "testing/temp_dir.h"

namespace orvex {
namespace {

namespace colour = gui::colour;
namespace fs = std::filesystem;

struct Rect {
  int x, y, w, h;  // lower left origin
};

struct MainWindowTest : ::testing::Test {
  App app;
  orvex::testing::TempDir tmp;
  // Declared after tmp, so the folder exists when the reference is bound.
  const fs::path& root = tmp.path();
  std::map<std::string, int> calls;
  // Reset in TearDown first, then any events left in the queue are cleared.
  std::unique_ptr<MainWindow> win;

  void SetUp() override {
    fs::create_directories(root / "XARV" / "CMail" / "Ausgang" / "failure");
    fs::create_directories(root / "XARV" / "CMail" / "Ausgang" / "quarantine");
    // Paths on drive C resolve into the temporary folder, where the retry indicator's folders were
    // just made.
    files::set_drive('C', root);
    // oMle20 has no text function, so fill loads this preset into it.
    app.cMessage20 = "noch zu senden";
  }
  void TearDown() override {
    win.reset();
    gui::clear_events();
  }

  void build() {
    MainWindowTexts texts{[] { return std::string("Ausgang: 2 Mails"); },
                          [](int n) { return "Ordner " + std::to_string(n); }};
    MainWindowActions a;
    // Each action bumps its own counter in calls, so a test can tell which ones ran and how often.
    auto count = [this](const char* n) { return [this, n] { ++calls[n]; }; };
    a.senden = count("senden");
    a.halt = count("halt");
    a.log = count("log");
    a.leeren1 = count("leeren1");
    a.wiederholen1 = count("wiederholen1");
    a.leeren2 = count("leeren2");
    a.wiederholen2 = count("wiederholen2");
    a.ende = count("ende");
    a.not_aus = count("not_aus");
    win = std::make_unique<MainWindow>(app, texts, a);
    // Drains what the build queued so each test starts with an empty event queue.
    orvex::testing::take_all();
  }

  // The control's place in the client area in the system's coordinates, read back from Qt.
  Rect placed(QWidget* w) {
    const int client_h = win->oCB().height();
    const QRect g = w->geometry();
    // Flips Qt's top edge to a lower-left origin: oMle20 with top 53 and height 322 in a 750 high
    // area gives y = 750 - (53 + 322) = 375.
    return {g.x(), client_h - (g.y() + g.height()), g.width(), g.height()};
  }
};

void expect_rect(const Rect& got, const Rect& want, const std::string& what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.w, want.w) << what;
  EXPECT_EQ(got.h, want.h) << what;
}

TEST_F(MainWindowTest, LayoutAt1200x750) {
  build();
  // App's starting size gives a 750 high client area and factors 1.2 and 0.75; oXbpBS's grid 130,
  // 15, 85, 35 becomes 156, 11, 102, 26 with fractions cut off.
  EXPECT_EQ(win->oCB().height(), 750);
  const std::pair<QWidget*, Rect> table[] = {
      {win->oMle1, {12, 48, 384, 648}},    {win->oMle20, {402, 375, 384, 322}},
      {win->oMle2, {402, 48, 384, 322}},   {win->oMle30, {792, 375, 384, 322}},
      {win->oMle3, {792, 48, 384, 322}},   {win->oXbpBna, {36, 11, 54, 26}},
      {win->oXbpBS, {156, 11, 102, 26}},   {win->oXbpBH, {270, 11, 42, 26}},
      {win->oXbpBlb, {348, 11, 48, 26}},   {win->oXbpBL1, {468, 11, 54, 26}},
      {win->oXbpBW1, {534, 11, 120, 26}},  {win->oXbpBL2, {858, 11, 54, 26}},
      {win->oXbpBW2, {924, 11, 120, 26}},  {win->oXbpBEn, {1098, 11, 54, 26}},
  };
  for (const auto& [w, want] : table) expect_rect(placed(w), want, w->objectName().toStdString());
  // Qt's own view of the top panel: 750 - (375 + 322) from the top.
  EXPECT_EQ(win->oMle20->geometry(), QRect(402, 53, 384, 322));
}

TEST_F(MainWindowTest, ResizeBeyondTenPixelsRebuildsAtTheNewSize) {
  build();
  app.nDauerlauf = 0;
  // 1000 x 600 differs by 200 and 150, far beyond ten, and gives factors 1.0 and 0.6.
  DlgResizer(app, {1200, 750}, {1000, 600}, win->dialog());
  EXPECT_EQ(app.nDauerlauf, 1);
  auto events = orvex::testing::take_all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, gui::Event::Close);
  EXPECT_DOUBLE_EQ(app.nX, 1.0);
  EXPECT_DOUBLE_EQ(app.nY, 0.6);
  // The posted close would end the window; the test plays the rebuild by destroying and building
  // again.
  win.reset();
  build();
  EXPECT_EQ(win->dialog().size(), QSize(1000, 600));
  // At factor 0.6 oMle1's grid 65 and 865 become 39 and 519.
  const std::pair<QWidget*, Rect> table[] = {
      {win->oMle1, {10, 39, 320, 519}},  {win->oMle20, {335, 300, 320, 258}},
      {win->oMle2, {335, 39, 320, 258}}, {win->oMle30, {660, 300, 320, 258}},
      {win->oMle3, {660, 39, 320, 258}}, {win->oXbpBS, {130, 9, 85, 21}},
      {win->oXbpBEn, {915, 9, 45, 21}},
  };
  for (const auto& [w, want] : table) expect_rect(placed(w), want, w->objectName().toStdString());
}

TEST_F(MainWindowTest, DlgResizerActsOnlyBeyondTenPixels) {
  build();
  // Each case starts from 1200 x 750; exactly ten pixels off in a direction does nothing, eleven
  // rebuilds.
  struct Case {
    gui::Size now;
    bool rebuild;
  } cases[] = {{{1210, 750}, false}, {{1190, 740}, false}, {{1211, 750}, true},
               {{1200, 739}, true},  {{1189, 760}, true}};
  for (const Case& c : cases) {
    // Reset before every case so an earlier rebuild does not carry over.
    app.nXSize = 1200, app.nYSize = 750, app.nDauerlauf = 0;
    EXPECT_TRUE(DlgResizer(app, {1200, 750}, c.now, win->dialog()));
    EXPECT_EQ(app.nDauerlauf, c.rebuild ? 1 : 0) << c.now.w << "x" << c.now.h;
    EXPECT_EQ(app.nXSize, c.rebuild ? c.now.w : 1200);
    EXPECT_EQ(orvex::testing::take_all().size(), c.rebuild ? 1u : 0u);
  }
}

TEST_F(MainWindowTest, OperatorResizeRunsDlgResizerWhenHandedOn) {
  build();
  app.nDauerlauf = 0;
  // Twenty pixels wider queues a resize event; handing it on runs the dialog's on_resize and
  // through it DlgResizer.
  win->dialog().resize(1220, 750);
  for (const auto& e : orvex::testing::take_all()) gui::handleEvent(e);
  EXPECT_EQ(app.nXSize, 1220);
  EXPECT_EQ(app.nDauerlauf, 1);
  auto events = orvex::testing::take_all();  // the close request DlgResizer posted
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, gui::Event::Close);
}

// A live drag: many small steps, each handed on before the next. Each is measured against
// the size the window was built for; one close request, and the rebuild takes the last size.
TEST_F(MainWindowTest, ADragInSmallStepsAsksForOneRebuildAtTheLastSize) {
  build();
  app.nDauerlauf = 0;
  int closes = 0;
  for (int step = 1; step <= 10; ++step) {
    win->dialog().resize(1200 + 5 * step, 750);
    for (const auto& e : orvex::testing::take_all()) {
      if (e.code == gui::Event::Close) {
        ++closes;
        continue;  // the loop would end here; the drag goes on meanwhile
      }
      gui::handleEvent(e);
    }
    // Steps of 5: +15 at step 3 is the first beyond ten; from then on the size is only recorded.
    EXPECT_EQ(app.nDauerlauf, step >= 3 ? 1 : 0) << "+" << 5 * step;
  }
  // One close for the whole drag, and the size ends at the last step, 1200 + 50.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(app.nXSize, 1250);
  EXPECT_EQ(app.nYSize, 750);
  EXPECT_DOUBLE_EQ(app.nX, 1.25);
}

TEST_F(MainWindowTest, ScreenCenterWithFalseOnlyComputes) {
  build();
  // Odd sizes make the centre fractional, so the test sees that the halves are not rounded.
  win->dialog().resize(301, 751);
  win->dialog().set_pos({5, 7});
  const QPoint before = win->dialog().pos();
  const gui::Size desk = gui::desktop_size();
  CenterPos c = ScreenCenter(win->dialog(), false);
  EXPECT_DOUBLE_EQ(c.x, (desk.w - 301) / 2.0);
  EXPECT_DOUBLE_EQ(c.y, (desk.h - 751) / 2.0);
  EXPECT_EQ(win->dialog().pos(), before);
  ScreenCenter(win->dialog(), true);
  // Moving truncates the halves to ints.
  EXPECT_EQ(win->dialog().current_pos(), (gui::Point{static_cast<int>(c.x), static_cast<int>(c.y)}));
}

TEST_F(MainWindowTest, WindowAttributesCaptionsAndColours) {
  build();
  gui::Dialog& d = win->dialog();
  EXPECT_EQ(d.windowTitle().toStdString(), "ORVEX-Mail - automatisches Mail-Programm (Hilfe mit F1)");
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(win->oCB().palette().color(QPalette::Window), gui::to_qcolor(colour::DarkPink));
  EXPECT_TRUE(win->oMle1->hasFocus());
  EXPECT_EQ(QFontInfo(win->oMle1->font()).pointSize(), 12);
  EXPECT_TRUE(orvex::testing::glyphs_of_one_width(win->oMle1->font())) << QFontInfo(win->oMle1->font()).family().toStdString();

  struct Case {
    MagicButton* b;
    const char* caption;
    int bg, normalBG, active;
  } cases[] = {{win->oXbpBna, "A  L  T - C", 4, 4, 4},
               {win->oXbpBS, " S E N D E N ", 0, 0, 6},
               {win->oXbpBH, " HALT", 0, 0, 3},
               {win->oXbpBlb, "  L  O  G  ", 0, 0, 0},
               {win->oXbpBL1, "leeren", 0, 0, 0},
               {win->oXbpBW1, "W I E D E R H O L E N", 0, 0, 0},
               {win->oXbpBL2, "leeren", 0, 0, 0},
               {win->oXbpBW2, "W I E D E R H O L E N", 0, 0, 0},
               {win->oXbpBEn, "Ende", 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.b->text().toStdString(), c.caption);
    // Before any click each button's background equals its normalBG; only oXbpBna starts non-zero.
    EXPECT_EQ(c.b->background(), c.bg) << c.caption;
    EXPECT_EQ(c.b->normalBG, c.normalBG) << c.caption;
    EXPECT_EQ(c.b->ActiveCLR, c.active) << c.caption;
    EXPECT_EQ(c.b->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
  }
  EXPECT_EQ(win->oXbpBna->palette().color(QPalette::WindowText), gui::to_qcolor(colour::White));
}

TEST_F(MainWindowTest, PanelsAreFilledAndLinkedToTheirVariables) {
  build();
  EXPECT_EQ(win->oMle1->text(), "Ausgang: 2 Mails");
  EXPECT_EQ(win->oMle2->text(), "Ordner 1");
  EXPECT_EQ(win->oMle3->text(), "Ordner 2");
  EXPECT_EQ(win->oMle20->text(), "noch zu senden");
  // Reading oMle2 also stored its text into cMessage1, the variable it is linked to.
  EXPECT_EQ(app.cMessage1, "Ordner 1");

  win->oMle30->setText("Mail an\r\nkunde@example.de");
  EXPECT_EQ(app.cMessage30, "");  // filling with a text leaves the variable
  EXPECT_EQ(win->oMle30->text(), "Mail an\r\nkunde@example.de");
  EXPECT_EQ(app.cMessage30, "Mail an\r\nkunde@example.de");  // reading stores it
  app.cMessage30 = "neu";
  win->oMle30->fill();
  // The qualified call asks the editor itself, bypassing the panel's held text.
  EXPECT_EQ(win->oMle30->gui::MultiLineEdit::text(), "neu");
}

// A pass sets the panels many times per job; the editor gets only the last text, at the
// window's next turn, and reading the panel answers that text before then.
TEST_F(MainWindowTest, APanelHandsOnlyItsLastTextToTheEditorAtTheWindowsNextTurn) {
  build();
  int changes = 0;
  QObject::connect(win->oMle1, &QPlainTextEdit::textChanged, [&changes] { ++changes; });
  // Fifty texts in one pass, none shown yet; the lone "\r" comes back as "\r\n".
  for (int i = 1; i <= 50; ++i) win->oMle1->setText("Job " + std::to_string(i) + "\rerledigt\xC2\xA0");
  EXPECT_EQ(win->oMle1->text(), "Job 50\r\nerledigt ");
  EXPECT_EQ(app.cString, "Job 50\r\nerledigt ");
  // No editor change until the event loop turns, and then exactly one.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(win->oMle1->gui::MultiLineEdit::text(), "Ausgang: 2 Mails");  // not shown yet
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(win->oMle1->gui::MultiLineEdit::text(), "Job 50\r\nerledigt ");
}

// The operator types into the text the program gave the panel last, and reading the panel
// afterwards answers his edit.
TEST_F(MainWindowTest, AnOperatorsEditGoesIntoTheLatestTextAndIsWhatThePanelAnswers) {
  build();
  win->oMle30->setText("neu");
  win->oMle30->set_focus();
  // The key press flushes the held "neu" into the editor first, so the "!" lands after it.
  QTest::keyClick(win->oMle30, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(win->oMle30, "!");
  for (const auto& e : orvex::testing::take_all()) gui::handleEvent(e);
  EXPECT_EQ(win->oMle30->text(), "neu!");
  QCoreApplication::processEvents();
  EXPECT_EQ(win->oMle30->gui::MultiLineEdit::text(), "neu!");

  win->oMle30->setText("wieder neu");
  // The outside change fires textChanged, which drops the waiting "wieder neu" and its timer, so
  // the next turn does not overwrite it.
  win->oMle30->setPlainText("von anderswo");  // a change not made through the panel is newer
  QCoreApplication::processEvents();
  EXPECT_EQ(win->oMle30->text(), "von anderswo");
}

TEST_F(MainWindowTest, AppPointersSetByTheBuildClearedByTheDestruction) {
  build();
  EXPECT_EQ(app.oMle1, win->oMle1);
  EXPECT_EQ(app.oMle30, win->oMle30);
  EXPECT_EQ(app.oXbpBS, win->oXbpBS);
  EXPECT_EQ(app.oXbpBna, win->oXbpBna);
  win.reset();
  EXPECT_EQ(app.oMle1, nullptr);
  EXPECT_EQ(app.oXbpBW2, nullptr);
}

TEST_F(MainWindowTest, ButtonsRunTheirActionsWhenClickedTheCloseBoxRunsNotAus) {
  build();
  win->oXbpBS->lbClick({1, 1});
  win->oXbpBW2->lbClick({1, 1});
  // oXbpBna has no action, so only two counters appear.
  win->oXbpBna->lbClick({1, 1});
  EXPECT_EQ(calls["senden"], 1);
  EXPECT_EQ(calls["wiederholen2"], 1);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(win->oXbpBS->background(), colour::Yellow);

  orvex::testing::click_close_box(&win->dialog());
  // The close box's event, once handed on, runs the dialog's on_close, which is not_aus.
  for (const auto& e : orvex::testing::take_all()) gui::handleEvent(e);
  EXPECT_EQ(calls["not_aus"], 1);
}

TEST_F(MainWindowTest, RetryIndicatorsFollowTheFolders) {
  std::ofstream(root / "XARV" / "CMail" / "Ausgang" / "failure" / "R123456.ausg") << "x";
  // note.txt does not match *.ausg, so the quarantine button stays white.
  std::ofstream(root / "XARV" / "CMail" / "Ausgang" / "quarantine" / "note.txt") << "x";
  build();
  set_retry_indicator(app, 1);
  set_retry_indicator(app, 2);
  EXPECT_EQ(win->oXbpBW1->background(), colour::Black);
  EXPECT_EQ(win->oXbpBW2->background(), colour::White);
  fs::remove(root / "XARV" / "CMail" / "Ausgang" / "failure" / "R123456.ausg");
  // Without its job file the failure button turns back to white.
  set_retry_indicator(app, 1);
  EXPECT_EQ(win->oXbpBW1->background(), colour::White);
}

TEST_F(MainWindowTest, HeadlessPanelChangesAreEchoed) {
  build();
  // Echo happens only headless, so it is switched on just around the captured calls.
  gui::set_headless(true);
  ::testing::internal::CaptureStdout();
  win->oMle30->setText("Mail an\r\nkunde@example.de");
  win->oMle20->setText("");
  const std::string out = ::testing::internal::GetCapturedStdout();
  gui::set_headless(false);
  // Each line goes two spaces in under "name:" with its carriage return gone; an empty text reads
  // "(leer)".
  EXPECT_NE(out.find("] oMle30:\n  Mail an\n  kunde@example.de\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] oMle20: (leer)\n"), std::string::npos) << out;
  // Only the opening bracket of the echo's prefix is checked, not its content.
  EXPECT_EQ(out.front(), '[');
}

}  // namespace
}  // namespace orvex
