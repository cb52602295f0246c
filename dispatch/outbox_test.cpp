/*
 * Tests MailAusgang and outbox_overview against a fresh data root per test. Each test places job
 * files in the outbox and calls the round step. It then checks the returned overview text, the
 * files left in the outbox and in Archiv, and, where one is passed, the problems collected in a
 * RoundReport. The fixture lists the outbox's regular files sorted and masks the clock time, so
 * whole texts and file sets compare exactly. The cases cover how the address list is parsed, that
 * no name in the outbox or archive is ever replaced, that parts are taken back when writing or
 * archiving fails, and that building the overview alone changes nothing.
 */
#include "dispatch/outbox.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

class Outbox : public ::testing::Test {
 protected:
  // Only regular files count, so the Archiv folder, links and job-named directories are left out.
  // Sorting makes the result independent of the directory's own order.
  std::vector<std::string> outbox_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(w.outbox()))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The overview without its time of day.
  static std::string untimed(const std::string& text) {
    // Every clock time in the head line is replaced by the same placeholder kHead carries. Texts
    // from any time of day then compare equal with EXPECT_EQ.
    return std::regex_replace(text, std::regex(" um \\d\\d:\\d\\d:\\d\\d Uhr:"), " um HH:MM:SS Uhr:");
  }
  // The head of every non-empty overview after untimed. Each job then follows as CRLF plus its
  // name, sometimes with " - " and a note, and the whole text ends with CRLF.
  const std::string kHead = "\r\nMailAusgang\r\nDiese Mails sind zu versenden um HH:MM:SS Uhr:";
  // A fresh data root for each test. Its job() puts files into outbox(), which is the folder
  // MailAusgang reads.
  testing::DataRoot w;
};

TEST_F(Outbox, EmptyOutbox) {
  // A file without the .ausg ending is no job. The text is the empty message, and not even the
  // Archiv folder is created.
  w.job("notiz.txt", "kein Auftrag");
  EXPECT_EQ(MailAusgang(w.app.cDatver, w.app.CRLF), "\r\nMailAusgang ist leer.\r\n");
  EXPECT_FALSE(fs::exists(w.outbox() / "Archiv")) << "nothing else happens";
}

TEST_F(Outbox, PlainJobsListedAndArchiveCreated) {
  // The jobs are written in reverse order to show the overview lists them sorted by name. Jobs
  // with one plain address stay as they are, yet the call still creates Archiv.
  w.job("B_000002_1.ausg", "b@x.de|||S");
  w.job("A_000001_1.ausg", "a@x.de");
  const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF);
  EXPECT_TRUE(std::regex_search(text, std::regex(" um \\d\\d:\\d\\d:\\d\\d Uhr:")));
  EXPECT_EQ(untimed(text), kHead + "\r\nA_000001_1.ausg\r\nB_000002_1.ausg\r\n");
  EXPECT_TRUE(fs::is_directory(w.outbox() / "Archiv"));
  EXPECT_EQ(read_bytes(w.outbox() / "A_000001_1.ausg"), "a@x.de");
}

TEST_F(Outbox, SplitsMultiAddressJobs) {
  // The body after the address field carries a CRLF inside the text and a backslash path. It must
  // reach every part byte for byte.
  const std::string rest = "|||Betreff|||Text\r\nZeile|||C:\\a.pdf";
  struct Case {
    std::string field;
    std::vector<std::string> addresses;
  } cases[] = {
      {"{a@x.de}", {"a@x.de"}},
      {"{a@x.de,b@y.de}", {"a@x.de", "b@y.de"}},
      {"{a@x.de,b@y.de,}", {"a@x.de", "b@y.de"}},       // no empty last address
      {"{a@x.de,,b@y.de}", {"a@x.de", "", "b@y.de"}},   // an empty recipient part
      {"{a@x.de, b@y.de}", {"a@x.de", " b@y.de"}},      // not trimmed
      {"{a@x.de,b@y.de", {"{a@x.de", "b@y.de"}},        // no "}": the "{" stays
      {"{}", {""}},                                      // no address: one job without recipient
      {"{,,}", {""}},
      {"{ , }", {""}},
  };
  // Each case starts from an empty outbox, so the previous case's parts and archive copy cannot
  // take this case's names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    fs::remove_all(w.outbox());
    fs::create_directories(w.outbox());
    w.job("X_004711_1.ausg", c.field + rest);
    const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF);
    std::string want = kHead;
    for (std::size_t i = 0; i < c.addresses.size(); ++i) {
      const std::string part = "X_004711_1-" + std::to_string(i + 1) + ".ausg";
      want += "\r\n" + part;
      EXPECT_EQ(read_bytes(w.outbox() / part), c.addresses[i] + rest);
    }
    // Lists without any address, including one with only a space around the comma, give a single
    // part with an empty recipient. The original then gets a note saying it goes to quarantine.
    if (c.addresses == std::vector<std::string>{""})
      want += "\r\nX_004711_1.ausg - Adressliste ohne Adresse; als X_004711_1-1.ausg ohne Empfänger "
              "weitergegeben, es kommt in den Quarantine-Ordner.";
    EXPECT_EQ(untimed(text), want + "\r\n");
    // After a split the original is gone from the outbox, its archive copy is byte-identical, and
    // the outbox holds exactly the parts.
    EXPECT_FALSE(fs::exists(w.outbox() / "X_004711_1.ausg"));
    EXPECT_EQ(read_bytes(w.outbox() / "Archiv" / "X_004711_1.ausg"), c.field + rest);
    EXPECT_EQ(outbox_files().size(), c.addresses.size());
  }
}

