/*
 * Tests SendeFehler, Wiederholen and Leeren on a testing::Desk. On the Desk, failure(),
 * quarantine() and outbox() are the folders. mle1, mle2 and mle3 stand for the panels oMle1 to
 * oMle3, keeping a value and a history of writes. bw1 and bw2 stand for the failure and quarantine
 * buttons, and ui answers the confirm dialog while recording its title and text. Each test lays
 * out files, calls one function and checks the files, panel texts and button backgrounds it
 * leaves.
 */
#include "dispatch/folder_reports.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

class Folders : public ::testing::Test {
 protected:
  Folders() {
    w.ui.confirm_answer = true;  // unless a test says no
    // Both buttons start at 7, so a reset to 0 can be told apart from a button left untouched.
    w.bw1.initial = 7;
    w.bw2.initial = 7;
  }
  testing::Desk w;
};

TEST_F(Folders, SendeFehlerReports) {
  // Only 1 selects the failure folder; 2, 0 and 7 all fall to quarantine.
  for (int nFQ : {1, 2, 0, 7}) {
    const std::string word = nFQ == 1 ? "Failure" : "Quarantine";
    EXPECT_EQ(SendeFehler(w.app, nFQ), "\r\n" + word + "-Ordner ist leer.") << nFQ;
  }
  write_bytes(w.failure() / "B_000002_1.ausg", "b");
  write_bytes(w.failure() / "B_000002_1.result", "{}");
  write_bytes(w.failure() / "A_000001_1.ausg", "a");
  write_bytes(w.quarantine() / "Q_000003_1.ausg", "q");
  // The report lists A before B although B was written first, and leaves out the .result file
  // because the listing matches *.ausg only.
  EXPECT_EQ(SendeFehler(w.app, 1),
            "\r\nACHTUNG:\r\nFehlerdatei im Failure-Ordner:\r\nA_000001_1.ausg - Fehler\r\n"
            "B_000002_1.ausg - Fehler");
  for (int nFQ : {2, 0, -1})
    EXPECT_EQ(SendeFehler(w.app, nFQ),
              "\r\nACHTUNG:\r\nFehlerdatei im Quarantine-Ordner:\r\nQ_000003_1.ausg - Adresse?");
}

TEST_F(Folders, WiederholenMovesJobsBack) {
  write_bytes(w.failure() / "A_000001_1.ausg", "neu");
  write_bytes(w.failure() / "A_000001_1.result", R"({"status": "failure"})");
  // This result file has no matching job, so no job's companion names it and it stays.
  write_bytes(w.failure() / "Waise_000009_1.result", "stays");
  write_bytes(w.outbox() / "A_000001_1.ausg", "alt");
  // The overview contains "leer", so Wiederholen replaces it with its own header rather than
  // appending.
  w.mle1.value = "\r\nMailAusgang ist leer.\r\n";
  EXPECT_TRUE(Wiederholen(w.app, 1));
  EXPECT_EQ(read_bytes(w.outbox() / "A_000001_1.ausg"), "alt") << "never replaces the outbox job";
  EXPECT_EQ(read_bytes(w.outbox() / "A_000001_1-2.ausg"), "neu");
  EXPECT_FALSE(fs::exists(w.failure() / "A_000001_1.ausg"));
  EXPECT_FALSE(fs::exists(w.failure() / "A_000001_1.result"));
  EXPECT_FALSE(fs::exists(w.outbox() / "A_000001_1.result")) << "the result does not go back";
  EXPECT_TRUE(fs::exists(w.failure() / "Waise_000009_1.result"));
  EXPECT_EQ(w.mle1.value, "ACHTUNG\r\nzurück aus dem Failure-Ordner:\r\n"
                          "A_000001_1.ausg - zurück als A_000001_1-2.ausg (der Name lag schon im Ausgang)");
  EXPECT_EQ(w.mle2.value, "\r\nFailure-Ordner ist geleert.");
  EXPECT_EQ(w.bw1.background(), 0);
  // Only the failure button is reset; the quarantine button keeps its 7.
  EXPECT_EQ(w.bw2.background(), 7);

  // Same folder again: names go under the header; then quarantine adds its own header.
  write_bytes(w.failure() / "B_000002_1.ausg", "b");
  write_bytes(w.failure() / "C_000003_1.ausg", "c");
  EXPECT_TRUE(Wiederholen(w.app, 1));
  write_bytes(w.quarantine() / "Q_000004_1.ausg", "q");
  EXPECT_TRUE(Wiederholen(w.app, 2));
  // The second call starts from the old text plus CR LF, finds the Failure header and appends each
  // name after a CR LF, hence the blank line before B. The quarantine call then finds no
  // Quarantine header and adds CR LF, header, CR LF, name.
  EXPECT_EQ(w.mle1.value,
            "ACHTUNG\r\nzurück aus dem Failure-Ordner:\r\n"
            "A_000001_1.ausg - zurück als A_000001_1-2.ausg (der Name lag schon im Ausgang)\r\n\r\nB_000002_1.ausg\r\n"
            "C_000003_1.ausg\r\n\r\nzurück aus dem Quarantine-Ordner:\r\nQ_000004_1.ausg");
  EXPECT_EQ(w.mle3.value, "\r\nQuarantine-Ordner ist geleert.");
  EXPECT_EQ(w.bw2.background(), 0);
  EXPECT_EQ(read_bytes(w.outbox() / "Q_000004_1.ausg"), "q");
}

