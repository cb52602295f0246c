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

nlohmann::json to_json(const Waiting& w) {
  return {{"AUFTRNR", w.record.AUFTRNR}, {"ART", w.record.ART},   {"FORMULAR", w.record.FORMULAR},
          {"ADRESSE", w.record.ADRESSE}, {"DATUM", w.datum},       {"ZEIT", w.zeit}};
}

std::string field(const nlohmann::json& j, const char* name) {
  return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : std::string();
}

bool overwrite_in_place(const std::string& winpath, const std::string& bytes) {
  std::string path;
  try {
    path = files::resolve(winpath).string();
  } catch (const std::exception&) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= bytes.size() &&
            ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
            ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace

Result<> append_log(table::WorkAreas& areas, const LogRecord& record) {
  return append_at(areas, record, text::date_text(), text::time_text());
}

std::string pending_log_winpath(const std::string& cDatver) { return cDatver + kLogTable + ".wartet"; }

LogWrite log_outcome(table::WorkAreas& areas, const std::string& cDatver, const LogRecord* record) {
  LogWrite out;
  const std::string path = pending_log_winpath(cDatver);
  std::vector<Waiting> waiting;
  if (files::file_exists(path)) {
    const Result<std::string> text = files::read_regular_file(path);
    const auto j = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!j.is_array()) {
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
    for (const auto& e : j)
      waiting.push_back({{field(e, "AUFTRNR"), field(e, "ART"), field(e, "FORMULAR"), field(e, "ADRESSE")},
                         field(e, "DATUM"), field(e, "ZEIT")});
  }
  const std::size_t had = waiting.size();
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
  out.caught_up = std::min(done, had);
  out.waiting = waiting.size() - done;
  if (done == 0 && had == waiting.size()) return out;  // nothing changed
  if (out.waiting == 0) {
    if (had > 0) {
      if (auto gone = files::delete_file(path); !gone) out.why = gone.reason();
    }
    return out;
  }
  nlohmann::json rest = nlohmann::json::array();
  for (std::size_t i = done; i < waiting.size(); ++i) rest.push_back(to_json(waiting[i]));
  const std::string bytes = rest.dump(1);
  if (auto written = files::write_file(path, bytes); !written) {
    // A full disk: the shorter list still fits into the file's own blocks. Records appended
    // just now must leave the file, or they would go in twice.
    if (had > 0 && overwrite_in_place(path, bytes)) return out;
    out.why += (out.why.empty() ? "" : " ") + written.reason();
    if (written.cause() == Cause::NoSpace) out.cause = Cause::NoSpace;
    out.recorded = record == nullptr || done == waiting.size();
    out.waiting = had - out.caught_up;
    if (out.caught_up > 0) out.why += " Bereits nachgetragene Einträge stehen noch in der Wartedatei.";
  }
  return out;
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
