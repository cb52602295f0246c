/*
 * Drives whole rounds through Senden against a World fixture. It checks what the operator panel
 * mle1, the closing window, the error mail to the postmaster, the journal and the returned
 * RoundOutcome show. Each test arranges outbox jobs and per-recipient client answers on w, runs
 * one or more rounds, and calls World::settle before reading the recorded client calls.
 * record_pauses sets pace factor 1 with a waiter that returns at once, so the exact sequence of
 * pause lengths can be compared; TearDown puts the waiter and factor back. The last test runs one
 * fresh World per case through each way a round can end.
 */
#include "dispatch/round.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dispatch/error_mail.h"
#include "dispatch/folder_reports.h"
#include "platform/pace/pace.h"
#include "platform/text/codepage.h"
#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::World;
using testing::write_bytes;
namespace fs = std::filesystem;

// Every RoundEnd except AlreadyRunning means Senden went ahead with the round, so a test can
// assert that a round ran without caring how it ended.
bool ran(const RoundOutcome& round) { return round.end != RoundEnd::AlreadyRunning; }
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Round : public ::testing::Test {
 protected:
  // waits receives every pause length in milliseconds, in the order the pass asked for them, once
  // record_pauses has installed its waiter.
  World w;
  std::vector<int> waits;

  // Normal pace whose pauses pass at once and are recorded; the result check waits for the
  // stand-in client instead of five real seconds.
  void record_pauses(const fs::path& result = {}) {
    set_pace_factor(1);
    set_pace_waiter([this, result](int ms) {
      waits.push_back(ms);
      // The fifth pause, of 5000 ms, is the result check of the first sent job (list, two new
      // folders, describe, then result). Only there does the waiter poll for the result file,
      // every 10 ms and at most 1000 times. With an empty result path it polls for nothing.
      const bool result_check = ms == 5000 && waits.size() == 5;
      for (int i = 0; result_check && !result.empty() && i < 1000 && !fs::exists(result); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
  // Clears the waiter and factor set by record_pauses so no later test inherits them, then settles
  // the world so nothing from this test is still pending.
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
  // A leftover file in the failure folder does not count as news for a round whose outbox is
  // empty: no error mail and no client call follow.
  write_bytes(w.outbox() / "failure" / "Alt_000001_1.ausg", "kunde@example.com");
  EXPECT_TRUE(ran(Senden(w.app)));
  EXPECT_EQ(w.mle1.value, "\r\nMailAusgang ist leer");
  World::settle();
  EXPECT_TRUE(w.calls().empty());
  // The send button still records its two colour changes and the other button one, as in any round
  // that ran, and the running count is back at 0.
  EXPECT_EQ(w.bs.colours, (std::vector<int>{5, 6}));
  EXPECT_EQ(w.bh.colours, (std::vector<int>{0}));
  EXPECT_EQ(w.app.nAufSendung, 0);
}

TEST_F(Round, AllAcceptedClosesWithoutAberAndWithoutErrorMail) {
  w.job("Brief_004711_1.ausg", "kunde@example.com");
  EXPECT_TRUE(ran(Senden(w.app)));
  EXPECT_TRUE(contains(w.mle1.value, "Brief_004711_1.ausg - erledigt!"));
  EXPECT_TRUE(contains(w.mle1.value, "\r\n\r\nAbschluss-Meldung um "));
  // With failure and quarantine empty, the closing line is the last thing in the panel: no ABER
  // block follows it.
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
  EXPECT_TRUE(ran(Senden(w.app)));

  // One ABER block per folder, failure first and quarantine second, each followed by the listing
  // SendeFehler builds for that folder number.
  const std::string report = "\r\n\r\nABER:\r\nFehlerdateien im Failure-Ordner." + SendeFehler(w.app, 1) +
                             "\r\n\r\nABER:\r\nFehlerdateien im Quarantine-Ordner." + SendeFehler(w.app, 2);
  EXPECT_TRUE(ends_with(w.mle1.value, "alle Sendungen bearbeitet!" + report)) << w.mle1.value;

  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(arg(mail, "-to:"), "postmaster@orvex.test");
  EXPECT_EQ(arg(mail, "-from:"), "absender@orvex.test");
  EXPECT_EQ(arg(mail, "-reply-to:"), "absender@orvex.test");
  EXPECT_EQ(arg(mail, "-subject:"), "F E H L E R - Meldung von Brevor");
  // The body is a fixed warning heading followed by the whole panel text, converted to 1252 bytes
  // before it reaches the client.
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
  fs::create_directories(w.outbox() / "Archiv");
  // Counts only calls whose last argument names the error mail's result file, so job sends are
  // left out of the count.
  const auto error_mails = [&] {
    World::settle();
    int n = 0;
    for (const auto& call : w.calls())
      if (!call.empty() && call.back().find("Fehlermail.result") != std::string::npos) ++n;
    return n;
  };
  RoundOptions news_only;
  news_only.alerts_new = true;
  w.job("A_004711_1.ausg", "fremd@example.com");  // quarantined: the list changes
  EXPECT_EQ(Senden(w.app, news_only).error_mail.fate, ErrorMailFate::Accepted);
  EXPECT_EQ(error_mails(), 1);
  w.job("B_004712_1.ausg", "kunde@example.com");  // sent; the quarantine list stays as it was
  // The second round changed nothing the postmaster had not been told, so its fate is NoNews and
  // the count stays at one.
  EXPECT_EQ(Senden(w.app, news_only).error_mail.fate, ErrorMailFate::NoNews);
  EXPECT_EQ(error_mails(), 1);
  w.answer("kunde@example.com", "failure");
  w.job("C_004713_1.ausg", "kunde@example.com");  // a new entry in the failure list
  EXPECT_TRUE(ran(Senden(w.app, news_only)));
  // A new failure entry is news again: a second error mail goes out.
  EXPECT_EQ(error_mails(), 2);

  // What the postmaster was told outlives the program: a new start with nothing new mails nothing.
  {
    World::settle();
    // A fresh App that shares only the data folder, the postmaster and the shared log table acts
    // as a new program start. What it knows of earlier error mails can come only from those.
    App restarted;
    restarted.cDatver = w.app.cDatver;
    restarted.cPostmaster = w.app.cPostmaster;
    restarted.areas.select(28);
    restarted.areas.use(w.data / "CMail" / "LOG_BREVOR.DBF", table::OpenMode::Shared, "LOG_BREVOR");
    w.job("B_004716_1.ausg", "kunde@example.com");
    w.answer("kunde@example.com", "accepted");
    EXPECT_EQ(Senden(restarted, news_only).error_mail.fate, ErrorMailFate::NoNews);
    EXPECT_EQ(error_mails(), 2);
    // Closes the restarted App's tables before the test goes on using w.
    restarted.areas.close_all();
  }

  // An error mail whose result never said accepted does not count: the next round mails again.
  w.answer("postmaster@orvex.test", "failure");
  w.answer("kunde@example.com", "accepted");
  w.job("D_004714_1.ausg", "fremd@example.com");
  const RoundOutcome refused = Senden(w.app, news_only);
  EXPECT_EQ(refused.error_mail.fate, ErrorMailFate::Kept);
  EXPECT_EQ(refused.error_mail.reason, "abgelehnt vom Server");
  EXPECT_EQ(error_mails(), 3);
  w.job("E_004715_1.ausg", "kunde@example.com");
  // Round E only adds a sent job, yet it mails again because D's quarantine change was never
  // accepted: a fourth error mail.
  EXPECT_TRUE(ran(Senden(w.app, news_only)));
  EXPECT_EQ(error_mails(), 4);
}

TEST_F(Round, TheDefaultRhythmMailsAfterEveryRoundWithFolderEntries) {
  // Without alerts_new, each round whose folders hold entries mails. The second round adds only a
  // sent job to an unchanged quarantine, and there are still two error mails.
  fs::create_directories(w.outbox() / "Archiv");
  w.job("A_004711_1.ausg", "fremd@example.com");
  EXPECT_TRUE(ran(Senden(w.app)));
  w.job("B_004712_1.ausg", "kunde@example.com");
  EXPECT_TRUE(ran(Senden(w.app)));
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
  // No result path is given: pauses are recorded, but the waiter does not poll, since this client
  // answer leaves no result file.
  record_pauses();
  EXPECT_TRUE(ran(Senden(w.app)));

  // The job the client left without an answer is named with the reason.
  const std::string cMessage = "\r\nVermutlich:\r\nKeine Rückmeldung vom Mail-Server.\r\n\r\nABER:\r\n"
                               "Probleme in diesem Sendelauf:\r\nA_004711_1.ausg - keine Rückmeldung: Mail-Client "
                               "endete mit Code 1 ohne Ergebnisdatei";
  // A round that ends without an answer reports in one window, 500 by 500 and titled as the
  // closing message, instead of a closing line in mle1.
  ASSERT_EQ(w.ui.windows.size(), 1u);
  EXPECT_EQ(w.ui.windows[0].text, "Probleme beim Senden!" + cMessage);
  EXPECT_EQ(w.ui.windows[0].title, "Abschluss-Meldung:");
  EXPECT_EQ(w.ui.windows[0].width, 500);
  EXPECT_EQ(w.ui.windows[0].height, 500);
  EXPECT_FALSE(contains(w.mle1.value, "Abschluss-Meldung"));
  // Both jobs stay: the pass ended at the first job, so the quarantine-bound second was never
  // decided.
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_1.ausg"));
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_2.ausg"));

  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(arg(mail, "-subject:"), "F E H L E R - Meldung von CMail");
  EXPECT_EQ(arg(mail, "-body:"), text::utf8_to_cp1252("A C H T U N G :\r\n" + cMessage));
  // No pause after error mail B.
  EXPECT_EQ(waits, (std::vector<int>{1000, 1000, 1000, 2000, 5000, 10000}));
  // Even a round that ended early leaves the buttons and the running count as a normal round does.
  EXPECT_EQ(w.bs.colours, (std::vector<int>{5, 6}));
  EXPECT_EQ(w.app.nAufSendung, 0);
}

TEST_F(Round, ProblemsOfTheRoundCloseTheReportAndGoToThePostmaster) {
  // Sent, but its folder is taken by a file: the mail went, the filing did not.
  write_bytes(w.data / "CMail" / "gesendet" / "004711", "kein Ordner");
  w.job("A_004711_1.ausg", "kunde@example.com");
  std::vector<std::string> journal;
  std::vector<Severity> levels;
  RoundOptions options;
  options.journal = [&](Severity level, const std::string& line) {
    journal.push_back(line);
    levels.push_back(level);
  };
  EXPECT_TRUE(ran(Senden(w.app, options)));

  const std::string aber = "alle Sendungen bearbeitet!\r\n\r\nABER:\r\nProbleme in diesem Sendelauf:\r\n"
                           "A_004711_1.ausg - gesendet, aber nicht abgelegt (wird im nächsten Lauf abgelegt, "
                           "nicht erneut gesendet): ";
  EXPECT_TRUE(contains(w.mle1.value, aber)) << w.mle1.value;
  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(arg(mail, "-subject:"), "F E H L E R - Meldung von Brevor");
  EXPECT_TRUE(contains(arg(mail, "-body:"), text::utf8_to_cp1252(aber)));
  // Exactly two journal lines: the job's own line, then the round summary with its counts. Both
  // are Warning.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(contains(journal[0], "A_004711_1.ausg: bleibt im Ausgang - gesendet, aber nicht abgelegt")) << journal[0];
  EXPECT_TRUE(contains(journal[1], "Sendelauf: 1 Auftrag, 1 bleibt im Ausgang, 1 Problem")) << journal[1];
  EXPECT_EQ(levels, (std::vector<Severity>{Severity::Warning, Severity::Warning}));
}

TEST_F(Round, AClientThatCannotStartIsReportedWithItsRealReason) {
  fs::remove(w.data / "CMail" / "cmail.exe");
  w.job("A_004711_1.ausg", "kunde@example.com");
  EXPECT_TRUE(ran(Senden(w.app)));
  ASSERT_EQ(w.ui.windows.size(), 1u);
  const std::string& text = w.ui.windows[0].text;
  EXPECT_TRUE(contains(text, "Probleme beim Senden!\r\nCMail ließ sich nicht starten:\r\nProgramm ")) << text;
  EXPECT_TRUE(contains(text, "Programm nicht gefunden")) << text;
  // The window names the start failure itself, not the no-answer text that a missing result would
  // otherwise bring.
  EXPECT_FALSE(contains(text, "Keine Rückmeldung")) << text;
  // The error mail needs the same client: the window says it did not go.
  EXPECT_TRUE(contains(text, "Diese Meldung ging nicht an postmaster@orvex.test")) << text;
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_1.ausg"));
  EXPECT_EQ(w.app.nAufSendung, 0);
}

TEST_F(Round, SecondCallWhileARoundRunsTouchesNothing) {
  w.job("A_004711_1.ausg", "kunde@example.com");
  // A nonzero nAufSendung marks a round in progress. Senden must return AlreadyRunning without
  // touching buttons, panels, files or the client, and must leave the counter as it found it.
  w.app.nAufSendung = 1;
  EXPECT_EQ(Senden(w.app).end, RoundEnd::AlreadyRunning);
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
  EXPECT_TRUE(ran(Senden(w.app)));
  // Without connection data no pass starts. The message is appended after the old panel text
  // rather than replacing it, the job stays in the outbox and no client call is made.
  EXPECT_TRUE(contains(w.mle1.value, "alte Übersicht\r\n\r\nKein Sendelauf: ")) << w.mle1.value;
  EXPECT_TRUE(contains(w.mle1.value, "Verbindung.dat"));
  EXPECT_TRUE(fs::exists(w.outbox() / "A_004711_1.ausg"));
  EXPECT_EQ(w.app.nAufSendung, 0);
  EXPECT_EQ(w.bs.colours, (std::vector<int>{5, 6}));
  World::settle();
  EXPECT_TRUE(w.calls().empty());
}

// The split is a step of the round: the parts go in the round that split them, the original
// is archived and never sent.
TEST_F(Round, PartsOfASplitJobGoInTheRoundThatSplitIt) {
  fs::create_directories(w.outbox() / "Archiv");
  // A braced list of two recipients makes the split step write one part per recipient. Together
  // with Z_, the client is called three times, and all three count as Sent.
  w.job("Multi_004711_1.ausg", "{kunde@example.com,zweiter@example.com}|||S|||B");
  w.job("Z_000009_1.ausg", "kunde@example.com");
  std::vector<std::string> journal;
  RoundOptions options;
  options.journal = [&](Severity, const std::string& line) { journal.push_back(line); };
  const RoundOutcome round = Senden(w.app, options);
  EXPECT_EQ(round.end, RoundEnd::WorkedThrough);
  World::settle();
  ASSERT_EQ(w.calls().size(), 3u);
  EXPECT_EQ(arg(w.calls()[0], "-to:"), "kunde@example.com");
  EXPECT_EQ(arg(w.calls()[1], "-to:"), "zweiter@example.com");
  EXPECT_TRUE(fs::exists(w.outbox() / "Archiv" / "Multi_004711_1.ausg"));
  EXPECT_EQ(round.counts().at(JobEnd::Sent), 3);
  // The parts come from the same round's listing, so none of them is journaled as skipped.
  for (const auto& line : journal) EXPECT_FALSE(contains(line, "übersprungen")) << line;
}

// Every way a round ends is its own value; --once and the status are rendered from it.
TEST_F(Round, EachWayARoundEndsIsKeptAsItsOutcome) {
  // Each case builds its own World inside the loop, so no job, answer or removed file carries over
  // to the next case.
  struct Case {
    const char* what;
    std::function<void(World&)> arrange;
    RoundEnd end;
    ErrorMailFate mail;
  };
  const Case cases[] = {
      {"all sent", [](World& w) { w.job("A_004711_1.ausg", "kunde@example.com"); }, RoundEnd::WorkedThrough,
       ErrorMailFate::NotDue},
      {"nothing to do", [](World&) {}, RoundEnd::OutboxEmpty, ErrorMailFate::NotDue},
      {"a quarantined job",
       [](World& w) { w.job("A_004711_1.ausg", "fremd@example.com"); }, RoundEnd::WorkedThrough,
       ErrorMailFate::Accepted},
      {"no connection data",
       [](World& w) {
         w.job("A_004711_1.ausg", "kunde@example.com");
         fs::remove(w.data / "CMail" / "Verbindung.dat");
       },
       RoundEnd::NoConnectionData, ErrorMailFate::Impossible},
      {"a whitelist that is a pipe",
       [](World& w) {
         w.job("A_004711_1.ausg", "kunde@example.com");
         fs::remove(w.data / "CMail" / "WhiteList.mad");
         // The whitelist is replaced by a FIFO instead of a regular file. The round is expected to
         // end WhitelistUnread with no error mail due.
         ASSERT_EQ(::mkfifo((w.data / "CMail" / "WhiteList.mad").c_str(), 0600), 0);
       },
       RoundEnd::WhitelistUnread, ErrorMailFate::NotDue},
      {"a refused login",
       [](World& w) {
         w.job("A_004711_1.ausg", "kunde@example.com");
         w.answer("kunde@example.com", "login");
       },
       RoundEnd::ConnectionDown, ErrorMailFate::Accepted},
      {"no answer",
       [](World& w) {
         w.job("A_004711_1.ausg", "kunde@example.com");
         w.answer("kunde@example.com", "none");
       },
       RoundEnd::NoAnswer, ErrorMailFate::Accepted},
      {"no room for the result",
       [](World& w) {
         w.job("A_004711_1.ausg", "kunde@example.com");
         w.answer("kunde@example.com", "unprepared");
       },
       RoundEnd::DiskFull, ErrorMailFate::Accepted},
      {"no client", [](World& w) {
         w.job("A_004711_1.ausg", "kunde@example.com");
         fs::remove(w.data / "CMail" / "cmail.exe");
       },
       RoundEnd::ClientNotStarted, ErrorMailFate::Kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    c.arrange(world);
    const RoundOutcome round = Senden(world.app);
    World::settle();
    EXPECT_EQ(round.end, c.end);
    EXPECT_EQ(round.error_mail.fate, c.mail) << round.error_mail.reason;
    // worked_through is true exactly for the two ends where the outbox was handled to its end,
    // WorkedThrough and OutboxEmpty, and false for every other case.
    EXPECT_EQ(round.worked_through(), c.end == RoundEnd::WorkedThrough || c.end == RoundEnd::OutboxEmpty);
  }
}

}  // namespace
}  // namespace orvex::dispatch
