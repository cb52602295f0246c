/*
 * Moves a job file from the outbox into the quarantine, sent or failure folder according to its
 * outcome, and gathers in a Filing what happened: whether it moved, the free name it took when its
 * own was taken, notes for the overview, problems for the closing report, and whether any write
 * met a full disk. Each filing function moves the job file first and returns at once when that
 * fails, so result, wait and attachment files are only touched once the job has left the outbox. A
 * quarantined job gets a one-line reason file beside it, named by reason_file and read back by
 * read_reason.
 */
#include "dispatch/job_filing.h"

#include "dispatch/folders.h"
#include "platform/files/files.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

namespace {

// Empty when the move kept its own name; otherwise the note names the free name taken instead.
std::string renamed_note(const files::Placed& moved) {
  return moved.renamed_to.empty() ? std::string() : " (abgelegt als " + moved.renamed_to + ", der Name war belegt)";
}

// The job file's own move; false when it stays in the outbox.
bool moved(Filing& f, const Result<files::Placed>& move, const std::string& what) {
  // The reason is the caller's prefix (possibly empty) followed by the move's own reason;
  // disk_full stays set once an earlier step set it.
  if (!move) {
    f.why = what + move.reason();
    f.disk_full = f.disk_full || move.cause() == Cause::NoSpace;
    return false;
  }
  // The new name goes both to renamed_to, which callers use to name the reason file, and into a
  // note for the overview.
  f.moved = true;
  f.renamed_to = move->renamed_to;
  if (const std::string note = renamed_note(*move); !note.empty()) f.notes.push_back(note);
  return true;
}

// A leftover wait file would only hold back a later job of the same name.
void forget_wait(const Job& job, Filing& f) {
  // No wait file name (a job whose names were not derived) or no wait file on disk: nothing to
  // delete.
  if (job.names.cMailWaitName.empty() || !files::file_exists(job.names.cMailWaitName)) return;
  if (auto gone = files::delete_file(job.names.cMailWaitName); !gone)
    f.problems.push_back("Wartedatei nicht gelöscht: " + gone.reason());
}

void keep_reason(const std::string& folder, const std::string& N, const std::string& reason, Filing& f) {
  // A name with a separator is one of those kept under their own name: the report says why.
  if (N.find('\\') != std::string::npos) return;
  // Written under the name the job file has in the folder, so a job moved to a "-2" name gets the
  // matching reason file; a failed write is only a problem, as the job file has already moved.
  if (const files::Status written = files::write_file(folder + reason_file(N), reason + "\n"); !written) {
    f.problems.push_back("Grund der Quarantäne nicht gespeichert: " + written.reason());
    f.disk_full = f.disk_full || written.cause() == Cause::NoSpace;
  }
}

// The job file changed after it was read and sent (its writer came back to it): the sent folder
// gets the bytes that went out, and the new text goes to the quarantine with its reason, for
// the operator to send with WIEDERHOLEN or to drop: it is another mail.
bool file_what_was_sent(const RoundContext& ctx, const Job& job, Filing& f) {
  const JobNames& n = job.names;
  // The bytes that were read and sent are written as a new file under the sent name, which may
  // take a free name when that one is taken.
  const Result<files::Placed> written = files::write_new_file(n.cMailGesendet, job.text);
  if (!written) {
    // Failing that, the job file itself is moved to the sent folder as in the unchanged case, and
    // that move decides the result.
    f.disk_full = written.cause() == Cause::NoSpace;
    return moved(f, files::move_file(n.cMailAusName, n.cMailGesendet), "");
  }
  f.moved = true;
  f.renamed_to = written->renamed_to;
  if (const std::string note = renamed_note(*written); !note.empty()) f.notes.push_back(note);
  const std::string reason =
      "während des Sendens geändert; gesendet und abgelegt ist der Stand davor, diese Fassung ging nicht hinaus";
  const Result<files::Placed> aside = files::move_file(n.cMailAusName, n.cMailQuarName);
  // The sent bytes are already filed, so the filing counts as moved even when the changed version
  // cannot leave the outbox.
  if (!aside) {
    f.problems.push_back(reason + "; sie bleibt im Ausgang und geht im nächsten Sendelauf (" + aside.reason() + ")");
    return true;
  }
  // The reason file follows the name the changed version took in the quarantine folder.
  const std::string name = aside->renamed_to.empty() ? job.N : aside->renamed_to;
  keep_reason(ctx.cDatver + kQuarantine, name, reason, f);
  f.notes.push_back(" (während des Sendens geändert: die neue Fassung liegt als " + name + " im Quarantine-Ordner)");
  f.problems.push_back(reason + "; sie liegt als " + name + " im Quarantine-Ordner");
  return true;
}

}  // namespace

std::string reason_file(const std::string& N) {
  // Drops the last five characters, the length of ".ausg", whatever they are:
  // "Brief_004711_1-2.ausg" gives "Brief_004711_1-2.grund"; a name of five characters or fewer
  // keeps all of them.
  const std::string stem = N.size() > 5 ? N.substr(0, N.size() - 5) : N;
  return stem + ".grund";
}

