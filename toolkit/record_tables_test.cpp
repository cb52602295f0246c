/*
 * Exercises the index uniqueness test and the table extension on a small order table built in a
 * temporary folder. Each run creates best.dbf with an order number, a customer name and an amount,
 * plus the index xauftrnr.ntx on STR(AUFTRNR,6), so the uniqueness cases search real index
 * entries. The extension tests read results back through testing::dbfread scripts and raw byte
 * comparisons. One test forks a child whose file size limit kills it part way, to check what an
 * interrupted extension leaves behind and what the next run clears up.
 */
#include "toolkit/record_tables.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/files/drives.h"
#include "platform/table/index_keys.h"
#include "platform/table/ntx.h"
#include "testing/dbfread.h"
#include "testing/file_bytes.h"
#include "testing/table_support.h"
#include "testing/temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// Drive C is mapped to root/c before each test and cleared after, so drive-based paths land inside
// the temporary folder; data is the XARV folder under it, where every table is written.
struct Tables : ::testing::Test {
  orvex::testing::TempDir tmp;
  fs::path root = tmp.path();
  fs::path data = root / "c" / "XARV";
  App app;

  void SetUp() override {
    fs::create_directories(data);
    files::set_drive('C', root / "c");
  }
  void TearDown() override {
    // All work areas are closed before the drive mapping goes, so no table stays open into the
    // next test.
    app.areas.close_all();
    files::clear_drives();
  }

  // Orders with the given numbers; the third is deleted when there are three or more.
  void make_orders(const std::vector<int>& numbers) {
    table::Dbf::create(data / "best.dbf", {{"AUFTRNR", 'N', 6, 0}, {"KUNDE", 'C', 30, 0}, {"BETRAG", 'N', 9, 2}});
    auto t = table::Dbf::open(data / "best.dbf", table::OpenMode::Exclusive);
    int i = 0;
    for (int n : numbers) {
      ASSERT_TRUE(t->append_blank());
      t->put("AUFTRNR", std::to_string(n));
      // Record i gets customer "Müller & Söhne i" and amount i.25, so name and amount show each
      // record's original position after a copy.
      t->put("KUNDE", "Müller & Söhne " + std::to_string(++i));
      t->put("BETRAG", std::to_string(i) + ".25");
      if (i == 3) t->mark_deleted(true);
    }
    t->commit();
    t.reset();
    // The index is first written empty with its key expression and key length 6. The table is
    // reopened after t has released it, and rebuild_index fills the index from its records.
    table::Ntx::write(data / "xauftrnr.ntx", "STR(AUFTRNR,6)", 6, {});
    auto again = table::Dbf::open(data / "best.dbf", table::OpenMode::Exclusive);
    table::rebuild_index(*again, data / "xauftrnr.ntx");
  }
};

// Right-aligns n in six characters as STR(AUFTRNR,6) does for the index keys: 4711 becomes two
// blanks followed by 4711.
std::string key6(int n) {
  std::string s = std::to_string(n);
  return std::string(6 - s.size(), ' ') + s;
}

TEST_F(Tables, UniqueCompareRecordNumbersAndNeverTouchDeletionMarks) {
  // Record 3 (4713) is deleted; 4711 occurs twice (records 1 and 4).
  make_orders({4711, 4712, 4713, 4711, 4714});
  auto t = table::Dbf::open(data / "best.dbf", table::OpenMode::Shared);
  struct Case {
    std::uint32_t current;
    std::string key;
    bool unique;
  } cases[] = {
      {2, key6(4712), true},   // only the current record carries it
      {2, key6(4714), false},  // another record carries it
      {1, key6(4711), false},  // the current one and another one
      {2, key6(4713), true},   // only a deleted record carries it
      {2, key6(9999), true},   // nobody
      {2, "      ", true},     // empty key: no search
      {2, "", true},
      {6, key6(4714), false},  // at end of file (a new record): every carrier counts
  };
  // Each check also requires the record pointer to come back to the case's record, including
  // record 6, past the last record.
  for (const Case& c : cases) {
    t->go_to(c.current);
    EXPECT_EQ(isIndexUnique(*t, data / "xauftrnr.ntx", c.key), c.unique) << c.current << " '" << c.key << "'";
    EXPECT_EQ(t->recno(), c.current);
  }
  // Only record 3 carries a deletion mark afterwards, so the searches neither set nor cleared any
  // mark.
  for (std::uint32_t r = 1; r <= 5; ++r) {
    t->go_to(r);
    EXPECT_EQ(t->deleted(), r == 3) << r;
  }
}

