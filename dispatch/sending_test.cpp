/*
 * Runs Mails_Senden directly over outbox listings built in a World. It checks where each job is
 * filed, the log table rows, the panels, the journal lines, the report's problems and the returned
 * PassEnd. Most tests let the fixture list the outbox's .ausg files; others pass a name list so
 * that vanished jobs or refused names reach the pass. The client's behaviour is chosen per
 * recipient with w.answer, while the last tests run a real client against a local test server with
 * TLS and a password or OAuth2 login. The fixture's report lives through every pass of a test, so
 * problems and counts add up unless a test clears or replaces it.
 */
#include "dispatch/sending.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch/deferral.h"
#include "dispatch/outbox.h"
#include "platform/files/files.h"
#include "platform/pace/pace.h"
#include "platform/process/stop_request.h"
#include "testing/send_world.h"

#include "testing/parsed_mail.h"
#include "testing/test_ca.h"
#include "testing/test_server.h"

namespace orvex::dispatch {
namespace {

using testing::LogRow;
using testing::read_bytes;
using testing::write_bytes;
using testing::write_order_table;
namespace fs = std::filesystem;

// The order number 004711 in the name selects the sent folder, where the job is filed under
// Sterbefall. kForm is what the log row holds as its form.
const std::string kJob = "Sterbefall_2024-05-17_004711_1.ausg";
const std::string kForm = "Sterbefall_2024-05-17_004711";

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class SendingPass : public ::testing::Test {
 protected:
  testing::World w;
  RoundReport report;
  PassEnd last;
  std::vector<std::string> journal;

  void SetUp() override {
    report.journal = [this](Severity, const std::string& line) { journal.push_back(line); };
  }
  // Lists the outbox's .ausg files as a round would, runs one pass with the given retry settings
  // and keeps the end in last. Returns true only when the pass ended Done.
  bool pass(const RetrySettings& retry = {}) {
    last = Mails_Senden(w.context(retry), files::list(w.app.cDatver + "CMail\\Ausgang\\*.ausg"), report);
    return last.done();
  }
  // Builds the listing from the names exactly as given, whether or not such a file exists, so
  // skipped or oddly named entries reach the pass.
  bool pass(std::vector<std::string> names) {
    std::vector<files::DirEntry> listing;
    for (auto& n : names) listing.push_back({n, 0});
    last = Mails_Senden(w.context(), listing, report);
    return last.done();
  }
  // Joins every problem as "job: reason" lines, for assertion messages and substring checks.
  std::string problems() const {
    std::string all;
    for (const auto& p : report.outcome.problems) all += p.job + ": " + p.reason + "\n";
    return all;
  }
  fs::path pdf() {
    write_bytes(w.c / "PDF" / "form.pdf", "%PDF-1.4 Formular");
    return w.c / "PDF" / "form.pdf";
  }
};

TEST_F(SendingPass, AcceptedJobIsFiledInItsSentFolderAndLogged) {
  pdf();
  // The recipient has upper case and a trailing space, and the attachment path is written in upper
  // case. The client and the log row get the address trimmed and in lower case, and the attachment
  // is found as the lower-case file.
  w.job(kJob, "Kunde@Example.com |||Gr\xfc\xdf" "e \"Mai\"|||Zeile 1\r\nZeile 2|||C:\\PDF\\FORM.pdf");
  ASSERT_TRUE(pass());

  const auto sent = w.sent("004711", "Sterbefall");
  EXPECT_FALSE(fs::exists(w.outbox() / kJob));
  EXPECT_FALSE(fs::exists(w.outbox() / "Sterbefall_2024-05-17_004711_1.result"));
  EXPECT_TRUE(fs::exists(sent / kJob));
  EXPECT_TRUE(contains(read_bytes(sent / "Sterbefall_2024-05-17_004711_1.result"), "\"status\": \"accepted\""));
  EXPECT_EQ(read_bytes(sent / "Sterbefall_2024-05-17_004711_1.pdf"), "%PDF-1.4 Formular");
  EXPECT_TRUE(fs::exists(w.c / "PDF" / "form.pdf"));  // the attachment itself stays

  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"004711", "M", kForm, "kunde@example.com"}}));
  EXPECT_TRUE(contains(w.mle1.value, kJob + " - erledigt!"));
  ASSERT_EQ(journal.size(), 1u);
  // substr(8) drops the time text at the front of each journal line, which takes eight characters
  // here, and keeps the space before the job name.
  EXPECT_EQ(journal[0].substr(8), " " + kJob + ": gesendet - kunde@example.com");
  EXPECT_TRUE(report.empty()) << problems();
  EXPECT_EQ(w.mle20.value, "");
  EXPECT_EQ(w.mle30.value, "");

  // What the operator saw while it went, and what the client got (1252 bytes, unquoted).
  EXPECT_EQ(w.mle20.history.front(), "Noch zu versendende E-Mails:\r\n" + kJob + "\r\n");
  // The panel shows the job's fields as readable text, the full outbox path of the job and the
  // attachment as written in the job.
  EXPECT_EQ(w.mle30.history.front(),
            "Diese E-Mail wird jetzt gesendet:\r\nC:\\XARV\\CMail\\Ausgang\\" + kJob +
                " : \r\n\r\nDiese E-Mail geht an: \r\nkunde@example.com\r\nBetreff: \r\nGrüße \"Mai\"\r\n"
                "Text: \r\nZeile 1\r\nZeile 2\r\nAnhang: \r\nC:\\PDF\\FORM.pdf");
  ASSERT_EQ(w.calls().size(), 1u);
  const auto argv = w.calls()[0];
  EXPECT_EQ(argv[2], "-to:kunde@example.com");
  // reply-to comes from the connection data the World set up, not from the recipient.
  EXPECT_EQ(argv[4], "-reply-to:antwort@orvex.test");
  EXPECT_EQ(argv[5], "-subject:Gr\xfc\xdf" "e \"Mai\"");
  EXPECT_EQ(argv[6], "-body:Zeile 1\r\nZeile 2");
  EXPECT_EQ(argv[7], "-a:" + (w.c / "PDF" / "form.pdf").string());
}

