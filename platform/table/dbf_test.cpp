/*
 * Tests `Dbf` against its own bytes on disk and against an external Python reader (dbfread), as
 * well as through its own API. The fixture builds a three-record log table, and a parameterised
 * suite patches header bytes that `open` must refuse. Lock tests run first between two handles in
 * one process, then against a forked `Child` that reports each step as a single character over
 * pipes, so the parent can act while the child holds a lock.
 */
#include "platform/table/dbf.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "testing/dbf_tables.h"
#include "testing/dbfread.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace orvex::table;

namespace {

// Fields as dbfread reports them: AUFTRNR C6, ART C1, DATUM C10, ZEIT C8, FORMULAR C50, ADRESSE
// C50.
const std::vector<FieldDef> kLogSchema = orvex::testing::log_fields();
using orvex::testing::read_bytes;
using orvex::testing::write_bytes;

// Runs python3 with dbfread on the table; the script prints what the test compares.
std::string dbfread(const fs::path& table, const std::string& body) {
  // Prefixes the script so that `t` is the opened table and `body` only has to print.
  return orvex::testing::dbfread(table, "t = DBF(sys.argv[1])\n" + body);
}

class DbfTest : public ::testing::Test {
 protected:

  // A log table with three records; the second one deleted.
  fs::path three_records() {
    // Field names are given in mixed case to exercise lookup regardless of case. Each row's puts
    // stay in the buffer until the next `append_blank` or the final `commit` writes them, and the
    // handle closes on return.
    fs::path file = dir / "LOG_BREVOR.DBF";
    Dbf::create(file, kLogSchema);
    auto t = Dbf::open(file, OpenMode::Shared);
    const char* rows[3][3] = {{"4711", "M", "Müller@example.de"},
                              {"815", "F", "x@y.de"},
                              {"12", "Q", "ßüÖ"}};
    for (auto& r : rows) {
      EXPECT_TRUE(t->append_blank());
      t->put("AUFTRNR", r[0]);
      t->put("art", r[1]);
      t->put("Adresse", r[2]);
    }
    t->go_to(2);
    t->mark_deleted(true);
    t->commit();
    return file;
  }

