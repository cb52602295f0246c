#include "dispatch/mail_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "dispatch/folders.h"
#include "platform/files/files.h"
#include "platform/text/clock.h"
#include "platform/text/codepage.h"

namespace orvex::dispatch {

namespace {

const std::string_view kAlias = "LOG_BREVOR";

// An address straight from a job file is still Windows-1252; the table layer wants UTF-8.
std::string as_utf8(std::string_view s) {
  // ASCII reads the same in both.
  return text::looks_like_utf8(s) ? std::string(s) : text::cp1252_to_utf8(s);
}

}  // namespace

std::vector<table::FieldDef> log_fields() {
  return {{"AUFTRNR", 'C', 6, 0},   {"ART", 'C', 1, 0},       {"DATUM", 'C', 10, 0},
          {"ZEIT", 'C', 8, 0},      {"FORMULAR", 'C', 50, 0}, {"ADRESSE", 'C', 50, 0}};
}

namespace {

// DATUM and ZEIT given: a record that waited keeps the moment of its outcome.
Result<> append_at(table::WorkAreas& areas, const LogRecord& record, const std::string& datum,
                   const std::string& zeit);

struct Waiting {
  LogRecord record;
  std::string datum, zeit;
};

// The file is JSON and JSON is UTF-8: a name in Windows-1252 is kept as the table would get it.
nlohmann::json to_json(const Waiting& w) {
  return {{"AUFTRNR", as_utf8(w.record.AUFTRNR)}, {"ART", as_utf8(w.record.ART)},
          {"FORMULAR", as_utf8(w.record.FORMULAR)}, {"ADRESSE", as_utf8(w.record.ADRESSE)},
          {"DATUM", w.datum}, {"ZEIT", w.zeit}};
}

std::string field(const nlohmann::json& j, const char* name) {
  return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : std::string();
}

// The file begins with the table's record count from before the catch-up under way, in a
// field of fixed width that is rewritten in place: after a kill the records that went in
// meanwhile are the table's records beyond that count, and none goes in twice.
constexpr std::string_view kHead = "{\"vorher\":\"";
constexpr std::size_t kMarkWidth = 10;
const std::string kNoCatchUp(kMarkWidth, '-');
// 30,000 waiting records take some 5 MB; a file far beyond is none of ours.
constexpr std::uintmax_t kPendingLimit = 64 * 1024 * 1024;

std::string mark_text(std::uint32_t count) {
  std::string digits = std::to_string(count);
  return std::string(kMarkWidth - digits.size(), '0') + digits;
}

std::string pending_text(const std::vector<Waiting>& waiting, std::size_t from, const std::string& mark) {
  nlohmann::json rest = nlohmann::json::array();
  for (std::size_t i = from; i < waiting.size(); ++i) rest.push_back(to_json(waiting[i]));
  return std::string(kHead) + mark + "\",\"saetze\":" +
         rest.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "}\n";
}

struct Pending {
  std::vector<Waiting> records;
  std::optional<std::uint32_t> before;  // a catch-up was under way from this record count
  bool marked_in_place = false;         // the file has the field that can be rewritten in place
};

// nullopt: the file is there but no list of ours (it is then left as it is).
std::optional<Pending> parse_pending(const std::string& text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  Pending p;
  const nlohmann::json* list = nullptr;
  if (j.is_array()) {
    list = &j;  // as an older version wrote it
  } else if (j.is_object() && j.contains("saetze") && j["saetze"].is_array()) {
    list = &j["saetze"];
    const std::string mark = field(j, "vorher");
    p.marked_in_place = text.compare(0, kHead.size(), kHead) == 0 && mark.size() == kMarkWidth;
    if (mark.size() == kMarkWidth && mark.find_first_not_of("0123456789") == std::string::npos)
      p.before = static_cast<std::uint32_t>(std::stoul(mark));
  } else {
    return std::nullopt;
  }
  for (const auto& e : *list)
    p.records.push_back({{field(e, "AUFTRNR"), field(e, "ART"), field(e, "FORMULAR"), field(e, "ADRESSE")},
                         field(e, "DATUM"), field(e, "ZEIT")});
  return p;
}

int open_own(const std::string& winpath) {
  std::string path;
  try {
    path = files::resolve(winpath).string();
  } catch (const std::exception&) {
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool overwrite_in_place(const std::string& winpath, const std::string& bytes) {
  const int fd = open_own(winpath);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= bytes.size() &&
            ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
            ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// Rewrites only the count at the head: needs no room, so it works on a full disk too.
bool mark_in_place(const std::string& winpath, const std::string& mark) {
  const int fd = open_own(winpath);
  if (fd < 0) return false;
  std::string head(kHead.size(), '\0');
  bool ok = ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == kHead &&
            ::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(kHead.size())) ==
                static_cast<ssize_t>(mark.size()) &&
            ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// How many of the waiting records a catch-up that was cut short (killed) had put in: the table's
// records beyond the count it began at, as far as they are these records.
std::size_t already_in(table::WorkAreas& areas, std::uint32_t before, const std::vector<Waiting>& waiting) {
  std::size_t in = 0;
  try {
    areas.in_alias(kAlias, [&] {
      table::Dbf* log = areas.current();
      const std::uint32_t count = log->record_count();
      while (before + in < count && in < waiting.size()) {
        log->go_to(before + static_cast<std::uint32_t>(in) + 1);
        const Waiting& w = waiting[in];
        // Date, time and outcome are plain ASCII as written; the order number when it is.
        const std::string auftrnr = as_utf8(w.record.AUFTRNR).substr(0, 6);
        const bool ascii = std::all_of(auftrnr.begin(), auftrnr.end(), [](char c) { return c > 0 && c < 0x7F; });
        if (trimmed(log->get("DATUM")) != trimmed(w.datum.substr(0, 10)) ||
            trimmed(log->get("ZEIT")) != trimmed(w.zeit.substr(0, 8)) ||
            trimmed(log->get("ART")) != trimmed(w.record.ART.substr(0, 1)) ||
            (ascii && trimmed(log->get("AUFTRNR")) != trimmed(auftrnr)))
          break;
        ++in;
      }
    });
  } catch (const std::exception&) {
    return 0;  // not readable now: the next catch-up looks again
  }
  return in;
}

std::optional<std::uint32_t> record_count(table::WorkAreas& areas) {
  std::optional<std::uint32_t> count;
  try {
    areas.in_alias(kAlias, [&] { count = areas.current()->record_count(); });
  } catch (const std::exception&) {
  }
  return count;
}

}  // namespace

Result<> append_log(table::WorkAreas& areas, const LogRecord& record) {
  return append_at(areas, record, text::date_text(), text::time_text());
}

std::string pending_log_winpath(const std::string& cDatver) { return cDatver + kLogTable + ".wartet"; }

namespace {

LogWrite log_outcome_unguarded(table::WorkAreas& areas, const std::string& cDatver, const LogRecord* record) {
  LogWrite out;
  const std::string path = pending_log_winpath(cDatver);
  Pending pending;
  if (files::file_exists(path)) {
    const Result<std::string> text = files::read_regular_file(path, kPendingLimit);
    const std::optional<Pending> parsed = text ? parse_pending(*text) : std::nullopt;
    if (!parsed) {
      // Never overwritten: the operator can still read what it holds.
      out.why = "Wartedatei " + path + " ist nicht lesbar; sie bleibt, wie sie ist.";
      if (record == nullptr) return out;
      const Result<> appended = append_log(areas, *record);
      out.recorded = static_cast<bool>(appended);
      if (!out.recorded) {
        out.why += " " + appended.reason();
        out.cause = appended.cause();
      }
      return out;
    }
    pending = *parsed;
  }
  std::vector<Waiting>& waiting = pending.records;
  // A catch-up that was killed: what it put in leaves the list first.
  std::size_t skipped = 0;
  if (pending.before && !waiting.empty()) {
    skipped = already_in(areas, *pending.before, waiting);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(skipped));
  }
  const std::size_t had = waiting.size();
  if (had > 0) {
    // Mark where this catch-up begins before the first record goes in.
    const std::optional<std::uint32_t> count = record_count(areas);
    const std::string mark = count ? mark_text(*count) : kNoCatchUp;
    bool marked = skipped == 0 && pending.marked_in_place && mark_in_place(path, mark);
    if (!marked) {
      const std::string bytes = pending_text(waiting, 0, mark);
      marked = static_cast<bool>(files::write_file(path, bytes)) || overwrite_in_place(path, bytes);
    }
    // Unmarked (no room even in place), a kill could put some in twice: better to wait.
    if (!marked) {
      out.why = "Wartedatei " + path + " lässt sich nicht fortschreiben; die Einträge warten.";
      out.waiting = had + skipped;
      out.caught_up = 0;
      if (record != nullptr) {
        out.recorded = false;
        out.why += " Der neue Eintrag ist nicht protokolliert.";
      }
      return out;
    }
  } else if (skipped > 0 && record == nullptr) {
    if (auto gone = files::delete_file(path); !gone) out.why = gone.reason();
    out.caught_up = skipped;
    return out;
  }
  if (record != nullptr) waiting.push_back({*record, text::date_text(), text::time_text()});
  std::size_t done = 0;
  while (done < waiting.size()) {
    const Waiting& w = waiting[done];
    if (const Result<> appended = append_at(areas, w.record, w.datum, w.zeit); !appended) {
      out.why = appended.reason();
      out.cause = appended.cause();
      break;
    }
    ++done;
  }
  out.caught_up = skipped + std::min(done, had);
  out.waiting = waiting.size() - done;
  if (out.waiting == 0) {
    if (had > 0 || skipped > 0) {
      if (auto gone = files::delete_file(path); !gone) out.why = gone.reason();
    }
    return out;
  }
  if (done == 0 && had == waiting.size() && skipped == 0) {
    // Nothing went in: the file stays as it is, its catch-up ended.
    if (pending.marked_in_place || had > 0) (void)mark_in_place(path, kNoCatchUp);
    return out;
  }
  const std::string bytes = pending_text(waiting, done, kNoCatchUp);
  if (auto written = files::write_file(path, bytes); !written) {
    // A full disk: the shorter list still fits into the file's own blocks. Records appended
    // just now must leave the file, or they would go in twice.
    if ((had > 0 || skipped > 0) && overwrite_in_place(path, bytes)) return out;
    out.why += (out.why.empty() ? "" : " ") + written.reason();
    if (written.cause() == Cause::NoSpace) out.cause = Cause::NoSpace;
    out.recorded = record == nullptr || done == waiting.size();
    out.waiting = had - std::min(done, had);
    // The file still marks where this catch-up began: the next one skips what went in.
  }
  return out;
}

}  // namespace

LogWrite log_outcome(table::WorkAreas& areas, const std::string& cDatver, const LogRecord* record) {
  try {
    return log_outcome_unguarded(areas, cDatver, record);
  } catch (const std::exception& e) {
    // Whatever went wrong here must not pass for the job's own failure.
    LogWrite out;
    out.recorded = false;
    out.why = std::string("Protokoll: ") + e.what();
    return out;
  }
}

namespace {

Result<> append_at(table::WorkAreas& areas, const LogRecord& record, const std::string& datum,
                   const std::string& zeit) {
  if (areas.area_of(kAlias) == 0)
    return Failure{"Protokolltabelle LOG_BREVOR ist nicht geöffnet; kein Protokollsatz geschrieben."};
  bool ok = false;
  std::string reason;
  Cause cause = Cause::Other;
  try {
    areas.in_alias(kAlias, [&] {
      table::Dbf* log = areas.current();
      if (!log->append_blank()) {
        reason = "Protokolltabelle LOG_BREVOR: neuer Satz abgelehnt (Tabelle gesperrt).";
        return;
      }
      log->put("AUFTRNR", as_utf8(record.AUFTRNR));
      log->put("ART", as_utf8(record.ART));
      log->put("DATUM", datum);
      log->put("ZEIT", zeit);
      log->put("FORMULAR", as_utf8(record.FORMULAR));
      log->put("ADRESSE", as_utf8(record.ADRESSE));
      log->commit();
      ok = true;
    });
  } catch (const table::TableError& e) {
    ok = false;
    reason = std::string("Protokolltabelle LOG_BREVOR: ") + e.what();
    cause = e.cause();
  } catch (const std::exception& e) {
    ok = false;
    reason = std::string("Protokolltabelle LOG_BREVOR: ") + e.what();
  }
  if (!ok) return Failure{reason, cause};
  return {};
}

}  // namespace

}  // namespace orvex::dispatch
