/*
 * Tests WorkAreas, a set of numbered slots that each hold an open table, reached by number or by
 * alias. The tests cover opening by bare name in any letter case, index seeks, lock conflicts
 * reported through neterr, alias clashes, restoring the selection in in_alias, errors for missing
 * files, and committing and closing all areas. Before each test the fixture writes a three-record
 * order table with lower-case file names and its index.
 */
#include "platform/table/workareas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvex::table;

namespace {

class WorkAreasTest : public ::testing::Test {
 protected:
  // The table is opened exclusive for appending. Each key takes recno() right after its append, so
  // the index maps the three keys to records 1 to 3.
  void SetUp() override {
    // The order table of the business software: lower-case names on disk.
    Dbf::create(dir / "best.dbf", {{"AUFTRNR", 'C', 6, 0}, {"ANSP_KTOI", 'C', 40, 0}});
    auto t = Dbf::open(dir / "best.dbf", OpenMode::Exclusive);
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (int n : {4711, 12, 815}) {
      t->append_blank();
      char key[8];
      // "%6d" right-aligns to the six-byte key width, for example "   815".
      std::snprintf(key, sizeof key, "%6d", n);
      t->put("AUFTRNR", key);
      t->put("ANSP_KTOI", "k" + std::to_string(n) + "@example.de");
      keys.emplace_back(key, t->recno());
    }
    Ntx::write(dir / "xauftrnr.ntx", "STR(AUFTRNR,6)", 6, keys);
  }
  orvex::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  WorkAreas wa;
};

TEST_F(WorkAreasTest, UseByBareNameSetsUpperCaseAliasAndSeeks) {
  wa.select(28);
  // An empty alias takes the default from the file name. The last argument opens the table
  // read-only, as checked below. "BEST" finds best.dbf on disk.
  ASSERT_TRUE(wa.use(dir / "BEST", OpenMode::Shared, {}, true));
  EXPECT_FALSE(wa.neterr());
  EXPECT_TRUE(wa.current()->read_only());
  EXPECT_EQ(wa.area_of("best"), 28);
  EXPECT_EQ(wa.by_alias("Best"), wa.current());
  EXPECT_EQ(wa.current()->path(), dir / "best.dbf");
  // The index file is xauftrnr.ntx, yet this upper-case bare name opens it.
  wa.set_index(dir / "XAUFTRNR");
  EXPECT_TRUE(wa.seek("   815"));
  EXPECT_EQ(wa.current()->get("ANSP_KTOI").substr(0, 15), "k815@example.de");
  EXPECT_FALSE(wa.seek("  9999"));
  // A failed seek leaves the table at eof, with recno one past the three records.
  EXPECT_TRUE(wa.current()->eof());
  EXPECT_EQ(wa.current()->recno(), 4u);
  wa.clear_indexes();
  // Once the indexes are cleared, seek has nothing to search and throws.
  EXPECT_THROW(wa.seek("  4711"), TableError);
}

TEST_F(WorkAreasTest, ConflictSetsNeterrAndSuccessClearsIt) {
  wa.select(1);
  ASSERT_TRUE(wa.use(dir / "best", OpenMode::Exclusive));
  wa.select(2);
  // Area 1 holds the table exclusively, so a shared open fails: it returns false, sets neterr and
  // leaves the area empty.
  EXPECT_FALSE(wa.use(dir / "best", OpenMode::Shared, "other"));
  EXPECT_TRUE(wa.neterr());
  EXPECT_EQ(wa.current(), nullptr);
  wa.select(1);
  wa.close_area();
  wa.select(2);
  EXPECT_TRUE(wa.use(dir / "best", OpenMode::Shared, "other"));
  EXPECT_FALSE(wa.neterr());
  EXPECT_EQ(wa.area_of("OTHER"), 2);
}

TEST_F(WorkAreasTest, TwoViewsOfOneTableNeedTwoAliases) {
  wa.select(28);
  ASSERT_TRUE(wa.use(dir / "best", OpenMode::Shared));
  // free_area gives the lowest empty area, here 1, since only 28 is in use.
  wa.select(wa.free_area());
  EXPECT_EQ(wa.selected(), 1);
  // The default alias BEST is already taken by area 28; a second view needs its own alias.
  EXPECT_THROW(wa.use(dir / "best", OpenMode::Shared), TableError);
  ASSERT_TRUE(wa.use(dir / "best", OpenMode::Shared, "LOG"));
  EXPECT_EQ(wa.free_area(), 2);
  EXPECT_NE(wa.by_alias("log"), wa.by_alias("BEST"));
}

TEST_F(WorkAreasTest, InAliasRestoresSelectionEvenOnError) {
  wa.select(28);
  ASSERT_TRUE(wa.use(dir / "best", OpenMode::Shared));
  wa.select(3);
  int inside = 0;
  // The callable runs with BEST's area selected. Afterwards the prior selection comes back, even
  // when the callable throws.
  wa.in_alias("BEST", [&] { inside = wa.selected(); });
  EXPECT_EQ(inside, 28);
  EXPECT_EQ(wa.selected(), 3);
  EXPECT_THROW(wa.in_alias("best", [] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(wa.selected(), 3);
  EXPECT_THROW(wa.in_alias("NONE", [] {}), TableError);
}

TEST_F(WorkAreasTest, MissingTableThrowsAndLeavesAreaEmpty) {
  wa.select(9);
  try {
    // The message names the missing table with ".DBF" appended, and area 9 stays empty.
    wa.use(dir / "MWSTDAT", OpenMode::Shared);
    FAIL();
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("MWSTDAT.DBF nicht gefunden"), std::string::npos) << e.what();
  }
  EXPECT_EQ(wa.current(), nullptr);
  ASSERT_TRUE(wa.use(dir / "best", OpenMode::Shared));
  EXPECT_THROW(wa.set_index(dir / "fehlt"), TableError);
}

TEST_F(WorkAreasTest, CommitAllAndCloseAllReleaseTheTables) {
  wa.select(1);
  ASSERT_TRUE(wa.use(dir / "best", OpenMode::Shared));
  ASSERT_TRUE(wa.current()->append_blank());
  wa.current()->put("AUFTRNR", "     1");
  wa.commit_all();
  // A separate open sees four records, so commit_all wrote the appended record.
  EXPECT_EQ(Dbf::open(dir / "best", OpenMode::Shared, true)->record_count(), 4u);
  wa.close_all();
  EXPECT_EQ(wa.current(), nullptr);
  EXPECT_EQ(wa.area_of("BEST"), 0);
  // The exclusive open succeeds only because close_all released every table.
  EXPECT_NE(Dbf::open(dir / "best", OpenMode::Exclusive), nullptr);
}

}  // namespace