// The writer came back to the job while its mail went out: the sent folder keeps what was sent,
// the new text waits in the quarantine with its reason (it is another mail), nothing twice.
TEST_F(SendingPass, AJobChangedWhileItWasSentIsFiledAsItWasSent) {
  // This client appends text to the job file while the mail is going out and still reports
  // accepted. When filing comes, the job on disk therefore differs from what was sent.
  w.install_client("#!/bin/sh\n"
                   "for a in \"$@\"; do case \"$a\" in -results:*) res=${a#-results:};; esac; done\n"
                   "printf ' und Herren, anbei.|||C:\\\\PDF\\\\form.pdf' >> \"${res%.result}.ausg\"\n"
                   "printf '{\"status\": \"accepted\", \"recipients\": []}' > \"$res\"\n");
  w.job(kJob, "kunde@example.com|||Rechnung|||Sehr geehrte Damen");
  ASSERT_TRUE(pass());
  EXPECT_EQ(read_bytes(w.sent("004711", "Sterbefall") / kJob), "kunde@example.com|||Rechnung|||Sehr geehrte Damen");
  EXPECT_EQ(read_bytes(w.quarantine() / kJob),
            "kunde@example.com|||Rechnung|||Sehr geehrte Damen und Herren, anbei.|||C:\\PDF\\form.pdf");
  EXPECT_TRUE(contains(read_bytes(w.quarantine() / "Sterbefall_2024-05-17_004711_1.grund"), "während des Sendens geändert"));
  EXPECT_FALSE(fs::exists(w.outbox() / kJob));
  EXPECT_TRUE(contains(problems(), "während des Sendens geändert")) << problems();
  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"004711", "M", kForm, "kunde@example.com"}}));
}

TEST_F(SendingPass, DefaultTextsReachTheClientIn1252) {
  // A job with only a recipient gets a default subject and body built from its form name. They
  // reach the client as 1252 bytes, not UTF-8.
  w.job(kJob, "kunde@example.com");
  ASSERT_TRUE(pass());
  ASSERT_EQ(w.calls().size(), 1u);
  EXPECT_EQ(w.calls()[0][5], "-subject:Formular f\xfcr Sterbefall");
  EXPECT_EQ(w.calls()[0][6], "-body:Formular f\xfcr Sterbefall im Anhang");
}

TEST_F(SendingPass, FailureGoesToTheFailureFolderWithItsResult) {
  w.answer("kunde@example.com", "failure");
  w.job(kJob, "kunde@example.com|||S|||B");
  // mle2 starts with the empty-folder note. The failure listing replaces it with its header and
  // the job.
  w.mle2.value = "\r\nFailure-Ordner ist leer.";
  ASSERT_TRUE(pass());

  const auto failure = w.outbox() / "failure";
  EXPECT_FALSE(fs::exists(w.outbox() / kJob));
  EXPECT_TRUE(fs::exists(failure / kJob));
  EXPECT_TRUE(contains(read_bytes(failure / "Sterbefall_2024-05-17_004711_1.result"), "failure"));
  EXPECT_EQ(w.bw1.background(), 7);
  EXPECT_EQ(w.mle2.value, "Fehler im Failure-Ordner:\r\n" + kJob + " - FEHLER");
  EXPECT_TRUE(contains(w.mle1.value, kJob + " - Fehler!"));
  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"004711", "F", kForm, "kunde@example.com"}}));
  ASSERT_EQ(journal.size(), 1u);
  // The journal line names the recipient and the server's reason after the outcome word.
  EXPECT_EQ(journal[0].substr(8), " " + kJob + ": Fehler - kunde@example.com: abgelehnt vom Server");
}

TEST_F(SendingPass, RecipientNotOnTheWhitelistIsQuarantinedAfterTheSentFoldersWereMade) {
  // "mde@example.com" lies inside the whitelisted "kunde@example.com": still not allowed.
  for (const std::string adr : {"fremd@example.com", "mde@example.com"}) {
    SCOPED_TRACE(adr);
    fs::remove(w.outbox() / "quarantine" / kJob);
    w.job(kJob, adr + "|||S|||B");
    w.mle3.value = "";
    ASSERT_TRUE(pass());
    EXPECT_TRUE(fs::exists(w.outbox() / "quarantine" / kJob));
    EXPECT_FALSE(fs::exists(w.outbox() / kJob));
    // The sent folders are made before the whitelist is checked, so they exist although nothing
    // was sent.
    EXPECT_TRUE(fs::is_directory(w.sent("004711", "Sterbefall")));
    EXPECT_EQ(w.bw2.background(), 7);
    EXPECT_EQ(w.mle3.value, "Fehler im Quarantine-Ordner:\r\n" + kJob + " - Adresse?");
    EXPECT_TRUE(contains(w.mle1.value, kJob + " - Adresse?"));
    EXPECT_EQ(w.log_rows().back(), (LogRow{"004711", "Q", kForm, adr}));
  }
  // Neither case reached the client.
  EXPECT_TRUE(w.calls().empty());
}

