/*
 * Tests the pure time helpers, then drives a real MainWindow on the offscreen platform. The Loop
 * fixture supplies a data root with an empty outbox, message boxes answered automatically, and no
 * pauses. run() feeds steps to the running window_loop from a 5 ms timer, and only while the loop
 * is idle. The MainRun tests call Main end to end. They use the exclusive openability of the log
 * table as proof that the tables were closed, both after a normal end and, in a death test, after
 * an emergency stop.
 */
#include "app/event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "app/gui_operator_ui.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "dispatch/mail_log.h"
#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/pace/pace.h"
#include "platform/table/dbf.h"
#include "tables/demo_data.h"
#include "testing/demo_root.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using gui::Event;

// "abc" and "" have no leading number and must give 0, the value next_tick treats as no timer.
TEST(TimerInterval, SixThousandHundredthsPerMinute) {
  struct Case {
    const char* text;
    int hundredths;
  } cases[] = {{"2", 12000}, {"5", 30000}, {"0.5", 3000}, {"abc", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(timer_hundredths(c.text), c.hundredths) << c.text;
}

TEST(NextDispatch, IsTheNextTickOfTheRunningTimer) {
  const Clock::time_point reg = Clock::from_time_t(1700000000);
  using std::chrono::seconds;
  // 12000 hundredths are 120 s, so one second after registration the next tick is at 120 s.
  EXPECT_EQ(next_tick(reg, reg + seconds(1), 12000), reg + seconds(120));
  EXPECT_EQ(next_tick(reg, reg + seconds(120), 12000), reg + seconds(240));  // at a tick: the one after
  EXPECT_EQ(next_tick(reg, reg + seconds(299), 30000), reg + seconds(300));  // interval 5, not 2
  // 3000 hundredths are 30 s. At 31 s one interval has passed, so the next tick is at 60 s.
  EXPECT_EQ(next_tick(reg, reg + seconds(31), 3000), reg + seconds(60));
  EXPECT_EQ(next_tick(reg, reg + seconds(7), 0), reg + seconds(7));  // no timer
}

TEST(NextDispatch, TimeOfDayAfterMidnightIsValid) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 11;
  tm.tm_mday = 9;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 10;
  tm.tm_isdst = -1;
  // tm_isdst = -1 lets mktime decide daylight saving for this local date.
  const Clock::time_point t = Clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(clock_text(t), "23:59:10");
  // Registered one second before 23:59:10 with 120 s ticks, the next tick comes 119 s later:
  // 00:01:09 on the following day.
  EXPECT_EQ(clock_text(next_tick(t - std::chrono::seconds(1), t, 12000)), "00:01:09");
}

constexpr const char* kRootVariable = "ORVEX_LOOP_TEST_ROOT";

// A real main window on the offscreen platform, a data root with an empty outbox, no pauses.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A pace factor of 0 removes every pause, so steps never wait on one.
    set_pace_factor(0);
    qapp_ = std::make_unique<QApplication>(argc_, argv_);
    gui::set_headless(true);
    session_ = std::make_unique<gui::GuiSession>();
    // Each box is recorded and answered with 0, so no dialog blocks the loop; tests can assert
    // boxes_ stayed empty.
    gui::set_box_answerer([this](const gui::BoxRequest& r) {
      boxes_.push_back(r.text);
      return 0;
    });
    app_.ui = &ui_;
    // 60 minutes gives 360000 hundredths, one hour, so no real tick arrives during a test.
    app_.cTimerMin = "60";  // ticks in these tests are posted by hand
  }
  void TearDown() override {
    gui::set_box_answerer({});
    session_.reset();
    qapp_.reset();
  }

  // Runs the steps one by one, each once the loop is waiting with nothing queued and no pause
  // or dialog has a loop of its own running; the last step must end the loop.
  void run(std::vector<std::function<void(MainWindow&)>> steps) {
    std::size_t next = 0;
    QTimer idle;
    MainWindow* win = nullptr;
    QObject::connect(&idle, &QTimer::timeout, [&] {
      // A step runs only when the loop is waiting at its top level with nothing queued. A nested
      // loop, such as a pause or a dialog, makes it wait.
      if (win == nullptr || next >= steps.size() || QThread::currentThread()->loopLevel() != 0 ||
          gui::pending_events() != 0)
        return;
      steps[next++](*win);
    });
    idle.start(5);
    // window_loop returns only after the last step ended the loop; fewer steps run means the loop
    // ended early.
    window_loop(app_, ui_, [&](MainWindow& w) { win = &w; });
    EXPECT_EQ(next, steps.size()) << "the loop ended before all steps ran";
  }

  // Clicks and keys are posted as app events, so they pass through event_loop like real input.
  static void click(QObject* target) { gui::postAppEvent(Event::LbClick, 0, 0, target); }
  static void key(long k) { gui::postAppEvent(Event::Key, k); }

  static inline int argc_ = 1;
  static inline char arg0_[] = "event_loop_test";
  static inline char* argv_[] = {arg0_, nullptr};

  // A death test's child runs the fixture again in a new process: it takes the parent's root.
  testing::DemoRoot demo_{testing::DemoRoot::empty_root,
                          std::getenv(kRootVariable) ? fs::path(std::getenv(kRootVariable)) : fs::path()};
  const fs::path& root_ = demo_.root();
  const demo::Layout& layout_ = demo_.layout();
  std::unique_ptr<QApplication> qapp_;
  std::unique_ptr<gui::GuiSession> session_;
  App app_;
  GuiOperatorUi ui_;
  std::vector<std::string> boxes_;
};