  // Declared before `dir`, so it is built before `dir` binds to its path.
  orvex::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
};

TEST_F(DbfTest, DbfreadReadsWhatWeWrote) {
  fs::path file = three_records();
  std::string out = dbfread(file,
                            "print(t.encoding, len(t), [f.name + f.type + str(f.length) for f in t.fields])\n"
                            "for r in t: print(repr(r['AUFTRNR']), r['ART'], r['ADRESSE'])\n"
                            "for r in t.deleted: print('deleted', r['AUFTRNR'])\n");
  // dbfread takes cp850 from the language driver byte and leaves the deleted record 2 out of the
  // main iteration.
  EXPECT_EQ(out,
            "cp850 2 ['AUFTRNRC6', 'ARTC1', 'DATUMC10', 'ZEITC8', 'FORMULARC50', 'ADRESSEC50']\n"
            "'4711' M Müller@example.de\n"
            "'12' Q ßüÖ\n"
            "deleted 815\n");
}

TEST_F(DbfTest, HeaderAndRecordBytesAreDbaseThree) {
  fs::path file = dir / "T.DBF";
  Dbf::create(file, {{"NR", 'C', 3, 0}, {"MENGE", 'N', 5, 1}});
  {
    auto t = Dbf::open(file, OpenMode::Exclusive);
    ASSERT_TRUE(t->append_blank());
    t->put("NR", "ü12345");  // cut after encoding: ü is one CP850 byte
    t->put("MENGE", "2.5");
  }
  std::string b = read_bytes(file);
  // 32 header + 2 descriptors of 32 + 0x0D = 97; record = 1 + 3 + 5 = 9; then 0x1A.
  ASSERT_EQ(b.size(), 97u + 9u + 1u);
  EXPECT_EQ(b[0], '\x03');
  EXPECT_GE(static_cast<unsigned char>(b[1]), 124);  // year - 1900 (2024 and later)
  EXPECT_GE(b[2], 1);
  EXPECT_LE(b[2], 12);
  EXPECT_EQ(b.substr(4, 8), std::string("\x01\x00\x00\x00\x61\x00\x09\x00", 8));
  EXPECT_EQ(b[29], '\x02');  // CP850 language driver
  EXPECT_EQ(b.substr(32, 18), std::string("NR\0\0\0\0\0\0\0\0\0C\0\0\0\0\x03\0", 18));
  EXPECT_EQ(b.substr(64, 18), std::string("MENGE\0\0\0\0\0\0N\0\0\0\0\x05\x01", 18));
  EXPECT_EQ(b[96], '\x0D');
  // The record is the flag ' ', then "ü12" cut to 3 bytes, then "2.5" right-aligned in 5, then the
  // end mark.
  EXPECT_EQ(b.substr(97), std::string(" \x81" "12  2.5\x1A", 10));
}

TEST_F(DbfTest, FieldsReadBackDecodedAndPadded) {
  fs::path file = three_records();
  // Read-only, so `put` throws before its end-of-file check.
  auto t = Dbf::open(file, OpenMode::Shared, true);
  EXPECT_EQ(t->record_count(), 3u);
  EXPECT_EQ(t->get("adresse"), std::string("Müller@example.de") + std::string(33, ' '));
  EXPECT_EQ(t->get("AUFTRNR"), "4711  ");
  EXPECT_TRUE(t->has_field("Formular"));
  EXPECT_FALSE(t->has_field("NOTIZ"));
  EXPECT_THROW(t->get("NOTIZ"), TableError);
  EXPECT_THROW(t->put("ART", "X"), TableError);  // read only
  t->go_to(2);
  EXPECT_TRUE(t->deleted());
  t->go_to(3);
  EXPECT_FALSE(t->deleted());
  EXPECT_EQ(t->get("ADRESSE").substr(0, 6), "ßüÖ");
}

TEST_F(DbfTest, NavigationFollowsDbase) {
  fs::path file = three_records();
  auto t = Dbf::open(file, OpenMode::Shared);
  EXPECT_EQ(t->recno(), 1u);
  EXPECT_FALSE(t->eof());
  EXPECT_DOUBLE_EQ(t->relative_position(), 0.0);
  t->skip(2);
  EXPECT_EQ(t->recno(), 3u);
  EXPECT_DOUBLE_EQ(t->relative_position(), 1.0);
  t->skip();
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->recno(), 4u);
  EXPECT_EQ(t->get("AUFTRNR"), "      ");
  EXPECT_FALSE(t->deleted());
  // Opened writable, so this `put` returns quietly at end of file instead of throwing.
  t->put("AUFTRNR", "999");  // nothing to change at end of file
  t->skip(-1);
  EXPECT_FALSE(t->eof());
  EXPECT_EQ(t->recno(), 3u);
  t->skip(-10);
  EXPECT_TRUE(t->bof());
  EXPECT_EQ(t->recno(), 1u);
  EXPECT_EQ(t->get("AUFTRNR"), "4711  ");
  t->go_bottom();
  EXPECT_EQ(t->recno(), 3u);
  t->go_to(2);
  EXPECT_DOUBLE_EQ(t->relative_position(), 0.5);
  t->go_to(0);
  EXPECT_TRUE(t->eof());
  t->go_to(99);
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->recno(), 4u);
}

