// The whole program in this process on the offscreen platform, driven with real Qt input
// events on its real windows as an operator would: mouse clicks on the buttons, the box and
// the closing report, keys to the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/main_window.h"
#include "app/startup.h"
#include "platform/files/drives.h"
#include "platform/pace/pace.h"
#include "tables/demo_data.h"
#include "testing/demo_root.h"
#include "testing/gui_support.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLeerenTitle = "Wollen Sie den Failure-Ordner leeren?";
constexpr const char* kReportTitle = "Abschluss-Meldung:";

QWidget* visible_window(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

// A click where the operator would make it: the pointer moves there, then presses and lets go.
void click(QWidget* w, QPoint at) {
  QWindow* win = w->window()->windowHandle();
  const QPoint p = w->mapTo(w->window(), at);
  QTest::mouseMove(win, p);
  QTest::mouseClick(win, Qt::LeftButton, {}, p);
}
void click(QWidget* w) { click(w, w->rect().center()); }

void key(QWidget* window, Qt::Key k) { QTest::keyClick(window->windowHandle(), k); }

// Nobody holds the mouse: neither a Qt grab nor one of our captures.
bool mouse_free(MainWindow& w) {
  if (QWidget::mouseGrabber() != nullptr) return false;
  for (MagicButton* b : {w.oXbpBna, w.oXbpBS, w.oXbpBH, w.oXbpBlb, w.oXbpBL1, w.oXbpBW1, w.oXbpBL2,
                         w.oXbpBW2, w.oXbpBEn})
    if (b->has_mouse_capture()) return false;
  return true;
}

// A data root with the demo's jobs, one of them failed, and no mail client: a round stops at
// the first job it would send and ends with its closing report.
class OperatorInput : public ::testing::Test {
 protected:
  void SetUp() override {
    outbox_ = layout_.c_drive / "XARV" / "CMail" / "Ausgang";
    failed_ = outbox_ / "failure" / "Auftrag_2024-05-18_004717_1.ausg";
    fs::rename(outbox_ / failed_.filename(), failed_);
    set_pace_factor(0);
    cwd_ = fs::current_path();
    fs::current_path(layout_.work);
  }
  void TearDown() override {
    fs::current_path(cwd_);
    gui::clear_events();
  }

  // Runs Main; every few milliseconds the first step whose moment has come runs once. A step
  // answers false while its moment has not come. Fails the test after a while.
  int run(std::vector<std::function<bool(MainWindow&)>> steps) {
    std::size_t next = 0;
    MainWindow* win = nullptr;
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (std::chrono::steady_clock::now() > deadline) {
        // The program would wait for the operator for ever.
        if (next < steps.size())
          std::fprintf(stderr, "step %zu never came: the window takes no input\n", next);
        else
          std::fprintf(stderr, "the program did not end after the last step\n");
        std::_Exit(3);
      }
      if (win != nullptr && next < steps.size() && steps[next](*win)) ++next;
    });
    poll.start(10);
    RunMode mode;
    mode.on_built = [&](App&, MainWindow& w) {
      win = &w;
      ++builds_;
      // The emergency stop would end this process at once with exit code 0: nothing the
      // operator does here may lead to it. Counted instead; the loop still ends.
      w.dialog().on_close = [this] { ++emergency_stops_; };
    };
    const int code = Main("2", mode);
    EXPECT_EQ(next, steps.size()) << "the program ended before all steps ran";
    EXPECT_EQ(emergency_stops_, 0) << "a close request reached the main window itself";
    return code;
  }

  testing::DemoRoot demo_{[](const demo::Layout& l) { demo::make_demo(l, demo::Server{}); }};
  const demo::Layout& layout_ = demo_.layout();
  fs::path outbox_, failed_, cwd_;
  int builds_ = 0;
  int emergency_stops_ = 0;
};

TEST_F(OperatorInput, LeerenYesSendenOkThenEscEndsNormally) {
  bool mouse_free_in_box = false, mouse_free_in_report = false;
  const int code = run({
      [&](MainWindow& w) {
        click(w.oXbpBL1);  // "leeren" under the failure folder
        return true;
      },
      [&](MainWindow& w) {
        auto* box = qobject_cast<QMessageBox*>(visible_window(kLeerenTitle));
        if (box == nullptr) return false;
        mouse_free_in_box = mouse_free(w);
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        EXPECT_EQ(yes->text().remove('&'), "Ja");
        EXPECT_EQ(box->button(QMessageBox::No)->text().remove('&'), "Nein");
        click(yes);
        return true;
      },
      [&](MainWindow& w) {
        if (visible_window(kLeerenTitle) != nullptr) return false;
        EXPECT_FALSE(fs::exists(failed_)) << "Yes did not empty the failure folder";
        click(w.oXbpBS);
        return true;
      },
      [&](MainWindow& w) {
        QWidget* report = visible_window(kReportTitle);
        if (report == nullptr) return false;
        mouse_free_in_report = mouse_free(w);
        click(report->findChild<QPushButton*>("ok"));
        return true;
      },
      [&](MainWindow& w) {
        if (visible_window(kReportTitle) != nullptr) return false;
        key(&w.dialog(), Qt::Key_Escape);
        return true;
      },
  });
  EXPECT_EQ(code, kExitOk);
  EXPECT_TRUE(mouse_free_in_box);
  EXPECT_TRUE(mouse_free_in_report);
  EXPECT_EQ(builds_, 1);
}

TEST_F(OperatorInput, NoCaptureWhileAButtonsActionRuns) {
  bool checked = false;
  const int code = run({
      [&](MainWindow& w) {
        // Hovering takes the capture, the click's action must run without it.
        w.oXbpBL1->activate = [&](std::nullptr_t, std::nullptr_t, MagicButton&) {
          checked = mouse_free(w);
        };
        QTest::mouseMove(w.dialog().windowHandle(), w.oXbpBL1->mapTo(&w.dialog(), QPoint(5, 5)));
        return true;
      },
      [&](MainWindow& w) {
        if (!w.oXbpBL1->has_mouse_capture()) return false;
        click(w.oXbpBL1);
        return true;
      },
      [&](MainWindow& w) {
        if (!w.oXbpBL1->lIsActive) return false;
        key(&w.dialog(), Qt::Key_Escape);
        return true;
      },
  });
  EXPECT_EQ(code, kExitOk);
  EXPECT_TRUE(checked);
}

TEST_F(OperatorInput, ADragInFivePixelStepsRebuildsOnce) {
  int step = 0, polls_after = 0;
  QSize rebuilt;
  const int code = run({
      [&](MainWindow& w) {
        if (builds_ == 2) {
          rebuilt = w.dialog().size();
          return true;
        }
        // One step each time the loop has taken the last, as in a live drag.
        if (gui::pending_events() == 0 && step < 10) {
          ++step;
          w.dialog().resize(1200 + 5 * step, 750);
        }
        return false;
      },
      [&](MainWindow& w) {
        if (++polls_after < 20) return false;  // time for a second rebuild that must not come
        key(&w.dialog(), Qt::Key_Escape);
        return true;
      },
  });
  EXPECT_EQ(code, kExitOk);
  EXPECT_EQ(builds_, 2);
  EXPECT_GE(rebuilt.width(), 1211);  // 11 pixels beyond the built size, at most the whole drag
  EXPECT_LE(rebuilt.width(), 1250);
  EXPECT_EQ(rebuilt.height(), 750);
}

}  // namespace
}  // namespace orvex
