/*
 * Tests for the mail log. A fixture gives each test a fresh, empty LOG_BREVOR table, and the
 * results are read back through Python's dbfread rather than through this program's own table
 * layer. The tests that use the waiting file create the CMail folder under the temporary
 * directory, pass that directory with a trailing "/" as cDatver, and check the file at the path
 * they build themselves. An outside lock makes appends fail, and releasing it lets a later call
 * catch up, so each test can follow a record from waiting to the table.
 */
#include "dispatch/mail_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <regex>

#include "testing/append_lock.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace orvex::dispatch {
namespace {

namespace fs = std::filesystem;

class MailLog : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "LOG_BREVOR.DBF";
    table::Dbf::create(file_, log_fields());
    areas_.select(28);
    // The log opens in area 28, and area 1 is selected afterwards, so append_log has to reach the
    // table by its alias and leave the caller's area selected, as checked after the appends.
    ASSERT_TRUE(areas_.use(file_, table::OpenMode::Shared));
    areas_.select(1);
  }
  void TearDown() override { areas_.close_all(); }
  // The table as another dBase tool reads it: one line per record, fields separated by "|".
  std::string read_with_dbfread() {
    // PYTHONIOENCODING makes dbfread print as UTF-8, so the decoded table text compares byte for
    // byte with the UTF-8 literals in the expected patterns.
    const std::string cmd = "PYTHONIOENCODING=utf-8 " + std::string(ORVEX_PYTHON) +
                            " -c \"import sys, dbfread\n"
                            "t = dbfread.DBF(sys.argv[1])\n"
                            "print(','.join(f.name + ':' + f.type + str(f.length) for f in t.fields))\n"
                            "for r in t: print('|'.join(r.values()))\" " +
                            file_.string();
    const testing::Captured read = testing::capture(cmd);
    EXPECT_EQ(read.status, 0);
    return read.output;
  }
  orvex::testing::TempDir dir_;
  fs::path file_;
  table::WorkAreas areas_;
};