TEST_F(DbfTest, EmptyTableIsEofAndBof) {
  fs::path file = dir / "E.DBF";
  Dbf::create(file, kLogSchema);
  auto t = Dbf::open(file, OpenMode::Shared);
  EXPECT_TRUE(t->eof());
  EXPECT_TRUE(t->bof());
  t->go_bottom();
  EXPECT_TRUE(t->eof());
  t->skip(-1);
  EXPECT_TRUE(t->eof());
  EXPECT_TRUE(t->bof());
  EXPECT_EQ(t->recno(), 1u);
  EXPECT_EQ(dbfread(file, "print(len(t))\n"), "0\n");
}

// One refusal per rule: an existing file, no fields, a name over 10 characters, a length of 0 and
// an unknown type.
TEST_F(DbfTest, CreateRefusesExistingFileAndBadFields) {
  fs::path file = dir / "X.DBF";
  Dbf::create(file, kLogSchema);
  EXPECT_THROW(Dbf::create(file, kLogSchema), TableError);
  EXPECT_THROW(Dbf::create(dir / "Y.DBF", {}), TableError);
  EXPECT_THROW(Dbf::create(dir / "Y.DBF", {{"ZUWEITERNAME", 'C', 5, 0}}), TableError);
  EXPECT_THROW(Dbf::create(dir / "Y.DBF", {{"A", 'C', 0, 0}}), TableError);
  EXPECT_THROW(Dbf::create(dir / "Y.DBF", {{"A", 'X', 5, 0}}), TableError);
}

TEST_F(DbfTest, NumericFieldsRightAlignedAndOverflowVisible) {
  fs::path file = dir / "N.DBF";
  Dbf::create(file, {{"MENGE", 'N', 4, 0}});
  auto t = Dbf::open(file, OpenMode::Shared);
  ASSERT_TRUE(t->append_blank());
  t->put("MENGE", " 42 ");
  EXPECT_EQ(t->get("MENGE"), "  42");
  t->put("MENGE", "12345");
  EXPECT_EQ(t->get("MENGE"), "****");
}

TEST_F(DbfTest, NameWithoutExtensionFindsFileRegardlessOfCase) {
  Dbf::create(dir / "mwstdat", {{"DATVER", 'C', 20, 0}});
  // `create` adds the upper-case extension to the lower-case name.
  EXPECT_TRUE(fs::exists(dir / "mwstdat.DBF"));
  fs::rename(dir / "mwstdat.DBF", dir / "MwStDat.dbf");
  // Opening by an upper-case name without extension finds the renamed file by case-insensitive
  // search.
  auto t = Dbf::open(dir / "MWSTDAT", OpenMode::Shared);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->path(), dir / "MwStDat.dbf");
}

// Damage that must be refused with a German message naming the file.
struct Damage {
  const char* name;
  std::size_t at;       // byte to patch
  // An empty `bytes` truncates the file to `at` instead of patching.
  std::string bytes;    // patched in; empty = truncate the file to `at`
  const char* message;  // part of what()
};

// Makes gtest print the case name instead of raw struct bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedDbf : public DbfTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedDbf, IsRefused) {
  fs::path file = three_records();
  std::string b = read_bytes(file);
  const Damage& d = GetParam();
  if (d.bytes.empty())
    b.resize(d.at);
  else
    b.replace(d.at, d.bytes.size(), d.bytes);
  write_bytes(file, b);
  try {
    Dbf::open(file, OpenMode::Shared);
    FAIL() << "opened a damaged table";
  } catch (const TableError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find(file.string()), std::string::npos) << what;
    EXPECT_NE(what.find(d.message), std::string::npos) << what;
  }
}

// Each case breaks one check in `open`: the version byte, the header or record length fields,
// truncation, or the first descriptor's length byte (32 + 16).
INSTANTIATE_TEST_SUITE_P(
    Headers, DamagedDbf,
    ::testing::Values(Damage{"version", 0, "\x30", "unbekannte Version"},
                      Damage{"header_too_short_for_fields", 8, std::string("\x41\x00", 2), "Zahl der Felder"},
                      Damage{"header_too_long_for_fields", 8, std::string("\x01\x01", 2), "Kopflänge"},
                      Damage{"record_length", 10, std::string("\x80\x00", 2), "Satzlänge"},
                      Damage{"shorter_than_header", 20, "", "kürzer als der Kopf"},
                      Damage{"descriptors_cut", 100, "", "Kopflänge"},
                      Damage{"zero_field_length", 32 + 16, std::string("\x00", 1), "Feldbeschreibung"}),
    [](const auto& info) { return std::string(info.param.name); });