// The text oMle1 shows after a round over an empty outbox.
const std::string kEmptyAfterRound = "\r\nMailAusgang ist leer";

// The title with the next dispatch time as "hh:mm:ss" after the given words.
bool title_with_time(const std::string& title, const std::string& words) {
  const std::string head = std::string(MainWindow::kTitle) + words;
  // rfind(head, 0) == 0 is a prefix test; the rest must be exactly one "hh:mm:ss".
  return title.rfind(head, 0) == 0 &&
         std::regex_match(title.substr(head.size()), std::regex(R"([0-2]\d:[0-5]\d:[0-5]\d)"));
}

TEST_F(Loop, SendenRunsARoundAndSwitchesContinuousOperationOn) {
  run({[&](MainWindow& w) {
         EXPECT_EQ(app_.nDauerlauf, 0);  // off after every build
         EXPECT_EQ(w.dialog().get_title(), MainWindow::kTitle);
         click(w.oXbpBS);
       },
       [&](MainWindow& w) {
         EXPECT_EQ(app_.nDauerlauf, 1);
         // A round really ran: oMle1 shows the empty outbox, and the title carries the "um:" form
         // set at the click.
         EXPECT_EQ(w.oMle1->text(), kEmptyAfterRound);
         EXPECT_EQ(w.oXbpBS->background(), gui::colour::Yellow);
         EXPECT_TRUE(title_with_time(w.dialog().get_title(), " - nächste Sendung um: ")) << w.dialog().get_title();
         key(gui::key::Esc);
       }});
  EXPECT_EQ(app_.nBeenden, 1);
  EXPECT_EQ(app_.nDauerlauf, 0);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Loop, TimerTickStartsARoundOnlyWhileContinuousOperationIsOnAndNoRoundRuns) {
  struct Case {
    int nDauerlauf, nAufSendung;
    bool round;
  } cases[] = {{0, 0, false}, {1, 1, false}, {1, 0, true}};
  for (const auto& c : cases) {
    // Needed so window_loop builds its first window at all.
    app_.nDauerlauf = 1;  // the first build
    run({[&](MainWindow& w) {
           w.oMle1->setText("vorher");
           app_.nDauerlauf = c.nDauerlauf;
           app_.nAufSendung = c.nAufSendung;
           gui::postAppEvent(Event::Timer);
         },
         [&](MainWindow& w) {
           // Cleared so the next case starts without a round marked as running.
           app_.nAufSendung = 0;
           EXPECT_EQ(w.oMle1->text(), c.round ? kEmptyAfterRound : "vorher") << c.nDauerlauf << c.nAufSendung;
           EXPECT_EQ(title_with_time(w.dialog().get_title(), " - nächste Sendung: "), c.round);
           if (c.round) {
             EXPECT_EQ(w.oXbpBS->background(), gui::colour::Yellow);
             // Black would mean oMle2 named a job; with an empty outbox it stays white.
             EXPECT_EQ(w.oXbpBW1->background(), gui::colour::White);  // oMle2 names no job
           }
           key(gui::key::Esc);
         }});
  }
  // Nothing ran the round twice or refused one.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Loop, HaltAndAltHStopTimedRounds) {
  for (bool by_key : {false, true}) {
    app_.nDauerlauf = 1;
    app_.nBeenden = 0;
    run({[&](MainWindow& w) { click(w.oXbpBS); },
         [&](MainWindow& w) {
           ASSERT_EQ(app_.nDauerlauf, 1);
           w.oMle1->setText("nach SENDEN");
           if (by_key) {
             // Pink first, so the white check below proves Alt+H coloured the button.
             w.oXbpBH->setBackground(gui::colour::Pink);
             key(gui::key::alt('H'));
           } else {
             click(w.oXbpBH);
           }
           // Posted after HALT in the same step, so the tick is handled with continuous operation
           // already off.
           gui::postAppEvent(Event::Timer);
         },
         [&](MainWindow& w) {
           EXPECT_EQ(app_.nDauerlauf, 0);
           EXPECT_EQ(w.oMle1->text(), "nach SENDEN") << "a tick after HALT started a round";
           if (by_key) {
             EXPECT_EQ(w.oXbpBH->background(), gui::colour::White);
           }
           key(gui::key::Esc);
         }});
  }
}

