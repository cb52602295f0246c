#include "dispatch/job_decision.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "client/contract.h"
#include "dispatch/client_run.h"
#include "dispatch/folders.h"
#include "dispatch/invocation.h"
#include "dispatch/recipient.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/text/codepage.h"
#include "platform/text/lines.h"

namespace orvex::dispatch {

namespace {

namespace fs = std::filesystem;

// Recipient fields may carry line breaks from the job file; they never belong to an address.
std::string trim_recipient(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void dir_on_demand(const std::string& winpath) {
  // One look into the folder above: a large "gesendet" is read once, not once more to make it.
  bool existed = false;
  // A folder that cannot be made shows later as a failed move, with its reason.
  (void)files::make_dir(winpath, &existed);
  if (!existed) pace(100);
}

// Accepted is final: a result newer than the job file that says so was this job's own send
// (the filing failed, or the program ended before it). Older results are stale.
bool accepted_earlier(Job& job) {
  if (!files::file_exists(job.names.cMailResName)) return false;
  const Result<std::string> result = files::read_regular_file(job.names.cMailResName);
  std::error_code e1, e2;
  const auto res_time = fs::last_write_time(files::resolve(job.names.cMailResName), e1);
  const auto job_time = fs::last_write_time(files::resolve(job.names.cMailAusName), e2);
  if (!result || e1 || e2 || res_time < job_time) return false;
  const cmail::MailResult answer = cmail::read_result(*result);
  if (!answer.accepted()) return false;
  job.result = *result;
  job.answer = answer;
  return true;
}

// Whether real lies inside folder (both as the file system has them, links followed).
bool below(const fs::path& real, const fs::path& folder) {
  auto r = real.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++r)
    if (r == real.end() || *r != *f) return false;
  return true;
}

// The connection data with the password, the log, other customers' jobs: nothing below the
// working folder is a job's to attach, whatever link leads there.
Result<> not_a_working_file(const std::string& file, const std::string& cDatver) {
  std::error_code e1, e2;
  const fs::path real = fs::canonical(file, e1);
  const fs::path work = fs::canonical(files::resolve(cDatver + kWorkDir), e2);
  if (e1 || e2 || !below(real, work)) return {};
  return Failure{"liegt im Arbeitsordner des Programms (" + work.string() + ")"};
}

// What the client and the round make beside the job must be theirs to make: a folder, pipe or
// link of that name would stop every round at this job or carry a write elsewhere.
Result<> companion_is_a_file(const std::string& winpath, const char* what) {
  struct stat st{};
  if (::lstat(files::resolve(winpath).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  const char* kind = S_ISDIR(st.st_mode) ? "ein Ordner" : S_ISLNK(st.st_mode) ? "eine Verknüpfung"
                     : S_ISFIFO(st.st_mode) ? "eine Pipe" : "keine gewöhnliche Datei";
  return Failure{std::string("im Ausgang liegt unter dem Namen der ") + what + " " + kind +
                 " statt einer Datei; der Auftrag wird nicht gesendet"};
}

}  // namespace

Result<> safe_to_send(const Job& job, const std::string& cDatver) {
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
  for (const auto& [winpath, what] : {std::pair{&job.names.cMailResName, "Ergebnisdatei"},
                                      std::pair{&job.names.cMailWaitName, "Wartedatei"}}) {
    if (const Result<> file = companion_is_a_file(*winpath, what); !file) return file;
  }
  if (!f.cMail_Anhang.empty()) {
    const std::string file = attachment_path(f.cMail_Anhang);
    struct stat at{};
    // A missing attachment is the client's to report; one that is there must be ours to send.
    if (::lstat(file.c_str(), &at) == 0) {
      Result<> allowed = files::inside_drives(file);
      if (allowed) allowed = not_a_working_file(file, cDatver);
      if (!allowed)
        return Failure{"Anhang \"" + shown_name(text::cp1252_to_utf8(f.cMail_Anhang)) +
                       "\" wird nicht gesendet: " + allowed.reason()};
    }
  }
  return {};
}

Outcome decide(const RoundContext& ctx, Job& job) {
  const Result<JobNames> names = derive_names(ctx.cDatver, job.N);
  if (!names) {
    job.why = names.reason();
    return Outcome::Refused;
  }
  job.names = *names;
  if (ctx.settle) {
    if (const JobSettle::State state = ctx.settle->state(ctx.cDatver + kOutbox, job.N);
        state != JobSettle::State::Complete) {
      job.why = incomplete_reason(state);
      job.late = state == JobSettle::State::Late;
      return Outcome::Incomplete;
    }
  }
  const std::optional<FileMark> before = mark_of(job.names.cMailAusName);
  const Result<std::string> text = files::read_regular_file(job.names.cMailAusName);
  const auto fields = text ? job_fields(*text) : std::nullopt;
  if (!fields) return Outcome::Vanished;
  // Changed while it was read: what was read may be half of it.
  if (ctx.settle && mark_of(job.names.cMailAusName) != before) {
    job.why = incomplete_reason(JobSettle::State::Changing);
    return Outcome::Incomplete;
  }
  job.text = *text;
  job.fields = *fields;

  dir_on_demand(ctx.cDatver + kSent + job.names.cAuftrag);
  dir_on_demand(ctx.cDatver + kSent + job.names.cAuftrag + "\\" + job.names.cMailForm);

  // A client of an earlier run (the program was ended while it ran) may still deliver this job.
  if (!wait_for_earlier_client(job.names.cMailLockName)) {
    job.why = "ein Mail-Client eines früheren Laufs arbeitet noch an diesem Auftrag";
    return Outcome::NotSent;
  }
  job.cMail_Adr = text::to_lower_ascii(trim_recipient(job.fields.cMail_Adr));
  if (accepted_earlier(job)) return Outcome::AcceptedEarlier;

  if (const Result<> safe = safe_to_send(job, ctx.cDatver); !safe) {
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
  if (!job.why.empty() || !whitelisted(ctx.whitelist, job.cMail_Adr)) return Outcome::NoAddress;
  job.wait = read_wait(job.names.cMailWaitName);
  if (job.wait && !due(*job.wait, ctx.services.now(), ctx.retry)) return Outcome::Waiting;
  return Outcome::Send;
}

}  // namespace orvex::dispatch