TEST_F(MailLog, OtherToolsReadTheRecords) {
  Result<> appended = append_log(areas_, {"004711", "M", "\xC3\x9C" "berf\xC3\xBChrung_2024-05-17_004711",
                                          "kunde@firma.de"});
  ASSERT_TRUE(appended) << appended.reason();
  // An address straight from a job file is Windows-1252.
  appended = append_log(areas_, {"chnung", "Q", "Rechnung_004711.ausg", "m\xFC@x.de"});
  ASSERT_TRUE(appended) << appended.reason();
  // This record is cut to the field widths: "1234567" becomes "123456", and both 60-character
  // texts keep 50 characters.
  ASSERT_TRUE(append_log(areas_, {"1234567", "F", std::string(60, 'f'), std::string(60, 'a')}));
  EXPECT_EQ(areas_.selected(), 1) << "the caller's work area stays selected";

  const std::string out = read_with_dbfread();
  // DATUM and ZEIT are taken when the record is appended, so only their shape is matched.
  const std::string stamp = R"(\d\d\.\d\d\.\d\d\|\d\d:\d\d:\d\d)";
  const std::regex want(
      "AUFTRNR:C6,ART:C1,DATUM:C10,ZEIT:C8,FORMULAR:C50,ADRESSE:C50\n"
      "004711\\|M\\|" + stamp + "\\|\xC3\x9C" "berf\xC3\xBChrung_2024-05-17_004711\\|kunde@firma.de\n"
      "chnung\\|Q\\|" + stamp + "\\|Rechnung_004711.ausg\\|m\xC3\xBC@x.de\n"
      "123456\\|F\\|" + stamp + "\\|" + std::string(50, 'f') + "\\|" + std::string(50, 'a') + "\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST_F(MailLog, RecordsThatCannotBeAppendedWaitAndGoInInOrder) {
  fs::create_directories(dir_ / "CMail");
  const std::string root = dir_.path().string() + "/";
  const fs::path waiting = dir_ / "CMail" / "LOG_BREVOR.wartet";
  // While this lock is held, append_blank is refused. log_outcome then keeps the record in the
  // waiting file, and recorded stays true because the record waits there.
  testing::OutsideLock lock(file_);
  ASSERT_TRUE(lock.held());

  const LogRecord first{"000001", "M", "Brief_1", "a@b.de"}, second{"000002", "F", "Brief_2", "c@d.de"},
      third{"000003", "Q", "Brief_3", "e@f.de"};
  LogWrite w = log_outcome(areas_, root, &first);
  EXPECT_TRUE(w.recorded);
  EXPECT_EQ(w.waiting, 1u);
  EXPECT_NE(w.why.find("gesperrt"), std::string::npos) << w.why;
  // The first record still waits, so the second is queued behind it. Putting it straight into the
  // table would break the order.
  w = log_outcome(areas_, root, &second);
  EXPECT_TRUE(w.recorded);
  EXPECT_EQ(w.waiting, 2u) << "a newer record never goes in before the waiting ones";
  EXPECT_TRUE(fs::exists(waiting));
  EXPECT_EQ(read_with_dbfread().find("000001"), std::string::npos);

  lock.release();
  // With no record given, the call only catches up: both waiting records go in and the file is
  // deleted.
  w = log_outcome(areas_, root, nullptr);
  EXPECT_EQ(w.caught_up, 2u);
  EXPECT_EQ(w.waiting, 0u);
  EXPECT_FALSE(fs::exists(waiting));
  w = log_outcome(areas_, root, &third);
  EXPECT_EQ(w.caught_up, 0u);
  EXPECT_TRUE(w.why.empty()) << w.why;

  const std::string out = read_with_dbfread();
  const std::string stamp = R"(\d\d\.\d\d\.\d\d\|\d\d:\d\d:\d\d)";
  // The first pattern line skips the field header. The order 1, 2, 3 shows the waiting records
  // went in before the newer one.
  const std::regex want("[^\n]*\n000001\\|M\\|" + stamp + "\\|Brief_1\\|a@b.de\n000002\\|F\\|" + stamp +
                        "\\|Brief_2\\|c@d.de\n000003\\|Q\\|" + stamp + "\\|Brief_3\\|e@f.de\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST_F(MailLog, AnUnreadableWaitingFileIsKeptAsItIs) {
  fs::create_directories(dir_ / "CMail");
  const fs::path waiting = dir_ / "CMail" / "LOG_BREVOR.wartet";
  // parse_pending rejects this text. The record is appended directly and the file's bytes stay as
  // they were.
  std::ofstream(waiting) << "kein JSON";
  const LogRecord record{"000001", "M", "Brief_1", "a@b.de"};
  const LogWrite w = log_outcome(areas_, dir_.path().string() + "/", &record);
  EXPECT_TRUE(w.recorded);
  EXPECT_NE(w.why.find("nicht lesbar"), std::string::npos) << w.why;
  std::ifstream in(waiting);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kein JSON");
}

// A job name from an older tool is Windows-1252, which JSON cannot carry as it is: the waiting
// record keeps it as the table would, and the row reaches the table.
TEST_F(MailLog, AWaitingRecordKeepsANameThatIsNotUtf8) {
  fs::create_directories(dir_ / "CMail");
  const std::string root = dir_.path().string() + "/";
  testing::OutsideLock lock(file_);
  ASSERT_TRUE(lock.held());
  // to_json converts the 0xF6 byte to UTF-8 before it goes into the JSON file, so the row reads
  // back as "\xC3\xB6".
  const LogRecord record{"004711", "M", "F\xF6rm_2024-05-17_004711", "kunde@firma.de"};
  LogWrite w = log_outcome(areas_, root, &record);
  EXPECT_TRUE(w.recorded) << w.why;
  EXPECT_EQ(w.waiting, 1u);
  lock.release();
  w = log_outcome(areas_, root, nullptr);
  EXPECT_EQ(w.caught_up, 1u) << w.why;
  EXPECT_NE(read_with_dbfread().find("004711|M|"), std::string::npos);
  EXPECT_NE(read_with_dbfread().find("|F\xC3\xB6rm_2024-05-17_004711|"), std::string::npos) << read_with_dbfread();
}

// The catch-up marks the table's count before it begins. Killed half way, the records it put in
// are found beyond that count and the next catch-up puts in only the rest: none twice.
TEST_F(MailLog, ACatchUpCutShortPutsNoRecordInTwice) {
  fs::create_directories(dir_ / "CMail");
  const std::string root = dir_.path().string() + "/";
  const fs::path waiting = dir_ / "CMail" / "LOG_BREVOR.wartet";
  ASSERT_TRUE(append_log(areas_, {"000000", "M", "Vorher", "x@y.de"}));
  std::string records;
  for (int i = 1; i <= 5; ++i) {
    records += std::string(i > 1 ? "," : "") + "{\"AUFTRNR\":\"00000" + std::to_string(i) +
               "\",\"ART\":\"M\",\"DATUM\":\"17.05.24\",\"ZEIT\":\"10:00:0" + std::to_string(i) +
               "\",\"FORMULAR\":\"Brief\",\"ADRESSE\":\"a@b.de\"}";
  }
  // What a catch-up that began at one record and was killed after two leaves behind.
  std::ofstream(waiting) << "{\"vorher\":\"0000000001\",\"saetze\":[" << records << "]}\n";
  table::Dbf* log = nullptr;
  areas_.in_alias("LOG_BREVOR", [&] { log = areas_.current(); });
  // These rows match the waiting records 1 and 2 in DATUM, ZEIT, ART and AUFTRNR, so already_in
  // skips those two. Records 3 to 5 and the new record go in, which gives caught_up = 2 skipped +
  // 3 appended = 5.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(log->append_blank());
    log->put("AUFTRNR", "00000" + std::to_string(i));
    log->put("ART", "M");
    log->put("DATUM", "17.05.24");
    log->put("ZEIT", "10:00:0" + std::to_string(i));
    log->commit();
  }
  const LogRecord next{"000006", "Q", "Brief", "c@d.de"};
  const LogWrite w = log_outcome(areas_, root, &next);
  EXPECT_TRUE(w.recorded) << w.why;
  EXPECT_EQ(w.caught_up, 5u);
  EXPECT_EQ(w.waiting, 0u);
  EXPECT_FALSE(fs::exists(waiting));
  const std::string out = read_with_dbfread();
  // Each order number from 000000 to 000006 must appear exactly once.
  for (int i = 0; i <= 6; ++i) {
    const std::string order = "00000" + std::to_string(i) + "|";
    const auto first = out.find(order);
    EXPECT_NE(first, std::string::npos) << order << out;
    EXPECT_EQ(out.find(order, first + 1), std::string::npos) << order << " twice\n" << out;
  }
}

// A pipe or a link in the file's place is never read or waited on: the record goes straight in.
TEST_F(MailLog, AWaitingFileThatIsNoFileIsNeitherReadNorWaitedFor) {
  fs::create_directories(dir_ / "CMail");
  const fs::path waiting = dir_ / "CMail" / "LOG_BREVOR.wartet";
  // A pipe, and later a link, stands where the waiting file would be. Three output lines, the
  // field header and two records, show that each record went in once and nothing came from what
  // the link leads to.
  ASSERT_EQ(::mkfifo(waiting.c_str(), 0600), 0);
  const LogRecord record{"000001", "M", "Brief_1", "a@b.de"};
  LogWrite w = log_outcome(areas_, dir_.path().string() + "/", &record);
  EXPECT_TRUE(w.recorded) << w.why;
  fs::remove(waiting);
  fs::create_symlink("/dev/zero", waiting);
  w = log_outcome(areas_, dir_.path().string() + "/", &record);
  EXPECT_TRUE(w.recorded) << w.why;
  const std::string out = read_with_dbfread();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // the fields' line and two records
}

TEST_F(MailLog, RefusedWhenTheTableIsNotOpen) {
  // With no area under the alias, append_at refuses before it touches anything, and its reason
  // names the table.
  areas_.close_all();
  const Result<> appended = append_log(areas_, {"004711", "M", "F_1", "a@b.de"});
  EXPECT_FALSE(appended);
  EXPECT_NE(appended.reason().find("LOG_BREVOR"), std::string::npos) << appended.reason();
}

}  // namespace
}  // namespace orvex::dispatch