TEST_F(Tables, UniqueIgnoresIndexEntriesThatNoLongerFitTheirRecord) {
  make_orders({4711, 4712});
  auto t = table::Dbf::open(data / "best.dbf", table::OpenMode::Exclusive);
  t->go_to(1);
  t->put("AUFTRNR", "5000");  // the index still says 4711 for record 1
  t->commit();
  t->go_to(2);
  // Record 1 is the only index hit for 4711, but it now holds 5000, so record 2 finds the key
  // unique.
  EXPECT_TRUE(isIndexUnique(*t, data / "xauftrnr.ntx", key6(4711)));
}

TEST_F(Tables, ExtensionKeepsEveryRecordAndTheBackup) {
  make_orders({4711, 4712, 4713, 4714});
  // Area 3 is selected first so the test can check that the extension, while using area 7, leaves
  // the selection as it found it.
  app.areas.select(3);
  // The lower-case name rabatt is stored as RABATT, as the field list read back below shows.
  files::Status s = StrukturErweiterung(app, "best", {{"EMAIL", 'C', 40, 0}, {"rabatt", 'N', 5, 2}}, 7, {"xauftrnr"});
  ASSERT_TRUE(s) << s.reason();
  EXPECT_EQ(app.areas.selected(), 3);
  EXPECT_EQ(app.areas.area(7), nullptr);
  const std::string script =
      "t = DBF(sys.argv[1], ignore_missing_memofile=True)\n"
      "print([(f.name, f.type, f.length, f.decimal_count) for f in t.fields])\n"
      "for r in DBF(sys.argv[1], load=True, raw=False).records: print(r['AUFTRNR'], r['KUNDE'], r['BETRAG'], "
      "repr(r['EMAIL']), r['RABATT'])\n"
      "print(len(DBF(sys.argv[1]).deleted))\n";
  // The deleted record 3 is missing from the record list but is counted once as deleted, so the
  // copy keeps it with its mark. The new fields read back blank: EMAIL as an empty string, the
  // blank numeric RABATT as None.
  EXPECT_EQ(testing::dbfread(data / "best.dbf", script),
            "[('AUFTRNR', 'N', 6, 0), ('KUNDE', 'C', 30, 0), ('BETRAG', 'N', 9, 2), ('EMAIL', 'C', 40, 0), "
            "('RABATT', 'N', 5, 2)]\n"
            "4711 Müller & Söhne 1 1.25 '' None\n"
            "4712 Müller & Söhne 2 2.25 '' None\n"
            "4714 Müller & Söhne 4 4.25 '' None\n"
            "1\n");
  // The backup keeps the three old fields; its four records, less the deleted one, give three.
  EXPECT_EQ(testing::dbfread(data / "bestk.dbf", "print(len(DBF(sys.argv[1]).fields), len(list(DBF(sys.argv[1]))))\n"),
            "3 3\n");
  // 4714 is still record 4 in the rebuilt index, so record numbers survive the copy.
  EXPECT_EQ(table::ntx_find_all(data / "xauftrnr.ntx", key6(4714)), (std::vector<std::uint32_t>{4}));
  // Files starting with ~ are taken here as scratch copies; none may remain after a successful
  // run.
  for (const auto& e : fs::directory_iterator(data)) EXPECT_NE(e.path().filename().string()[0], '~');

  // A second extension keeps the first backup and refuses a field that is there now.
  s = StrukturErweiterung(app, "BEST.DBF", {{"EMAIL", 'C', 10, 0}}, 7);
  EXPECT_FALSE(s);
  EXPECT_EQ(s.reason(), "Feld EMAIL gibt es in best.dbf schon");
  s = StrukturErweiterung(app, "best", {{"NOTIZ", 'C', 10, 0}}, 7);
  ASSERT_TRUE(s) << s.reason();
  EXPECT_TRUE(fs::exists(data / "bestk.dbf"));
  // bestk.dbf already exists, so the second backup goes to bestk-2.dbf and the first keeps its
  // three fields.
  EXPECT_TRUE(fs::exists(data / "bestk-2.dbf"));
  EXPECT_EQ(testing::dbfread(data / "bestk.dbf", "print(len(DBF(sys.argv[1]).fields))\n"), "3\n");
}