TEST_F(SendingPass, QuarantineReportGrowsUnderItsHeader) {
  w.mle3.value = "Fehler im Quarantine-Ordner:\r\nalt_000001_1.ausg - Adresse?";
  w.job(kJob, "fremd@example.com");
  ASSERT_TRUE(pass());
  // An existing listing keeps its single header: the new entry is appended after a CRLF instead of
  // starting a second header.
  EXPECT_EQ(w.mle3.value, "Fehler im Quarantine-Ordner:\r\nalt_000001_1.ausg - Adresse?\r\n" + kJob + " - Adresse?");
}

TEST_F(SendingPass, RecipientWithoutAUsableAddressIsQuarantinedWithItsReason) {
  struct Case {
    const char* what;
    std::string recipient;
    bool table;
    const char* reason;
  };
  // Blank recipients fail as missing. A lookup keyword makes the job read order 4711 from the
  // order table, which here either lacks that order or is missing itself.
  const std::vector<Case> cases = {
      {"empty recipient", "", true, "kein Empfänger im Auftrag"},
      {"blank recipient", "  \r\n", true, "kein Empfänger im Auftrag"},
      {"order not found", "E-Mail", true, "Auftrag 4711 ist in der Auftragstabelle nicht zu finden."},
      {"no order table", " email ", false, "Die Auftragstabelle best.dbf fehlt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the work folder, so a case without a table really finds none, and the next case
    // starts fresh.
    for (const auto& e : fs::directory_iterator(w.work)) fs::remove_all(e.path());
    if (c.table) write_order_table(w.work, {{999, "kunde@example.com", ""}});
    w.job(kJob, c.recipient + "|||S|||B");
    w.mle3.value = "";
    ASSERT_TRUE(pass());
    EXPECT_TRUE(fs::exists(w.outbox() / "quarantine" / kJob));
    EXPECT_TRUE(contains(w.mle3.value, kJob + " - Adresse? (" + c.reason)) << w.mle3.value;
    const auto row = w.log_rows().back();
    EXPECT_EQ(row.ART, "Q");
    const std::string reason = c.reason;  // the log holds it cut to its 50 characters
    EXPECT_EQ(row.ADRESSE.substr(0, std::min<std::size_t>(reason.size(), 50)), reason.substr(0, 50));
  }
  EXPECT_TRUE(w.calls().empty());
}

TEST_F(SendingPass, LookedUpAddressIsSentToWhenWhitelisted) {
  // The keyword E-Mail takes the order's address field trimmed but with its case kept. NotizFeld
  // takes the address that follows "E-Mail:" in the note.
  write_order_table(w.work, {{4711, " Kunde@Example.com ", "Notiz\r\nE-Mail: zweiter@example.com"}});
  w.job(kJob, "E-Mail |||S|||B");
  w.job("Brief_2024-05-17_004711_1.ausg", "NotizFeld|||S|||B");
  ASSERT_TRUE(pass());
  ASSERT_EQ(w.calls().size(), 2u);
  EXPECT_EQ(w.calls()[0][2], "-to:zweiter@example.com");  // Brief... is listed first
  EXPECT_EQ(w.calls()[1][2], "-to:Kunde@Example.com");
  EXPECT_EQ(w.log_rows().size(), 2u);
}

TEST_F(SendingPass, MarkGoesToTheFirstOccurrenceOfTheName) {
  pdf();
  // 1_a.ausg also occurs inside the name 11_a.ausg, which comes first in the overview.
  w.job("11_a.ausg", "kunde@example.com|||S|||B|||C:\\PDF\\form.pdf");
  w.job("1_a.ausg", "kunde@example.com|||S|||B|||C:\\PDF\\form.pdf");
  w.mle1.value = outbox_overview(w.app.cDatver, w.app.CRLF);  // as the round shows it first
  ASSERT_TRUE(pass());
  // The mark for 1_a.ausg goes to its first occurrence, inside 11_a.ausg's line. That line ends up
  // with two marks, and 1_a.ausg's own line with none.
  EXPECT_TRUE(contains(w.mle1.value, "\r\n11_a.ausg - erledigt! - erledigt!\r\n1_a.ausg\r\n")) << w.mle1.value;
  EXPECT_EQ(w.log_rows().size(), 2u);
}

TEST_F(SendingPass, ResultWithNeitherStatusLeavesJobAndResultUnlogged) {
  // A result that says neither accepted nor failure leaves job and result in place. mle1 gets no
  // mark and the log gets no row.
  w.answer("kunde@example.com", "neither");
  w.job(kJob, "kunde@example.com");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(fs::exists(w.outbox() / kJob));
  EXPECT_TRUE(fs::exists(w.outbox() / "Sterbefall_2024-05-17_004711_1.result"));
  EXPECT_FALSE(contains(w.mle1.value, " - "));
  EXPECT_TRUE(w.log_rows().empty());
}

TEST_F(SendingPass, StaleResultOfAnEarlierSendIsNotTakenForThisOne) {
  // A failure result already beside the job before the pass is not read as this send's answer: the
  // job is sent and filed as sent.
  write_bytes(w.outbox() / "Sterbefall_2024-05-17_004711_1.result", "{\"status\": \"failure\"}");
  w.job(kJob, "kunde@example.com");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
  EXPECT_EQ(w.log_rows().back().ART, "M");
}

TEST_F(SendingPass, NoResultFileEndsThePassAndLeavesTheJobs) {
  // Normal pace, but the pauses pass at once: the stand-in writes nothing anyway.
  set_pace_factor(1);
  set_pace_waiter([](int) {});
  w.answer("kunde@example.com", "none");
  w.job("A_000001_1.ausg", "kunde@example.com");
  w.job("B_000002_1.ausg", "zweiter@example.com");
  const bool done = pass();
  set_pace_waiter(nullptr);
  set_pace_factor(0);
  EXPECT_FALSE(done);
  EXPECT_EQ(last.kind, PassEnd::Kind::NoAnswer);
  EXPECT_TRUE(contains(last.reason, "ohne Ergebnisdatei")) << last.reason;
  EXPECT_TRUE(fs::exists(w.outbox() / "A_000001_1.ausg"));
  EXPECT_TRUE(fs::exists(w.outbox() / "B_000002_1.ausg"));
  EXPECT_FALSE(fs::exists(w.data / "CMail" / "gesendet" / "000002"));
  EXPECT_TRUE(contains(w.mle30.value, "Diese E-Mail wird jetzt gesendet:"));  // panels keep their texts
  EXPECT_TRUE(w.log_rows().empty());
}

// The client's exit code speaks when it could leave no result: 0 says the server has the mail.
TEST_F(SendingPass, AcceptedWithoutResultFileIsFiledAsSentAndNeverSentAgain) {
  w.answer("kunde@example.com", "unrecorded");
  w.job(kJob, "kunde@example.com");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"004711", "M", kForm, "kunde@example.com"}}));
  // The problem names exit code 0, the only ground for the filing. The journal still reports the
  // job as sent.
  EXPECT_TRUE(contains(problems(), kJob + ": vom Mail-Server angenommen (Code 0")) << problems();
  EXPECT_TRUE(contains(journal.at(0), kJob + ": gesendet - kunde@example.com")) << journal.at(0);
  // A second pass finds nothing left to send: the client was called once in all.
  ASSERT_TRUE(pass());
  EXPECT_EQ(w.calls().size(), 1u);
}