// The business software's order table may keep its notes in a dBase III memo file.
TEST_F(DbfTest, MemoFieldsAreReadFromTheDbt) {
  std::string h(32, '\0');
  h[0] = '\x83';
  h[4] = 2;              // records
  h[8] = 32 + 64 + 1;    // header length
  h[10] = 1 + 3 + 10;    // record length
  h[29] = 2;
  std::string nr("NR\0\0\0\0\0\0\0\0\0C\0\0\0\0\x03", 17);
  std::string notiz("NOTIZ\0\0\0\0\0\0M\0\0\0\0\x0a", 17);
  nr.resize(32, '\0');
  notiz.resize(32, '\0');
  write_bytes(dir / "best.dbf", h + nr + notiz + "\x0d" + "  12         1" + "  13          " + "\x1a");
  // Block 0 stays a header block; the text starts at block 1, byte 512, and ends with the end
  // mark.
  std::string dbt(512, '\0');
  dbt[0] = 2;  // next free block
  dbt += "Herr M\x81ller\r\nemail: m@x.de\x1a\x1a";
  write_bytes(dir / "best.dbt", dbt);

  auto t = Dbf::open(dir / "best", OpenMode::Shared, true);
  EXPECT_EQ(t->get("NOTIZ"), "Herr Müller\r\nemail: m@x.de");
  t->skip();
  // A blank memo field has no digits, so it reads as "" without touching the .dbt.
  EXPECT_EQ(t->get("NOTIZ"), "");
  EXPECT_EQ(dbfread(dir / "best.dbf", "print([r['NOTIZ'] for r in t])\n"),
            "['Herr Müller\\r\\nemail: m@x.de', None]\n");
}

TEST_F(DbfTest, MissingTableIsNamed) {
  try {
    Dbf::open(dir / "FEHLT", OpenMode::Shared);
    FAIL();
  } catch (const TableError& e) {
    // The message names the path after `locate_file` has added the upper-case extension.
    EXPECT_NE(std::string(e.what()).find("FEHLT.DBF nicht gefunden"), std::string::npos) << e.what();
  }
}

TEST_F(DbfTest, RecordCountBeyondFileTrustsTheFile) {
  fs::path file = three_records();
  std::string b = read_bytes(file);
  b.replace(4, 4, std::string("\x10\x27\x00\x00", 4));  // claims 10,000 records
  write_bytes(file, b);
  // This writable open runs `reconcile` under the header lock: the count becomes 3 and the warning
  // quotes the claimed 10000.
  auto t = Dbf::open(file, OpenMode::Shared);
  EXPECT_EQ(t->record_count(), 3u);
  EXPECT_NE(t->warning().find("10000"), std::string::npos);
  t->go_bottom();
  EXPECT_EQ(t->recno(), 3u);
  EXPECT_EQ(t->get("AUFTRNR"), "12    ");
  // The next append repairs the count.
  ASSERT_TRUE(t->append_blank());
  EXPECT_EQ(t->recno(), 4u);
  t->commit();
  // dbfread counts the two live old records plus the new blank one as 3, and record 2 as deleted.
  EXPECT_EQ(dbfread(file, "print(len(t), len(t.deleted))\n"), "3 1\n");
}

