/*
 * Runs the main window. window_loop builds a MainWindow, registers the dispatch timer, and hands
 * control to event_loop until a Close event. It builds the window again while nDauerlauf is back
 * at 1 when that loop returns. event_loop takes app events one at a time, feeds the service
 * watchdog, recomputes the next dispatch time, and routes clicks, timer ticks and keys. Both
 * SENDEN and timer ticks reach round(), which also records each real outcome for the status file.
 * The App flags nDauerlauf (continuous operation), nBeenden (quit asked) and nAufSendung (round
 * running) are the state shared by these steps. NotAus closes the tables and exits without
 * returning.
 */
#include "app/event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <memory>
#include <unordered_map>

#include "app/gui_operator_ui.h"
#include "app/journal.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/service.h"
#include "app/startup.h"
#include "app/tool_commands.h"
#include "browse/edit_brow_x.h"
#include "core/process_settings.h"
#include "dispatch/folder_reports.h"
#include "dispatch/outbox.h"
#include "dispatch/round.h"
#include "dispatch/round_report.h"
#include "platform/gui/boxes.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/gui/modal.h"
#include "platform/gui/statics.h"
#include "platform/gui/timer.h"
#include "platform/process/process.h"
#include "platform/process/stop_request.h"

namespace orvex {

namespace {

// Title prefixes for the next dispatch time: the "um:" form after a SENDEN click, the plain form
// after a timed round.
const std::string kTitleNextAt = std::string(MainWindow::kTitle) + " - nächste Sendung um: ";
const std::string kTitleNext = std::string(MainWindow::kTitle) + " - nächste Sendung: ";

// Wakes the loop for the watchdog; nothing handles it.
constexpr gui::Event kWakeEvent = static_cast<gui::Event>(static_cast<int>(gui::Event::User) + 19);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A round as this run makes it: a headless run tells its journal (stdout) one line per job
// outcome and per round; the watchdog hears of every job; the outcome goes to the status file.
dispatch::RoundOutcome round(App& app, RoundMode mode) {
  dispatch::RoundOptions options;
  // Only a headless run writes job and round lines to the journal; with a window the callback
  // stays unset.
  if (gui::headless())
    options.journal = [](dispatch::Severity severity, const std::string& line) { journal(level_of(severity), line); };
  options.journal_empty_rounds = panel_echo_on();
  options.alerts_new = mode.alerts_new;
  // Called during the round, so a long round keeps the watchdog fed between events.
  options.alive = [] { service::alive(); };
  dispatch::RoundOutcome outcome = dispatch::Senden(app, options);
  // A round refused because one is already running leaves the status file as it was.
  if (outcome.end != dispatch::RoundEnd::AlreadyRunning) service::record_round(app, outcome);
  return outcome;
}

// The SENDEN command; also the one round of --once.
dispatch::RoundOutcome senden_action(App& app, RoundMode mode) {
  // Once quitting has been asked, SENDEN runs nothing and leaves continuous operation off.
  if (app.nBeenden != 0) {
    dispatch::RoundOutcome none;
    none.end = dispatch::RoundEnd::Stopped;
    return none;
  }
  // Set before the round, so later timer ticks keep running rounds.
  app.nDauerlauf = 1;
  return round(app, mode);
}

// The Close event this posts ends event_loop. With nDauerlauf at 0, window_loop builds no new
// window.
void ende_action(App& app) {
  app.nDauerlauf = 0;
  app.nBeenden = 1;
  gui::post_close_request();
}

// Both lambdas capture app by reference, so the window gets current outbox and error texts
// whenever it calls them.
MainWindowTexts window_texts(App& app) {
  return {[&app] { return dispatch::outbox_overview(app.cDatver, app.CRLF); },
          [&app](int n) { return dispatch::SendeFehler(app, n); }};
}

MainWindowActions window_actions(App& app, RoundMode mode) {
  MainWindowActions a;
  a.senden = [&app, mode] { senden_action(app, mode); };
  a.halt = [&app] { app.nDauerlauf = 0; };
  // The log browser listens for Alt+L, whichever way the operator asks for it.
  a.log = [] { gui::postAppEvent(gui::Event::Key, gui::key::alt('L')); };
  a.leeren1 = [&app] { dispatch::Leeren(app, 1); };
  a.wiederholen1 = [&app] { dispatch::Wiederholen(app, 1); };
  a.leeren2 = [&app] { dispatch::Leeren(app, 2); };
  a.wiederholen2 = [&app] { dispatch::Wiederholen(app, 2); };
  a.ende = [&app] { ende_action(app); };
  a.not_aus = [&app] { NotAus(app); };
  return a;
}

// Time the timer was registered and its interval; next_tick needs both to name the next dispatch
// time.
struct TimerState {
  Clock::time_point registered;
  int hundredths = 0;
};

void timed_round(App& app, MainWindow& win, GuiOperatorUi& ui, RoundMode mode) {
  win.oXbpBS->setBackground(gui::colour::Cyan);
  ui.tone(1000, 50);
  // A refusal because a round is already running is the only outcome that shows a message box.
  if (round(app, mode).end == dispatch::RoundEnd::AlreadyRunning) ui.message_box("Fehler beim Senden!");
  win.oXbpBS->setBackground(gui::colour::Yellow);
  // A retry button turns black when the text beside it contains ".ausg", white otherwise.
  win.oXbpBW1->setBackground(contains(win.oMle2->text(), ".ausg") ? gui::colour::Black : gui::colour::White);
  win.oXbpBW2->setBackground(contains(win.oMle3->text(), ".ausg") ? gui::colour::Black : gui::colour::White);
  win.dialog().set_title(kTitleNext + app.cNextSenden);
}

using MainKey = void (*)(App&, MainWindow&, const gui::AppEvent&);

// The main window's own keys; the tool commands' keys follow in tool_command().
const std::unordered_map<long, MainKey>& main_keys() {
  // Built once on first use. Esc and Alt+F4 both quit as Ende does.
  static const std::unordered_map<long, MainKey> table = {
      {gui::key::Esc, [](App& app, MainWindow&, const gui::AppEvent&) { ende_action(app); }},
      {gui::key::AltF4, [](App& app, MainWindow&, const gui::AppEvent&) { ende_action(app); }},
      {gui::key::Enter, [](App&, MainWindow&, const gui::AppEvent& e) { gui::press_button(e); }},
      {gui::key::alt('H'),
       [](App& app, MainWindow& win, const gui::AppEvent&) {
         app.nDauerlauf = 0;
         win.oXbpBH->setBackground(gui::colour::White);
       }},
      // The LOG button posts Alt+L; the loop waits until the browser is closed.
      {gui::key::alt('L'), [](App& app, MainWindow&, const gui::AppEvent&) { browse::EditBrowX(app); }},
  };
  return table;
}

void on_key(App& app, MainWindow& win, const gui::AppEvent& e) {
  // tool_command sees every key as well, including those already handled from the table.
  if (const auto found = main_keys().find(e.mp1); found != main_keys().end()) found->second(app, win, e);
  tool_command(app, win, e);  // F1, Ctrl+F1, Ctrl+E, Ctrl+N, Alt+W, Ctrl+W
}

void event_loop(App& app, MainWindow& win, GuiOperatorUi& ui, const TimerState& timer, RoundMode mode) {
  for (;;) {
    gui::AppEvent e = gui::appEvent();
    // Runs for every event, including the wake events the service timer posts while nothing else
    // happens.
    service::alive();
    // Recomputed for each event, so a SENDEN click shows the tick that is current at that moment.
    app.cNextSenden = clock_text(next_tick(timer.registered, Clock::now(), timer.hundredths));

    // The emergency stop does not return, so nothing after it runs for this event.
    if ((e.code == gui::Event::LbDown && e.is_for(win.oXbpBna)) ||
        (e.code == gui::Event::Key && e.mp1 == gui::key::alt('C'))) {
      app.nDauerlauf = 0;
      NotAus(app);
    }
    // Mouse-over on a retry button refreshes its indicator and skips handleEvent for that motion
    // event.
    if (e.code == gui::Event::Motion && e.is_for(win.oXbpBW1)) {
      set_retry_indicator(app, 1);
      continue;
    }
    if (e.code == gui::Event::Motion && e.is_for(win.oXbpBW2)) {
      set_retry_indicator(app, 2);
      continue;
    }
    if (e.code == gui::Event::Motion && e.is_for(win.oXbpBH)) continue;
    // Only colour and title are set here; the click itself still reaches handleEvent below. With a
    // round running or quitting asked, neither changes.
    if (e.code == gui::Event::LbClick && e.is_for(win.oXbpBS) && app.nAufSendung == 0 && app.nBeenden == 0) {
      win.oXbpBS->setBackground(gui::colour::Cyan);
      win.dialog().set_title(kTitleNextAt + app.cNextSenden);
    } else if (e.code == gui::Event::Timer && app.nDauerlauf == 1 && app.nAufSendung == 0) {
      timed_round(app, win, ui, mode);
      // Ticks that came during the round start one round after it, not one each.
      if (gui::drop_events(gui::Event::Timer) > 0) gui::postAppEvent(gui::Event::Timer);
    }

    if (e.code == gui::Event::Key) on_key(app, win, e);
    // Every event reaches the framework, including keys already handled above.
    gui::handleEvent(e);
    // The Close event is handed on first, then the loop ends.
    if (e.code == gui::Event::Close) break;
  }
}

}  // namespace

int timer_hundredths(const std::string& cTimerMin) {
  // 6000 hundredths per minute: "0.5" gives 3000 (30 s) and "2" gives 12000. A text without a
  // leading number gives 0, which means no timer.
  return static_cast<int>(std::lround(6000.0 * leading_number(cTimerMin)));
}

Clock::time_point next_tick(Clock::time_point registered, Clock::time_point now, int hundredths) {
  if (hundredths <= 0) return now;
  const auto interval = std::chrono::milliseconds(10LL * hundredths);
  if (now < registered) return registered + interval;
  // Duration division truncates. For example, with 120 s ticks and now at registered + 120 s,
  // passed is 1 and the result is registered + 240 s, strictly after now.
  const auto passed = (now - registered) / interval;  // whole intervals already ticked
  return registered + (passed + 1) * interval;
}

std::string clock_text(Clock::time_point t) {
  const std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // "HH:MM:SS" needs 9 bytes with the terminator.
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

void NotAus(App& app) {
  // Tables are committed and closed before the process ends, so entries written so far stay on
  // disk.
  close_tables(app);
  process::end_process_now(kExitOk);
}

void window_loop(App& app, GuiOperatorUi& ui, const std::function<void(MainWindow&)>& on_built, RoundMode mode) {
  const bool service = mode.service;
  std::unique_ptr<QSocketNotifier> stop_notifier;
  // A stop signal wakes the Qt loop through this descriptor. This is set up only for a service and
  // only when a stop descriptor exists.
  if (service && process::stop_fd() >= 0) {
    stop_notifier = std::make_unique<QSocketNotifier>(process::stop_fd(), QSocketNotifier::Read);
    QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, [&app] {
      char drain[64];
      // Empties what is queued on the descriptor so the notifier is not woken again by the same
      // bytes.
      while (::read(process::stop_fd(), drain, sizeof drain) > 0) {
      }
      service::stopping();
      // A stop while already quitting adds nothing; otherwise it quits as Ende does.
      if (app.nBeenden == 0) ende_action(app);
    });
  }
  // The watchdog pings come from the loop itself: a timer only wakes it.
  QTimer wake;
  // Wake events only get event_loop to take another turn. The watchdog ping itself comes from
  // service::alive() there.
  if (service && service::wake_interval().count() > 0) {
    QObject::connect(&wake, &QTimer::timeout, [] { gui::postAppEvent(kWakeEvent); });
    wake.start(service::wake_interval());
  }
  bool first_build = true;
  while (app.nDauerlauf == 1) {
    MainWindow win(app, window_texts(app), window_actions(app, mode));
    ui.set_owner(&win.dialog());
    // Continuous operation is off after every build. The outer while repeats only if nDauerlauf is
    // 1 again when event_loop returns; Ende and Esc leave it at 0.
    app.nDauerlauf = 0;
    // The timer counts from this build, so a rebuild restarts the interval.
    TimerState timer{Clock::now(), timer_hundredths(app.cTimerMin)};
    gui::set_timer(timer.hundredths);
    set_retry_indicator(app, 1);
    set_retry_indicator(app, 2);
    if (on_built) on_built(win);
    // On its first window only, a service starts continuous operation by itself, as a SENDEN click
    // would. A stop that arrived earlier quits instead.
    if (service && first_build) {
      if (process::stop_requested()) {
        ende_action(app);
      } else {
        senden_action(app, mode);
      }
    }
    first_build = false;
    event_loop(app, win, ui, timer, mode);
    // The window is released from modal state and from the ui before win is destroyed at the end
    // of this iteration.
    win.dialog().set_modal_state(false);
    ui.set_owner(nullptr);
  }
}

dispatch::RoundOutcome once_round(App& app, GuiOperatorUi& ui, RoundMode mode) {
  MainWindow win(app, window_texts(app), window_actions(app, mode));
  ui.set_owner(&win.dialog());
  // No timer and no event loop follow, so the single round from senden_action is the whole run.
  app.nDauerlauf = 0;
  set_retry_indicator(app, 1);
  set_retry_indicator(app, 2);
  dispatch::RoundOutcome outcome = senden_action(app, mode);
  win.dialog().set_modal_state(false);
  ui.set_owner(nullptr);
  return outcome;
}

}  // namespace orvex
