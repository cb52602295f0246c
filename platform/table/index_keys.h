#pragma once
// Index keys of records and the record numbers an NTX index holds under a key. The engine does
// not keep indexes up to date on writes: whoever changes key fields rebuilds the index.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/table/dbf.h"

namespace orvex::table {

// Every record number stored under key (UTF-8, compared over the key size), in index order.
// Throws TableError for a missing or damaged index.
std::vector<std::uint32_t> ntx_find_all(const std::filesystem::path& ntx, std::string_view key);

// The key of the current record for an index expression made of FIELD, UPPER(FIELD),
// STR(FIELD,len[,dec]) and DTOS(FIELD) joined by "+". nullopt when the expression names
// something else (an unknown field or function).
std::optional<std::string> index_key(Dbf& dbf, std::string_view expression);

// Writes the index anew from every record of the table, keeping its expression and key size.
// Throws TableError (German) when the expression cannot be evaluated for this table.
void rebuild_index(Dbf& dbf, const std::filesystem::path& ntx);

}  // namespace orvex::table
