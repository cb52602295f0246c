#include "dispatch/round.h"

#include <gtest/gtest.h>

#include "dispatch/folder_reports.h"
#include "platform/pace/pace.h"
#include "platform/text/codepage.h"
#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::World;
using testing::write_bytes;
namespace fs = std::filesystem;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Round : public ::testing::Test {
 protected:
  World w;
  std::vector<int> waits;

  // Normal pace whose pauses pass at once and are recorded; the result check waits for the
  // stand-in client instead of five real seconds.
  void record_pauses(const fs::path& result = {}) {
    set_pace_factor(1);
    set_pace_waiter([this, result](int ms) {
      waits.push_back(ms);
      const bool result_check = ms == 5000 && waits.size() == 5;
      for (int i = 0; result_check && !result.empty() && i < 1000 && !fs::exists(result); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
  void TearDown() override {
    set_pace_waiter(nullptr);
    set_pace_factor(0);
    World::settle();
  }
  std::string arg(const std::vector<std::string>& argv, const std::string& option) {
    for (const auto& a : argv)
      if (a.rfind(option, 0) == 0) return a.substr(option.size());
    return "<none>";
  }
};

TEST_F(Round, EmptyOutboxSendsNothingEvenWithOldFailures) {
  write_bytes(w.outbox() / "failure" / "Alt_000001_1.ausg", "kunde@example.com");
  EXPECT_TRUE(Senden(w.app));
  EXPECT_EQ(w.mle1.value, "\r\nMailAusgang ist leer");
  World::settle();
  EXPECT_TRUE(w.calls().empty());
  EXPECT_EQ(w.bs.colours, (std::vector<int>{5, 6}));
  EXPECT_EQ(w.bh.colours, (std::vector<int>{0}));
  EXPECT_EQ(w.app.nAufSendung, 0);
}

TEST_F(Round, AllAcceptedClosesWithoutAberAndWithoutErrorMail) {
  w.job("Brief_004711_1.ausg", "kunde@example.com");
  EXPECT_TRUE(Senden(w.app));
  EXPECT_TRUE(contains(w.mle1.value, "Brief_004711_1.ausg - erledigt!"));
  EXPECT_TRUE(contains(w.mle1.value, "\r\n\r\nAbschluss-Meldung um "));
  EXPECT_TRUE(ends_with(w.mle1.value, " Uhr:\r\nalle Sendungen bearbeitet!")) << w.mle1.value;
  World::settle();
  ASSERT_EQ(w.calls().size(), 1u);  // the job only
  EXPECT_EQ(w.bs.colours, (std::vector<int>{5, 6}));
}

TEST_F(Round, FailureAndQuarantineAreReportedAndMailedToThePostmaster) {
  fs::create_directories(w.outbox() / "Archiv");
  w.answer("kunde@example.com", "failure");
  w.job("A_004711_1.ausg", "kunde@example.com");
  w.job("A_004711_2.ausg", "fremd@example.com");
  record_pauses(w.outbox() / "A_004711_1.result");
  EXPECT_TRUE(Senden(w.app));

  const std::string report = "\r\n\r\nABER:\r\nFehlerdateien im Failure-Ordner." + SendeFehler(w.app, 1) +
                             "\r\n\r\nABER:\r\nFehlerdateien im Quarantine-Ordner." + SendeFehler(w.app, 2);
  EXPECT_TRUE(ends_with(w.mle1.value, "alle Sendungen bearbeitet!" + report)) << w.mle1.value;

  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(arg(mail, "-to:"), "postmaster@orvex.test");
  EXPECT_EQ(arg(mail, "-from:"), "absender@orvex.test");
  EXPECT_EQ(arg(mail, "-reply-to:"), "absender@orvex.test");
  EXPECT_EQ(arg(mail, "-subject:"), "F E H L E R - Meldung von Brevor");
  EXPECT_EQ(arg(mail, "-body:"), text::utf8_to_cp1252("A C H T U N G :\r\nBeim Senden einer Mail sind folgende nicht "
                                                      "automatisch korrigierbare Fehler passiert!\r\n" +
                                                      w.mle1.value));
  EXPECT_EQ(arg(mail, "-a:"), "<none>");
  EXPECT_EQ(arg(mail, "-results:"), "Fehlermail.result");
  // Job A: list, two new sent folders, describe, result, done; job B: list, quarantine;
  // then the pause after the error mail.
  EXPECT_EQ(waits, (std::vector<int>{1000, 1000, 1000, 2000, 5000, 2500, 1000, 3000, 5000}));
}

// --alerts new: once the postmaster's server has accepted the lists, a round that changes
// nothing mails nothing; a new problem or a changed list mails again.
TEST_F(Round, WithNewAlertsOnlyAChangeSinceTheLastAcceptedErrorMailIsMailed) {
  w.app.bAlertsNew = true;
  fs::create_directories(w.outbox() / "Archiv");
  const auto error_mails = [&] {
    World::settle();
    int n = 0;
    for (const auto& call : w.calls())
      if (!call.empty() && call.back().find("Fehlermail.result") != std::string::npos) ++n;
    return n;
  };
  w.job("A_004711_1.ausg", "fremd@example.com");  // quarantined: the list changes
  EXPECT_TRUE(Senden(w.app));
  EXPECT_EQ(error_mails(), 1);
  w.job("B_004712_1.ausg", "kunde@example.com");  // sent; the quarantine list stays as it was
  EXPECT_TRUE(Senden(w.app));
  EXPECT_EQ(error_mails(), 1);
  w.answer("kunde@example.com", "failure");
  w.job("C_004713_1.ausg", "kunde@example.com");  // a new entry in the failure list
  EXPECT_TRUE(Senden(w.app));
  EXPECT_EQ(error_mails(), 2);

  // An error mail whose result never said accepted does not count: the next round mails again.
  w.answer("postmaster@orvex.test", "failure");
  w.answer("kunde@example.com", "accepted");
  w.job("D_004714_1.ausg", "fremd@example.com");
  EXPECT_TRUE(Senden(w.app));
  EXPECT_EQ(error_mails(), 3);
  w.job("E_004715_1.ausg", "kunde@example.com");
  EXPECT_TRUE(Senden(w.app));
  EXPECT_EQ(error_mails(), 4);
}

TEST_F(Round, TheDefaultRhythmMailsAfterEveryRoundWithFolderEntries) {
  fs::create_directories(w.outbox() / "Archiv");
  w.job("A_004711_1.ausg", "fremd@example.com");
  EXPECT_TRUE(Senden(w.app));
  w.job("B_004712_1.ausg", "kunde@example.com");
  EXPECT_TRUE(Senden(w.app));
  World::settle();
  int n = 0;
  for (const auto& call : w.calls())
    if (!call.empty() && call.back().find("Fehlermail.result") != std::string::npos) ++n;
  EXPECT_EQ(n, 2);
}

TEST_F(Round, NoAnswerFromTheClientIsMailedAndShownToTheOperator) {
  fs::create_directories(w.outbox() / "Archiv");
  w.answer("kunde@example.com", "none");
  w.job("A_004711_1.ausg", "kunde@example.com");
  w.job("A_004711_2.ausg", "fremd@example.com");
  record_pauses();
  EXPECT_TRUE(Senden(w.app));

  // The job the client left without an answer is named with the reason.
  const std::string cMessage = "\r\nVermutlich:\r\nKeine Rückmeldung vom Mail-Server.\r\n\r\nABER:\r\n"
                               "Probleme in diesem Sendelauf:\r\nA_004711_1.ausg - keine Rückmeldung: Mail-Client "
                               "endete mit Code 1 ohne Ergebnisdatei";
  ASSERT_EQ(w.ui.windows.size(), 1u);
  EXPECT_EQ(w.ui.windows[0].text, "Probleme beim Senden!" + cMessage);
  EXPECT_EQ(w.ui.windows[0].title, "Abschluss-Meldung:");
  EXPECT_EQ(w.ui.windows[0].width, 500);
  EXPECT_EQ(w.ui.windows[0].height, 500);
  EXPECT_FALSE(contains(w.mle1.value, "Abschluss-Meldung"));
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_1.ausg"));
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_2.ausg"));

  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(arg(mail, "-subject:"), "F E H L E R - Meldung von CMail");
  EXPECT_EQ(arg(mail, "-body:"), text::utf8_to_cp1252("A C H T U N G :\r\n" + cMessage));
  // No pause after error mail B.
  EXPECT_EQ(waits, (std::vector<int>{1000, 1000, 1000, 2000, 5000, 10000}));
  EXPECT_EQ(w.bs.colours, (std::vector<int>{5, 6}));
  EXPECT_EQ(w.app.nAufSendung, 0);
}

TEST_F(Round, ProblemsOfTheRoundCloseTheReportAndGoToThePostmaster) {
  // Sent, but its folder is taken by a file: the mail went, the filing did not.
  write_bytes(w.data / "CMail" / "gesendet" / "004711", "kein Ordner");
  w.job("A_004711_1.ausg", "kunde@example.com");
  std::vector<std::string> journal;
  EXPECT_TRUE(Senden(w.app, [&](const std::string& line) { journal.push_back(line); }));

  const std::string aber = "alle Sendungen bearbeitet!\r\n\r\nABER:\r\nProbleme in diesem Sendelauf:\r\n"
                           "A_004711_1.ausg - gesendet, aber nicht abgelegt (wird im nächsten Lauf abgelegt, "
                           "nicht erneut gesendet): ";
  EXPECT_TRUE(contains(w.mle1.value, aber)) << w.mle1.value;
  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(arg(mail, "-subject:"), "F E H L E R - Meldung von Brevor");
  EXPECT_TRUE(contains(arg(mail, "-body:"), text::utf8_to_cp1252(aber)));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(contains(journal[0], "A_004711_1.ausg: bleibt im Ausgang - gesendet, aber nicht abgelegt")) << journal[0];
  EXPECT_TRUE(contains(journal[1], "Sendelauf: 1 Auftrag, 1 bleibt im Ausgang, 1 Problem")) << journal[1];
}

TEST_F(Round, AClientThatCannotStartIsReportedWithItsRealReason) {
  fs::remove(w.data / "CMail" / "cmail.exe");
  w.job("A_004711_1.ausg", "kunde@example.com");
  EXPECT_TRUE(Senden(w.app));
  ASSERT_EQ(w.ui.windows.size(), 1u);
  const std::string& text = w.ui.windows[0].text;
  EXPECT_TRUE(contains(text, "Probleme beim Senden!\r\nCMail ließ sich nicht starten:\r\nProgramm ")) << text;
  EXPECT_TRUE(contains(text, "Programm nicht gefunden")) << text;
  EXPECT_FALSE(contains(text, "Keine Rückmeldung")) << text;
  // The error mail needs the same client: the window says it did not go.
  EXPECT_TRUE(contains(text, "Diese Meldung ging nicht an postmaster@orvex.test")) << text;
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_1.ausg"));
  EXPECT_EQ(w.app.nAufSendung, 0);
}

TEST_F(Round, SecondCallWhileARoundRunsTouchesNothing) {
  w.job("A_004711_1.ausg", "kunde@example.com");
  w.app.nAufSendung = 1;
  EXPECT_FALSE(Senden(w.app));
  EXPECT_EQ(w.app.nAufSendung, 1);
  EXPECT_TRUE(w.bs.colours.empty());
  EXPECT_TRUE(w.bh.colours.empty());
  EXPECT_TRUE(w.mle1.history.empty());
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_1.ausg"));
  World::settle();
  EXPECT_TRUE(w.calls().empty());
}

TEST_F(Round, UnreadableConnectionDataIsShownAndTheRoundEndsCleanly) {
  fs::remove(w.data / "CMail" / "Verbindung.dat");
  w.job("A_004711_1.ausg", "kunde@example.com");
  w.mle1.value = "alte Übersicht";
  EXPECT_TRUE(Senden(w.app));
  EXPECT_TRUE(contains(w.mle1.value, "alte Übersicht\r\n\r\nKein Sendelauf: ")) << w.mle1.value;
  EXPECT_TRUE(contains(w.mle1.value, "Verbindung.dat"));
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_1.ausg"));
  EXPECT_EQ(w.app.nAufSendung, 0);
  EXPECT_EQ(w.bs.colours, (std::vector<int>{5, 6}));
  World::settle();
  EXPECT_TRUE(w.calls().empty());
}

TEST(ErrorBody, ALongBodyIsCutWithANoteOfWhatWasLeftOut) {
  std::string body = "ANFANG";
  body += std::string(300000, 'x');
  body += "ENDE";
  const std::string cut = fit_error_body(body);
  EXPECT_LE(cut.size(), kMaxErrorBody);
  EXPECT_EQ(cut.substr(0, 6), "ANFANG");
  EXPECT_TRUE(ends_with(cut, "xENDE"));
  const auto note = cut.find("\r\n\r\n[... Text gek\xfcrzt: ");
  ASSERT_NE(note, std::string::npos);
  const std::size_t left_out = std::stoul(cut.substr(note + 23));
  const auto note_end = cut.find("ausgelassen ...]\r\n\r\n", note) + 20;
  EXPECT_EQ(cut.size() - (note_end - note) + left_out, body.size());

  for (const std::string& small : {std::string(), std::string("A\r\nB"), std::string(kMaxErrorBody, 'y')})
    EXPECT_EQ(fit_error_body(small), small);
}

TEST(ErrorBody, AnOverlongErrorMailStillGoes) {
  World w;
  dispatch::Connection conn;
  conn.cSend_Host = "smtp.test";
  conn.cSend_From = "absender@orvex.test";
  // Far beyond what one argument may hold on Linux.
  ASSERT_TRUE(send_error_mail(w.app, conn, "F E H L E R", "Übersicht\r\n" + std::string(400000, 'z')));
  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  const std::string body = mail[6];
  EXPECT_EQ(body.substr(0, 19), "-body:\xdc" "bersicht\r\nzz");
  EXPECT_LE(body.size(), kMaxErrorBody + 6);
  EXPECT_TRUE(contains(body, "Zeichen hier ausgelassen"));
  World::settle();
}

}  // namespace
}  // namespace orvex::dispatch
