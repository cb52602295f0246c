#pragma once
// The mail log table: schema, creation and one record per outcome.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/result/result.h"
#include "platform/table/dbf.h"
#include "platform/table/workareas.h"

namespace orvex::dispatch {

std::vector<table::FieldDef> log_fields();  // AUFTRNR C6, ART C1, DATUM C10, ZEIT C8, FORMULAR C50, ADRESSE C50

// Texts in UTF-8; a text that is not valid UTF-8 (an address straight from a job file) is taken
// as Windows-1252. The table stores CP850 and cuts to the field widths.
struct LogRecord {
  std::string AUFTRNR, ART, FORMULAR, ADRESSE;  // DATUM and ZEIT are taken at append time
};
// Appends to the table open under alias "LOG_BREVOR" and commits at once; a German reason when
// the append could not be made.
Result<> append_log(table::WorkAreas& areas, const LogRecord& record);

// No outcome is lost when its record cannot be appended (the table held by another program
// beyond the retries, a full disk): it waits, with its date and time, in a small file beside
// the table ("LOG_BREVOR.wartet", written like a job file: temporary name, sync, rename), and
// goes into the table, in order, the next time an append succeeds.
std::string pending_log_winpath(const std::string& cDatver);

struct LogWrite {
  bool recorded = true;    // the record is in the table or waits in the file
  std::size_t caught_up = 0;  // waiting records appended now
  std::size_t waiting = 0;    // records in the file afterwards
  std::string why;            // German: why an append or the file failed; empty when all went in
  Cause cause = Cause::Other;  // of that failure: a full disk stops the round
};
// Appends the waiting records in order, then record (when given); whatever cannot be appended
// (and everything after it, to keep the order) is kept in the file.
LogWrite log_outcome(table::WorkAreas& areas, const std::string& cDatver, const LogRecord* record);

}  // namespace orvex::dispatch