TEST_F(Outbox, SecondCallListsTheSplitJobsAndTheArchiveKeepsItsCopy) {
  w.job("A_000001_1.ausg", "a@x.de");
  w.job("X_004711_1.ausg", "{a@x.de,b@y.de}|||S");
  w.job("Z_000009_1.ausg", "z@x.de");
  fs::create_directories(w.outbox() / "Archiv");
  // This name differs from the original's only in case, yet it counts as taken. The original is
  // therefore archived as X_004711_1-2.ausg with a note, and this copy stays untouched.
  std::ofstream(w.outbox() / "Archiv" / "x_004711_1.AUSG") << "older copy";
  const std::string parts = "\r\nX_004711_1-1.ausg\r\nX_004711_1-2.ausg";
  EXPECT_EQ(untimed(MailAusgang(w.app.cDatver, w.app.CRLF)),
            kHead + "\r\nA_000001_1.ausg" + parts +
                "\r\nX_004711_1.ausg - archiviert als X_004711_1-2.ausg (der Name lag schon im Archiv)"
                "\r\nZ_000009_1.ausg\r\n");
  // The second round sees the parts as ordinary jobs and lists them without any note; no further
  // split or archiving happens.
  EXPECT_EQ(untimed(MailAusgang(w.app.cDatver, w.app.CRLF)), kHead + "\r\nA_000001_1.ausg" + parts + "\r\nZ_000009_1.ausg\r\n");
  EXPECT_EQ(read_bytes(w.outbox() / "Archiv" / "x_004711_1.AUSG"), "older copy");
  EXPECT_EQ(read_bytes(w.outbox() / "Archiv" / "X_004711_1-2.ausg"), "{a@x.de,b@y.de}|||S");
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1-2.ausg"), "b@y.de|||S");
}

TEST_F(Outbox, ASplitNeverReplacesAWaitingJob) {
  // This waiting job has the first part's name but different content. The split names its own
  // first part X_004711_1-1-2.ausg, says why in the overview, and leaves the waiting job's bytes
  // as they were.
  w.job("X_004711_1-1.ausg", "waiting@x.de|||Eigener Auftrag");
  w.job("X_004711_1.ausg", "{a@x.de,b@y.de}|||S");
  const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF);
  EXPECT_NE(text.find("\r\nX_004711_1-1-2.ausg (X_004711_1-1.ausg lag schon im Ausgang)"), std::string::npos)
      << text;
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1-1.ausg"), "waiting@x.de|||Eigener Auftrag");
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1-1-2.ausg"), "a@x.de|||S");
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1-2.ausg"), "b@y.de|||S");
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"X_004711_1-1-2.ausg", "X_004711_1-1.ausg", "X_004711_1-2.ausg"}));
}

TEST_F(Outbox, ASplitInterruptedBeforeArchivingIsNotDoubled) {
  // The first part was written, then the program died: the same text is taken, not copied.
  w.job("X_004711_1-1.ausg", "a@x.de|||S");
  w.job("X_004711_1.ausg", "{a@x.de,b@y.de}|||S");
  // Unlike the previous test, the waiting part holds exactly the text the split would write. It is
  // taken as that part, so no "-1-2" copy appears.
  MailAusgang(w.app.cDatver, w.app.CRLF);
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"X_004711_1-1.ausg", "X_004711_1-2.ausg"}));
}

