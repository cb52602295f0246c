#include "dispatch/round.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "dispatch/folder_reports.h"
#include "dispatch/folders.h"
#include "dispatch/invocation.h"
#include "dispatch/job.h"
#include "dispatch/mail_log.h"
#include "dispatch/panels.h"
#include "dispatch/sending.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/pace/pace.h"
#include "platform/text/clock.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

using namespace panels;

std::string fit_error_body(const std::string& body, std::size_t limit) {
  if (body.size() <= limit) return body;
  const auto note_for = [](std::size_t left_out) {
    return "\r\n\r\n[... Text gekürzt: " + std::to_string(left_out) + " Zeichen hier ausgelassen ...]\r\n\r\n";
  };
  // The note in 1252 is never longer than with the largest count it can carry.
  const std::size_t note_size = text::utf8_to_cp1252(note_for(body.size())).size();
  const std::size_t keep = limit > note_size ? limit - note_size : 0;
  // Head and tail: the start says what this is, the end holds the closing report.
  const std::size_t head = keep / 2;
  const std::size_t tail = keep - head;
  return body.substr(0, head) + text::utf8_to_cp1252(note_for(body.size() - keep)) +
         body.substr(body.size() - tail);
}

namespace {

// How long an error mail's client may take: its own deadline ends it long before.
constexpr std::chrono::minutes kErrorMailBound{5};

// Panel and journal both: the postmaster did not hear, so the operator must.
void tell(App& app, RoundReport* report, const std::string& line) {
  set(app.oMle1, get(app.oMle1) + app.CRLF + app.CRLF + line);
  if (report && report->journal) report->journal(text::time_text() + " " + line);
}

// Starts the client and waits for it; the result file's verdict, or why there is none.
Result<> error_mail_accepted(App& app, const Connection& conn, const MailValues& mail) {
  if (files::file_exists(kErrorMailResult)) {
    if (auto gone = files::delete_file(kErrorMailResult); !gone)
      return Failure{"alte Ergebnisdatei " + kErrorMailResult + " nicht gelöscht: " + gone.reason()};
  }
  const process::Started started = start_client(app.cDatver, error_mail_argv(conn, mail), error_mail_environment(conn),
                                                client_password(conn));
  if (!started) return Failure{"CMail startet nicht: " + started.reason()};
  // Not an operator pause: the round waits for its client as for a job's.
  if (!process::wait_for_exit(started->pid, kErrorMailBound)) process::end_child(started->pid);
  const auto result = files::try_read_file(kErrorMailResult);
  if (!result) return Failure{"CMail hinterließ keine Ergebnisdatei"};
  if (result_status(*result) == ResultStatus::Accepted) return {};
  const auto j = nlohmann::json::parse(*result, nullptr, false);
  return Failure{j.is_object() && j.contains("reason") && j["reason"].is_string() ? j["reason"].get<std::string>()
                                                                                  : std::string("nicht angenommen")};
}

}  // namespace

namespace {

// subject and body1252 in 1252. The kept file is replaced only by a text that contains it.
bool deliver(App& app, const Connection& conn, const std::string& subject1252, const std::string& body1252,
             RoundReport* report) {
  const MailValues mail{text::utf8_to_cp1252(app.cPostmaster), subject1252, body1252, {}, kErrorMailResult};
  const Result<> accepted = error_mail_accepted(app, conn, mail);
  if (accepted) {
    if (files::file_exists(app.cDatver + kKeptErrorMail)) {
      if (auto gone = files::delete_file(app.cDatver + kKeptErrorMail); !gone)
        tell(app, report, "Die zugestellte Fehlermeldung blieb in " + kKeptErrorMail + " liegen: " + gone.reason());
    }
    return true;
  }
  const files::Status kept = files::write_file(app.cDatver + kKeptErrorMail, subject1252 + app.CRLF + body1252);
  tell(app, report,
       "Die Fehlermeldung an " + app.cPostmaster + " wurde nicht zugestellt: " + accepted.reason() +
           (kept ? "; sie wird im nächsten Sendelauf erneut gesendet."
                 : "; sie ließ sich auch nicht für einen neuen Versuch aufheben: " + kept.reason()));
  return false;
}

}  // namespace

bool send_error_mail(App& app, const Connection& conn, const std::string& subject, const std::string& body,
                     RoundReport* report) {
  std::string body1252 = text::utf8_to_cp1252(body);
  // One mail per round, however many went unheard before: each try may cost a login.
  if (const auto kept = files::try_read_file(app.cDatver + kKeptErrorMail)) {
    const auto line_end = kept->find("\r\n");
    if (line_end != std::string::npos)
      body1252 += text::utf8_to_cp1252(app.CRLF + app.CRLF +
                                        "Frühere Meldung, die den Postmaster noch nicht erreichte:" + app.CRLF) +
                  kept->substr(line_end + 2);
  }
  return deliver(app, conn, text::utf8_to_cp1252(subject), fit_error_body(body1252), report);
}

