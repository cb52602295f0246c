#pragma once
// Table routines of the record dialogs: the uniqueness test of an index key and the
// extension of a table by new fields.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "platform/files/files.h"
#include "platform/table/dbf.h"

namespace orvex {

// True when no other live record of the table carries key in the index ntx: the index is
// searched, every hit is compared by record number with the current record and checked
// against the record's own key (an index entry that no longer fits its record does not count).
// An empty key (blanks only) is unique. The current record stays current; nothing is marked.
bool isIndexUnique(table::Dbf& dbf, const std::filesystem::path& ntx, std::string_view key);

// Adds fields to the table data root + cDatei, opened exclusively in work area nA. The
// records are copied into a new table under a temporary name in the table's own folder, the
// count is checked, then the new table takes the old one's name. A copy of the old table stays
// as name + "k" (or "k-2", ... when that exists). The indexes named (data root + name) are
// rebuilt; an index whose key cannot be computed, or a field name that exists, refuses the
// whole extension before anything changes, and so does a memo field. The backup is written
// under a scratch name and takes its own only when complete; scratch copies of the table left
// by an interrupted extension are removed. The selected work area is restored; nA is closed.
files::Status StrukturErweiterung(App& app, const std::string& cDatei, const std::vector<table::FieldDef>& aNeuFeld,
                                  int nA, const std::vector<std::string>& indexes = {});

}  // namespace orvex