TEST_F(Folders, WiederholenOverviewRules) {
  // Case 3 is replaced because "geleert" contains "leer". Case 4 ends with CR LF, gains one more,
  // then CR LF before the header: three in a row. Case 5 keeps the Failure header because only the
  // Quarantine spelling is searched.
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "ACHTUNG\r\nzurück aus dem Quarantine-Ordner:\r\nQ_1.ausg"},
      {" \r\n ", "ACHTUNG\r\nzurück aus dem Quarantine-Ordner:\r\nQ_1.ausg"},
      {"Ordner geleert", "ACHTUNG\r\nzurück aus dem Quarantine-Ordner:\r\nQ_1.ausg"},
      {"\r\nMailAusgang\r\nX_1.ausg\r\n",
       "\r\nMailAusgang\r\nX_1.ausg\r\n\r\n\r\nzurück aus dem Quarantine-Ordner:\r\nQ_1.ausg"},
      {"zurück aus dem Failure-Ordner:\r\nF_1.ausg",
       "zurück aus dem Failure-Ordner:\r\nF_1.ausg\r\n\r\nzurück aus dem Quarantine-Ordner:\r\nQ_1.ausg"},
  };
  for (const Case& c : cases) {
    write_bytes(w.quarantine() / "Q_1.ausg", "q");
    w.mle1.value = c.before;
    Wiederholen(w.app, 2);
    EXPECT_EQ(w.mle1.value, c.after) << c.before;
    // The moved job is removed, so the next case does not meet a name conflict and take a "-2"
    // name.
    fs::remove(w.outbox() / "Q_1.ausg");
  }
}

TEST_F(Folders, WiederholenOnEmptyFolder) {
  w.mle1.value = "\r\nMailAusgang\r\nX_1.ausg\r\n";
  EXPECT_TRUE(Wiederholen(w.app, 1));
  // With no jobs the loop never runs, but the CR LF added up front is still written back.
  EXPECT_EQ(w.mle1.value, "\r\nMailAusgang\r\nX_1.ausg\r\n\r\n");
  EXPECT_EQ(w.mle2.value, "\r\nFailure-Ordner ist geleert.");
  EXPECT_EQ(w.bw1.background(), 0);
}

TEST_F(Folders, WiederholenKeepsAJobThatCannotMove) {
  write_bytes(w.failure() / "A_000001_1.ausg", "a");
  write_bytes(w.failure() / "A_000001_1.result", "r");
  // Every name the job could take in the outbox is in use.
  fs::create_directories(w.outbox() / "A_000001_1.ausg");
  for (int n = 2; n <= 1000; ++n) write_bytes(w.outbox() / ("A_000001_1-" + std::to_string(n) + ".ausg"), "");
  w.mle1.value = "\r\nMailAusgang ist leer.\r\n";
  Wiederholen(w.app, 1);
  EXPECT_EQ(read_bytes(w.failure() / "A_000001_1.ausg"), "a");
  // The result file stays too, because companions are deleted only after a successful move.
  EXPECT_EQ(read_bytes(w.failure() / "A_000001_1.result"), "r");
  EXPECT_NE(w.mle1.value.find("A_000001_1.ausg - nicht zurückgeholt: "), std::string::npos)
      << w.mle1.value;
  EXPECT_NE(w.mle2.value.find("Nicht zurückgeholt aus dem Failure-Ordner:"), std::string::npos)
      << w.mle2.value;
  EXPECT_EQ(w.bw1.background(), 7) << "jobs still wait in the folder";
}

