/*
 * Tests the message, alert and confirm boxes in two modes. In headless mode a box prints a
 * timestamped line to stdout and answers by a fixed policy, or by an installed answerer. In the
 * real-box tests, Qt message boxes are driven by zero-delay timer callbacks that click or press
 * keys once the box's modal loop runs. The Headless fixture switches headless mode on before each
 * test and afterwards switches it off and removes any answerer, so later tests get real boxes
 * again. The real-box tests also check that a box ends the mouse capture and gives the focus back
 * to the widget that had it.
 */
#include "platform/gui/boxes.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <functional>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include "platform/gui/dialog.h"
#include "testing/gui_support.h"

namespace orvex::gui {
namespace {

struct Headless : ::testing::Test {
  void SetUp() override { set_headless(true); }
  void TearDown() override {
    set_headless(false);
    // Removing the answerer here keeps a lambda that captures a test's locals by reference from
    // running after those locals are gone.
    set_box_answerer(nullptr);
  }
};

// With no answerer, the headless policy answers false to a confirm box and 1 to this alert, and
// each box still writes its text to stdout.
TEST_F(Headless, BoxesAnswerByPolicyAndPrintTheirText) {
  ::testing::internal::CaptureStdout();
  message_box("Fehler beim Senden!");
  const bool yes = confirm_box(nullptr, "Datei gesperrt", "Nochmal versuchen?");
  const int button = alert_box("Treiber DBFNTX fehlt", {"OK", "Abbruch"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(yes);
  EXPECT_EQ(button, 1);
  EXPECT_NE(out.find("] Meldung: Fehler beim Senden!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] Ja/Nein \"Datei gesperrt\": Nochmal versuchen?\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-> Nein"), std::string::npos) << out;
  // A timestamp of the form "[hh:mm:ss] " puts '[' at index 0, eight characters at 1..8, then ']'
  // at 9 and a blank at 10.
  EXPECT_EQ(out.substr(0, 1) + out.substr(9, 2), "[] ");  // "[hh:mm:ss] "
}

TEST_F(Headless, AnAnswererTakesPrecedence) {
  std::vector<BoxRequest> asked;
  set_box_answerer([&](const BoxRequest& r) {
    asked.push_back(r);
    // A confirm box turns the answer 1 into true, and an alert returns the 2 as it is.
    return r.kind == BoxKind::Alert ? 2 : 1;
  });
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(confirm_box(nullptr, "Titel", "Frage?"));
  EXPECT_EQ(alert_box("a", {"OK", "Abbruch"}), 2);
  // Empty output shows that an answerer replaces the headless printing instead of running beside
  // it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, BoxKind::Confirm);
  EXPECT_EQ(asked[0].title, "Titel");
  EXPECT_EQ(asked[0].text, "Frage?");
  EXPECT_EQ(asked[1].buttons, (std::vector<std::string>{"OK", "Abbruch"}));
}

// The real box, clicked with the mouse: German standard buttons; the button the operator
// clicks is the answer.
TEST(RealBox, StandardButtonsSpeakGermanAndTheClickedOneAnswers) {
  // Runs once clicking Yes and once clicking No, so the answer must follow the click and not a
  // default button.
  for (const bool click_yes : {true, false}) {
    QStringList captions;
    // The zero timer queues the lambda, which runs only once confirm_box's modal loop processes
    // events, when the box is the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Ampersands are removed so mnemonic markers do not affect the caption comparison.
      for (QAbstractButton* b : box->buttons()) captions << b->text().remove('&');
      QAbstractButton* b = box->button(click_yes ? QMessageBox::Yes : QMessageBox::No);
      // The click goes through the box's window at the button's centre, mapped into box
      // coordinates, as a real mouse press would.
      QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, b->mapTo(box, b->rect().center()));
    });
    EXPECT_EQ(confirm_box(nullptr, "Wollen Sie den Failure-Ordner leeren?", "leeren = Ja --- abbrechen = NEIN"),
              click_yes);
    // Sorting makes the check independent of the order in which the box lays out its buttons.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{"Ja", "Nein"}));
  }
}

// A control that holds the capture when a box opens loses it, and hears the pointer leave.
TEST(RealBox, ABoxEndsTheMouseCapture) {
  Dialog dlg(nullptr, {0, 0}, {200, 100});
  dlg.create();
  testing::show_active(&dlg);
  dlg.capture_mouse(true);
  ASSERT_TRUE(dlg.has_mouse_capture());
  bool captured_during_box = true;
  set_box_answerer([&](const BoxRequest&) {
    // The answerer runs while the box is up, so it samples the capture at that moment: neither the
    // control's own capture nor any Qt mouse grab may remain.
    captured_during_box = dlg.has_mouse_capture() || QWidget::mouseGrabber() != nullptr;
    return 1;
  });
  message_box("Fehler beim Senden!");
  set_box_answerer(nullptr);
  EXPECT_FALSE(captured_during_box);
  const auto events = testing::take_all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, Event::Motion);
  EXPECT_EQ(events[0].target, &dlg);
  const Point p = events[0].pos;
  // The single motion must lie outside the 200x100 area with its border excluded; for example,
  // (0,0) passes because x > 0 fails.
  EXPECT_FALSE(p.x > 0 && p.x < 200 && p.y > 0 && p.y < 100) << p.x << "," << p.y;
}

// No window manager activates the owner again once a box is gone: the box gives the focus back.
TEST(RealBox, TheWidgetThatHadTheFocusHasItAgain) {
  struct Case {
    const char* kind;
    std::function<void()> ask;
  } cases[] = {{"message", [] { message_box("Anfügen nicht möglich"); }},
               {"alert", [] { alert_box("Drucker ist nicht bereit", {"Wiederholen", "Abbrechen"}); }},
               {"confirm", [] { confirm_box(nullptr, "Datei gesperrt", "Nochmal versuchen?"); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    QWidget owner;
    auto* first = new QLineEdit(&owner);
    auto* second = new QLineEdit(&owner);
    second->move(0, 40);
    testing::show_active(&owner);
    // Focus goes to the second edit so that restoring it to the first edit instead would fail the
    // checks below.
    second->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(second->hasFocus());
    QTimer::singleShot(0, [] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      // Return triggers the box's default button, which closes each of the three kinds.
      QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    });
    c.ask();
    // Lets the activation and focus changes that follow the box's closing arrive before the
    // checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.isActiveWindow());
    EXPECT_TRUE(second->hasFocus());
    EXPECT_FALSE(first->hasFocus());
  }
}

}  // namespace
}  // namespace orvex::gui
