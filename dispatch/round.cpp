#include "dispatch/round.h"

#include <sys/stat.h>

#include <exception>

#include "client/contract.h"
#include "dispatch/alert_state.h"
#include "dispatch/error_mail.h"
#include "dispatch/folder_reports.h"
#include "dispatch/folders.h"
#include "dispatch/mail_log.h"
#include "dispatch/outbox.h"
#include "dispatch/sending.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/text/clock.h"

// Senden in named steps: catch up the log, read what the round needs, split and list the
// outbox, let the pass work through it, then close the round or report why it broke off. Each
// step records what it decided in the round's outcome.

namespace orvex::dispatch {

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;

Panels panels_of(const App& app) {
  return {app.oMle1, app.oMle2, app.oMle3, app.oMle20, app.oMle30, app.oXbpBW1, app.oXbpBW2};
}

// The folder lists an error mail A reports, to see whether they changed.
std::string folder_lists(const std::string& cDatver) {
  std::string lists;
  for (const char* folder : {"CMail\\Ausgang\\Failure\\*.ausg", "CMail\\Ausgang\\Quarantine\\*.ausg"}) {
    for (const auto& e : files::list(cDatver + folder)) lists += e.name + "\n";
    lists += "|";
  }
  return lists;
}

class Round {
 public:
  Round(App& app, const RoundOptions& options, RoundReport& report)
      : app_(app), options_(options), report_(report),
        own_services_(options.services ? RoundServices{} : real_services(app.cDatver)) {
    ctx_.cDatver = app.cDatver;
    ctx_.CRLF = app.CRLF;
    ctx_.panels = panels_of(app);
    ctx_.areas = &app.areas;
    ctx_.services = options.services ? *options.services : own_services_;
  }

  void run();

 private:
  App& app_;
  const RoundOptions& options_;
  RoundReport& report_;
  RoundServices own_services_;
  RoundContext ctx_;
  AlertState alerts_;
  AlertState saved_;  // as the file holds it

