#include "testing/dbfread.h"

#include "testing/command.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace orvex::testing {

std::string dbfread(const std::filesystem::path& table, const std::string& body) {
  // The script lies apart, so that it adds nothing to the folders under test.
  const orvex::testing::TempDir dir;
  const auto script = dir / "read.py";
  write_bytes(script, "import sys\nfrom dbfread import DBF\n" + body);
  return run_capture(std::string("PYTHONIOENCODING=utf-8 ") + ORVEX_PYTHON + " " + script.string() + " " +
                     table.string() + " 2>&1");
}

}  // namespace orvex::testing
