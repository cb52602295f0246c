#pragma once
// For the browse tests and the benchmark: log tables of any size written in one go, and
// reading a field back through python3-dbfread, as another dBase tool sees it.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/table/dbf.h"

namespace orvex::testing {

// A new table with the mail log's fields (testing/dbf_tables.h) and n records: AUFTRNR the
// record number (last six digits), ART "M", FORMULAR "Rechnung <n>", ADRESSE
// "kunde<n>@example.de". extra fields are added blank.
void make_log_table(const std::filesystem::path& file, long n, const std::vector<table::FieldDef>& extra = {});

// The field of record recno as python3-dbfread reads it (trailing blanks removed).
std::string dbfread_field(const std::filesystem::path& file, long recno, const std::string& field);

}  // namespace orvex::testing
