#include "dispatch/mail_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace orvex::dispatch {
namespace {

namespace fs = std::filesystem;

class MailLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvex-log-XXXXXX";
    dir_ = mkdtemp(tmpl);
    file_ = dir_ / "LOG_BREVOR.DBF";
    table::Dbf::create(file_, log_fields());
    areas_.select(28);
    ASSERT_TRUE(areas_.use(file_, table::OpenMode::Shared));
    areas_.select(1);
  }
  void TearDown() override {
    areas_.close_all();
    fs::remove_all(dir_);
  }
  // The table as another dBase tool reads it: one line per record, fields separated by "|".
  std::string read_with_dbfread() {
    const std::string cmd = "PYTHONIOENCODING=utf-8 " + std::string(ORVEX_PYTHON) +
                            " -c \"import sys, dbfread\n"
                            "t = dbfread.DBF(sys.argv[1])\n"
                            "print(','.join(f.name + ':' + f.type + str(f.length) for f in t.fields))\n"
                            "for r in t: print('|'.join(r.values()))\" " +
                            file_.string();
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    return out;
  }
  fs::path dir_, file_;
  table::WorkAreas areas_;
};

TEST_F(MailLog, OtherToolsReadTheRecords) {
  Result<> appended = append_log(areas_, {"004711", "M", "\xC3\x9C" "berf\xC3\xBChrung_2024-05-17_004711",
                                          "kunde@firma.de"});
  ASSERT_TRUE(appended) << appended.reason();
  // An address straight from a job file is Windows-1252.
  appended = append_log(areas_, {"chnung", "Q", "Rechnung_004711.ausg", "m\xFC@x.de"});
  ASSERT_TRUE(appended) << appended.reason();
  ASSERT_TRUE(append_log(areas_, {"1234567", "F", std::string(60, 'f'), std::string(60, 'a')}));
  EXPECT_EQ(areas_.selected(), 1) << "the caller's work area stays selected";

  const std::string out = read_with_dbfread();
  const std::string stamp = R"(\d\d\.\d\d\.\d\d\|\d\d:\d\d:\d\d)";
  const std::regex want(
      "AUFTRNR:C6,ART:C1,DATUM:C10,ZEIT:C8,FORMULAR:C50,ADRESSE:C50\n"
      "004711\\|M\\|" + stamp + "\\|\xC3\x9C" "berf\xC3\xBChrung_2024-05-17_004711\\|kunde@firma.de\n"
      "chnung\\|Q\\|" + stamp + "\\|Rechnung_004711.ausg\\|m\xC3\xBC@x.de\n"
      "123456\\|F\\|" + stamp + "\\|" + std::string(50, 'f') + "\\|" + std::string(50, 'a') + "\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

// Another process holds the append lock (OFD, byte 1,000,000,000) until the pipe closes.
pid_t hold_append_lock(const fs::path& table, int* release) {
  int ready[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only the parent's end may keep the pipe open, or closing it would not free us.
    ::close(done[1]);
    ::close(ready[0]);
    const int fd = ::open(table.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000000;
    fl.l_len = 1;
    const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char c;
    while (::read(done[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char ok = '0';
  if (::read(ready[0], &ok, 1) != 1) ok = '0';
  ::close(ready[0]);
  *release = done[1];
  return ok == '1' ? pid : -1;
}

TEST_F(MailLog, RecordsThatCannotBeAppendedWaitAndGoInInOrder) {
  fs::create_directories(dir_ / "CMail");
  const std::string root = dir_.string() + "/";
  const fs::path waiting = dir_ / "CMail" / "LOG_BREVOR.wartet";
  int release = -1;
  const pid_t holder = hold_append_lock(file_, &release);
  ASSERT_GT(holder, 0);

  const LogRecord first{"000001", "M", "Brief_1", "a@b.de"}, second{"000002", "F", "Brief_2", "c@d.de"},
      third{"000003", "Q", "Brief_3", "e@f.de"};
  LogWrite w = log_outcome(areas_, root, &first);
  EXPECT_TRUE(w.recorded);
  EXPECT_EQ(w.waiting, 1u);
  EXPECT_NE(w.why.find("gesperrt"), std::string::npos) << w.why;
  w = log_outcome(areas_, root, &second);
  EXPECT_TRUE(w.recorded);
  EXPECT_EQ(w.waiting, 2u) << "a newer record never goes in before the waiting ones";
  EXPECT_TRUE(fs::exists(waiting));
  EXPECT_EQ(read_with_dbfread().find("000001"), std::string::npos);

  ::close(release);
  ::waitpid(holder, nullptr, 0);
  w = log_outcome(areas_, root, nullptr);
  EXPECT_EQ(w.caught_up, 2u);
  EXPECT_EQ(w.waiting, 0u);
  EXPECT_FALSE(fs::exists(waiting));
  w = log_outcome(areas_, root, &third);
  EXPECT_EQ(w.caught_up, 0u);
  EXPECT_TRUE(w.why.empty()) << w.why;

  const std::string out = read_with_dbfread();
  const std::string stamp = R"(\d\d\.\d\d\.\d\d\|\d\d:\d\d:\d\d)";
  const std::regex want("[^\n]*\n000001\\|M\\|" + stamp + "\\|Brief_1\\|a@b.de\n000002\\|F\\|" + stamp +
                        "\\|Brief_2\\|c@d.de\n000003\\|Q\\|" + stamp + "\\|Brief_3\\|e@f.de\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST_F(MailLog, AnUnreadableWaitingFileIsKeptAsItIs) {
  fs::create_directories(dir_ / "CMail");
  const fs::path waiting = dir_ / "CMail" / "LOG_BREVOR.wartet";
  std::ofstream(waiting) << "kein JSON";
  const LogRecord record{"000001", "M", "Brief_1", "a@b.de"};
  const LogWrite w = log_outcome(areas_, dir_.string() + "/", &record);
  EXPECT_TRUE(w.recorded);
  EXPECT_NE(w.why.find("nicht lesbar"), std::string::npos) << w.why;
  std::ifstream in(waiting);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kein JSON");
}

TEST_F(MailLog, RefusedWhenTheTableIsNotOpen) {
  areas_.close_all();
  const Result<> appended = append_log(areas_, {"004711", "M", "F_1", "a@b.de"});
  EXPECT_FALSE(appended);
  EXPECT_NE(appended.reason().find("LOG_BREVOR"), std::string::npos) << appended.reason();
}

}  // namespace
}  // namespace orvex::dispatch