// Exit 4: nothing was sent because the result file could not be prepared (a full disk); the
// jobs after it would meet the same.
TEST_F(SendingPass, AClientThatCouldNotPrepareItsResultStopsThePassNamingTheFolder) {
  w.answer("kunde@example.com", "unprepared");
  w.job("A_000001_1.ausg", "kunde@example.com");
  w.job("B_000002_1.ausg", "zweiter@example.com");
  EXPECT_FALSE(pass());
  EXPECT_EQ(last.kind, PassEnd::Kind::DiskFull);
  // The reason names the data folder under which space ran out.
  EXPECT_TRUE(contains(last.reason, "Kein Platz auf dem Datenträger unter " + w.data.string())) << last.reason;
  EXPECT_TRUE(contains(problems(), "A_000001_1.ausg: nicht gesendet: der Mail-Client konnte seine Ergebnisdatei "
                                   "nicht anlegen (Code 4)")) << problems();
  EXPECT_TRUE(fs::exists(w.outbox() / "A_000001_1.ausg"));
  EXPECT_TRUE(fs::exists(w.outbox() / "B_000002_1.ausg"));
  // Only A reached the client. B stays untried, because every later job would meet the same full
  // disk.
  EXPECT_EQ(w.calls().size(), 1u);
  EXPECT_TRUE(w.log_rows().empty());
}

TEST_F(SendingPass, ClientThatCannotStartEndsThePassWithTheReasonShown) {
  fs::remove(w.data / "CMail" / "cmail.exe");
  w.job(kJob, "kunde@example.com");
  EXPECT_FALSE(pass());
  EXPECT_EQ(last.kind, PassEnd::Kind::ClientNotStarted);
  EXPECT_TRUE(contains(last.reason, "Programm nicht gefunden")) << last.reason;
  EXPECT_TRUE(fs::exists(w.outbox() / kJob));
  // mle30 keeps the start failure with the same reason that PassEnd carries.
  EXPECT_TRUE(contains(w.mle30.value, "CMail ließ sich nicht starten: " + last.reason)) << w.mle30.value;
}

