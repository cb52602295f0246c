/*
 * Tests index_key, ntx_find_all and rebuild_index on a throwaway order table in a temporary
 * folder. The fixture creates the table with a numeric AUFTRNR field, a 20-character KUNDE field
 * and a numeric BETRAG field with 2 decimals. Each index test first writes an NTX file with
 * Ntx::write and then rebuilds or searches it.
 */
#include "platform/table/index_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include "platform/table/ntx.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvex::table;

namespace {

struct Folder : ::testing::Test {
  orvex::testing::TempDir tmp;
  // Declared after tmp, so it binds to the path of an already constructed TempDir.
  const fs::path& dir = tmp.path();

  // Orders 1..n with number i % modulo, so that every number occurs n / modulo times.
  std::unique_ptr<Dbf> orders(int n, int modulo) {
    Dbf::create(dir / "best.dbf", {{"AUFTRNR", 'N', 6, 0}, {"KUNDE", 'C', 20, 0}, {"BETRAG", 'N', 9, 2}});
    auto t = Dbf::open(dir / "best.dbf", OpenMode::Exclusive);
    for (int i = 1; i <= n; ++i) {
      EXPECT_TRUE(t->append_blank());
      t->put("AUFTRNR", std::to_string(i % modulo));
      t->put("KUNDE", "Kunde " + std::to_string(i));
      t->put("BETRAG", "12.5");
    }
    t->commit();
    return t;
  }
};

TEST_F(Folder, KeysOfExpressions) {
  // With modulo 100 and three rows, record 2 has AUFTRNR 2, KUNDE 'Kunde 2' and BETRAG 12.5.
  auto t = orders(3, 100);
  t->go_to(2);
  // The expected keys show the padding rules. KUNDE keeps its full 20-character width, STR
  // right-aligns within its length, and STR(AUFTRNR,0) fails because the length must be at least
  // 1.
  struct Case {
    const char* expression;
    std::optional<std::string> key;
  } cases[] = {
      {"STR(AUFTRNR,6)", "     2"},
      {"str( auftrnr , 8 )", "       2"},
      {"STR(AUFTRNR,1)", "2"},
      {"STR(BETRAG,9,2)", "    12.50"},
      {"UPPER(KUNDE)", "KUNDE 2             "},
      {"KUNDE+STR(AUFTRNR,3)", "Kunde 2               2"},
      {"STR(NICHTDA,6)", std::nullopt},
      {"LOWER(KUNDE)", std::nullopt},
      {"STR(AUFTRNR,0)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(index_key(*t, c.expression), c.key) << c.expression;
}

TEST_F(Folder, FindAllReturnsEveryRecordUnderTheKeyAcrossPages) {
  // 700 keys need several levels of 62-item pages; each number occurs 7 times, spread out.
  auto t = orders(700, 100);
  // An empty index is written first, so rebuild_index has an expression and a key size to read.
  Ntx::write(dir / "xauftrnr.ntx", "STR(AUFTRNR,6)", 6, {});
  rebuild_index(*t, dir / "xauftrnr.ntx");
  for (int number : {0, 1, 42, 99}) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t r = 1; r <= 700; ++r)
      if (static_cast<int>(r % 100) == number) expected.push_back(r);
    // Builds the key as STR(AUFTRNR,6) would format it; 42 becomes four spaces followed by '42'.
    const std::string key = std::string(6 - std::to_string(number).size(), ' ') + std::to_string(number);
    std::vector<std::uint32_t> got = ntx_find_all(dir / "xauftrnr.ntx", key);
    // Sorting makes the comparison independent of how equal keys are spread over the tree.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << number;
  }
  // 100 never occurs because i % 100 stays below 100. '  -1' is space-padded to the key size and
  // matches nothing.
  EXPECT_TRUE(ntx_find_all(dir / "xauftrnr.ntx", "   100").empty());
  EXPECT_TRUE(ntx_find_all(dir / "xauftrnr.ntx", "  -1").empty());
}

TEST_F(Folder, RebuildFollowsChangedKeysAndKeepsTheRecordPointer) {
  auto t = orders(5, 100);
  Ntx::write(dir / "xauftrnr.ntx", "STR(AUFTRNR,6)", 6, {});
  t->go_to(3);
  t->put("AUFTRNR", "4711");
  t->commit();
  // put does not update the index, so 4711 is absent until the rebuild.
  EXPECT_TRUE(ntx_find_all(dir / "xauftrnr.ntx", "  4711").empty());
  rebuild_index(*t, dir / "xauftrnr.ntx");
  EXPECT_EQ(t->recno(), 3u);
  EXPECT_EQ(ntx_find_all(dir / "xauftrnr.ntx", "  4711"), (std::vector<std::uint32_t>{3}));
  // Ntx::seek on the rebuilt file still finds record 5 under its unchanged key.
  EXPECT_EQ(Ntx::open(dir / "xauftrnr.ntx")->seek("     5"), 5u);
  EXPECT_FALSE(fs::exists(dir / "xauftrnr.ntx.neu"));
}

TEST_F(Folder, RebuildRefusesAnExpressionItCannotEvaluate) {
  auto t = orders(2, 100);
  // index_key cannot evaluate this expression, so the rebuild must throw and leave the file
  // untouched.
  Ntx::write(dir / "x.ntx", "SOUNDEX(KUNDE)", 4, {{"K530", 1}});
  EXPECT_THROW(rebuild_index(*t, dir / "x.ntx"), TableError);
  EXPECT_EQ(ntx_find_all(dir / "x.ntx", "K530"), (std::vector<std::uint32_t>{1}));  // left as it was
  EXPECT_THROW(ntx_find_all(dir / "fehlt.ntx", "1"), TableError);
}

}  // namespace