TEST_F(Folders, LeerenAskedAndAnsweredNo) {
  write_bytes(w.failure() / "A_000001_1.ausg", "a");
  w.ui.confirm_answer = false;
  EXPECT_TRUE(Leeren(w.app, 1));
  EXPECT_EQ(w.ui.confirm_title, "Wollen Sie den Failure-Ordner leeren?");
  EXPECT_EQ(w.ui.confirm_text, "leeren = Ja --- abbrechen = NEIN");
  EXPECT_TRUE(fs::exists(w.failure() / "A_000001_1.ausg"));
  // A No writes no panel at all, so the history stays empty.
  EXPECT_EQ(w.mle2.history.size(), 0u);
  EXPECT_EQ(w.bw1.background(), 7);
  EXPECT_TRUE(Leeren(w.app, 2));
  EXPECT_EQ(w.ui.confirm_title, "Wollen Sie den Quarantine-Ordner leeren?");
  EXPECT_EQ(w.mle3.history.size(), 0u);
}

TEST_F(Folders, LeerenDeletesJobsAndTheirResults) {
  write_bytes(w.failure() / "A_000001_1.ausg", "a");
  write_bytes(w.failure() / "A_000001_1.result", "r");
  // remove() skips a companion that does not exist, so a job without a result file causes no stuck
  // entry.
  write_bytes(w.failure() / "B_000002_1.ausg", "b");  // without result file
  write_bytes(w.failure() / "Waise_000009_1.result", "stays");
  write_bytes(w.failure() / "notiz.txt", "stays");
  write_bytes(w.quarantine() / "Q_000003_1.ausg", "q");
  // Quarantine companions are reason files, not .result files, so this one survives emptying the
  // quarantine.
  write_bytes(w.quarantine() / "Q_000003_1.result", "stays: quarantine jobs have none");
  EXPECT_TRUE(Leeren(w.app, 1));
  EXPECT_FALSE(fs::exists(w.failure() / "A_000001_1.ausg"));
  EXPECT_FALSE(fs::exists(w.failure() / "A_000001_1.result"));
  EXPECT_FALSE(fs::exists(w.failure() / "B_000002_1.ausg"));
  EXPECT_TRUE(fs::exists(w.failure() / "Waise_000009_1.result"));
  EXPECT_TRUE(fs::exists(w.failure() / "notiz.txt"));
  EXPECT_EQ(w.mle2.value, "\r\nFailure-Ordner ist geleert.");
  EXPECT_EQ(w.bw1.background(), 0);
  // Emptying the failure folder leaves the quarantine untouched.
  EXPECT_TRUE(fs::exists(w.quarantine() / "Q_000003_1.ausg"));

  EXPECT_TRUE(Leeren(w.app, 2));
  EXPECT_FALSE(fs::exists(w.quarantine() / "Q_000003_1.ausg"));
  EXPECT_TRUE(fs::exists(w.quarantine() / "Q_000003_1.result"));
  EXPECT_EQ(w.mle3.value, "\r\nQuarantine-Ordner ist geleert.");
  EXPECT_EQ(w.bw2.background(), 0);
}

TEST_F(Folders, LeerenNeverFollowsALinkOut) {
  const fs::path outside = w.c / "Wichtig.ausg";
  const fs::path outside_result = w.c / "Wichtig.result";
  write_bytes(outside, "keep");
  write_bytes(outside_result, "keep");
  // Neither link is listed as a job, but the .ausg link is added as irregular and its .result link
  // is then removed as its companion.
  fs::create_symlink(outside, w.failure() / "L_000001_1.ausg");
  fs::create_symlink(outside_result, w.failure() / "L_000001_1.result");
  EXPECT_TRUE(Leeren(w.app, 1));
  EXPECT_EQ(read_bytes(outside), "keep");
  EXPECT_EQ(read_bytes(outside_result), "keep");
  // symlink_status checks the link itself, not its target, which still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.failure() / "L_000001_1.ausg")));
  // With the link gone, the report sees an empty folder.
  EXPECT_EQ(SendeFehler(w.app, 1), "\r\nFailure-Ordner ist leer.");
}

}  // namespace
}  // namespace orvex::dispatch