TEST_F(Outbox, LinksAndUnreadableEntriesAreReportedAndNeverRead) {
  w.job("A_000001_1.ausg", "a@x.de");
  write_bytes(w.root / "geheim.txt", "secret@x.de|||Geheim");
  // The link points outside the outbox at a file whose text must never be read. The link and a
  // directory bearing a job name both get the same note.
  fs::create_symlink(w.root / "geheim.txt", w.outbox() / "L_000002_1.ausg");
  fs::create_directories(w.outbox() / "D_000003_1.ausg");
  RoundReport report;
  const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF, &report);
  const std::string why = "keine gewöhnliche Datei (Verknüpfung, Ordner o. ä.); nicht gelesen, bleibt liegen.";
  EXPECT_NE(text.find("\r\nL_000002_1.ausg - " + why), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nD_000003_1.ausg - " + why), std::string::npos) << text;
  ASSERT_EQ(report.outcome.problems.size(), 2u);
  // The problems come in name order here, D before L, as in the overview.
  EXPECT_EQ(report.outcome.problems[0].job, "D_000003_1.ausg");
  EXPECT_EQ(report.outcome.problems[1].job, "L_000002_1.ausg");
  EXPECT_EQ(report.outcome.problems[1].reason, why);
  EXPECT_TRUE(fs::is_symlink(w.outbox() / "L_000002_1.ausg"));
  EXPECT_EQ(read_bytes(w.root / "geheim.txt"), "secret@x.de|||Geheim");

  // Alone in the outbox, a link is still named.
  fs::remove(w.outbox() / "A_000001_1.ausg");
  RoundReport alone;
  // With no regular job left, the text is the empty message followed by one note per such entry,
  // and both entries still reach the report.
  EXPECT_NE(MailAusgang(w.app.cDatver, w.app.CRLF, &alone).find("MailAusgang ist leer.\r\nD_000003_1.ausg - "), std::string::npos);
  EXPECT_EQ(alone.outcome.problems.size(), 2u);
}

TEST_F(Outbox, APartStillStartingWithABraceIsNotSplitAgain) {
  // The closing "}" is missing, so the first part keeps the "{". Later rounds list the same two
  // parts again and never split that part, even though it starts with a brace.
  w.job("X_004711_1.ausg", "{a@x.de,b@y.de|||S");
  MailAusgang(w.app.cDatver, w.app.CRLF);
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1-1.ausg"), "{a@x.de|||S");
  const std::string want = kHead + "\r\nX_004711_1-1.ausg\r\nX_004711_1-2.ausg\r\n";
  EXPECT_EQ(untimed(MailAusgang(w.app.cDatver, w.app.CRLF)), want);
  EXPECT_EQ(untimed(MailAusgang(w.app.cDatver, w.app.CRLF)), want);
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"X_004711_1-1.ausg", "X_004711_1-2.ausg"}));
}

TEST_F(Outbox, OddJobsStayWithANoteAndReachTheReport) {
  // An empty job and a list job without the "|||" separator both stay in the outbox, each with a
  // note and one report entry.
  w.job("E_000001_1.ausg", "");
  w.job("M_000002_1.ausg", "{a@x.de,b@y.de}");
  RoundReport report;
  const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF, &report);
  EXPECT_NE(text.find("\r\nE_000001_1.ausg - Auftragsdatei ist leer."), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nM_000002_1.ausg - nicht aufgeteilt: Sammelauftrag ohne \"|||\""),
            std::string::npos) << text;
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"E_000001_1.ausg", "M_000002_1.ausg"}));
  ASSERT_EQ(report.outcome.problems.size(), 2u);
  EXPECT_EQ(report.outcome.problems[0].job, "E_000001_1.ausg");
  EXPECT_EQ(report.outcome.problems[1].job, "M_000002_1.ausg");
}

TEST_F(Outbox, NoArchiveFolderNoSplit) {
  // A regular file holds the Archiv name, so the folder cannot be made. The job is neither split
  // nor changed, and the file itself appears among the outbox files.
  std::ofstream(w.outbox() / "Archiv") << "a file in the folder's place";
  w.job("X_004711_1.ausg", "{a@x.de,b@y.de}|||S");
  const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF);
  EXPECT_NE(text.find("X_004711_1.ausg - nicht aufgeteilt: Archiv-Ordner"), std::string::npos) << text;
  EXPECT_EQ(outbox_files(), (std::vector<std::string>{"Archiv", "X_004711_1.ausg"}));
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1.ausg"), "{a@x.de,b@y.de}|||S");
}

