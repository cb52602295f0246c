/*
 * Gathers what --status shows: jobs in the outbox, failure and quarantine folders below the data
 * root, each with its state or reason, plus the last round from a JSON status file that
 * write_last_round leaves after every round. run first finds the data root in the parameter table,
 * then calls read_queue, then renders the result as German text or as JSON. The status file stores
 * round ends and error-mail fates as stable words; end_key and error_mail_key write them, and the
 * *_from_key helpers map them back. read_last_round tolerates files that lack newer keys, and
 * treats a damaged file as no round at all.
 */
#include "app/queue_status.h"

#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>
#include <ostream>

#include "client/contract.h"
#include "dispatch/deferral.h"
#include "dispatch/folders.h"
#include "dispatch/job.h"
#include "dispatch/job_filing.h"
#include "platform/table/dbf.h"
#include "platform/text/codepage.h"
#include "platform/text/lines.h"

namespace orvex::status {

namespace {

using json = nlohmann::ordered_json;

// The exit code of run when the data root cannot be read.
constexpr int kExitUnknownRoot = 5;

// Strips only the last extension: "a.b.ausg" becomes "a.b". A name without a dot comes back whole.
std::string stem_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Job files and server texts may hold Windows-1252 bytes; the terminal and JSON want UTF-8.
std::string utf8(const std::string& bytes) {
  // Bytes that already form valid UTF-8 pass through unchanged; anything else is converted from
  // Windows-1252.
  return text::looks_like_utf8(bytes) ? bytes : text::cp1252_to_utf8(bytes);
}

// The reason the client gave for a failed job, from its result file beside it.
std::string failure_reason(const std::string& cDatver, const std::string& name) {
  // The result file sits in the failure folder under the job's stem, so "Brief_x_1.ausg" is paired
  // with "Brief_x_1.result".
  const Result<std::string> bytes = files::read_regular_file(cDatver + dispatch::kFailure + stem_of(name) + ".result");
  if (!bytes) return "keine Ergebnisdatei";
  const std::string reason = cmail::read_result(*bytes).explained();
  return reason.empty() ? "Fehler ohne Begründung" : utf8(reason);
}

// Why a job is in quarantine, as the pass kept it beside the job. A folder from before that
// shows what can still be known: a name that cannot be worked with, or the address.
std::string quarantine_reason(const std::string& cDatver, const std::string& name) {
  // Order of preference: a non-empty reason kept beside the job, then the reason from derive_names
  // when the name itself is unusable, then the address read from the job file.
  const std::string folder = cDatver + dispatch::kQuarantine;
  if (const Result<std::string> kept = dispatch::read_reason(folder, name); kept && !kept->empty()) return utf8(*kept);
  // The derived names are not used further; a failure here only supplies its reason.
  if (const Result<dispatch::JobNames> names = dispatch::derive_names(cDatver, name); !names) return names.reason();
  const Result<std::string> bytes = files::read_regular_file(folder + name);
  const auto fields = bytes ? dispatch::job_fields(*bytes) : std::nullopt;
  // An unreadable file and unparsable fields both end here, the same as a blank address.
  if (!fields) return "Auftrag ohne Adresse";
  const std::string address = text::trim(fields->cMail_Adr);
  return address.empty() ? "Auftrag ohne Adresse"
                         : "Adresse nicht in der WhiteList oder ungültig: " + utf8(address);
}

// localtime_r fills a local tm without shared static state. 32 bytes hold the 19 characters of
// "%Y-%m-%dT%H:%M:%S" plus the terminator.
std::string local_time(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Writes the status file format that read_last_round reads back. ordered_json keeps the keys in
// insertion order. "ende_art" is an empty string when the end is unknown. "zeile" is written for
// monitoring only and is never read back.
json round_json(const LastRound& r) {
  json j;
  j["zeit"] = r.time;
  j["ergebnisse"] = json::object();
  for (const auto& [what, n] : r.counts) j["ergebnisse"][what] = n;
  j["probleme"] = r.problems;
  j["warten"] = r.waiting;
  j["ende"] = r.how;
  j["ende_art"] = r.end ? end_key(*r.end) : std::string();
  // True when the postmaster got the round's mail: the server accepted it.
  j["fehlermail"] = r.error_mail == dispatch::ErrorMailFate::Accepted;
  // Both the boolean "fehlermail" and this fate word are written. read_last_round uses the boolean
  // only when this key is absent.
  j["fehlermail_stand"] = error_mail_key(r.error_mail);
  j["fehlermail_grund"] = r.error_mail_reason;
  j["fehlermail_mit_frueherer"] = r.error_mail_earlier;
  j["zeile"] = round_line(r);
  return j;
}

// What --status says of the last round's error mail.
std::string error_mail_text(const LastRound& r) {
  // NotDue, and any value outside the listed cases, falls out of the switch to "keine".
  const std::string earlier = r.error_mail_earlier ? " (mit einer früheren, noch nicht zugestellten Meldung)" : "";
  switch (r.error_mail) {
    case dispatch::ErrorMailFate::Accepted:
      return "beim letzten Sendelauf verschickt und vom Mail-Server angenommen" + earlier;
    case dispatch::ErrorMailFate::Kept:
      return "beim letzten Sendelauf nicht zugestellt (" + r.error_mail_reason +
             "); sie geht im nächsten Sendelauf erneut";
    case dispatch::ErrorMailFate::NoNews: return "keine (nichts Neues seit der letzten zugestellten, --alerts new)";
    case dispatch::ErrorMailFate::Impossible:
      return "nicht möglich ohne lesbare Verbindungsdaten (" + r.error_mail_reason + ")";
    case dispatch::ErrorMailFate::NotDue: break;
  }
  return "keine";
}

}  // namespace

// These words are the "ende_art" values of the status file, and end_from_key reverses them by
// trying each value. A new RoundEnd must be added both here and to that list, or a file naming it
// reads back as an unknown end.
std::string end_key(dispatch::RoundEnd end) {
  switch (end) {
    case dispatch::RoundEnd::WorkedThrough: return "bearbeitet";
    case dispatch::RoundEnd::OutboxEmpty: return "leer";
    case dispatch::RoundEnd::Stopped: return "angehalten";
    case dispatch::RoundEnd::NoConnectionData: return "keine_verbindungsdaten";
    case dispatch::RoundEnd::WhitelistUnread: return "whitelist_unlesbar";
    case dispatch::RoundEnd::ConnectionDown: return "keine_verbindung";
    case dispatch::RoundEnd::NoAnswer: return "keine_rueckmeldung";
    case dispatch::RoundEnd::ClientNotStarted: return "client_startet_nicht";
    case dispatch::RoundEnd::DiskFull: return "datentraeger_voll";
    case dispatch::RoundEnd::Crashed: return "fehler";
    case dispatch::RoundEnd::AlreadyRunning: return "laeuft_schon";
  }
  return "fehler";
}

// error_mail_from_key does not try NotDue, because every unmatched key, "keine" included, already
// falls back to NotDue.
std::string error_mail_key(dispatch::ErrorMailFate fate) {
  switch (fate) {
    case dispatch::ErrorMailFate::NotDue: return "keine";
    case dispatch::ErrorMailFate::NoNews: return "nichts_neues";
    case dispatch::ErrorMailFate::Accepted: return "angenommen";
    case dispatch::ErrorMailFate::Kept: return "zurueckgehalten";
    case dispatch::ErrorMailFate::Impossible: return "unmoeglich";
  }
  return "keine";
}

namespace {

// Linear search over every known end. An empty or unknown key gives nullopt, as an older file
// without "ende_art" does.
std::optional<dispatch::RoundEnd> end_from_key(const std::string& key) {
  for (const auto end : {dispatch::RoundEnd::WorkedThrough, dispatch::RoundEnd::OutboxEmpty, dispatch::RoundEnd::Stopped,
                         dispatch::RoundEnd::NoConnectionData, dispatch::RoundEnd::WhitelistUnread,
                         dispatch::RoundEnd::ConnectionDown, dispatch::RoundEnd::NoAnswer,
                         dispatch::RoundEnd::ClientNotStarted, dispatch::RoundEnd::DiskFull, dispatch::RoundEnd::Crashed,
                         dispatch::RoundEnd::AlreadyRunning})
    if (end_key(end) == key) return end;
  return std::nullopt;
}

dispatch::ErrorMailFate error_mail_from_key(const std::string& key) {
  for (const auto fate : {dispatch::ErrorMailFate::NoNews, dispatch::ErrorMailFate::Accepted,
                          dispatch::ErrorMailFate::Kept, dispatch::ErrorMailFate::Impossible})
    if (error_mail_key(fate) == key) return fate;
  return dispatch::ErrorMailFate::NotDue;
}

}  // namespace

// Counts are keyed by outcome_word and summed with +=, so two job ends that share a word add into
// one entry. Only the number of problems is kept, not the problems themselves.
LastRound last_round(const dispatch::RoundOutcome& outcome, const std::string& time, int waiting) {
  LastRound r;
  r.time = time;
  for (const auto& [end, n] : outcome.counts()) r.counts[std::string(dispatch::outcome_word(end))] += n;
  r.problems = static_cast<int>(outcome.problems.size());
  r.waiting = waiting;
  r.how = dispatch::end_text(outcome);
  r.end = outcome.end;
  r.error_mail = outcome.error_mail.fate;
  r.error_mail_reason = outcome.error_mail.reason;
  r.error_mail_earlier = outcome.error_mail.earlier;
  return r;
}

std::string now_text() { return local_time("%Y-%m-%dT%H:%M:%S"); }

std::string round_line(const LastRound& round) {
  // "2026-12-12T14:02:05" -> "14:02"
  const std::string hhmm = round.time.size() >= 16 ? round.time.substr(11, 5) : round.time;
  std::string line = "Sendelauf " + hhmm + ":";
  std::string sep = " ";
  // sep starts as a single blank and becomes ", " after the first item. With counts {gesendet: 12,
  // Fehler: 1} and waiting 3, this gives "Sendelauf 14:02: 12 gesendet, 1 Fehler, 3 warten". With
  // no counts it gives "Sendelauf 14:02: 3 warten".
  const auto add = [&](const std::string& what, int n) {
    line += sep + std::to_string(n) + " " + what;
    sep = ", ";
  };
  // What went out first, then the rest as the journal's round line orders it.
  const std::string sent_word(dispatch::outcome_word(dispatch::JobEnd::Sent));
  const auto sent = round.counts.find(sent_word);
  if (sent != round.counts.end()) add(sent->first, sent->second);
  // The remaining words follow in std::map key order, with the sent word skipped since it was
  // added first.
  for (const auto& [what, n] : round.counts)
    if (what != sent_word) add(what, n);
  line += sep + std::to_string(round.waiting) + " warten";
  if (!round.how.empty()) line += " - " + round.how;
  return line;
}

// Plain concatenation, so cDatver must end with its separator.
std::string status_file(const std::string& cDatver) { return cDatver + dispatch::kRoundStatusFile; }

files::Status write_last_round(const std::string& cDatver, const LastRound& round) {
  // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing while the
  // file is written.
  return files::write_file(status_file(cDatver), round_json(round).dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

std::optional<LastRound> read_last_round(const std::string& cDatver) {
  const Result<std::string> bytes = files::read_regular_file(status_file(cDatver), 1024 * 1024);
  if (!bytes) return std::nullopt;
  // at() throws on a missing "zeit" or "ergebnisse", and get<int>() or value() throw on a wrong
  // type. Every such case, like a parse error, yields nullopt, so a damaged file reads as no
  // round.
  try {
    const json j = json::parse(*bytes);
    LastRound r;
    r.time = j.at("zeit").get<std::string>();
    for (const auto& [what, n] : j.at("ergebnisse").items()) r.counts[what] = n.get<int>();
    r.problems = j.value("probleme", 0);
    r.waiting = j.value("warten", 0);
    r.how = j.value("ende", std::string());
    r.end = end_from_key(j.value("ende_art", std::string()));
    // A file of an older version knew only whether a mail was started.
    const std::string fate = j.value("fehlermail_stand", std::string());
    // An older file has no fate word: its boolean true maps to Accepted, and false or absent maps
    // to NotDue. A non-empty word that is not known also becomes NotDue.
    r.error_mail = fate.empty() ? (j.value("fehlermail", false) ? dispatch::ErrorMailFate::Accepted
                                                                 : dispatch::ErrorMailFate::NotDue)
                                : error_mail_from_key(fate);
    r.error_mail_reason = j.value("fehlermail_grund", std::string());
    r.error_mail_earlier = j.value("fehlermail_mit_frueherer", false);
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The state is always "wartet"; a detail is added only when the names derive and the wait file
// beside the job can be read.
JobState job_state(const std::string& cDatver, const std::string& name) {
  // A job the server turned away for now says when it is tried next.
  const auto names = dispatch::derive_names(cDatver, name);
  if (!names) return {name, "wartet", {}};
  const auto wait = dispatch::read_wait(names->cMailWaitName);
  if (!wait) return {name, "wartet", {}};
  return {name, "wartet", "später: Versuch " + std::to_string(wait->tries) + ", nächster um " +
                              dispatch::clock_text(wait->next)};
}

QueueStatus read_queue(const std::string& cDatver) {
  QueueStatus q;
  q.data_root = cDatver;
  // Only "*.ausg" entries are listed, so lock, wait and result files beside the jobs never appear
  // as jobs.
  for (const files::DirEntry& e : files::list(cDatver + dispatch::kOutbox + "*.ausg"))
    q.outbox.push_back(job_state(cDatver, e.name));
  for (const files::DirEntry& e : files::list(cDatver + dispatch::kFailure + "*.ausg"))
    q.failure.push_back({e.name, failure_reason(cDatver, e.name)});
  for (const files::DirEntry& e : files::list(cDatver + dispatch::kQuarantine + "*.ausg"))
    q.quarantine.push_back({e.name, quarantine_reason(cDatver, e.name)});
  q.last_round = read_last_round(cDatver);
  // Only the existence of the kept error mail file is checked, not its content.
  q.error_mail_kept = files::file_exists(cDatver + dispatch::kKeptErrorMail);
  return q;
}

// Job names are converted to UTF-8 here; the reasons already were in failure_reason and
// quarantine_reason. The count reads "Aufträge" even for one job.
std::string status_text(const QueueStatus& q) {
  std::string t = "ORVEX-Mail - Stand (Datenverzeichnis " + q.data_root + ")\n\n";
  t += "Ausgang: " + (q.outbox.empty() ? std::string("leer") : std::to_string(q.outbox.size()) + " Aufträge") + "\n";
  for (const JobState& j : q.outbox)
    t += "  " + utf8(j.name) + " - " + j.state + (j.detail.empty() ? "" : " (" + j.detail + ")") + "\n";
  const auto folder = [&t](const std::string& title, const std::vector<FolderJob>& jobs) {
    t += title + ": " + (jobs.empty() ? std::string("leer") : std::to_string(jobs.size()) + " Aufträge") + "\n";
    for (const FolderJob& j : jobs) t += "  " + utf8(j.name) + " - " + j.reason + "\n";
  };
  folder("Failure-Ordner", q.failure);
  folder("Quarantine-Ordner", q.quarantine);
  t += "\n";
  if (q.last_round) {
    t += "Letzter " + round_line(*q.last_round) + " (" + q.last_round->time + ")\n";
    t += "Fehlermail an den Postmaster: " + error_mail_text(*q.last_round) + "\n";
  } else {
    t += "Letzter Sendelauf: noch keiner\n";
  }
  if (q.error_mail_kept)
    t += "Eine Fehlermail an den Postmaster wurde nicht zugestellt; sie geht im nächsten Sendelauf erneut\n";
  return t;
}

// "letzter_sendelauf" is null when no round could be read. "fehlermail_offen" is true only when
// the last round's mail was Accepted.
std::string status_json(const QueueStatus& q) {
  json j;
  j["datenverzeichnis"] = q.data_root;
  j["ausgang"] = json::array();
  for (const JobState& s : q.outbox)
    j["ausgang"].push_back({{"name", utf8(s.name)}, {"zustand", s.state}, {"hinweis", s.detail}});
  const auto folder = [](const std::vector<FolderJob>& jobs) {
    json a = json::array();
    for (const FolderJob& f : jobs) a.push_back({{"name", utf8(f.name)}, {"grund", f.reason}});
    return a;
  };
  j["failure"] = folder(q.failure);
  j["quarantine"] = folder(q.quarantine);
  j["letzter_sendelauf"] = q.last_round ? round_json(*q.last_round) : json(nullptr);
  j["fehlermail_offen"] = q.last_round && q.last_round->error_mail == dispatch::ErrorMailFate::Accepted;
  j["fehlermail_wartet"] = q.error_mail_kept;
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The table path is passed through files::resolve and opened shared and read-only. Only the first
// record's "datver" is read, trimmed of blanks.
Result<std::string> data_root(const std::string& fallback) {
  try {
    const auto file = table::locate_file(files::resolve("C:\\XARV\\MWSTDAT"), ".dbf");
    auto t = table::Dbf::open(file, table::OpenMode::Shared, /*read_only=*/true);
    // A table that cannot be opened is reported as locked. Any exception while locating or reading
    // it becomes the German "nicht lesbar" reason.
    if (!t) return Failure{"Die Parametertabelle " + file.string() + " ist gesperrt."};
    t->go_top();
    if (t->has_field("datver")) return text::trim(t->get("datver"));
    return fallback;
  } catch (const std::exception& e) {
    return Failure{std::string("Die Parametertabelle ist nicht lesbar: ") + e.what()};
  }
}

// Only an unreadable data root fails; reading the queue has no failure path, so otherwise the exit
// code is 0.
int run(bool json_out, std::ostream& out, std::ostream& err) {
  const Result<std::string> root = data_root("C:\\XARV\\");
  if (!root) {
    err << "orvex-mail: " << root.reason() << "\n";
    return kExitUnknownRoot;
  }
  const QueueStatus q = read_queue(*root);
  out << (json_out ? status_json(q) : status_text(q));
  return 0;
}

}  // namespace orvex::status