TEST_F(Tables, ExtensionRefusesBeforeChangingAnything) {
  make_orders({4711, 4712});
  // The table bytes are read before any attempt, so the end of the test can prove the file
  // untouched.
  std::ifstream in(data / "best.dbf", std::ios::binary);
  const std::string before{std::istreambuf_iterator<char>(in), {}};
  // An index keyed on SOUNDEX(KUNDE) gives the case where the rebuild check refuses the extension.
  table::Ntx::write(data / "xname.ntx", "SOUNDEX(KUNDE)", 4, {});
  struct Case {
    std::vector<table::FieldDef> fields;
    std::vector<std::string> indexes;
    std::string error;
  } cases[] = {
      {{{"KUNDE", 'C', 5, 0}}, {}, "Feld KUNDE gibt es in best.dbf schon"},
      {{{"NEU", 'C', 5, 0}, {"neu", 'N', 3, 0}}, {}, "Feld NEU ist zweimal angegeben"},
      {{{"1NEU", 'C', 5, 0}}, {}, "Feldname \"1NEU\" ist ungültig (1 bis 10 Zeichen, mit einem Buchstaben am Anfang)"},
      {{{"NEU", 'X', 5, 0}}, {}, "Feld NEU: Typ X mit Länge 5,0 ist ungültig"},
      {{{"NEU", 'C', 5, 0}}, {"xname"}, "Index xname.ntx (SOUNDEX(KUNDE)) kann nicht neu aufgebaut werden; die Struktur bleibt wie sie ist"},
      {{}, {}, "Keine neuen Felder für best.dbf angegeben"},
  };
  for (const Case& c : cases) {
    files::Status s = StrukturErweiterung(app, "best", c.fields, 7, c.indexes);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.reason(), c.error);
  }
  // A missing table is refused as well; only the failure is checked here, not its message.
  EXPECT_FALSE(StrukturErweiterung(app, "fehlt", {{"NEU", 'C', 5, 0}}, 7));

  // Someone else has the table open: no exclusive use, no change.
  testing::Peer peer;
  // The peer holds the table open shared, which keeps the extension from getting exclusive use.
  ASSERT_EQ(peer.ask("open S " + (data / "best.dbf").string()), "ok");
  files::Status s = StrukturErweiterung(app, "best", {{"NEU", 'C', 5, 0}}, 7);
  EXPECT_FALSE(s);
  EXPECT_NE(s.reason().find("wird gerade benutzt"), std::string::npos) << s.reason();
  peer.ask("close");

  // After all the refusals the table is byte for byte as before and no backup was made.
  std::ifstream again(data / "best.dbf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before);
  EXPECT_FALSE(fs::exists(data / "bestk.dbf"));
}

// Names in dir that start with ~, the scratch copies an extension leaves behind.
std::vector<std::string> scratch_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '~') out.push_back(e.path().filename().string());
  return out;
}