TEST_F(Loop, EscAltF4AndEndeEndTheLoop) {
  // Esc, Alt+F4 and a click on oXbpBEn must each leave nBeenden 1 and nDauerlauf 0.
  for (int way = 0; way < 3; ++way) {
    app_.nDauerlauf = 1;
    app_.nBeenden = 0;
    run({[&](MainWindow& w) {
      if (way == 0) key(gui::key::Esc);
      if (way == 1) key(gui::key::AltF4);
      if (way == 2) click(w.oXbpBEn);
    }});
    EXPECT_EQ(app_.nBeenden, 1) << way;
    EXPECT_EQ(app_.nDauerlauf, 0) << way;
  }
}

TEST_F(Loop, SendenIsRefusedOnceTheOperatorAskedToQuit) {
  run({[&](MainWindow& w) {
         w.oMle1->setText("unverändert");
         // Quitting is asked, but the window stays open for the click.
         app_.nBeenden = 1;  // as Esc leaves it, before its close request is handled
         click(w.oXbpBS);
       },
       [&](MainWindow& w) {
         EXPECT_EQ(w.oMle1->text(), "unverändert");
         EXPECT_EQ(w.dialog().get_title(), MainWindow::kTitle);
         // The early return in the click branch must leave the SENDEN button's colour alone.
         EXPECT_NE(w.oXbpBS->background(), gui::colour::Cyan);
         EXPECT_EQ(app_.nDauerlauf, 0);
         key(gui::key::Esc);
       }});
}

TEST_F(Loop, MouseOverARetryButtonSetsItsIndicatorFromTheFolder) {
  demo::write_job(layout_, "x.ausg", "a@b.c");
  // A job in the failure folder is what should turn oXbpBW1 black, both at build and on
  // mouse-over.
  fs::rename(layout_.c_drive / "XARV/CMail/Ausgang/x.ausg", layout_.c_drive / "XARV/CMail/Ausgang/failure/x.ausg");
  run({[&](MainWindow& w) {
         EXPECT_EQ(w.oXbpBW1->background(), gui::colour::Black);  // set at build
         EXPECT_EQ(w.oXbpBW2->background(), gui::colour::White);
         // Reset by hand, so black after the motion event proves the refresh.
         w.oXbpBW1->setBackground(gui::colour::White);
         gui::postAppEvent(Event::Motion, 0, 0, w.oXbpBW1);
       },
       [&](MainWindow& w) {
         EXPECT_EQ(w.oXbpBW1->background(), gui::colour::Black);
         key(gui::key::Esc);
       }});
}

