#include "dispatch/sending.h"

#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "dispatch/client_run.h"
#include "dispatch/config_files.h"
#include "dispatch/deferral.h"
#include "dispatch/folders.h"
#include "dispatch/invocation.h"
#include "dispatch/job.h"
#include "dispatch/mail_log.h"
#include "dispatch/outbox.h"
#include "dispatch/panels.h"
#include "dispatch/recipient.h"
#include "platform/pace/pace.h"
#include "platform/process/stop_request.h"
#include "platform/text/codepage.h"
#include "platform/text/lines.h"

// Mails_Senden works each listed job through four steps: decide what it needs, send it, file it,
// report it. The typed outcome of the first two drives the one switch that files and reports.

namespace orvex::dispatch {

namespace {

using namespace panels;
namespace fs = std::filesystem;

bool blank(const std::string& s) { return s.find_first_not_of(" \r\n") == std::string::npos; }

// The overview marks a job behind the first occurrence of its name; a name it does not show
// (a job listed before the overview split it) gets a line of its own.
void mark(std::string& overview, const std::string& N, const std::string& crlf, const std::string& suffix) {
  if (auto p = overview.find(N); p != std::string::npos) {
    overview.insert(p + N.size(), suffix);
  } else {
    overview += crlf + N + suffix;
  }
}

// Recipient fields may carry line breaks from the job file; they never belong to an address.
std::string trim_recipient(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// A refused name may hold control characters; panels, mails and the log get them as "?".
std::string shown(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// The client's reason in a failure result, for the journal; empty when there is none.
std::string result_reason(const std::string& result) {
  const auto j = nlohmann::json::parse(result, nullptr, false);
  if (!j.is_object() || !j.contains("reason") || !j["reason"].is_string()) return {};
  return j["reason"].get<std::string>();
}

// What a result that was not accepted says about the way to the server.
struct ResultFacts {
  bool temporary = false;
  std::string stage;
  std::string reason;
  std::string reply;  // "CODE text" as the server sent it; empty when it sent none
};

ResultFacts result_facts(const std::string& result) {
  ResultFacts f;
  const auto j = nlohmann::json::parse(result, nullptr, false);
  if (!j.is_object()) return f;
  if (j.contains("temporary") && j["temporary"].is_boolean()) f.temporary = j["temporary"].get<bool>();
  if (j.contains("stage") && j["stage"].is_string()) f.stage = j["stage"].get<std::string>();
  if (j.contains("reason") && j["reason"].is_string()) f.reason = j["reason"].get<std::string>();
  if (j.contains("code") && j["code"].is_number_integer() && j["code"].get<int>() != 0) {
    f.reply = std::to_string(j["code"].get<int>());
    if (j.contains("text") && j["text"].is_string()) f.reply += " " + j["text"].get<std::string>();
  }
  return f;
}

// Up to the login the dialogue is the same for every job: a server that cannot be reached or
// turns us away there would turn every job away, and a refused login must not be repeated.
bool connection_level(const ResultFacts& f) {
  return f.stage == "connect" || f.stage == "greeting" || f.stage == "hello" || f.stage == "starttls" ||
         f.stage == "login";
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string renamed_note(const files::Placed& moved) {
  return moved.renamed_to.empty() ? std::string() : " (abgelegt als " + moved.renamed_to + ", der Name war belegt)";
}

void journal_log(RoundReport& report, const LogWrite& written) {
  report.log_caught_up += written.caught_up;
  report.log_waiting = written.waiting;
}

enum class Outcome {
  Send,             // decided: the job goes to the client
  Refused,          // its name cannot be worked with
  Vanished,         // listed, but gone or empty by now
  NoAddress,        // no address, or one not on the whitelist
  Unsafe,           // cannot be sent as it stands (cut short, forged lines, foreign files)
  AcceptedEarlier,  // an earlier run's result says accepted: file it, never send again
  Accepted,
  Failure,
  Unclear,          // a result that says neither
  Waiting,          // turned away for now earlier; its next try is not due
  Temporary,        // turned away for now: waits, or is given up past its maximum age
  ConnectionDown,   // the way to the server failed before this job's own part of the dialogue
  NotSent,          // could not be handed to the client
  NoAnswer,
  ClientNotStarted,
  AcceptedUnrecorded,  // the client said accepted by its exit code; no result file
  NotPrepared,         // the client sent nothing: its result file could not be made
};

struct Job {
  std::string N;
  JobNames names;
  JobFields fields;
  std::string cMail_Adr;   // 1252, looked up when the job named a keyword
  std::string why;         // German: why refused, no address, not sent, no answer
  std::string result;      // the result file's text
  std::optional<WaitState> wait;  // from its ".wait" file
};

class Pass {
 public:
  Pass(App& app, const std::vector<std::string>& aLines, RoundReport& report, const RetrySettings& retry)
      : app_(app), CRLF(app.CRLF), report_(report), retry_(retry),
        cWMails_(files::try_read_config_file(app.cDatver + kWhitelistFile, kWhitelistFileLimit).value_or({})) {
    conn_.cSend_Host = aLines[0];
    conn_.cSend_User = aLines[1];
    conn_.cSend_PW = aLines[2];
    conn_.cSend_Port = aLines[3];
    conn_.cSend_From = aLines[4];
    conn_.cSend_Back = aLines[5];
  }

  PassEnd run(std::vector<files::DirEntry> aDirAusgang);

 private:
  App& app_;
  const std::string& CRLF;
  RoundReport& report_;
  const RetrySettings retry_;
  Connection conn_;
  const std::string cWMails_;
  // The panels as they stood when the job began; each step adds to them.
  std::string cString1_, cString2_, cString3_;
  // A write of ours met a full disk: the pass ends after the job in hand.
  bool disk_full_ = false;

  void show_still(const std::vector<files::DirEntry>& aDirAusgang);
  Outcome decide(Job& job);
  Result<> safe_job(const Job& job) const;
  void describe(const Job& job);
  Outcome send(Job& job);
  // What follows a job: its end pause, the next job at once, or the end of the pass.
  enum class Next { Pause, NoPause, EndPass };
  // Files and reports by outcome; sets *end when the pass cannot go on.
  Next file_and_report(Outcome o, Job& job, PassEnd* end);

  void dir_on_demand(const std::string& winpath);
  // The data root as a Linux folder, for messages about its disk.
  std::string data_folder() const;
  // Whether the disk under the outbox has (next to) no room left.
  bool disk_full_here() const;
  void note(const Job& job, const std::string& suffix);
  void problem(const Job& job, const std::string& what, const std::string& reason);
  void log(const Job& job, const char* art, const std::string& adresse);
  void quarantined(const Job& job, const std::string& tag);
  void file_refused(Job& job);
  void file_quarantine(Job& job, const std::string& tag);
  void file_accepted(Job& job, bool earlier);
  void file_failure(Job& job);
  void file_temporary(Job& job);
  void give_up(Job& job, const ResultFacts& facts);
  void forget_wait(Job& job);
};

void Pass::show_still(const std::vector<files::DirEntry>& aDirAusgang) {
  std::string still = "Noch zu versendende E-Mails:" + CRLF;
  for (const auto& e : aDirAusgang) still += e.name + CRLF;
  set(app_.oMle20, still);
  pace(100);
}

std::string Pass::data_folder() const {
  try {
    return files::resolve(app_.cDatver).string();
  } catch (const std::exception&) {
    return app_.cDatver;
  }
}

bool Pass::disk_full_here() const {
  struct statvfs st {};
  try {
    if (::statvfs(files::resolve(app_.cDatver + kOutbox).c_str(), &st) != 0) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Less than a result file's room: the next write of ours fails.
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < 64 * 1024;
}

void Pass::dir_on_demand(const std::string& winpath) {
  // One look into the folder above: a large "gesendet" is read once, not once more to make it.
  bool existed = false;
  // A folder that cannot be made shows later as a failed move, with its reason.
  (void)files::make_dir(winpath, &existed);
  if (!existed) pace(100);
}

void Pass::note(const Job& job, const std::string& suffix) {
  mark(cString1_, shown(job.N), CRLF, suffix);
  set(app_.oMle1, cString1_);
}

// A job that did not end where it should: the overview says so, the round report keeps the
// reason for the closing report and the postmaster, the journal gets the line.
void Pass::problem(const Job& job, const std::string& what, const std::string& reason) {
  if (files::says_disk_full(reason)) disk_full_ = true;
  report_.add(shown(job.N), reason);
  report_.outcome(shown(job.N), what, reason);
}

void Pass::log(const Job& job, const char* art, const std::string& adresse) {
  const std::string auftrag = job.names.N.empty() ? std::string() : job.names.cAuftrag;
  const std::string formular = job.names.N.empty() ? shown(job.N) : job.names.cMailFormular;
  const LogRecord record{auftrag, art, formular, adresse};
  const LogWrite written = log_outcome(app_.areas, app_.cDatver, &record);
  journal_log(report_, written);
  if (files::says_disk_full(written.why)) disk_full_ = true;
  if (!written.recorded) {
    note(job, " - nicht protokolliert: " + written.why);
    report_.add(shown(job.N), "nicht protokolliert (" + std::string(art) + "): " + written.why);
  } else if (written.waiting > 0) {
    note(job, " - Protokoll wartet: " + written.why);
    report_.add(shown(job.N), "Protokollsatz (" + std::string(art) + ") wartet in " +
                                  pending_log_winpath(app_.cDatver) + ": " + written.why);
  }
}

// --- decide ---------------------------------------------------------------------------------

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Whether a job can be sent safely as it stands, else why not (German). Such a job goes to
// the quarantine: sending it would mail less than it says, or what it has no right to.
Result<> Pass::safe_job(const Job& job) const {
  const JobFields& f = job.fields;
  // The client's arguments end at a NUL: the mail would go out cut short.
  for (const auto& [name, value] : {std::pair{"Empfänger", &f.cMail_Adr}, std::pair{"Betreff", &f.cMail_Betr},
                                    std::pair{"Text", &f.cMail_Body}, std::pair{"Anhang", &f.cMail_Anhang}})
    if (value->find('\0') != std::string::npos)
      return Failure{std::string("Feld ") + name + " enthält ein NUL-Zeichen; die Mail ginge gekürzt hinaus"};
  if (has_control(job.cMail_Adr)) return Failure{"Empfänger enthält Steuerzeichen (Zeilenumbruch?); keine Adresse"};
  // The lock is made by us: a link of its name would have us create or lock a file elsewhere.
  struct stat st{};
  if (::lstat(files::resolve(job.names.cMailLockName).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Failure{"im Ausgang liegt unter dem Namen der Sperrdatei etwas anderes als eine Datei (Verknüpfung?)"};
  if (!f.cMail_Anhang.empty()) {
    const std::string file = attachment_path(f.cMail_Anhang);
    struct stat at{};
    // A missing attachment is the client's to report; one that is there must be ours to send.
    if (::lstat(file.c_str(), &at) == 0) {
      if (const Result<> inside = files::inside_drives(file); !inside)
        return Failure{"Anhang \"" + shown(text::cp1252_to_utf8(f.cMail_Anhang)) +
                       "\" wird nicht gesendet: " + inside.reason()};
    }
  }
  return {};
}

Outcome Pass::decide(Job& job) {
  const Result<JobNames> names = derive_names(app_.cDatver, job.N);
  if (!names) {
    job.why = names.reason();
    return Outcome::Refused;
  }
  job.names = *names;
  const auto text = files::try_read_regular_file(job.names.cMailAusName);
  const auto fields = text ? job_fields(*text) : std::nullopt;
  if (!fields) return Outcome::Vanished;
  job.fields = *fields;

  dir_on_demand(app_.cDatver + kSent + job.names.cAuftrag);
  dir_on_demand(app_.cDatver + kSent + job.names.cAuftrag + "\\" + job.names.cMailForm);

  // A client of an earlier run (the program was ended while it ran) may still deliver this job.
  if (!wait_for_earlier_client(job.names.cMailLockName)) {
    job.why = "ein Mail-Client eines früheren Laufs arbeitet noch an diesem Auftrag";
    return Outcome::NotSent;
  }
  // Accepted is final: a result newer than the job file that says so was this job's own send
  // (the filing failed, or the program ended before it). Older results are stale.
  if (files::file_exists(job.names.cMailResName)) {
    const auto result = files::try_read_file(job.names.cMailResName);
    std::error_code e1, e2;
    const auto res_time = fs::last_write_time(files::resolve(job.names.cMailResName), e1);
    const auto job_time = fs::last_write_time(files::resolve(job.names.cMailAusName), e2);
    if (result && !e1 && !e2 && res_time >= job_time && result_status(*result) == ResultStatus::Accepted) {
      job.result = *result;
      job.cMail_Adr = text::to_lower_ascii(trim_recipient(job.fields.cMail_Adr));
      return Outcome::AcceptedEarlier;
    }
  }

  job.cMail_Adr = text::to_lower_ascii(trim_recipient(job.fields.cMail_Adr));
  if (const Result<> safe = safe_job(job); !safe) {
    job.why = safe.reason();
    return Outcome::Unsafe;
  }
  if (job.cMail_Adr.empty()) {
    job.why = "kein Empfänger im Auftrag";
  } else if (is_lookup_keyword(job.cMail_Adr)) {
    const auto found = lookup_recipient(job.cMail_Adr, job.names.cAuftrag);
    if (found) {
      job.cMail_Adr = *found;
    } else {
      job.why = found.reason();
    }
  }
  if (!job.why.empty() || !whitelisted(cWMails_, job.cMail_Adr)) return Outcome::NoAddress;
  job.wait = read_wait(job.names.cMailWaitName);
  if (job.wait && !due(*job.wait, now_seconds())) return Outcome::Waiting;
  return Outcome::Send;
}

// --- send -----------------------------------------------------------------------------------

// The panel lays out what it shows: a field of a megabyte would hold the program for minutes.
std::string excerpt(const std::string& cp1252) {
  constexpr std::size_t kShown = 2000;
  if (cp1252.size() <= kShown) return text::cp1252_to_utf8(cp1252);
  return text::cp1252_to_utf8(cp1252.substr(0, kShown)) + " … (" + std::to_string(cp1252.size()) + " Bytes)";
}

void Pass::describe(const Job& job) {
  const JobFields& f = job.fields;
  const std::string cSendung = job.names.cMailAusName + " : " + CRLF + CRLF + "Diese E-Mail geht an: " + CRLF +
                               excerpt(job.cMail_Adr) + CRLF + "Betreff: " + CRLF + excerpt(f.cMail_Betr) + CRLF +
                               "Text: " + CRLF + excerpt(f.cMail_Body) + CRLF + "Anhang: " + CRLF +
                               excerpt(f.cMail_Anhang);
  set(app_.oMle30, "Diese E-Mail wird jetzt gesendet:" + CRLF + cSendung);
  pace(200);
}

Outcome Pass::send(Job& job) {
  const JobNames& n = job.names;
  // A result left by an earlier send must not pass for this one's.
  if (files::file_exists(n.cMailResName)) {
    if (auto deleted = files::delete_file(n.cMailResName); !deleted) {
      job.why = "alte Ergebnisdatei nicht gelöscht: " + deleted.reason();
      return Outcome::NotSent;
    }
  }
  const MailValues mail{job.cMail_Adr, job.fields.cMail_Betr, job.fields.cMail_Body, job.fields.cMail_Anhang,
                        n.cMailResName};
  const std::vector<std::string> argv = job_mail_argv(conn_, mail);
  if (const Result<> fits = argv_fits(argv); !fits) {
    // The client could never take this job: file it as failed with our own result file
    // instead of stopping every later round at it.
    job.result = "{\n  \"status\": \"failure\",\n  \"reason\": \"" + fits.reason() + "\"\n}\n";
    if (auto written = files::write_file(n.cMailResName, job.result); !written) {
      job.why = fits.reason() + "; " + written.reason();
      return Outcome::NotSent;
    }
    return Outcome::Failure;
  }
  describe(job);
  process::Environment env = job_mail_environment(conn_);
  // The client's own lines in the journal say which job they are about.
  env.emplace_back("CMAIL_LOG_PREFIX", shown(job.N));
  const ClientRun run = run_client([&] { return start_client(app_.cDatver, argv, env, client_password(conn_)); },
                                   n.cMailResName, kClientBound, n.cMailLockName);
  switch (run.end) {
    case ClientRun::End::NotStarted:
      job.why = run.reason;
      return Outcome::ClientNotStarted;
    case ClientRun::End::NoAnswer:
      job.why = run.reason;
      return Outcome::NoAnswer;
    case ClientRun::End::AcceptedUnrecorded:
      job.why = run.reason;
      return Outcome::AcceptedUnrecorded;
    case ClientRun::End::NotPrepared:
      job.why = run.reason;
      return Outcome::NotPrepared;
    case ClientRun::End::Result:
      break;
  }
  job.result = run.text;
  const ResultStatus status = result_status(job.result);
  if (status != ResultStatus::Accepted) {
    const ResultFacts facts = result_facts(job.result);
    if (connection_level(facts)) return Outcome::ConnectionDown;
    if (status == ResultStatus::Neither && facts.temporary) return Outcome::Temporary;
  }
  switch (status) {
    case ResultStatus::Failure: return Outcome::Failure;
    case ResultStatus::Accepted: return Outcome::Accepted;
    case ResultStatus::Neither: return Outcome::Unclear;
  }
  return Outcome::Unclear;
}

// --- file and report ------------------------------------------------------------------------

void Pass::quarantined(const Job& job, const std::string& tag) {
  colour(app_.oXbpBW2, 7);
  const std::string N = shown(job.N);
  if (cString3_.find("leer") != std::string::npos || blank(cString3_)) {
    cString3_ = "Fehler im Quarantine-Ordner:" + CRLF + N + tag;
  } else {
    cString3_ += CRLF + N + tag;
  }
  mark(cString1_, N, CRLF, tag);
  set(app_.oMle1, cString1_);
  set(app_.oMle3, cString3_);
  pace(300);
}

// A name a file name that cannot be derived from (or that carries a path separator): the file
// goes to the quarantine folder under its own name, where the operator can rename it.
Result<files::Placed> move_by_own_name(const std::string& cDatver, const std::string& N) {
  try {
    if (auto made = files::make_dir(cDatver + kQuarantine); !made) return Failure{made.reason()};
    const fs::path from = files::resolve(cDatver + kOutbox) / N;
    const fs::path to_dir = files::resolve(cDatver + kQuarantine);
    const fs::path to = to_dir / N;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      if (err == EEXIST) return Failure{"im Quarantine-Ordner liegt schon eine Datei dieses Namens"};
      if (err == ENOENT) return Failure{"die Auftragsdatei ist nicht mehr da"};
      return Failure{std::strerror(err)};
    }
    for (const fs::path& dir : {to_dir, from.parent_path()}) {
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
      }
    }
    return files::Placed{};
  } catch (const std::exception& e) {
    return Failure{e.what()};
  }
}

void Pass::file_refused(Job& job) {
  const bool plain_name = job.N.find('\\') == std::string::npos && job.N.find('/') == std::string::npos;
  const Result<files::Placed> moved = plain_name ? files::move_file(app_.cDatver + kOutbox + job.N,
                                                                    app_.cDatver + kQuarantine + job.N)
                                                 : move_by_own_name(app_.cDatver, job.N);
  if (!moved) {
    note(job, " - nicht bearbeitet: " + job.why + "; nicht in den Quarantine-Ordner verschoben: " + moved.reason());
    problem(job, outcome::kStays, job.why + "; nicht in den Quarantine-Ordner verschoben: " + moved.reason());
    return;
  }
  quarantined(job, " - Name? (" + job.why + ")" + renamed_note(*moved));
  log(job, "Q", job.why);
  problem(job, outcome::kRefused, job.why);
}

void Pass::file_quarantine(Job& job, const std::string& tag) {
  const JobNames& n = job.names;
  const Result<files::Placed> moved = files::move_file(n.cMailAusName, n.cMailQuarName);
  if (!moved) {
    note(job, " - nicht in den Quarantine-Ordner verschoben: " + moved.reason());
    problem(job, outcome::kStays, "nicht in den Quarantine-Ordner verschoben: " + moved.reason());
    return;
  }
  forget_wait(job);
  const std::string reason = job.why.empty() ? std::string() : " (" + job.why + ")";
  quarantined(job, tag + reason + renamed_note(*moved));
  log(job, "Q", job.why.empty() ? text::cp1252_to_utf8(job.cMail_Adr) : job.why);
  report_.outcome(job.N, outcome::kQuarantined,
                  job.why.empty() ? "nicht in der WhiteList: " + text::cp1252_to_utf8(job.cMail_Adr) : job.why);
}

void Pass::file_accepted(Job& job, bool earlier) {
  const JobNames& n = job.names;
  const Result<files::Placed> moved = files::move_file(n.cMailAusName, n.cMailGesendet);
  if (!moved) {
    // Job and result stay: the next round files it without sending it again.
    note(job, " - gesendet, aber nicht abgelegt: " + moved.reason());
    problem(job, outcome::kStays, "gesendet, aber nicht abgelegt (wird im nächsten Lauf abgelegt, nicht "
                                  "erneut gesendet): " + moved.reason());
    return;
  }
  std::string extra = renamed_note(*moved);
  if (!files::file_exists(n.cMailResName)) {
    extra += " (ohne Ergebnisdatei)";
  } else if (auto res = files::move_file(n.cMailResName, n.cMailResGesendet); !res) {
    extra += " (Ergebnisdatei blieb im Ausgang: " + res.reason() + ")";
    report_.add(job.N, "Ergebnisdatei blieb im Ausgang: " + res.reason());
  }
  const std::string attachment = text::cp1252_to_utf8(job.fields.cMail_Anhang);
  if (attachment.empty()) {
    extra += " (ohne Anhang, keine PDF-Kopie)";
  } else if (!files::file_exists(attachment)) {
    extra += " (Anhang " + attachment + " fehlt, keine PDF-Kopie)";
  } else if (auto copied = files::copy_file(attachment, n.cMailAnhGesendet); !copied) {
    extra += " (Anhang nicht kopiert: " + copied.reason() + ")";
    if (files::says_disk_full(copied.reason())) disk_full_ = true;
    report_.add(job.N, "gesendet, aber die PDF-Kopie fehlt im Ordner gesendet: " + copied.reason());
  } else if (!copied->renamed_to.empty()) {
    extra += " (PDF-Kopie als " + copied->renamed_to + ", der Name war belegt)";
  }
  if (earlier) extra = " (schon früher angenommen, jetzt abgelegt)" + extra;
  forget_wait(job);
  note(job, " - erledigt!" + extra);
  log(job, "M", text::cp1252_to_utf8(job.cMail_Adr));
  report_.outcome(job.N, earlier ? outcome::kFiledLate : outcome::kSent, text::cp1252_to_utf8(job.cMail_Adr));
}

void Pass::file_failure(Job& job) {
  const JobNames& n = job.names;
  const Result<files::Placed> moved = files::move_file(n.cMailAusName, n.cMailFailName);
  if (!moved) {
    note(job, " - Fehler, aber nicht in den Failure-Ordner verschoben: " + moved.reason());
    problem(job, outcome::kStays, "Fehler, aber nicht in den Failure-Ordner verschoben: " + moved.reason());
    return;
  }
  forget_wait(job);
  std::string extra = renamed_note(*moved);
  if (auto res = files::move_file(n.cMailResName, n.cMailFailure); !res) {
    extra += " (Ergebnisdatei blieb im Ausgang: " + res.reason() + ")";
    report_.add(job.N, "Ergebnisdatei blieb im Ausgang: " + res.reason());
  }
  colour(app_.oXbpBW1, 7);
  if (cString2_.find("leer") != std::string::npos || blank(cString2_)) {
    cString2_ = "Fehler im Failure-Ordner:" + CRLF + job.N + " - FEHLER";
  } else {
    cString2_ += CRLF + job.N + " - FEHLER";
  }
  mark(cString1_, job.N, CRLF, " - Fehler!" + extra);
  set(app_.oMle1, cString1_);
  set(app_.oMle2, cString2_);
  log(job, "F", text::cp1252_to_utf8(job.cMail_Adr));
  const std::string reason = result_reason(job.result);
  report_.outcome(job.N, outcome::kFailed, text::cp1252_to_utf8(job.cMail_Adr) + (reason.empty() ? "" : ": " + reason));
}

void Pass::forget_wait(Job& job) {
  if (job.names.cMailWaitName.empty() || !files::file_exists(job.names.cMailWaitName)) return;
  // A leftover would only hold back a later job of the same name; say so, the job is filed.
  if (auto gone = files::delete_file(job.names.cMailWaitName); !gone)
    report_.add(shown(job.N), "Wartedatei nicht gelöscht: " + gone.reason());
}

// Past the maximum age the job ends like a refused one: failure folder, "F", the postmaster.
void Pass::give_up(Job& job, const ResultFacts& facts) {
  const int tries = (job.wait ? job.wait->tries : 0) + 1;
  const std::string reason = "Zustellung nach " + std::to_string(tries) + " Versuchen aufgegeben: " +
                             (facts.reason.empty() ? std::string("vorübergehend abgewiesen") : facts.reason);
  auto j = nlohmann::ordered_json::parse(job.result, nullptr, false);
  if (!j.is_object()) j = nlohmann::ordered_json::object();
  j["status"] = "failure";
  j["temporary"] = false;
  j["reason"] = reason;
  job.result = j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  if (auto written = files::write_file(job.names.cMailResName, job.result); !written)
    report_.add(shown(job.N), "Ergebnisdatei nicht neu geschrieben: " + written.reason());
  report_.add(shown(job.N), reason);
  file_failure(job);
}

void Pass::file_temporary(Job& job) {
  const ResultFacts facts = result_facts(job.result);
  const std::int64_t now = now_seconds();
  const WaitState next = after_refusal(job.wait, now, retry_);
  if (too_old(next, now, retry_)) {
    give_up(job, facts);
    return;
  }
  const std::string reply = facts.reply.empty() ? facts.reason : facts.reply;
  if (auto written = write_wait(job.names.cMailWaitName, next); !written) {
    // Without its state the job is simply tried again next round, never lost.
    report_.add(shown(job.N), "vorübergehend abgewiesen (" + reply + "); Wartedatei nicht geschrieben: " + written.reason());
  } else if (next.tries == 1) {
    report_.add(shown(job.N), "vorübergehend abgewiesen, neuer Versuch um " + clock_text(next.next) + ": " + reply);
  }
  note(job, " - später (Versuch " + std::to_string(next.tries) + ", nächster um " + clock_text(next.next) + ")");
  report_.outcome(shown(job.N), outcome::kDeferred,
                  "Versuch " + std::to_string(next.tries) + ", nächster um " + clock_text(next.next) + ": " + reply);
}

Pass::Next Pass::file_and_report(Outcome o, Job& job, PassEnd* end) {
  switch (o) {
    case Outcome::Refused:
      file_refused(job);
      return Next::NoPause;
    case Outcome::Vanished:
      note(job, " - übersprungen: Auftragsdatei fehlt oder ist leer");
      if (files::file_exists(job.names.cMailAusName)) {
        problem(job, outcome::kSkipped, "Auftragsdatei ist leer oder nicht lesbar");
      } else {
        report_.outcome(job.N, outcome::kSkipped, "Auftragsdatei nicht mehr da");
      }
      return Next::NoPause;
    case Outcome::NoAddress:
      file_quarantine(job, " - Adresse?");
      return Next::NoPause;
    case Outcome::Unsafe:
      file_quarantine(job, " - abgelehnt");
      return Next::NoPause;
    case Outcome::AcceptedEarlier:
      file_accepted(job, true);
      return Next::Pause;
    case Outcome::Accepted:
      file_accepted(job, false);
      return Next::Pause;
    case Outcome::Failure:
      file_failure(job);
      return Next::Pause;
    case Outcome::Waiting:
      note(job, " - später (Versuch " + std::to_string(job.wait->tries) + ", nächster um " +
                    clock_text(job.wait->next) + ")");
      report_.quietly(outcome::kWaiting);
      return Next::NoPause;
    case Outcome::Temporary:
      file_temporary(job);
      return Next::Pause;
    case Outcome::ConnectionDown: {
      const ResultFacts facts = result_facts(job.result);
      const std::string reply = facts.reply.empty() ? facts.reason : facts.reply;
      std::string why;
      if (facts.stage == "login") {
        why = "Der Mail-Server weist die Anmeldung ab (" + reply + "). Benutzer und Passwort in " + kConnectionFile +
              " prüfen; alle Aufträge warten ungesendet, bis die Zugangsdaten stimmen.";
      } else {
        why = "Der Mail-Server ist nicht erreichbar oder weist die Verbindung ab (" +
              (facts.reason.empty() ? reply : facts.reason) +
              "); dieser und alle folgenden Aufträge warten ungesendet auf den nächsten Sendelauf.";
      }
      note(job, " - wartet: Verbindung zum Mail-Server gescheitert");
      report_.outcome(shown(job.N), outcome::kWaiting, why);
      *end = {PassEnd::Kind::ConnectionDown, why};
      return Next::EndPass;
    }
    case Outcome::Unclear:
      // Job and result stay; the next round takes the result as stale and sends again.
      problem(job, outcome::kStays, "Ergebnis des Mail-Clients weder angenommen noch Fehler");
      return Next::Pause;
    case Outcome::NotSent:
      note(job, " - nicht gesendet: " + job.why);
      problem(job, outcome::kStays, "nicht gesendet: " + job.why);
      return Next::NoPause;
    case Outcome::AcceptedUnrecorded: {
      // The server has it: filed as sent from the exit code, never sent again.
      file_accepted(job, false);
      const std::string cause = disk_full_here() ? std::string(files::kNoSpace) + " unter " + data_folder() : "";
      report_.add(shown(job.N), job.why + (cause.empty() ? "" : " (" + cause + ")"));
      if (!cause.empty()) disk_full_ = true;
      return Next::Pause;
    }
    case Outcome::NotPrepared:
      note(job, " - nicht gesendet: " + job.why);
      problem(job, outcome::kStays,
              "nicht gesendet: " + job.why + (disk_full_here() ? " (" + std::string(files::kNoSpace) + ")" : ""));
      // Every later job would meet the same.
      disk_full_ = true;
      return Next::NoPause;
    case Outcome::NoAnswer:
      // This job and the ones after it stay; the round tells the operator and the postmaster.
      report_.add(shown(job.N), "keine Rückmeldung: " + job.why);
      report_.outcome(job.N, outcome::kNoAnswer, job.why);
      *end = {PassEnd::Kind::NoAnswer, job.why};
      return Next::EndPass;
    case Outcome::ClientNotStarted:
      set(app_.oMle30, get(app_.oMle30) + CRLF + CRLF + "CMail ließ sich nicht starten: " + job.why);
      report_.add(shown(job.N), "CMail ließ sich nicht starten: " + job.why);
      report_.outcome(job.N, outcome::kNoAnswer, "CMail ließ sich nicht starten: " + job.why);
      *end = {PassEnd::Kind::ClientNotStarted, job.why};
      return Next::EndPass;
    case Outcome::Send:
      break;  // decided, never the outcome of send()
  }
  return Next::NoPause;
}

PassEnd Pass::run(std::vector<files::DirEntry> aDirAusgang) {
  bool first = true;
  while (!aDirAusgang.empty()) {
    // Asked to end: the job in hand is finished, the next one waits for the next start.
    if (!first && process::stop_requested()) return {PassEnd::Kind::Stopped, {}};
    first = false;
    Job job;
    job.N = aDirAusgang.front().name;
    cString1_ = get(app_.oMle1);
    cString2_ = get(app_.oMle2);
    cString3_ = get(app_.oMle3);
    show_still(aDirAusgang);

    Next next = Next::NoPause;
    try {
      // The job's companions are looked for many times over; a long outbox is read once.
      const files::FolderGlance outbox(app_.cDatver + kOutbox);
      Outcome o = decide(job);
      if (o == Outcome::Send) o = send(job);
      PassEnd end;
      next = file_and_report(o, job, &end);
      if (next == Next::EndPass) return end;
    } catch (const std::exception& e) {
      // An unmapped drive or a damaged file: this job stays, the pass goes on.
      note(job, std::string(" - nicht bearbeitet: ") + e.what());
      problem(job, outcome::kStays, std::string("nicht bearbeitet: ") + e.what());
    }
    if (disk_full_) {
      return {PassEnd::Kind::DiskFull, "Kein Platz auf dem Datenträger unter " + data_folder() +
                                           ": Sendelauf angehalten, die übrigen Aufträge bleiben im Ausgang."};
    }
    if (next == Next::Pause) {
      set(app_.oMle20, "");
      set(app_.oMle30, "");
      pace(250);
    }
    aDirAusgang.erase(aDirAusgang.begin());
  }
  return {PassEnd::Kind::Done, {}};
}

// The parts a split wrote go in this round, in the place of the original it archived; the
// listing keeps its order otherwise. A listed job gone before the overview stays listed, so
// the pass can say so; a job that came meanwhile goes at the end.
std::vector<files::DirEntry> after_overview(const std::vector<files::DirEntry>& listed,
                                            const std::vector<files::DirEntry>& before,
                                            const std::vector<files::DirEntry>& after) {
  std::set<std::string> before_names, after_names, taken;
  for (const auto& e : before) before_names.insert(e.name);
  for (const auto& e : after) after_names.insert(e.name);
  std::vector<files::DirEntry> added;
  for (const auto& e : after)
    if (before_names.count(e.name) == 0) added.push_back(e);
  std::vector<files::DirEntry> work;
  for (const auto& e : listed) {
    const bool split_away = before_names.count(e.name) > 0 && after_names.count(e.name) == 0;
    if (!split_away) {
      work.push_back(e);
      continue;
    }
    const std::string stem = e.name.size() > 5 ? e.name.substr(0, e.name.size() - 5) + "-" : e.name;
    for (const auto& part : added)
      if (part.name.rfind(stem, 0) == 0 && taken.insert(part.name).second) work.push_back(part);
  }
  for (const auto& e : added)
    if (taken.count(e.name) == 0) work.push_back(e);
  return work;
}

}  // namespace

PassEnd Mails_Senden(App& app, std::vector<std::string> aLines, std::vector<files::DirEntry> aDirAusgang,
                     RoundReport* report, const RetrySettings& retry) {
  RoundReport own;
  RoundReport& r = report ? *report : own;
  // The overview splits multi-address jobs; what goes wrong there belongs to this round too.
  const std::string pattern = app.cDatver + kOutbox + "*.ausg";
  const auto before = files::list(pattern);
  set(app.oMle1, MailAusgang(app, &r));
  aLines.resize(6);
  Pass pass(app, aLines, r, retry);
  return pass.run(after_overview(std::move(aDirAusgang), before, files::list(pattern)));
}

}  // namespace orvex::dispatch