TEST_F(Tables, AnExtensionCutOffMidwayLeavesNoBackupUnderItsNameAndTheNextRunClearsUp) {
  std::vector<int> numbers;
  // 400 records with six-digit numbers make the table large enough for the size limits below to
  // fall in the middle of a write.
  for (int n = 1; n <= 400; ++n) numbers.push_back(100000 + n);
  make_orders(numbers);
  const std::string before = testing::read_bytes(data / "best.dbf");
  // The first limit, half the table, stops the child while it writes the backup copy. The second
  // lets a full-size backup through but not the scratch table, which grows by 40 bytes per record
  // for EMAIL.
  struct Case {
    const char* during;
    std::size_t limit;  // the process dies when a file it writes grows beyond this
    bool backup_whole;
  } cases[] = {{"backup copy", before.size() / 2, false}, {"scratch table", before.size() + 100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.during);
    // The extension runs in a forked child because writing past RLIMIT_FSIZE raises SIGXFSZ, which
    // kills the process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A core size of 0 keeps the kill from leaving a core file.
      const rlimit none{0, 0}, small{c.limit, c.limit};
      ::setrlimit(RLIMIT_CORE, &none);
      ::setrlimit(RLIMIT_FSIZE, &small);
      (void)StrukturErweiterung(app, "best", {{"EMAIL", 'C', 40, 0}}, 7);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit would mean the limit was never reached and the case tested nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the extension was not cut off";
    EXPECT_EQ(testing::read_bytes(data / "best.dbf"), before);
    // A backup under its own name is a whole one.
    if (c.backup_whole) {
      EXPECT_EQ(testing::read_bytes(data / "bestk.dbf"), before);
    } else {
      EXPECT_FALSE(fs::exists(data / "bestk.dbf"));
    }
    // The backup is removed so that the next case and the final run start without bestk.dbf.
    fs::remove(data / "bestk.dbf");
    // The killed run must have left scratch files for the next run to clear.
    EXPECT_FALSE(scratch_files(data).empty());
  }
  // Without a limit the extension completes, removes the leftovers and writes its backup to
  // bestk.dbf, not bestk-2.dbf.
  files::Status s = StrukturErweiterung(app, "best", {{"EMAIL", 'C', 40, 0}}, 7, {"xauftrnr"});
  ASSERT_TRUE(s) << s.reason();
  EXPECT_EQ(testing::read_bytes(data / "bestk.dbf"), before);
  EXPECT_FALSE(fs::exists(data / "bestk-2.dbf"));
  EXPECT_TRUE(scratch_files(data).empty());
}

TEST_F(Tables, ATableWithAMemoFieldIsRefusedByItsNameBeforeAnythingIsWritten) {
  table::Dbf::create(data / "best.dbf", {{"AUFTRNR", 'N', 6, 0}, {"NOTIZ", 'C', 10, 0}});
  {
    auto t = table::Dbf::open(data / "best.dbf", table::OpenMode::Exclusive);
    ASSERT_TRUE(t->append_blank());
    t->put("AUFTRNR", "4711");
    t->commit();
  }
  {
    // NOTIZ becomes a memo field: type byte of the second field descriptor.
    std::fstream f(data / "best.dbf", std::ios::in | std::ios::out | std::ios::binary);
    // The header takes 32 bytes and each field descriptor takes 32, so the second descriptor
    // starts at 64 and its type byte lies 11 bytes in.
    f.seekp(64 + 11);
    f.put('M');
  }
  // A 512-byte memo file of zeros goes with the memo field.
  std::ofstream(data / "best.dbt", std::ios::binary) << std::string(512, '\0');
  const std::string before = testing::read_bytes(data / "best.dbf");
  files::Status s = StrukturErweiterung(app, "best", {{"EMAIL", 'C', 40, 0}}, 7);
  EXPECT_FALSE(s);
  EXPECT_EQ(s.reason(), "Tabelle best.dbf hat das Memofeld NOTIZ; ihre Struktur kann hier nicht erweitert werden");
  // The refusal comes before any write: the table is unchanged and there is neither a backup nor a
  // scratch file.
  EXPECT_EQ(testing::read_bytes(data / "best.dbf"), before);
  EXPECT_FALSE(fs::exists(data / "bestk.dbf"));
  EXPECT_TRUE(scratch_files(data).empty());
}

}  // namespace
}  // namespace orvex