void resend_kept_error_mail(App& app, const Connection& conn, RoundReport* report) {
  const auto kept = files::try_read_file(app.cDatver + kKeptErrorMail);
  if (!kept) return;
  const auto line_end = kept->find("\r\n");
  if (line_end == std::string::npos) return;
  (void)deliver(app, conn, kept->substr(0, line_end), kept->substr(line_end + 2), report);
}

std::string problems_text(const App& app, const RoundReport& report) {
  if (report.empty()) return {};
  const std::string& CRLF = app.CRLF;
  std::string text = CRLF + CRLF + "ABER:" + CRLF + "Probleme in diesem Sendelauf:";
  for (const RoundProblem& p : report.problems)
    text += CRLF + (p.job.empty() ? std::string() : p.job + " - ") + p.reason;
  return text;
}

namespace {

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The folder lists an error mail A reports, to see whether they changed.
std::string folder_lists(const App& app) {
  std::string lists;
  for (const char* folder : {"CMail\\Ausgang\\Failure\\*.ausg", "CMail\\Ausgang\\Quarantine\\*.ausg"}) {
    for (const auto& e : files::list(app.cDatver + folder)) lists += e.name + "\n";
    lists += "|";
  }
  return lists;
}

// The error mail sent last counts once its result says the server accepted it.
void note_accepted_alert(App& app) {
  if (app.nAlertPendingTime == 0) return;
  const auto text = files::try_read_file(kErrorMailResult);
  if (!text || result_status(*text) != ResultStatus::Accepted) return;
  struct stat st {};
  if (::stat(files::resolve(kErrorMailResult).c_str(), &st) != 0 || st.st_mtime < app.nAlertPendingTime) return;
  app.cAlertLists = app.cAlertPendingLists;
  app.nAlertTime = app.nAlertPendingTime;
  app.nAlertPendingTime = 0;
}

// --alerts new: whether this round's error mail A would tell the postmaster anything new.
bool alert_is_news(App& app, const RoundReport& report, const std::string& lists) {
  if (!app.bAlertsNew) return true;
  note_accepted_alert(app);
  constexpr long long kDay = 24 * 60 * 60;
  return !report.empty() || lists != app.cAlertLists || app.nAlertTime == 0 || now_seconds() - app.nAlertTime >= kDay;
}

// The closing report of a pass that worked through the listing (or was asked to stop), and
// error mail A when anything is wrong.
void close_round(App& app, const Connection& conn, RoundReport& report, const std::string& how) {
  const std::string& CRLF = app.CRLF;
  std::string cMessage;
  if (!files::list(app.cDatver + "CMail\\Ausgang\\Failure\\*.ausg").empty()) {
    cMessage += CRLF + CRLF + "ABER:" + CRLF + "Fehlerdateien im Failure-Ordner.";
    cMessage += SendeFehler(app, 1);
  }
  if (!files::list(app.cDatver + "CMail\\Ausgang\\Quarantine\\*.ausg").empty()) {
    cMessage += CRLF + CRLF + "ABER:" + CRLF + "Fehlerdateien im Quarantine-Ordner.";
    cMessage += SendeFehler(app, 2);
  }
  cMessage += problems_text(app, report);
  const std::string cString =
      get(app.oMle1) + CRLF + CRLF + "Abschluss-Meldung um " + text::time_text() + " Uhr:" + CRLF + how + cMessage;
  set(app.oMle1, cString);
  const std::string lists = folder_lists(app);
  if (!cMessage.empty() && alert_is_news(app, report, lists)) {
    app.cAlertPendingLists = lists;
    app.nAlertPendingTime = now_seconds();
    if (send_error_mail(app, conn, "F E H L E R - Meldung von Brevor",
                        "A C H T U N G :" + CRLF +
                            "Beim Senden einer Mail sind folgende nicht automatisch korrigierbare Fehler passiert!" +
                            CRLF + cString,
                        &report)) {
      app.cAlertLists = lists;
      app.nAlertTime = app.nAlertPendingTime;
      app.nAlertPendingTime = 0;
    }
    pace(500);
  } else {
    resend_kept_error_mail(app, conn, &report);
  }
}

// A pass that could not go on: the operator and the postmaster hear why.
void broken_round(App& app, const Connection& conn, RoundReport& report, const PassEnd& end) {
  const std::string& CRLF = app.CRLF;
  std::string cMessage;
  if (end.kind == PassEnd::Kind::ClientNotStarted) {
    cMessage = CRLF + "CMail ließ sich nicht starten:" + CRLF + end.reason;
  } else if (end.kind == PassEnd::Kind::DiskFull) {
    cMessage = CRLF + end.reason;
  } else {
    cMessage = CRLF + "Vermutlich:" + CRLF + "Keine Rückmeldung vom Mail-Server.";
  }
  cMessage += problems_text(app, report);
  // --alerts new: the same broken round again (a disk that stays full) is not mailed again the same day.
  constexpr long long kDay = 24 * 60 * 60;
  const bool repeated = app.bAlertsNew && cMessage == app.cAlertBroken && now_seconds() - app.nAlertBrokenTime < kDay;
  if (!repeated) {
    app.cAlertBroken = cMessage;
    app.nAlertBrokenTime = now_seconds();
  }
  const bool mailed =
      repeated ||
      send_error_mail(app, conn, "F E H L E R - Meldung von CMail", "A C H T U N G :" + CRLF + cMessage, &report);
  if (!mailed)
    cMessage += CRLF + CRLF + "Diese Meldung ging nicht an " + app.cPostmaster +
                "; sie wird im nächsten Sendelauf erneut gesendet.";
  if (app.ui) app.ui->message_window("Probleme beim Senden!" + cMessage, "Abschluss-Meldung:", 500, 500);
}

}  // namespace