TEST_F(DbfTest, OpenForWritingKeepsEveryWholeRecordAndCutsOnlyATornOne) {
  // A count smaller than the records in the file: the next appends would overwrite rows.
  struct Case {
    const char* what;
    std::uint32_t header_count;
    std::string tail;          // bytes after the three records in place of the end mark
    std::uint32_t kept;        // records after the repair, before the append
    const char* warning_part;  // empty: no repair
  } cases[] = {
      {"sound", 3, "\x1A", 3, ""},
      {"count one short (record written, crash before the count)", 2, "\x1A", 3, "Kopf nannte 2"},
      {"count zero", 0, "\x1A", 3, "enthält 3 ganze Sätze"},
      {"count too high", 9, "\x1A", 3, "Kopf nannte 9"},
      {"torn last record", 3, std::string(" 99", 3), 3, "angerissener letzter Satz (3 Bytes)"},
      {"torn record and short count", 1, std::string(" 99", 3), 3, "abgeschnitten"},
      {"no end mark", 3, "", 3, ""},
  };
  // Each case rebuilds the table, then replaces the end mark with `tail` and sets the header
  // count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "LOG_BREVOR.DBF");
    fs::path file = three_records();
    std::string b = read_bytes(file);
    ASSERT_EQ(b.back(), '\x1A');
    b.pop_back();
    b += c.tail;
    // Only the low count byte changes; the other three stay 0 from the original count of 3.
    b[4] = static_cast<char>(c.header_count);
    write_bytes(file, b);

    auto t = Dbf::open(file, OpenMode::Shared);
    EXPECT_EQ(t->record_count(), c.kept);
    if (*c.warning_part) {
      EXPECT_NE(t->warning().find(c.warning_part), std::string::npos) << t->warning();
    } else {
      EXPECT_EQ(t->warning(), "");
    }
    ASSERT_TRUE(t->append_blank());
    t->put("AUFTRNR", "999");
    t->put("ART", "M");
    t->commit();
    t.reset();
    EXPECT_EQ(dbfread(file, "print([r['AUFTRNR'].strip() for r in t.records])\n"),
              "['4711', '12', '999']\n");  // record 2 is deleted
    // Four records in all: none was overwritten and none was dropped, whatever the damage.
    EXPECT_EQ(dbfread(file, "print(len(t.records) + len(t.deleted))\n"), "4\n");
  }
}

TEST_F(DbfTest, ReadersNeverRepair) {
  fs::path file = three_records();
  std::string b = read_bytes(file);
  b[4] = 2;
  write_bytes(file, b);
  // A read-only open skips `reconcile`. `read_count` takes the header's 2, as it is below the 3
  // that fit, and the file stays byte for byte the same.
  auto t = Dbf::open(file, OpenMode::Shared, /*read_only=*/true);
  EXPECT_EQ(t->record_count(), 2u);
  t.reset();
  EXPECT_EQ(read_bytes(file), b);
}

TEST_F(DbfTest, MissingEndMarkAndNameGarbageAreTolerated) {
  fs::path file = three_records();
  std::string b = read_bytes(file);
  ASSERT_EQ(b.back(), '\x1A');
  b.pop_back();
  b.replace(32 + 8, 3, "\0Zq", 3);  // "AUFTRNR\0" then garbage
  write_bytes(file, b);
  auto t = Dbf::open(file, OpenMode::Shared);
  EXPECT_EQ(t->fields()[0].name, "AUFTRNR");
  EXPECT_EQ(t->record_count(), 3u);
  t->go_bottom();
  EXPECT_EQ(t->get("AUFTRNR"), "12    ");
  ASSERT_TRUE(t->append_blank());
  t->put("AUFTRNR", "5");
  t->commit();
  t.reset();
  // The append writes a fresh end mark after the new record.
  EXPECT_EQ(read_bytes(file).back(), '\x1A');
  EXPECT_EQ(dbfread(file, "print([r['AUFTRNR'] for r in t])\n"), "['4711', '12', '5']\n");
}