TEST_F(SendingPass, AStopRequestEndsThePassAfterTheJobInHand) {
  w.job("A_000001_1.ausg", "kunde@example.com");
  w.job("B_000002_1.ausg", "kunde@example.com");
  // In a child process: the request cannot be taken back.
  EXPECT_EXIT(
      {
        process::request_stop();  // as SIGTERM while the first job is in hand
        const bool done = pass();
        const bool ok = !done && last.kind == PassEnd::Kind::Stopped &&
                        fs::exists(w.data / "CMail" / "gesendet" / "000001" / "A" / "A_000001_1.ausg") &&
                        fs::exists(w.outbox() / "B_000002_1.ausg") && w.calls().size() == 1;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SendingPass, JobTooLongForTheClientIsFiledAsFailureAndThePassGoesOn) {
  w.answer("kunde@example.com", "accepted");
  // A body of 200000 bytes is turned away before the client sends it. Its result, filed as
  // failure, names the -body option and the size, and B is sent normally.
  w.job("A_000001_1.ausg", "kunde@example.com|||S|||" + std::string(200000, 'x'));
  w.job("B_000002_1.ausg", "kunde@example.com|||S|||kurz");
  ASSERT_TRUE(pass());

  const auto failure = w.outbox() / "failure";
  EXPECT_TRUE(fs::exists(failure / "A_000001_1.ausg"));
  const std::string result = read_bytes(failure / "A_000001_1.result");
  EXPECT_TRUE(contains(result, "\"status\": \"failure\"")) << result;
  EXPECT_TRUE(contains(result, "-body: ist mit 200000 Bytes zu lang")) << result;
  EXPECT_TRUE(fs::exists(w.data / "CMail" / "gesendet" / "000002" / "B" / "B_000002_1.ausg"));
  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"000001", "F", "A_000001_1.ausg", "kunde@example.com"},
                                               {"000002", "M", "B_000002_1.ausg", "kunde@example.com"}}));
}

// A job emptied or gone after the listing is skipped; the pass goes on.
TEST_F(SendingPass, VanishedOrEmptyJobIsSkippedAndThePassGoesOn) {
  // Leer exists but is empty, and Weg never existed. Both are listed and skipped, and only kJob
  // reaches the client.
  w.job("Leer_004711_1.ausg", "");
  w.job(kJob, "kunde@example.com");
  ASSERT_TRUE(pass({"Leer_004711_1.ausg", "Weg_004711_1.ausg", kJob}));
  EXPECT_TRUE(contains(w.mle1.value, "Leer_004711_1.ausg - übersprungen"));
  EXPECT_TRUE(contains(w.mle1.value, "Weg_004711_1.ausg - übersprungen"));
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
  ASSERT_EQ(w.calls().size(), 1u);
  const auto rows = w.log_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FORMULAR, kForm);
  // Both skips count as Skipped, although only the empty file that is still on disk is also
  // reported as a problem.
  EXPECT_EQ(report.outcome.counts()[JobEnd::Skipped], 2);
}

TEST_F(SendingPass, RefusedJobNameGoesToQuarantineWithItsReasonAndThePassGoesOn) {
  struct Case {
    std::string name;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"Brief_004711_1.AUSG", "endet nicht auf \".ausg\" in Kleinbuchstaben"},
      {"OhneUnterstrich.ausg", "enthält kein \"_\""},
      {"evil\\x_004711_1.ausg", "Pfadtrenner"},  // a backslash is part of a Linux file name
      {"Zeile\nzwei_004711_1.ausg", "Steuerzeichen"},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    // Each refused name still gets a file with a valid recipient, so only its name can send it to
    // quarantine.
    write_bytes(w.outbox() / c.name, "kunde@example.com");
    names.push_back(c.name);
  }
  w.job(kJob, "kunde@example.com");
  names.push_back(kJob);
  ASSERT_TRUE(pass(names));

  // Each with its reason (the overview may name one it cannot read as well).
  const auto reported = [&](const std::string& name, const std::string& reason) {
    for (const auto& p : report.outcome.problems)
      if (p.job == name && contains(p.reason, reason)) return true;
    return false;
  };
  const auto rows = w.log_rows();
  ASSERT_EQ(rows.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(fs::exists(w.outbox() / "quarantine" / cases[i].name));
    EXPECT_FALSE(fs::exists(w.outbox() / cases[i].name));
    std::string name = cases[i].name;
    // Problems name the job with its newline replaced by '?', so the expected name is changed the
    // same way before comparing.
    for (char& ch : name)
      if (ch == '\n') ch = '?';
    EXPECT_TRUE(reported(name, cases[i].reason)) << problems();
    EXPECT_EQ(rows[i].ART, "Q");
    EXPECT_TRUE(contains(w.mle3.value, " - Name? (")) << w.mle3.value;
  }
  EXPECT_EQ(w.bw2.background(), 7);
  EXPECT_FALSE(contains(w.mle3.value, "\n" "zwei")) << "control characters reach no panel";
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
  EXPECT_EQ(w.calls().size(), 1u);
}