bool Senden(App& app, const std::function<void(const std::string&)>& journal, bool journal_empty_rounds) {
  if (app.nAufSendung == 1) return false;
  app.nAufSendung = 1;
  colour(app.oXbpBS, 5);
  colour(app.oXbpBH, 0);
  const std::string& CRLF = app.CRLF;
  RoundReport report;
  report.journal = [&app, journal](const std::string& line) {
    if (journal) journal(line);
    if (app.job_done) app.job_done();
  };
  std::string how_it_ended;

  try {
    // Outcomes whose log records waited go in before this round adds any.
    if (files::file_exists(pending_log_winpath(app.cDatver))) {
      const LogWrite caught = log_outcome(app.areas, app.cDatver, nullptr);
      report.log_caught_up = caught.caught_up;
      report.log_waiting = caught.waiting;
    }
    const Result<Connection> read = read_connection(app.cDatver);
    if (!read) {
      // Without connection data no mail can go, not even the error mail.
      set(app.oMle1, get(app.oMle1) + CRLF + CRLF + "Kein Sendelauf: " + read.reason());
      how_it_ended = "Kein Sendelauf: " + read.reason();
    } else {
      const Connection& conn = *read;
      auto aDirAusgang = files::list(app.cDatver + kOutbox + "*.ausg");
      std::vector<std::string> retry_problems;
      const RetrySettings retry = read_retry_settings(app.cDatver, &retry_problems);
      for (const std::string& p : retry_problems) report.add({}, p);
      const std::string whitelist = app.cDatver + kWhitelistFile;
      const Result<std::string> whitelist_read =
          files::file_exists(whitelist) ? files::try_read_config_file(whitelist, kWhitelistFileLimit) : std::string();
      if (!whitelist_read) {
        // A pipe or device would never end; without the list every job would go to quarantine.
        const std::string problem = "WhiteList \"" + whitelist + "\" wird nicht gelesen: " + whitelist_read.reason() + ".";
        set(app.oMle1, get(app.oMle1) + CRLF + CRLF + "Kein Sendelauf: " + problem);
        how_it_ended = "Kein Sendelauf: " + problem;
      } else if (aDirAusgang.empty()) {
        set(app.oMle1, CRLF + "MailAusgang ist leer");
        how_it_ended = "MailAusgang ist leer";
        report.quiet_when_empty = !journal_empty_rounds;
        resend_kept_error_mail(app, conn, &report);
      } else {
        const PassEnd end = Mails_Senden(app, conn.aLines(), std::move(aDirAusgang), &report, retry);
        switch (end.kind) {
          case PassEnd::Kind::Done:
          case PassEnd::Kind::Stopped:
            close_round(app, conn, report,
                        end.kind == PassEnd::Kind::Stopped ? "Sendelauf angehalten: das Programm wird beendet."
                                                           : "alle Sendungen bearbeitet!");
            how_it_ended = end.kind == PassEnd::Kind::Stopped ? "angehalten" : "";
            break;
          case PassEnd::Kind::ConnectionDown:
            // Not a fault of any job: the round's one problem, for the panel and the postmaster.
            report.add({}, end.reason);
            close_round(app, conn, report, "Sendelauf abgebrochen: keine Verbindung zum Mail-Server; die übrigen Aufträge warten.");
            how_it_ended = "abgebrochen: " + end.reason;
            break;
          case PassEnd::Kind::NoAnswer:
          case PassEnd::Kind::ClientNotStarted:
          case PassEnd::Kind::DiskFull:
            broken_round(app, conn, report, end);
            how_it_ended = end.kind == PassEnd::Kind::NoAnswer   ? "abgebrochen: keine Rückmeldung vom Mail-Client"
                           : end.kind == PassEnd::Kind::DiskFull ? "abgebrochen: " + end.reason
                                                                 : "abgebrochen: CMail ließ sich nicht starten: " +
                                                                       end.reason;
            break;
        }
      }
    }
  } catch (const std::exception& e) {
    // The round must end cleanly whatever went wrong, or no later round would start.
    set(app.oMle1, get(app.oMle1) + CRLF + CRLF + "Sendelauf abgebrochen: " + e.what());
    how_it_ended = std::string("Sendelauf abgebrochen: ") + e.what();
  }
  report.round_line(how_it_ended);
  if (app.round_ended) app.round_ended(report.counts, report.problems.size(), how_it_ended);

  app.nAufSendung = 0;
  colour(app.oXbpBS, 6);
  return true;
}

}  // namespace orvex::dispatch