// OFD locks belong to each open file description, so two handles in one process conflict just as
// two processes would.
TEST_F(DbfTest, SharingModesConflictWithinOneProcess) {
  fs::path file = three_records();
  {
    auto a = Dbf::open(file, OpenMode::Shared);
    auto b = Dbf::open(file, OpenMode::Default);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Dbf::open(file, OpenMode::Exclusive), nullptr);
  }
  {
    auto x = Dbf::open(file, OpenMode::Exclusive);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(Dbf::open(file, OpenMode::Shared), nullptr);
    // Even a read-only handle takes the share read lock, which the exclusive write lock refuses.
    EXPECT_EQ(Dbf::open(file, OpenMode::Shared, true), nullptr);
    EXPECT_EQ(Dbf::open(file, OpenMode::Exclusive), nullptr);
  }
  EXPECT_NE(Dbf::open(file, OpenMode::Exclusive), nullptr);  // all released on close
}

TEST_F(DbfTest, RecordLocksWithinOneProcess) {
  fs::path file = three_records();
  auto a = Dbf::open(file, OpenMode::Shared);
  auto b = Dbf::open(file, OpenMode::Shared);
  EXPECT_TRUE(a->lock_record(1));
  EXPECT_TRUE(a->lock_record(2, false));
  EXPECT_FALSE(b->lock_record(1));
  EXPECT_FALSE(b->lock_record(2));
  // With `release_others` at its default, this also drops the locks of records 1 and 2.
  EXPECT_TRUE(a->lock_record(3));  // releases 1 and 2
  EXPECT_TRUE(b->lock_record(1));
  EXPECT_TRUE(b->lock_record(2, false));
  EXPECT_FALSE(a->lock_record(2));
  b->unlock_all();
  EXPECT_TRUE(a->lock_record(2));
}