Result<std::string> read_reason(const std::string& folder, const std::string& N) {
  const Result<std::string> text = files::read_regular_file(folder + reason_file(N), 64 * 1024);
  if (!text) return text;
  // Trailing line breaks, including the one keep_reason adds, are dropped; a file of only line
  // breaks reads as an empty reason. A failed read passes its own reason on.
  const std::size_t end = text->find_last_not_of("\r\n");
  return end == std::string::npos ? std::string() : text->substr(0, end + 1);
}

Filing file_refused(const RoundContext& ctx, const Job& job) {
  Filing f;
  // A refused job has no derived names, so it is moved by its listed name out of the outbox rather
  // than through names.cMailAusName.
  if (!moved(f, files::move_named(ctx.cDatver + kOutbox, job.N, ctx.cDatver + kQuarantine),
             "nicht in den Quarantine-Ordner verschoben: "))
    return f;
  keep_reason(ctx.cDatver + kQuarantine, f.renamed_to.empty() ? job.N : f.renamed_to, job.why, f);
  return f;
}

Filing file_quarantined(const RoundContext& ctx, const Job& job, const std::string& reason) {
  Filing f;
  const JobNames& n = job.names;
  if (!moved(f, files::move_file(n.cMailAusName, n.cMailQuarName), "nicht in den Quarantine-Ordner verschoben: "))
    return f;
  // The wait file is deleted only after the job file has moved, so a job left in the outbox keeps
  // its retry state.
  forget_wait(job, f);
  keep_reason(ctx.cDatver + kQuarantine, f.renamed_to.empty() ? job.N : f.renamed_to, reason, f);
  return f;
}

Filing file_sent(const RoundContext& ctx, const Job& job) {
  Filing f;
  const JobNames& n = job.names;
  bool changed = false;
  // A job without recorded text is not compared; a job file that cannot be read now counts as
  // unchanged and is moved as it stands.
  if (!job.text.empty()) {
    const Result<std::string> now = files::read_regular_file(n.cMailAusName);
    changed = now && *now != job.text;
  }
  if (changed) {
    if (!file_what_was_sent(ctx, job, f)) return f;
  } else if (!moved(f, files::move_file(n.cMailAusName, n.cMailGesendet), "")) {
    // Job and result stay: the next round files it without sending it again.
    return f;
  }
  // A missing result file only makes a note; one that will not move is both a note and a problem,
  // since it stays in the outbox.
  if (!files::file_exists(n.cMailResName)) {
    f.notes.push_back(" (ohne Ergebnisdatei)");
  } else if (auto res = files::move_file(n.cMailResName, n.cMailResGesendet); !res) {
    f.notes.push_back(" (Ergebnisdatei blieb im Ausgang: " + res.reason() + ")");
    f.problems.push_back("Ergebnisdatei blieb im Ausgang: " + res.reason());
  }
  // The job keeps the attachment path in code page 1252; it is converted to UTF-8 before the file
  // system is asked.
  const std::string attachment = text::cp1252_to_utf8(job.fields.cMail_Anhang);
  if (attachment.empty()) {
    f.notes.push_back(" (ohne Anhang, keine PDF-Kopie)");
  } else if (!files::file_exists(attachment)) {
    f.notes.push_back(" (Anhang " + attachment + " fehlt, keine PDF-Kopie)");
  } else if (auto copied = files::copy_file(attachment, n.cMailAnhGesendet); !copied) {
    f.notes.push_back(" (Anhang nicht kopiert: " + copied.reason() + ")");
    f.disk_full = f.disk_full || copied.cause() == Cause::NoSpace;
    f.problems.push_back("gesendet, aber die PDF-Kopie fehlt im Ordner gesendet: " + copied.reason());
  } else if (!copied->renamed_to.empty()) {
    f.notes.push_back(" (PDF-Kopie als " + copied->renamed_to + ", der Name war belegt)");
  }
  forget_wait(job, f);
  return f;
}

Filing file_failed(const RoundContext&, const Job& job) {
  Filing f;
  const JobNames& n = job.names;
  if (!moved(f, files::move_file(n.cMailAusName, n.cMailFailName), "")) return f;
  forget_wait(job, f);
  // No existence check comes first here, so a missing result file also ends as a note and a
  // problem.
  if (auto res = files::move_file(n.cMailResName, n.cMailFailure); !res) {
    f.notes.push_back(" (Ergebnisdatei blieb im Ausgang: " + res.reason() + ")");
    f.problems.push_back("Ergebnisdatei blieb im Ausgang: " + res.reason());
  }
  return f;
}

Result<> mark_given_up(Job& job, const std::string& reason) {
  // job.answer and job.result are changed before the write, so they say Failure even when the file
  // could not be rewritten.
  job.answer.verdict = cmail::Verdict::Failure;
  job.answer.reason = reason;
  job.result = cmail::result_json(job.answer);
  if (auto written = files::write_file(job.names.cMailResName, job.result); !written)
    return Failure{"Ergebnisdatei nicht neu geschrieben: " + written.reason()};
  return {};
}

}  // namespace orvex::dispatch