TEST_F(Loop, ResizeBuildsTheWindowAgainWithContinuousOperationOff) {
  int builds = 0;
  std::size_t step = 0;
  QTimer idle;
  MainWindow* win = nullptr;
  QObject::connect(&idle, &QTimer::timeout, [&] {
    if (win == nullptr || QThread::currentThread()->loopLevel() != 0 || gui::pending_events() != 0) return;
    // Steps key off the build count: SENDEN in the first window, resize once continuous operation
    // is on, checks in the second window.
    if (builds == 1 && step == 0) {
      ++step;
      click(win->oXbpBS);
    } else if (builds == 1 && step == 1 && app_.nDauerlauf == 1) {
      ++step;
      win->dialog().widget()->resize(1300, 800);
    } else if (builds == 2 && step == 2) {
      ++step;
      EXPECT_EQ(app_.nDauerlauf, 0);
      // The new size is kept in App for the second build.
      EXPECT_EQ(app_.nXSize, 1300);
      EXPECT_EQ(app_.nYSize, 800);
      EXPECT_EQ(win->dialog().get_title(), MainWindow::kTitle);
      key(gui::key::Esc);
    }
  });
  idle.start(5);
  window_loop(app_, ui_, [&](MainWindow& w) {
    win = &w;
    ++builds;
  });
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(step, 3u);
}

// Main end to end in this process: start-up on a real data root, the loop, the normal end.
class MainRun : public Loop {
 protected:
  fs::path log_table() const { return layout_.c_drive / "XARV" / "CMail" / "LOG_BREVOR.DBF"; }
  bool log_table_closed() const {
    // An exclusive open succeeds only when nothing else holds the table.
    return table::Dbf::open(log_table(), table::OpenMode::Exclusive) != nullptr;
  }
};

TEST_F(MainRun, NormalEndClosesTheTables) {
  for (int way = 0; way < 2; ++way) {
    bool held_during_run = false;
    RunMode mode;
    mode.headless = true;
    mode.on_built = [&](App&, MainWindow& w) {
      // Checked inside the run: the table must still be open while the window exists.
      held_during_run = !log_table_closed();
      if (way == 0) key(gui::key::Esc);
      if (way == 1) click(w.oXbpBEn);
    };
    // Main with "2" and headless mode must end normally through each way of quitting.
    EXPECT_EQ(Main("2", mode), kExitOk);
    EXPECT_TRUE(held_during_run);
    EXPECT_TRUE(log_table_closed());
  }
}

TEST_F(MainRun, EmergencyStopEndsTheProcessAtOnceWithTheLogWritten) {
  // With the threadsafe style the child runs the test binary again, so the fixture runs anew in
  // that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Makes the child's fixture reuse this root, so the parent can read the log the child wrote.
  setenv(kRootVariable, root_.c_str(), 1);
  for (int way = 0; way < 2; ++way) {
    RunMode mode;
    mode.headless = true;
    mode.on_built = [&](App& app, MainWindow& w) {
      (void)dispatch::append_log(app.areas, {"004711", "M", "Notaus", "a@b.c"});
      if (way == 0) key(gui::key::alt('C'));
      if (way == 1) gui::postAppEvent(Event::LbDown, 0, 0, w.oXbpBna);
    };
    EXPECT_EXIT(
        {
          Main("2", mode);
          std::exit(42);  // Main returned: not an emergency stop
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(log_table_closed());
    auto log = table::Dbf::open(log_table(), table::OpenMode::Shared);
    // Both ways share one root, so the second run finds two records.
    ASSERT_EQ(log->record_count(), static_cast<std::uint32_t>(way + 1));
    log->go_bottom();
    EXPECT_EQ(log->get("FORMULAR").substr(0, 6), "Notaus");
  }
  // Removed so later fixtures make their own roots again.
  unsetenv(kRootVariable);
}

}  // namespace
}  // namespace orvex
