/*
 * Reports the dispatcher's state to systemd through sd_notify and records each round in the status
 * file. record_round counts the .ausg jobs still in the outbox, writes the status file, sends the
 * round's STATUS line and then pings the watchdog. started warns about a connection file that
 * others can read before sending READY=1. alive rate-limits WATCHDOG=1 pings with state kept in
 * function statics, and stopping picks STOPPING or RELOADING depending on whether a restart was
 * asked for.
 */
#include "app/service.h"

#include <systemd/sd-daemon.h>

#include <iostream>

#include "app/journal.h"
#include "app/queue_status.h"
#include "dispatch/folders.h"
#include "platform/files/files.h"
#include "platform/process/stop_request.h"

namespace orvex::service {

namespace {

using Steady = std::chrono::steady_clock;

std::chrono::microseconds watchdog_usec() {
  uint64_t usec = 0;
  // A result of 0 (no watchdog) or a negative one (error) both yield zero. alive and wake_interval
  // treat zero as "no pings wanted".
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(usec);
}

void notify(const std::string& state) { (void)sd_notify(0, state.c_str()); }

}  // namespace

void record_round(const App& app, const dispatch::RoundOutcome& outcome) {
  // The waiting count is the number of .ausg files the outbox pattern matches after the round.
  const int waiting = static_cast<int>(files::list(app.cDatver + dispatch::kOutbox + "*.ausg").size());
  const status::LastRound r = status::last_round(outcome, status::now_text(), waiting);
  // A status file that cannot be written only produces a warning on stderr. The STATUS line and
  // the ping are still sent.
  if (const files::Status written = status::write_last_round(app.cDatver, r); !written)
    std::cerr << journal_line(Level::Warning, "Statusdatei: " + written.reason(), under_systemd()) << '\n';
  notify("STATUS=" + status::round_line(r));
  alive();
}

std::optional<std::string> exposure_warning(const App& app) {
  const std::string file = app.cDatver + dispatch::kConnectionFile;
  if (!files::readable_by_others(file)) return std::nullopt;
  return "Achtung: Die Verbindungsdaten " + file +
         " mit dem Mail-Passwort sind für alle Benutzer lesbar. Bitte die Rechte einschränken "
         "(z. B. chmod 600).";
}

void started(App& app) {
  if (const auto warning = exposure_warning(app)) {
    std::cerr << journal_line(Level::Warning, *warning, under_systemd()) << '\n' << std::flush;
    if (app.ui) app.ui->message_box(*warning);
  }
  notify("READY=1\nSTATUS=bereit, noch kein Sendelauf");
}

void alive() {
  // Both statics are shared by every call: the interval is read once, on the first call, and last
  // holds the time of the previous ping.
  static const std::chrono::microseconds interval = watchdog_usec();
  static Steady::time_point last{};
  if (interval.count() == 0) return;
  const Steady::time_point now = Steady::now();
  // The first call always pings, because last still holds its default value. For example, with a
  // 20 s watchdog, later pings come at most every 5 s.
  if (last != Steady::time_point{} && now - last < interval / 4) return;
  last = now;
  notify("WATCHDOG=1");
}

std::chrono::milliseconds wake_interval() {
  // Uses the same quarter as alive, so a 20 s watchdog gives a wake every 5000 ms. It is 0 when
  // the watchdog is off.
  return std::chrono::duration_cast<std::chrono::milliseconds>(watchdog_usec() / 4);
}

void stopping() {
  // After SIGHUP the program starts anew in the same process: systemd waits for its READY=1.
  if (process::restart_requested())
    notify("RELOADING=1\nSTATUS=liest die Einstellungen neu");
  else
    notify("STOPPING=1\nSTATUS=wird beendet");
}

}  // namespace orvex::service
