/*
 * Builds small dBase tables for tests and reads single fields back through the table engine's Dbf
 * type. make_table creates the file, opens it exclusively, appends one blank record per row and
 * fills it, then commits once; stored_field opens its own shared handle.
 */
#include "testing/dbf_tables.h"

#include <stdexcept>

namespace orvex::testing {

std::vector<table::FieldDef> log_fields() {
  return {{"AUFTRNR", 'C', 6, 0},  {"ART", 'C', 1, 0},       {"DATUM", 'C', 10, 0},
          {"ZEIT", 'C', 8, 0},     {"FORMULAR", 'C', 50, 0}, {"ADRESSE", 'C', 50, 0}};
}

void make_table(const std::filesystem::path& file, const std::vector<table::FieldDef>& fields,
                const std::vector<std::vector<std::string>>& rows) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  table::Dbf::create(file, fields);
  auto t = table::Dbf::open(file, table::OpenMode::Exclusive);
  for (const auto& row : rows) {
    if (!t->append_blank()) throw std::runtime_error("cannot append to " + file.string());
    // Values past the last field are dropped, and fields past a short row stay as append_blank
    // left them.
    for (std::size_t i = 0; i < row.size() && i < fields.size(); ++i) t->put(fields[i].name, row[i]);
  }
  t->commit();
}

std::string stored_field(const std::filesystem::path& file, std::uint32_t recno, const std::string& field) {
  auto t = table::Dbf::open(file, table::OpenMode::Shared, true);
  t->go_to(recno);
  return t->get(field);
}

}  // namespace orvex::testing
