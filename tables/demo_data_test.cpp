/*
 * Tests the demo builders. The order table must be found through its index by a right-aligned
 * number, and the root must hold the folders, connection file, whitelist, PDF and jobs the
 * dispatcher reads. Bulk jobs must all be whitelisted, and a parameter table may be built without
 * DATVER. An outside Python reader, dbfread, checks that a written table can be read by other
 * tools.
 */
#include "tables/demo_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/table/dbf.h"
#include "platform/table/ntx.h"
#include "testing/command.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace orvex::demo {
namespace {

namespace fs = std::filesystem;

using orvex::testing::TempDir;
using orvex::testing::read_bytes;

// Other dBase tools must read what we write: dbfread is the outside reader.
std::string dbfread(const fs::path& file) {
  // Runs the ORVEX_PYTHON interpreter with dbfread and the file path as argv[1], printing one line
  // per record with its values joined by '|'.
  const testing::Captured read = testing::capture(
      std::string(ORVEX_PYTHON) +
      " -c \"import sys,dbfread\n"
      "for r in dbfread.DBF(sys.argv[1], encoding='cp850'): print('|'.join(str(v) for v in r.values()))\" '" +
      file.string() + "'");
  EXPECT_EQ(read.status, 0);
  return read.output;
}

TEST(DemoData, OrderTableIsSeekableByRightAlignedOrderNumber) {
  TempDir dir;
  auto l = layout_for(dir.path());
  make_demo(l, Server{});
  auto best = table::Dbf::open(l.work / "best.dbf", table::OpenMode::Shared);
  ASSERT_TRUE(best);
  auto index = table::Ntx::open(l.work / "xauftrnr.ntx");
  EXPECT_EQ(index->key_expression(), "STR(AUFTRNR,6)");
  auto rec = index->seek("  4712");
  ASSERT_TRUE(rec);
  best->go_to(*rec);
  // The field is wider than the address, so only its first 24 characters are compared.
  EXPECT_EQ(best->get("ANSP_KTOI").substr(0, 24), "bernd.keller@example.org");
  rec = index->seek("  4713");
  ASSERT_TRUE(rec);
  best->go_to(*rec);
  EXPECT_NE(best->get("NOTIZ").find("E-Mail: Carla.Huber@example.org"), std::string::npos);
  EXPECT_FALSE(index->seek("  9999"));
}

TEST(DemoData, RootHasEverythingTheDispatcherNeeds) {
  TempDir dir;
  auto l = layout_for(dir.path());
  Server s;
  // A port that differs from the default shows that the port line comes from s.
  s.port = 40123;
  std::string rejected = make_demo(l, s);
  const fs::path cmail = l.c_drive / "XARV" / "CMail";
  EXPECT_TRUE(fs::is_directory(cmail / "Ausgang" / "failure"));
  EXPECT_TRUE(fs::is_directory(cmail / "Ausgang" / "quarantine"));
  EXPECT_TRUE(fs::exists(l.t_drive / "XARV" / "mwstdat.dbf"));
  EXPECT_EQ(read_bytes(cmail / "Verbindung.dat"),
            "127.0.0.1\r\ndemo\r\ngeheim\r\n40123\r\nversand@orvex-mail.de\r\nbuero@orvex-mail.de\r\n");
  std::string whitelist = read_bytes(cmail / "WhiteList.mad");
  EXPECT_NE(whitelist.find(rejected + ",\r\n"), std::string::npos);
  EXPECT_EQ(whitelist.find("fremd@example.com"), std::string::npos);
  EXPECT_EQ(read_bytes(l.c_drive / "XARV" / "Formulare" / "Sterbefall.pdf").substr(0, 8), "%PDF-1.4");
  int jobs = 0;
  // Only ".ausg" files in the outbox itself count; the failure and quarantine subfolders are
  // skipped.
  for (auto& e : fs::directory_iterator(cmail / "Ausgang")) jobs += e.path().extension() == ".ausg";
  EXPECT_EQ(jobs, 7);
  // Job texts are Windows-1252: "Grüßen" as single bytes.
  EXPECT_NE(read_bytes(cmail / "Ausgang" / "Sterbefall_2024-05-17_004711_1.ausg").find("Gr\xfc\xdf" "en"),
            std::string::npos);
  // A single record, with DATVER's value first and then F10's.
  EXPECT_EQ(dbfread(l.c_drive / "XARV" / "MWSTDAT.DBF"), "C:\\XARV\\|LPT1\n");
}

TEST(DemoData, BulkJobsAreAllWhitelistedWithDistinctNames) {
  TempDir dir;
  auto l = layout_for(dir.path());
  // Built without attachments; the loop then checks that no job names the form folder.
  make_bulk(l, Server{}, 25, false);
  const fs::path cmail = l.c_drive / "XARV" / "CMail";
  std::string whitelist = read_bytes(cmail / "WhiteList.mad");
  int jobs = 0;
  for (auto& e : fs::directory_iterator(cmail / "Ausgang")) {
    if (e.path().extension() != ".ausg") continue;
    ++jobs;
    std::string text = read_bytes(e.path());
    std::string to = text.substr(0, text.find("|||"));
    // The address must appear in the whitelist followed by a comma.
    EXPECT_NE(whitelist.find(to + ","), std::string::npos) << to;
    EXPECT_EQ(text.find("Formulare"), std::string::npos);
  }
  EXPECT_EQ(jobs, 25);
  // Job 25 has its order number zero-padded to "000025" in the file name.
  EXPECT_TRUE(fs::exists(cmail / "Ausgang" / "Sterbefall_2024-05-17_000025_1.ausg"));
}

TEST(DemoData, ParameterTableWithoutDatver) {
  TempDir dir;
  // F10 keeps its trailing spaces, and the DATVER field is left out entirely.
  write_parameter_table(dir / "MWSTDAT.DBF", "", "LPT2  ", false);
  auto t = table::Dbf::open(dir / "MWSTDAT.DBF", table::OpenMode::Shared);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->has_field("DATVER"));
  t->go_top();
  EXPECT_EQ(t->get("F10").substr(0, 4), "LPT2");
}

}  // namespace
}  // namespace orvex::demo
