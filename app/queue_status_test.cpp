/*
 * Checks read_queue, status_text, status_json, the status file round trip and data_root against
 * job files placed in a demo data root. Each test starts from a fresh DemoRoot, so files from one
 * test do not leak into another.
 */
#include "app/queue_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "dispatch/deferral.h"
#include "platform/files/drives.h"
#include "tables/demo_data.h"
#include "testing/demo_root.h"
#include "testing/file_bytes.h"

namespace orvex::status {
namespace {

namespace fs = std::filesystem;

class QueueStatusTest : public ::testing::Test {
 protected:
  static void put(const fs::path& file, const std::string& bytes) { testing::write_bytes(file, bytes); }
  // Two waiting jobs, a failed one with its result file, a quarantined one, and leftovers that
  // are no jobs.
  void fill() {
    // The lock file beside the second job shows that files other than .ausg are not listed. The
    // failure job gets a JSON result whose reason and server text both show up in its listed
    // reason.
    put(cmail_ / "Ausgang" / "Brief_2024-05-17_004711_1.ausg", "a@example.org|||Eins");
    put(cmail_ / "Ausgang" / "Brief_2024-05-17_004712_1.ausg", "b@example.org|||Zwei");
    put(cmail_ / "Ausgang" / "Brief_2024-05-17_004712_1.lock", "");
    put(cmail_ / "Ausgang" / "failure" / "Brief_2024-05-17_004713_1.ausg", "c@example.org");
    put(cmail_ / "Ausgang" / "failure" / "Brief_2024-05-17_004713_1.result",
        R"({"status": "failure", "reason": "Empfänger abgelehnt", "text": "550 5.1.1 unknown user"})");
    put(cmail_ / "Ausgang" / "quarantine" / "Brief_2024-05-17_004714_1.ausg", "fremd@example.com|||Vier");
  }
  testing::DemoRoot root_;
  const demo::Layout& layout_ = root_.layout();
  fs::path cmail_ = root_.cmail_dir();
};

TEST_F(QueueStatusTest, ListsEveryFolderWithStatesAndReasons) {
  fill();
  // "C:\\XARV\\" is the data root that the demo parameter table names.
  const QueueStatus q = read_queue("C:\\XARV\\");
  ASSERT_EQ(q.outbox.size(), 2u);
  EXPECT_EQ(q.outbox[0].name, "Brief_2024-05-17_004711_1.ausg");
  EXPECT_EQ(q.outbox[1].state, "wartet");
  ASSERT_EQ(q.failure.size(), 1u);
  // The listed reason joins the result's reason and server text with " - ".
  EXPECT_EQ(q.failure[0].reason, "Empfänger abgelehnt - 550 5.1.1 unknown user");
  ASSERT_EQ(q.quarantine.size(), 1u);
  // No reason is kept beside the quarantined job, so the fallback text naming its address is
  // expected.
  EXPECT_NE(q.quarantine[0].reason.find("fremd@example.com"), std::string::npos);
  EXPECT_FALSE(q.last_round);

  const std::string text = status_text(q);
  EXPECT_NE(text.find("Ausgang: 2 Aufträge"), std::string::npos) << text;
  EXPECT_NE(text.find("Brief_2024-05-17_004712_1.ausg - wartet"), std::string::npos) << text;
  EXPECT_NE(text.find("Failure-Ordner: 1 Aufträge"), std::string::npos) << text;
  EXPECT_NE(text.find("Letzter Sendelauf: noch keiner"), std::string::npos) << text;
  EXPECT_EQ(text.find(".lock"), std::string::npos) << text;
}

// A deferred job says its tries and next try; an error mail the server refused is named.
TEST_F(QueueStatusTest, ADeferredJobAndAKeptErrorMailAreShown) {
  fill();
  // Only the second job gets a wait file, so the first must show an empty detail. The kept error
  // mail file matters only because it exists.
  put(cmail_ / "Ausgang" / "Brief_2024-05-17_004712_1.wait", dispatch::wait_text({3, 1000, 4102444800}));
  put(cmail_ / "Fehlermail.wartet", "F E H L E R\r\nText");
  const QueueStatus q = read_queue("C:\\XARV\\");
  ASSERT_EQ(q.outbox.size(), 2u);
  EXPECT_EQ(q.outbox[0].detail, "");
  EXPECT_EQ(q.outbox[1].detail, "später: Versuch 3, nächster um " + dispatch::clock_text(4102444800));
  EXPECT_TRUE(q.error_mail_kept);
  const std::string text = status_text(q);
  EXPECT_NE(text.find("Brief_2024-05-17_004712_1.ausg - wartet (später: Versuch 3, nächster um "), std::string::npos)
      << text;
  EXPECT_NE(text.find("nicht zugestellt"), std::string::npos) << text;
  EXPECT_NE(status_json(q).find("\"fehlermail_wartet\": true"), std::string::npos);
}

TEST_F(QueueStatusTest, TheLastRoundSurvivesTheStatusFileAndShowsInBothForms) {
  fill();
  LastRound r;
  r.time = "2026-12-12T14:02:05";
  r.counts = {{"gesendet", 12}, {"Fehler", 1}};
  r.problems = 1;
  r.waiting = 3;
  r.error_mail = dispatch::ErrorMailFate::Accepted;
  // The line format is checked before writing, and the file is then read back through read_queue.
  EXPECT_EQ(round_line(r), "Sendelauf 14:02: 12 gesendet, 1 Fehler, 3 warten");
  ASSERT_TRUE(write_last_round("C:\\XARV\\", r));

  const QueueStatus q = read_queue("C:\\XARV\\");
  ASSERT_TRUE(q.last_round);
  EXPECT_EQ(q.last_round->counts, r.counts);
  EXPECT_EQ(q.last_round->waiting, 3);
  EXPECT_NE(status_text(q).find("Fehlermail an den Postmaster: beim letzten Sendelauf verschickt"),
            std::string::npos);

  const auto j = nlohmann::json::parse(status_json(q));
  EXPECT_EQ(j["ausgang"].size(), 2u);
  EXPECT_EQ(j["ausgang"][0]["zustand"], "wartet");
  EXPECT_EQ(j["failure"][0]["grund"], "Empfänger abgelehnt - 550 5.1.1 unknown user");
  EXPECT_EQ(j["quarantine"][0]["name"], "Brief_2024-05-17_004714_1.ausg");
  EXPECT_EQ(j["letzter_sendelauf"]["ergebnisse"]["gesendet"], 12);
  EXPECT_EQ(j["letzter_sendelauf"]["zeile"], "Sendelauf 14:02: 12 gesendet, 1 Fehler, 3 warten");
  EXPECT_EQ(j["fehlermail_offen"], true);
}

TEST_F(QueueStatusTest, ADamagedStatusFileCountsAsNoRoundAndBrokenResultsStillShow) {
  // Truncated JSON makes parsing throw, which must read as no round. The second result file is not
  // JSON but still yields its line without the CRLF, and the third job has no result file at all.
  put(cmail_ / "Sendelauf.status", "{ halb");
  put(cmail_ / "Ausgang" / "failure" / "x_1_1.ausg", "c@example.org");
  put(cmail_ / "Ausgang" / "failure" / "x_1_1.result", "failure: Verbindung abgebrochen\r\n");
  put(cmail_ / "Ausgang" / "failure" / "y_1_1.ausg", "d@example.org");
  const QueueStatus q = read_queue("C:\\XARV\\");
  EXPECT_FALSE(q.last_round);
  ASSERT_EQ(q.failure.size(), 2u);
  EXPECT_EQ(q.failure[0].reason, "failure: Verbindung abgebrochen");
  EXPECT_EQ(q.failure[1].reason, "keine Ergebnisdatei");
  EXPECT_TRUE(nlohmann::json::parse(status_json(q))["letzter_sendelauf"].is_null());
}

TEST_F(QueueStatusTest, DataRootComesFromTheParameterTable) {
  // The demo table names "C:\\XARV\\". Rewriting it without the datver field must give the
  // fallback, and removing it must give a reason that mentions the Parametertabelle.
  Result<std::string> root = data_root("X:\\");
  ASSERT_TRUE(root) << root.reason();
  EXPECT_EQ(*root, "C:\\XARV\\");
  demo::write_parameter_table(layout_.c_drive / "XARV" / "MWSTDAT.DBF", "", "LPT1", /*with_datver=*/false);
  root = data_root("X:\\");
  ASSERT_TRUE(root) << root.reason();
  EXPECT_EQ(*root, "X:\\");
  fs::remove(layout_.c_drive / "XARV" / "MWSTDAT.DBF");
  root = data_root("X:\\");
  EXPECT_FALSE(root);
  EXPECT_NE(root.reason().find("Parametertabelle"), std::string::npos) << root.reason();
}

}  // namespace
}  // namespace orvex::status