TEST_F(SendingPass, FailedMoveLeavesTheJobWhereItWasAndLogsNothing) {
  struct Case {
    const char* what;
    const char* recipient;
    const char* answer;
    fs::path blocked;  // a file where the target folder should be
    const char* says;
  };
  const std::vector<Case> cases = {
      {"quarantine", "fremd@example.com", "accepted", w.outbox() / "quarantine",
       " - nicht in den Quarantine-Ordner verschoben: "},
      {"failure", "kunde@example.com", "failure", w.outbox() / "failure",
       " - Fehler, aber nicht in den Failure-Ordner verschoben: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain file where the target folder should be makes the move fail. After each case it is
    // put back as a folder.
    fs::remove_all(c.blocked);
    write_bytes(c.blocked, "kein Ordner");
    w.answer("kunde@example.com", c.answer);
    w.job(kJob, std::string(c.recipient) + "|||S|||B");
    // Problems are cleared so that each case can expect exactly its own one.
    report.outcome.problems.clear();
    ASSERT_TRUE(pass());
    EXPECT_TRUE(fs::exists(w.outbox() / kJob));
    EXPECT_TRUE(contains(w.mle1.value, kJob + c.says)) << w.mle1.value;
    ASSERT_EQ(report.outcome.problems.size(), 1u);
    EXPECT_EQ(report.outcome.problems[0].job, kJob);
    EXPECT_TRUE(w.log_rows().empty());
    fs::remove(c.blocked);
    fs::create_directories(c.blocked);
  }
}

TEST_F(SendingPass, AcceptedButNotFiledIsFiledNextTimeWithoutSendingAgain) {
  const fs::path blocked = w.data / "CMail" / "gesendet" / "004711";
  // A plain file in place of the order's sent folder makes the filing fail after the server has
  // accepted the mail.
  write_bytes(blocked, "kein Ordner");
  w.job(kJob, "kunde@example.com|||S|||B");
  ASSERT_TRUE(pass());
  EXPECT_TRUE(fs::exists(w.outbox() / kJob));
  EXPECT_TRUE(fs::exists(w.outbox() / "Sterbefall_2024-05-17_004711_1.result"));
  EXPECT_TRUE(contains(w.mle1.value, kJob + " - gesendet, aber nicht abgelegt: ")) << w.mle1.value;
  ASSERT_EQ(report.outcome.problems.size(), 1u);
  EXPECT_TRUE(contains(report.outcome.problems[0].reason, "nicht erneut gesendet")) << problems();
  // Nothing is logged until the job is really filed.
  EXPECT_TRUE(w.log_rows().empty());

  fs::remove(blocked);
  w.mle1.value.clear();
  // With the folder free again, the pass finds the accepted result next to the job and files it
  // without calling the client. The panel and the journal both say it was accepted earlier.
  ASSERT_TRUE(pass());
  EXPECT_EQ(w.calls().size(), 1u) << "never sent twice";
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / "Sterbefall_2024-05-17_004711_1.result"));
  EXPECT_TRUE(contains(w.mle1.value, kJob + " - erledigt! (schon früher angenommen, jetzt abgelegt)")) << w.mle1.value;
  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"004711", "M", kForm, "kunde@example.com"}}));
  EXPECT_TRUE(contains(journal.back(), kJob + ": abgelegt (früher angenommen)")) << journal.back();
}

// A deferred job the server took at its retry, with the program ended before the filing: the
// accepted result wins over the wait file, whatever that says.
TEST_F(SendingPass, AnAcceptedRetryIsFiledWithoutSendingAgainWhateverItsWaitFileSays) {
  w.job(kJob, "kunde@example.com|||S|||B");
  write_bytes(w.outbox() / "Sterbefall_2024-05-17_004711_1.result", "{\"status\": \"accepted\"}\n");
  write_bytes(w.outbox() / "Sterbefall_2024-05-17_004711_1.wait", wait_text({2, 1000, 4102444800}));  // not due
  ASSERT_TRUE(pass());
  testing::World::settle();
  // The accepted result is honoured before the wait file is even considered: no call is made, and
  // the wait file is removed with the filing.
  EXPECT_TRUE(w.calls().empty()) << "never sent twice";
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
  EXPECT_FALSE(fs::exists(w.outbox() / "Sterbefall_2024-05-17_004711_1.wait"));
  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"004711", "M", kForm, "kunde@example.com"}}));
}

