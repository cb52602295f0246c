#pragma once
// A table as another dBase tool reads it: python3 with dbfread.
#include <filesystem>
#include <string>

namespace orvex::testing {

// What a python3 script prints (stderr too) that starts "import sys\nfrom dbfread import DBF\n"
// and goes on with body; sys.argv[1] is the table.
std::string dbfread(const std::filesystem::path& table, const std::string& body);

}  // namespace orvex::testing
