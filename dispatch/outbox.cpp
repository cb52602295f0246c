#include "dispatch/outbox.h"

#include <algorithm>
#include <vector>

#include "dispatch/folders.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/text/clock.h"

namespace orvex::dispatch {

namespace {

// "{a,b}|||..." -> {"a", "b"}; nullopt when the job has no address field.
struct Split {
  std::string field;  // the whole address field, braces included
  std::vector<std::string> addresses;
};

std::optional<Split> split_addresses(const std::string& job) {
  const std::size_t sep = job.find("|||");
  if (sep == std::string::npos) return std::nullopt;
  Split s;
  s.field = job.substr(0, sep);
  std::string list = s.field;
  if (!list.empty() && list.back() == '}') list = list.substr(1, list.size() - 2);
  std::size_t pos;
  std::string_view rest = list;
  while ((pos = rest.find(',')) != std::string_view::npos) {
    s.addresses.emplace_back(rest.substr(0, pos));
    rest.remove_prefix(pos + 1);
  }
  if (!rest.empty()) s.addresses.emplace_back(rest);
  return s;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The listing matched "*.ausg", so the last five characters are the extension, in any case.
std::string part_name(const std::string& N, std::size_t n) {
  return N.substr(0, N.size() - 5) + "-" + std::to_string(n) + N.substr(N.size() - 5);
}

// Collects the overview lines of one job and hands its problems to the round report.
class Lines {
 public:
  Lines(RoundReport* report, std::string N) : report_(report), N_(std::move(N)) {}
  void line(std::string text) { lines_.push_back(std::move(text)); }
  // A line behind the job's name that is also a problem of the round.
  void problem(const std::string& why) {
    lines_.push_back(N_ + " - " + why);
    if (report_) report_->add(N_, why);
  }
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  RoundReport* report_;
  std::string N_;
  std::vector<std::string> lines_;
};

// Writes one part under its name or, when that is taken by another job, under a free one.
// A part with the same text left by an interrupted split is taken as it is, never doubled.
struct Part {
  std::string name;  // as it is in the outbox now
  std::string note;  // why the name differs from the one asked for
};
Result<Part> write_part(const std::string& outbox, const std::string& wanted, const std::string& text) {
  if (const Result<std::string> there = files::read_regular_file(outbox + wanted); there && *there == text)
    return Part{wanted, {}};
  const Result<files::Placed> st = files::write_new_file(outbox + wanted, text);
  if (!st) return Failure{st.reason()};
  Part p{st->renamed_to.empty() ? wanted : st->renamed_to, {}};
  if (!st->renamed_to.empty()) p.note = " (" + wanted + " lag schon im Ausgang)";
  if (const Result<std::string> back = files::read_regular_file(outbox + p.name); !back || *back != text) {
    (void)files::delete_file(outbox + p.name);  // the original stays; a bad copy must not go out
    return Failure{"Inhalt nach dem Schreiben nicht gleich"};
  }
  return p;
}

// Takes back the parts of this split, those found from an interrupted one too: the original
// makes them again. Returns the names that could not be removed, with why.
std::vector<std::string> take_back(const std::string& outbox, const std::vector<Part>& parts) {
  std::vector<std::string> stuck;
  for (const Part& p : parts) {
    if (const files::Status st = files::delete_file(outbox + p.name); !st) stuck.push_back(p.name + ": " + st.reason());
  }
  return stuck;
}

// Splits one multi-address job. Returns the overview lines (without the leading CR LF).
// Every part is written and read back before the original leaves the outbox: an interruption
// leaves the original to be split again, never a recipient without its job. If the original
// cannot be archived, the parts go again: the original stays the only copy of the job.
std::vector<std::string> split_job(const std::string& cDatver, const std::string& N, const std::string& job,
                                   RoundReport* report, JobSettle* settle) {
  const std::string outbox = cDatver + kOutbox;
  Lines out(report, N);
  const std::optional<Split> s = split_addresses(job);
  if (!s) {
    out.problem("nicht aufgeteilt: Sammelauftrag ohne \"|||\" nach der Adressliste.");
    return out.take();
  }
  // A list without its closing "}" leaves the "{" on its first address; splitting such a part
  // again would only rename it, round after round, and it would never be sent.
  if (s->addresses.size() == 1 && s->addresses[0] == s->field) return {N};
  if (!files::dir_exists(cDatver + kArchive)) {
    out.problem("nicht aufgeteilt: Archiv-Ordner \"" + cDatver + kArchive + "\" fehlt oder ist kein Ordner.");
    return out.take();
  }

  std::vector<std::string> addresses = s->addresses;
  // No address at all: one job without recipient, quarantined with its reason when it is sent,
  // rather than archived unsent or sent as empty parts.
  const bool no_address = std::all_of(addresses.begin(), addresses.end(), blank);
  if (no_address) addresses = {""};

  const std::string body = job.substr(s->field.size());
  std::vector<Part> parts;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string name = part_name(N, i + 1);
    const Result<Part> p = write_part(outbox, name, addresses[i] + body);
    if (!p) {
      // Half a split would be sent now and again after the next split: take it back.
      std::string reason =
          "nicht aufgeteilt: " + name + " nicht geschrieben (" + p.reason() + "); der Auftrag bleibt im Ausgang.";
      for (const std::string& stuck : take_back(outbox, parts)) reason += " Teil nicht zurückgenommen: " + stuck;
      out.problem(reason);
      return out.take();
    }
    parts.push_back(*p);
  }

  const Result<files::Placed> moved = files::move_file(outbox + N, cDatver + kArchive + "\\" + N);
  if (!moved) {
    const std::vector<std::string> stuck = take_back(outbox, parts);
    std::string reason = "nicht aufgeteilt: der Auftrag ließ sich nicht archivieren (" + moved.reason() + "); ";
    if (stuck.empty()) {
      reason += "die Teile sind zurückgenommen, der Auftrag bleibt im Ausgang.";
    } else {
      reason += "ACHTUNG, Teile nicht zurückgenommen, sie würden zusätzlich gesendet:";
      for (const std::string& st : stuck) reason += " " + st;
    }
    out.problem(reason);
    return out.take();
  }
  for (const Part& p : parts) {
    out.line(p.name + p.note);
    if (settle) settle->ours(outbox, p.name);
  }
  if (no_address)
    out.problem("Adressliste ohne Adresse; als " + parts.front().name +
                " ohne Empfänger weitergegeben, es kommt in den Quarantine-Ordner.");
  if (!moved->renamed_to.empty())
    out.line(N + " - archiviert als " + moved->renamed_to + " (der Name lag schon im Archiv)");
  return out.take();
}

}  // namespace

namespace {

// The header, the lines and the entries that are not jobs, as the overview shows them.
std::string overview_text(const std::string& CRLF, const std::vector<std::string>& lines, const std::string& odd) {
  if (lines.empty()) return CRLF + "MailAusgang ist leer." + odd + CRLF;
  std::string text = CRLF + "MailAusgang" + CRLF + "Diese Mails sind zu versenden um " + text::time_text() + " Uhr:";
  for (const std::string& line : lines) text += CRLF + line;
  return text + odd + CRLF;
}

// Never read: a link may point anywhere (outside the data root, a device), a pipe blocks.
std::string odd_entries(const std::string& CRLF, const std::vector<std::string>& irregular, RoundReport* report) {
  std::string odd;
  for (const std::string& N : irregular) {
    const std::string why = "keine gewöhnliche Datei (Verknüpfung, Ordner o. ä.); nicht gelesen, bleibt liegen.";
    odd += CRLF + N + " - " + why;
    if (report) report->add(N, why);
  }
  return odd;
}

}  // namespace

std::string MailAusgang(const std::string& cDatver, const std::string& CRLF, RoundReport* report,
                        JobSettle* settle) {
  std::vector<std::string> irregular;
  const std::vector<files::DirEntry> jobs = files::list(cDatver + kOutbox + "*.ausg", &irregular);
  const std::string odd = odd_entries(CRLF, irregular, report);
  std::vector<std::string> lines;
  for (const files::DirEntry& e : jobs) {
    const std::string& N = e.name;
    if (!files::dir_exists(cDatver + kArchive)) {
      (void)files::make_dir(cDatver + kArchive);  // a failure shows as "Archiv-Ordner fehlt"
      pace(100);
    }
    Lines out(report, N);
    // Half a job is neither split nor sent; the pass reports it.
    if (const JobSettle::State state = settle ? settle->state(cDatver + kOutbox, N) : JobSettle::State::Complete;
        state != JobSettle::State::Complete) {
      out.line(N + " - " + incomplete_reason(state));
      for (std::string& line : out.take()) lines.push_back(std::move(line));
      continue;
    }
    const Result<std::string> job = files::read_regular_file(cDatver + kOutbox + N);
    if (!job) {
      out.problem("Auftragsdatei nicht lesbar.");
    } else if (job->empty()) {
      out.problem("Auftragsdatei ist leer.");
    } else if ((*job)[0] != '{') {
      out.line(N);
    } else {
      for (std::string& line : split_job(cDatver, N, *job, report, settle)) out.line(std::move(line));
    }
    for (std::string& line : out.take()) lines.push_back(std::move(line));
  }
  return overview_text(CRLF, lines, odd);
}

std::string outbox_overview(const std::string& cDatver, const std::string& CRLF) {
  std::vector<std::string> irregular;
  std::vector<std::string> lines;
  for (const files::DirEntry& e : files::list(cDatver + kOutbox + "*.ausg", &irregular)) lines.push_back(e.name);
  return overview_text(CRLF, lines, odd_entries(CRLF, irregular, nullptr));
}

}  // namespace orvex::dispatch