TEST_F(SendingPass, OnlyAnAcceptedResultNewerThanTheJobSavesTheSend) {
  struct Case {
    const char* what;
    const char* status;
    bool older;
    std::size_t calls;
  };
  // A result beside the job saves the send only when it says accepted and is newer than the job.
  // An older accepted result or a newer failure means a new send, which then files the job as
  // sent.
  const Case cases[] = {
      {"accepted, newer", "accepted", false, 0},
      {"accepted, older than the job", "accepted", true, 1},
      {"failure, newer", "failure", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the recorded client calls, so each case counts only its own.
    for (const auto& e : fs::directory_iterator(w.root / "calls")) fs::remove(e.path());
    w.job(kJob, "kunde@example.com|||S|||B");
    const fs::path result = w.outbox() / "Sterbefall_2024-05-17_004711_1.result";
    write_bytes(result, std::string("{\"status\": \"") + c.status + "\"}");
    const auto job_time = fs::last_write_time(w.outbox() / kJob);
    // Five seconds before or after the job's write time make the result older or newer than the
    // job.
    fs::last_write_time(result, c.older ? job_time - std::chrono::seconds(5) : job_time + std::chrono::seconds(5));
    ASSERT_TRUE(pass());
    EXPECT_EQ(w.calls().size(), c.calls);
    EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
    EXPECT_EQ(w.log_rows().back().ART, "M");
    // Empties the sent folder so the next case's filing starts from nothing.
    for (const auto& e : fs::directory_iterator(w.sent("004711", "Sterbefall"))) fs::remove(e.path());
  }
}

TEST_F(SendingPass, AcceptedJobWithoutItsAttachmentKeepsItsFolderWithoutCopy) {
  struct Case {
    const char* what;
    std::string field;
    const char* says;
  };
  // An empty attachment field or a missing file still files the job as sent, with no PDF copy and
  // a panel note saying which case applied.
  for (const Case& c : std::vector<Case>{{"empty field", "", " - erledigt! (ohne Anhang, keine PDF-Kopie)"},
                                         {"missing file", "C:\\PDF\\weg.pdf",
                                          " - erledigt! (Anhang C:\\PDF\\weg.pdf fehlt, keine PDF-Kopie)"}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(w.sent("004711", "Sterbefall"));
    w.job(kJob, "kunde@example.com|||S|||B|||" + c.field);
    ASSERT_TRUE(pass());
    const auto sent = w.sent("004711", "Sterbefall");
    EXPECT_TRUE(fs::exists(sent / kJob));
    EXPECT_TRUE(fs::exists(sent / "Sterbefall_2024-05-17_004711_1.result"));
    EXPECT_FALSE(fs::exists(sent / "Sterbefall_2024-05-17_004711_1.pdf"));
    EXPECT_TRUE(contains(w.mle1.value, kJob + c.says)) << w.mle1.value;
    EXPECT_EQ(w.log_rows().back().ART, "M");
  }
}

TEST_F(SendingPass, PausesAreTheOperatorsAndTheResultChecks) {
  fs::create_directories(w.outbox() / "Archiv");
  std::vector<int> waits;
  const auto result = w.outbox() / "A_004711_1.result";
  set_pace_factor(1);
  set_pace_waiter([&](int ms) {
    waits.push_back(ms);
    // Instead of five real seconds: until the stand-in has written its result.
    for (int i = 0; ms == 5000 && i < 1000 && !fs::exists(result); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  w.job("A_004711_1.ausg", "kunde@example.com");
  w.job("A_004711_2.ausg", "fremd@example.com");
  const bool done = pass();
  set_pace_waiter(nullptr);
  set_pace_factor(0);
  ASSERT_TRUE(done);
  // A: list 1 s, two new sent folders 1 s each, describe 2 s, result 5 s, done 2.5 s.
  // A_004711_2: list 1 s, its folders exist now, quarantine 3 s.
  EXPECT_EQ(waits, (std::vector<int>{1000, 1000, 1000, 2000, 5000, 2500, 1000, 3000}));
}

TEST_F(SendingPass, ATemporaryRefusalWaitsWithItsBackOffAndIsGivenUpPastTheMaximumAge) {
  const std::string later = "Sterbefall_2024-05-17_004712_1.ausg";
  w.job(kJob, "kunde@example.com");
  w.job(later, "zweiter@example.com");
  w.answer("zweiter@example.com", "temporary");
  RetrySettings retry;
  // With a first wait of five minutes, the wait file's next try lies 300 seconds after its first.
  retry.first = std::chrono::minutes(5);
  const auto run = [&] {
    const bool done = pass(retry);
    testing::World::settle();
    return done;
  };
  ASSERT_TRUE(run());
  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / kJob));
  EXPECT_TRUE(fs::exists(w.outbox() / later));
  const auto state = read_wait(w.app.cDatver + "CMail\\Ausgang\\Sterbefall_2024-05-17_004712_1.wait");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->tries, 1);
  EXPECT_EQ(state->next - state->first, 300);
  EXPECT_TRUE(contains(w.mle1.value, later + " - später (Versuch 1, nächster um " + clock_text(state->next) + ")"))
      << w.mle1.value;
  EXPECT_TRUE(contains(problems(), "vorübergehend abgewiesen, neuer Versuch um")) << problems();
  EXPECT_TRUE(contains(problems(), "451 4.7.1 Bitte spaeter")) << problems();
  // A waiting job writes no log row; only the sent kJob has one.
  EXPECT_EQ(w.log_rows().size(), 1u) << "no row for a job that waits";

  // Not due: not sent, not reported again.
  report = RoundReport{};
  const std::size_t calls = w.calls().size();
  ASSERT_TRUE(run());
  EXPECT_EQ(w.calls().size(), calls);
  EXPECT_TRUE(report.empty()) << problems();
  // The job that is not yet due still counts as Waiting, without a problem.
  EXPECT_EQ(report.outcome.counts()[JobEnd::Waiting], 1);

  // Due, and older than the maximum age: given up after this one more refusal.
  write_bytes(w.outbox() / "Sterbefall_2024-05-17_004712_1.wait", wait_text({4, 1000, 2000}));
  ASSERT_TRUE(run());
  EXPECT_EQ(w.calls().size(), calls + 1);
  EXPECT_TRUE(fs::exists(w.failure() / later));
  EXPECT_FALSE(fs::exists(w.outbox() / "Sterbefall_2024-05-17_004712_1.wait"));
  const std::string result = read_bytes(w.failure() / "Sterbefall_2024-05-17_004712_1.result");
  EXPECT_TRUE(contains(result, "\"status\": \"failure\"")) << result;
  EXPECT_TRUE(contains(result, "Zustellung nach 5 Versuchen aufgegeben: ")) << result;
  ASSERT_EQ(w.log_rows().size(), 2u);
  EXPECT_EQ(w.log_rows()[1].ART, "F");
}

TEST_F(SendingPass, ARefusedLoginStopsThePassAndNoJobFails) {
  for (const char* order : {"004711", "004712", "004713"})
    w.job(std::string("Sterbefall_2024-05-17_") + order + "_1.ausg", "kunde@example.com");
  // The status file makes the client refuse the login. The first job meets the refusal and the
  // pass stops there, so no job gets a wait file, a failure or a log row.
  write_bytes(w.root / "status" / "default", "login");
  EXPECT_FALSE(pass());
  testing::World::settle();
  EXPECT_EQ(last.kind, PassEnd::Kind::ConnectionDown);
  // The reason names the connection file to check and the server's reply code.
  EXPECT_TRUE(contains(last.reason, "CMail\\Verbindung.dat")) << last.reason;
  EXPECT_TRUE(contains(last.reason, "535 5.7.8")) << last.reason;
  EXPECT_EQ(w.calls().size(), 1u) << "one login per round";
  for (const char* order : {"004711", "004712", "004713"}) {
    EXPECT_TRUE(fs::exists(w.outbox() / (std::string("Sterbefall_2024-05-17_") + order + "_1.ausg"))) << order;
    EXPECT_FALSE(fs::exists(w.outbox() / (std::string("Sterbefall_2024-05-17_") + order + "_1.wait"))) << order;
  }
  EXPECT_TRUE(fs::is_empty(w.failure()));
  EXPECT_TRUE(w.log_rows().empty());
}

// An OAuth2 login fails like a wrong password: the pass stops, no job fails, and the operator is
// sent to the token program rather than to the password.
TEST_F(SendingPass, ARefusedOrMissingTokenStopsThePassAndNamesTheTokenProgram) {
  // A real client against a local TLS server that accepts only one token. The token program named
  // in cmail.conf is rewritten for each case.
  testing::install_real_cmail(w, orvex::testing::test_ca().ca_cert);
  const fs::path program = w.root / "token";
  std::ofstream(w.data / "CMail" / "cmail.conf", std::ios::app) << "auth = xoauth2\ntoken_command = " << program.string()
                                                                 << "\n";
  orvex::testing::TestServer server(orvex::testing::ServerOptions().with_tls().with_oauth_token("ya29.richtig"));
  w.connection("127.0.0.1", "user@orvex.test", "", std::to_string(server.port()), "absender@orvex.test",
               "antwort@orvex.test");
  w.job(kJob, "kunde@example.com|||S|||B");
  w.job("Brief_000002_1.ausg", "zweiter@example.com|||S|||B");
  struct Case {
    const char* name;
    std::string program;
    std::string reason;
  };
  const Case cases[] = {
      {"token refused", "echo ya29.falsch", "Der Mail-Server weist die Anmeldung mit dem OAuth2-Token ab ("},
      {"no token", "echo 'refresh token abgelaufen' >&2; exit 1",
       "Für die Anmeldung am Mail-Server gab es kein OAuth2-Token ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(program, "#!/bin/sh\n" + c.program + "\n");
    // owner_all lets the client run the rewritten script.
    fs::permissions(program, fs::perms::owner_all);
    EXPECT_FALSE(pass());
    EXPECT_EQ(last.kind, PassEnd::Kind::ConnectionDown);
    EXPECT_TRUE(contains(last.reason, c.reason)) << last.reason;
    EXPECT_TRUE(contains(last.reason, "token_command in cmail.conf")) << last.reason;
    // The reason points to the token program and never to a password.
    EXPECT_FALSE(contains(last.reason, "Passwort")) << last.reason;
    EXPECT_TRUE(fs::exists(w.outbox() / kJob));
    EXPECT_TRUE(fs::exists(w.outbox() / "Brief_000002_1.ausg"));
    EXPECT_TRUE(fs::is_empty(w.failure()));
    EXPECT_TRUE(w.log_rows().empty());
  }
  // Neither case stored a mail on the server.
  EXPECT_EQ(server.stored(), 0);
}

TEST_F(SendingPass, RealClientAndServerAcceptOneJobAndRefuseAnother) {
  testing::install_real_cmail(w, orvex::testing::test_ca().ca_cert);
  // The server requires a login, offers DSN and refuses the second recipient, so one job is filed
  // as sent and the other as failure.
  orvex::testing::TestServer server(orvex::testing::ServerOptions()
                                        .with_tls()
                                        .with_auth("user:pw")
                                        .with_dsn()
                                        .rejecting("zweiter@example.com"));
  w.connection("127.0.0.1", "user", "pw", std::to_string(server.port()), "absender@orvex.test", "antwort@orvex.test");
  pdf();
  w.job(kJob, "kunde@example.com|||Gr\xfc\xdf" "e|||Anbei.\r\nMfG|||C:\\PDF\\form.pdf");
  w.job("Brief_000002_1.ausg", "zweiter@example.com|||S|||B");
  ASSERT_TRUE(pass());

  EXPECT_TRUE(fs::exists(w.sent("004711", "Sterbefall") / "Sterbefall_2024-05-17_004711_1.pdf"));
  EXPECT_TRUE(fs::exists(w.outbox() / "failure" / "Brief_000002_1.ausg"));
  EXPECT_TRUE(fs::exists(w.outbox() / "failure" / "Brief_000002_1.result"));
  EXPECT_EQ(w.log_rows(), (std::vector<LogRow>{{"000002", "F", "Brief_000002_1.ausg", "zweiter@example.com"},
                                               {"004711", "M", kForm, "kunde@example.com"}}));
  // Only the accepted mail was stored on the server.
  ASSERT_EQ(server.stored(), 1);
  // Message 1 is the accepted job's mail. Its subject comes back decoded, and its second part
  // holds the PDF bytes unchanged.
  const auto mail = orvex::testing::parse_mail(server.message(1));
  EXPECT_EQ(mail.subject, "Grüße");
  ASSERT_EQ(mail.parts.size(), 2u);
  EXPECT_EQ(mail.parts[1].bytes, "%PDF-1.4 Formular");
}

}  // namespace
}  // namespace orvex::dispatch