// A child process that follows a script of steps, each answered over pipes.
class Child {
 public:
  template <typename Fn>
  explicit Child(Fn body) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      in_ = to[0];
      out_ = from[1];
      int rc = 0;
      try {
        body(*this);
      } catch (...) {
        rc = 2;
      }
      _exit(rc);  // no destructors: the child shares the parent's test state
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = from[0];
    out_ = to[1];
  }
  // Closing both pipes first gives a child blocked in `receive` end of file, so it returns and
  // exits and `waitpid` does not hang.
  ~Child() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  void send(char c) { EXPECT_EQ(write(out_, &c, 1), 1); }
  char receive() {
    char c = 0;
    // End of file or an error reads as '\0', which matches none of the replies the tests expect.
    return read(in_, &c, 1) == 1 ? c : '\0';
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

TEST_F(DbfTest, SharingModesConflictAcrossProcesses) {
  fs::path file = three_records();
  {
    Child c([&](Child& me) {
      auto t = Dbf::open(file, OpenMode::Shared);
      me.send(t ? 'o' : 'x');
      me.receive();
    });
    ASSERT_EQ(c.receive(), 'o');
    EXPECT_EQ(Dbf::open(file, OpenMode::Exclusive), nullptr);
    EXPECT_NE(Dbf::open(file, OpenMode::Shared), nullptr);
    c.send('q');
    EXPECT_EQ(c.wait(), 0);
  }
  // The child's descriptor closed when it exited, and the share lock went with it.
  EXPECT_NE(Dbf::open(file, OpenMode::Exclusive), nullptr);  // the child's lock died with it
  {
    Child c([&](Child& me) {
      auto t = Dbf::open(file, OpenMode::Exclusive);
      me.send(t ? 'o' : 'x');
      me.receive();
    });
    ASSERT_EQ(c.receive(), 'o');
    EXPECT_EQ(Dbf::open(file, OpenMode::Shared), nullptr);
    EXPECT_EQ(Dbf::open(file, OpenMode::Shared, true), nullptr);
    c.send('q');
  }
}

TEST_F(DbfTest, RecordLockHeldByAnotherProcess) {
  fs::path file = three_records();
  Child c([&](Child& me) {
    auto t = Dbf::open(file, OpenMode::Shared);
    me.send(t && t->lock_record(2) ? 'l' : 'x');
    me.receive();
    t->unlock_all();
    me.send('u');
    me.receive();
  });
  auto t = Dbf::open(file, OpenMode::Shared);
  ASSERT_EQ(c.receive(), 'l');
  // Record 2 is refused while the other process holds it, but record 3 is free.
  EXPECT_FALSE(t->lock_record(2));
  EXPECT_TRUE(t->lock_record(3));
  c.send('g');
  ASSERT_EQ(c.receive(), 'u');
  EXPECT_TRUE(t->lock_record(2));
  c.send('q');
  EXPECT_EQ(c.wait(), 0);
}

// Each process opens its own handle and appends 300 records with a commit after each. The header
// lock keeps the counts from clashing, so exactly 600 records result.
TEST_F(DbfTest, AppendsFromTwoProcessesInterleave) {
  fs::path file = dir / "LOG.DBF";
  Dbf::create(file, kLogSchema);
  constexpr int kEach = 300;
  auto writer = [&](const char* who) {
    auto t = Dbf::open(file, OpenMode::Shared);
    for (int i = 0; i < kEach; ++i) {
      if (!t->append_blank()) throw TableError("append");
      t->put("ART", who);
      t->put("AUFTRNR", std::to_string(i));
      t->commit();
    }
  };
  Child c([&](Child& me) {
    me.receive();
    writer("C");
  });
  c.send('g');
  writer("P");
  EXPECT_EQ(c.wait(), 0);
  auto t = Dbf::open(file, OpenMode::Shared);
  EXPECT_EQ(t->record_count(), 2u * kEach);
  EXPECT_EQ(dbfread(file,
                    "from collections import Counter\n"
                    "c = Counter(r['ART'] for r in t)\n"
                    "print(len(t), c['C'], c['P'], all(r['AUFTRNR'] != '' for r in t))\n"),
            "600 300 300 True\n");
}

TEST_F(DbfTest, CrashAfterAppendLeavesReadableFile) {
  fs::path file = three_records();
  Child c([&](Child& /*me*/) {
    auto t = Dbf::open(file, OpenMode::Shared);
    t->append_blank();
    t->put("AUFTRNR", "lost");  // never written: the process dies first
    // Exits without flushing: the blank record and its count are on disk, but "lost" never leaves
    // the buffer.
    _exit(0);
  });
  EXPECT_EQ(c.wait(), 0);
  // The table reads as 1 deleted record plus 3 live ones, the last being the blank one from the
  // child.
  EXPECT_EQ(dbfread(file, "print(len(t.deleted), [r['AUFTRNR'] for r in t])\n"), "1 ['4711', '12', '']\n");
  auto t = Dbf::open(file, OpenMode::Exclusive);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->record_count(), 4u);
}

TEST_F(DbfTest, AppendFailsWhileAnotherHolderHasTheHeaderLock) {
  fs::path file = three_records();
  Child c([&](Child& me) {
    auto t = Dbf::open(file, OpenMode::Shared);
    // The header byte is record 0's lock byte in the Clipper range.
    me.send(t->lock_record(0) ? 'h' : 'x');
    me.receive();
  });
  ASSERT_EQ(c.receive(), 'h');
  auto t = Dbf::open(file, OpenMode::Shared);
  // `append_blank` retries for about a second, then gives up with false and leaves the count
  // untouched.
  EXPECT_FALSE(t->append_blank());
  EXPECT_EQ(t->record_count(), 3u);
  c.send('q');
  EXPECT_EQ(c.wait(), 0);
  // Once the child has exited, its lock is gone and the same handle can append.
  EXPECT_TRUE(t->append_blank());
  EXPECT_EQ(t->recno(), 4u);
}

}  // namespace