TEST_F(Outbox, ArchivingFailsAfterThePartsAreWrittenTakesThePartsBack) {
  // Every name the original could take in the archive is in use.
  fs::create_directories(w.outbox() / "Archiv" / "X_004711_1.ausg");
  for (int n = 2; n <= 1000; ++n) write_bytes(w.outbox() / "Archiv" / ("X_004711_1-" + std::to_string(n) + ".ausg"), "");
  w.job("X_004711_1.ausg", "{a@x.de,b@y.de}|||S");
  RoundReport report;
  const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF, &report);
  const std::string why = "nicht aufgeteilt: der Auftrag ließ sich nicht archivieren (";
  EXPECT_NE(text.find("X_004711_1.ausg - " + why), std::string::npos) << text;
  EXPECT_NE(text.find("kein freier Name mehr"), std::string::npos) << text;
  EXPECT_NE(text.find("die Teile sind zurückgenommen, der Auftrag bleibt im Ausgang."), std::string::npos) << text;
  EXPECT_EQ(outbox_files(), std::vector<std::string>{"X_004711_1.ausg"});
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1.ausg"), "{a@x.de,b@y.de}|||S");
  ASSERT_EQ(report.outcome.problems.size(), 1u);
  EXPECT_EQ(report.outcome.problems[0].job, "X_004711_1.ausg");
  // rfind(why, 0) == 0 checks that the reason starts with why; the detail in brackets follows it.
  EXPECT_EQ(report.outcome.problems[0].reason.rfind(why, 0), 0u) << report.outcome.problems[0].reason;
}

TEST_F(Outbox, PartThatCannotBeWrittenKeepsTheOriginal) {
  // A file size limit lets the short first part through and stops the longer second one,
  // as a disk that fills up halfway through the split would.
  const std::string body = "|||S";
  w.job("X_004711_1.ausg", "{a@x.de,bbbbbbbbbbbbbbbbbbbbbbbbbbbb@y.de,c@z.de}" + body);
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Without ignoring SIGXFSZ, a write past RLIMIT_FSIZE would end the test process. Ignored, the
  // write simply fails, and MailAusgang sees an error.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and handler are restored right after the call, before any expectation, so later
  // tests can write files again.
  const std::string text = MailAusgang(w.app.cDatver, w.app.CRLF);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_NE(text.find("X_004711_1.ausg - nicht aufgeteilt: X_004711_1-2.ausg nicht geschrieben"),
            std::string::npos) << text;
  EXPECT_NE(text.find("bleibt im Ausgang"), std::string::npos);
  EXPECT_EQ(read_bytes(w.outbox() / "X_004711_1.ausg"), "{a@x.de,bbbbbbbbbbbbbbbbbbbbbbbbbbbb@y.de,c@z.de}" + body);
  EXPECT_EQ(outbox_files(), std::vector<std::string>{"X_004711_1.ausg"});
  // The first part, already written, is taken back too. No third part is tried, and nothing
  // reaches the archive.
  EXPECT_FALSE(fs::exists(w.outbox() / "X_004711_1-1.ausg"));
  EXPECT_FALSE(fs::exists(w.outbox() / "X_004711_1-3.ausg"));
  EXPECT_FALSE(fs::exists(w.outbox() / "Archiv" / "X_004711_1.ausg"));
}

// Building the window asks for the overview: that must not change the outbox.
TEST_F(Outbox, TheWindowsOverviewListsWithoutSplitting) {
  // A job that MailAusgang would split is only listed under its own name here. The checks
  // afterwards show that no part and no Archiv folder were made.
  w.job("A_000001_1.ausg", "{a@x.de,b@x.de}|||S");
  w.job("B_000002_1.ausg", "b@x.de");
  EXPECT_EQ(untimed(outbox_overview(w.app.cDatver, w.app.CRLF)), kHead + "\r\nA_000001_1.ausg\r\nB_000002_1.ausg\r\n");
  EXPECT_TRUE(fs::exists(w.outbox() / "A_000001_1.ausg"));
  EXPECT_FALSE(fs::exists(w.outbox() / "A_000001_1-1.ausg"));
  EXPECT_FALSE(fs::exists(w.outbox() / "Archiv"));
  fs::remove(w.outbox() / "A_000001_1.ausg");
  fs::remove(w.outbox() / "B_000002_1.ausg");
  // An empty outbox gives the same empty message that MailAusgang returns.
  EXPECT_EQ(outbox_overview(w.app.cDatver, w.app.CRLF), "\r\nMailAusgang ist leer.\r\n");
}

}  // namespace
}  // namespace orvex::dispatch
