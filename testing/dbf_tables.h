#pragma once
// Small dBase tables for tests, written and read back through our engine.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/table/dbf.h"

namespace orvex::testing {

// AUFTRNR C6, ART C1, DATUM C10, ZEIT C8, FORMULAR C50, ADRESSE C50: the mail log's fields.
std::vector<table::FieldDef> log_fields();

// A new table with one record per row, the row's values put into the fields in their order,
// committed. Throws std::runtime_error when a record cannot be appended.
void make_table(const std::filesystem::path& file, const std::vector<table::FieldDef>& fields,
                const std::vector<std::vector<std::string>>& rows);

// A field of record recno as stored, read through a fresh shared handle.
std::string stored_field(const std::filesystem::path& file, std::uint32_t recno, const std::string& field);

}  // namespace orvex::testing