  RoundOutcome& outcome() { return report_.outcome; }
  void add_to_overview(const std::string& text) {
    ctx_.panels.set(ctx_.panels.oMle1, ctx_.panels.get(ctx_.panels.oMle1) + text);
  }
  void catch_up_log();
  bool read_what_the_round_needs();
  void send_the_outbox(std::vector<files::DirEntry> listing);
  void close_round(const std::string& how);
  void broken_round(const PassEnd& end);
  bool alert_is_news(const std::string& lists);
  void note_accepted_alert();
  void save_alerts();
};

// Outcomes whose log records waited go in before this round adds any.
void Round::catch_up_log() {
  if (!files::file_exists(pending_log_winpath(ctx_.cDatver))) return;
  const LogWrite caught = log_outcome(app_.areas, ctx_.cDatver, nullptr);
  outcome().log_caught_up = caught.caught_up;
  outcome().log_waiting = caught.waiting;
}

// The connection data, the retry settings and the whitelist, each read once for the round.
bool Round::read_what_the_round_needs() {
  const Result<Connection> conn = read_connection(ctx_.cDatver);
  if (!conn) {
    // Without connection data no mail can go, not even the error mail.
    add_to_overview(ctx_.CRLF + ctx_.CRLF + "Kein Sendelauf: " + conn.reason());
    outcome().end = RoundEnd::NoConnectionData;
    outcome().end_reason = conn.reason();
    outcome().error_mail = {ErrorMailFate::Impossible, conn.reason()};
    return false;
  }
  ctx_.conn = *conn;
  RetryRead retry = read_retry_settings(ctx_.cDatver);
  ctx_.retry = retry.settings;
  for (std::string& p : retry.problems) report_.add({}, std::move(p));
  const Result<std::string> whitelist = read_whitelist(ctx_.cDatver);
  if (!whitelist) {
    // A pipe or device would never end; without the list every job would go to quarantine.
    add_to_overview(ctx_.CRLF + ctx_.CRLF + "Kein Sendelauf: " + whitelist.reason());
    outcome().end = RoundEnd::WhitelistUnread;
    outcome().end_reason = whitelist.reason();
    return false;
  }
  ctx_.whitelist = *whitelist;
  for (std::string& p : whitelist_problems(ctx_.whitelist)) report_.add({}, std::move(p));
  return true;
}

void Round::run() {
  catch_up_log();
  if (!read_what_the_round_needs()) return;
  alerts_ = saved_ = read_alert_state(ctx_.cDatver);
  std::vector<files::DirEntry> listing = files::list(ctx_.cDatver + kOutbox + "*.ausg");
  if (listing.empty()) {
    ctx_.panels.set(ctx_.panels.oMle1, ctx_.CRLF + "MailAusgang ist leer");
    outcome().end = RoundEnd::OutboxEmpty;
    report_.quiet_when_empty = !options_.journal_empty_rounds;
    outcome().error_mail = resend_kept_error_mail(ctx_, app_.cPostmaster, report_);
    alerts_.incomplete.clear();
    alerts_.incomplete_reported.clear();
    save_alerts();
    return;
  }
  // Only complete jobs are split and sent: those still being written wait for a later round.
  JobSettle settle;
  settle.seen_before({alerts_.incomplete, alerts_.incomplete_reported});
  settle.watch(ctx_.cDatver + kOutbox, listing, ctx_.retry.settle);
  ctx_.settle = &settle;
  // Splitting is a step of its own; the pass gets the outbox as it stands after it.
  ctx_.panels.set(ctx_.panels.oMle1, MailAusgang(ctx_.cDatver, ctx_.CRLF, &report_, &settle));
  send_the_outbox(files::list(ctx_.cDatver + kOutbox + "*.ausg"));
  ctx_.settle = nullptr;
}

void Round::send_the_outbox(std::vector<files::DirEntry> listing) {
  const PassEnd end = Mails_Senden(ctx_, std::move(listing), report_);
  if (ctx_.settle) {
    const JobSettle::Seen seen = ctx_.settle->seen();
    alerts_.incomplete = seen.incomplete;
    alerts_.incomplete_reported = seen.reported;
  }
  switch (end.kind) {
    case PassEnd::Kind::Done:
      outcome().end = RoundEnd::WorkedThrough;
      close_round("alle Sendungen bearbeitet!");
      return;
    case PassEnd::Kind::Stopped:
      outcome().end = RoundEnd::Stopped;
      close_round("Sendelauf angehalten: das Programm wird beendet.");
      return;
    case PassEnd::Kind::ConnectionDown:
      outcome().end = RoundEnd::ConnectionDown;
      outcome().end_reason = end.reason;
      // Not a fault of any job: the round's one problem, for the panel and the postmaster.
      report_.add({}, end.reason);
      close_round("Sendelauf abgebrochen: keine Verbindung zum Mail-Server; die übrigen Aufträge warten.");
      return;
    case PassEnd::Kind::NoAnswer:
      outcome().end = RoundEnd::NoAnswer;
      outcome().end_reason = end.reason;
      broken_round(end);
      return;
    case PassEnd::Kind::ClientNotStarted:
      outcome().end = RoundEnd::ClientNotStarted;
      outcome().end_reason = end.reason;
      broken_round(end);
      return;
    case PassEnd::Kind::DiskFull:
      outcome().end = RoundEnd::DiskFull;
      outcome().end_reason = end.reason;
      broken_round(end);
      return;
  }
}

// The error mail sent last counts once its result says the server accepted it.
void Round::note_accepted_alert() {
  if (alerts_.pending_time == 0) return;
  const Result<std::string> text = files::read_regular_file(kErrorMailResult);
  if (!text || !cmail::read_result(*text).accepted()) return;
  struct stat st {};
  if (::stat(files::resolve(kErrorMailResult).c_str(), &st) != 0 || st.st_mtime < alerts_.pending_time) return;
  alerts_.lists = alerts_.pending_lists;
  alerts_.time = alerts_.pending_time;
  alerts_.pending_time = 0;
}

// --alerts new: whether this round's error mail A would tell the postmaster anything new.
bool Round::alert_is_news(const std::string& lists) {
  if (!options_.alerts_new) return true;
  note_accepted_alert();
  return !report_.empty() || lists != alerts_.lists || alerts_.time == 0 ||
         ctx_.services.now() - alerts_.time >= kDay;
}

void Round::save_alerts() {
  if (alerts_ == saved_) return;
  if (const Result<> saved = write_alert_state(ctx_.cDatver, alerts_); !saved) {
    report_.add({}, "Stand der Fehlermeldungen nicht gespeichert (" + saved.reason() +
                        "); nach einem Neustart kann der Postmaster eine Meldung doppelt bekommen.");
    return;
  }
  saved_ = alerts_;
}

// The closing report of a pass that worked through the listing (or stopped), and error mail A
// when anything is wrong.
void Round::close_round(const std::string& how) {
  const std::string& CRLF = ctx_.CRLF;
  std::string cMessage;
  if (!files::list(ctx_.cDatver + "CMail\\Ausgang\\Failure\\*.ausg").empty()) {
    cMessage += CRLF + CRLF + "ABER:" + CRLF + "Fehlerdateien im Failure-Ordner.";
    cMessage += SendeFehler(app_, 1);
  }
  if (!files::list(ctx_.cDatver + "CMail\\Ausgang\\Quarantine\\*.ausg").empty()) {
    cMessage += CRLF + CRLF + "ABER:" + CRLF + "Fehlerdateien im Quarantine-Ordner.";
    cMessage += SendeFehler(app_, 2);
  }
  cMessage += problems_text(CRLF, outcome());
  const std::string cString = ctx_.panels.get(ctx_.panels.oMle1) + CRLF + CRLF + "Abschluss-Meldung um " +
                              text::time_text() + " Uhr:" + CRLF + how + cMessage;
  ctx_.panels.set(ctx_.panels.oMle1, cString);
  const std::string lists = folder_lists(ctx_.cDatver);
  if (cMessage.empty()) {
    outcome().error_mail = resend_kept_error_mail(ctx_, app_.cPostmaster, report_);
  } else if (!alert_is_news(lists)) {
    outcome().error_mail = resend_kept_error_mail(ctx_, app_.cPostmaster, report_);
    if (outcome().error_mail.fate == ErrorMailFate::NotDue) outcome().error_mail.fate = ErrorMailFate::NoNews;
  } else {
    alerts_.pending_lists = lists;
    alerts_.pending_time = ctx_.services.now();
    save_alerts();
    outcome().error_mail = send_error_mail(ctx_, app_.cPostmaster, "F E H L E R - Meldung von Brevor",
                                           "A C H T U N G :" + CRLF +
                                               "Beim Senden einer Mail sind folgende nicht automatisch "
                                               "korrigierbare Fehler passiert!" +
                                               CRLF + cString,
                                           report_);
    if (outcome().error_mail.fate == ErrorMailFate::Accepted) {
      alerts_.lists = lists;
      alerts_.time = alerts_.pending_time;
      alerts_.pending_time = 0;
    }
    pace(500);
  }
  save_alerts();
}

// A pass that could not go on: the operator and the postmaster hear why.
void Round::broken_round(const PassEnd& end) {
  const std::string& CRLF = ctx_.CRLF;
  std::string cMessage;
  if (end.kind == PassEnd::Kind::ClientNotStarted) {
    cMessage = CRLF + "CMail ließ sich nicht starten:" + CRLF + end.reason;
  } else if (end.kind == PassEnd::Kind::DiskFull) {
    cMessage = CRLF + end.reason;
  } else {
    cMessage = CRLF + "Vermutlich:" + CRLF + "Keine Rückmeldung vom Mail-Server.";
  }
  cMessage += problems_text(CRLF, outcome());
  // --alerts new: the same broken round again (a disk that stays full) is not mailed again the same day.
  const std::int64_t now = ctx_.services.now();
  const bool repeated = options_.alerts_new && cMessage == alerts_.broken && now - alerts_.broken_time < kDay;
  if (!repeated) {
    alerts_.broken = cMessage;
    alerts_.broken_time = now;
  }
  if (repeated) {
    outcome().error_mail.fate = ErrorMailFate::NoNews;
  } else {
    outcome().error_mail =
        send_error_mail(ctx_, app_.cPostmaster, "F E H L E R - Meldung von CMail", "A C H T U N G :" + CRLF + cMessage,
                        report_);
  }
  save_alerts();
  if (outcome().error_mail.fate == ErrorMailFate::Kept)
    cMessage += CRLF + CRLF + "Diese Meldung ging nicht an " + app_.cPostmaster +
                "; sie wird im nächsten Sendelauf erneut gesendet.";
  if (app_.ui) app_.ui->message_window("Probleme beim Senden!" + cMessage, "Abschluss-Meldung:", 500, 500);
}

}  // namespace

RoundOutcome Senden(App& app, const RoundOptions& options) {
  if (app.nAufSendung == 1) {
    RoundOutcome refused;
    refused.end = RoundEnd::AlreadyRunning;
    return refused;
  }
  app.nAufSendung = 1;
  if (app.oXbpBS) app.oXbpBS->setBackground(5);
  if (app.oXbpBH) app.oXbpBH->setBackground(0);
  RoundReport report;
  report.journal = [&options](Severity severity, const std::string& line) {
    if (options.journal) options.journal(severity, line);
    if (options.alive) options.alive();
  };
  try {
    Round round(app, options, report);
    round.run();
  } catch (const std::exception& e) {
    // The round must end cleanly whatever went wrong, or no later round would start.
    if (app.oMle1) app.oMle1->setText(app.oMle1->text() + app.CRLF + app.CRLF + "Sendelauf abgebrochen: " + e.what());
    report.outcome.end = RoundEnd::Crashed;
    report.outcome.end_reason = e.what();
  }
  report.round_lines();
  app.nAufSendung = 0;
  if (app.oXbpBS) app.oXbpBS->setBackground(6);
  return std::move(report.outcome);
}

}  // namespace orvex::dispatch
