/*
 * Checks how an outcome is rendered: the severity of each job end and of each round, which ends
 * let --once report success, the journal lines RoundReport writes for jobs, for the log catch-up
 * and for the round, the quiet empty round, and how journal_line escapes and bounds its text.
 * round_of builds an outcome from an end, a list of job ends and a count of problems.
 */
#include "dispatch/round_outcome.h"

#include <gtest/gtest.h>

#include "dispatch/round_report.h"

namespace orvex::dispatch {
namespace {

// Every job and every problem carries the same file name; only the ends and the counts matter to
// these checks.
RoundOutcome round_of(RoundEnd end, std::vector<JobEnd> jobs, std::size_t problems) {
  RoundOutcome r;
  r.end = end;
  for (JobEnd j : jobs) r.jobs.push_back({"Brief_1.ausg", j, {}});
  for (std::size_t i = 0; i < problems; ++i) r.problems.push_back({"Brief_1.ausg", "x"});
  return r;
}

// A sent job is news, every other outcome a warning; a round that broke off is an error.
TEST(RoundOutcome, EachLineGetsItsLevelByWhatHappened) {
  const struct {
    JobEnd end;
    Severity severity;
  } jobs[] = {{JobEnd::Sent, Severity::Info},        {JobEnd::FiledLate, Severity::Info},
              {JobEnd::Failed, Severity::Warning},   {JobEnd::Quarantined, Severity::Warning},
              {JobEnd::Stays, Severity::Warning},    {JobEnd::Deferred, Severity::Warning},
              {JobEnd::NoAnswer, Severity::Warning}, {JobEnd::Waiting, Severity::Warning}};
  // Streams the job's word so that a failing case names its end.
  for (const auto& c : jobs) EXPECT_EQ(severity(c.end), c.severity) << outcome_word(c.end);

  const struct {
    RoundOutcome round;
    Severity severity;
    const char* what;
  } rounds[] = {
      {round_of(RoundEnd::WorkedThrough, {JobEnd::Sent, JobEnd::Sent}, 0), Severity::Info, "all sent"},
      {round_of(RoundEnd::WorkedThrough, {JobEnd::Sent, JobEnd::Failed}, 1), Severity::Warning, "a failure"},
      {round_of(RoundEnd::NoAnswer, {JobEnd::NoAnswer}, 1), Severity::Error, "no answer"},
      {round_of(RoundEnd::NoConnectionData, {}, 0), Severity::Error, "no connection data"},
      {round_of(RoundEnd::ConnectionDown, {JobEnd::Waiting}, 1), Severity::Error, "server down"},
      {round_of(RoundEnd::DiskFull, {}, 1), Severity::Error, "disk full"},
      {round_of(RoundEnd::Crashed, {}, 0), Severity::Error, "an error nothing handles"},
      {round_of(RoundEnd::OutboxEmpty, {}, 0), Severity::Info, "nothing to do"},
  };
  for (const auto& c : rounds) EXPECT_EQ(severity(c.round), c.severity) << c.what;
}

// Only a round that got through its work lets --once end with 0.
TEST(RoundOutcome, OnlyAWorkedThroughOrEmptyOutboxCountsAsDone) {
  // Loops over every RoundEnd, so Stopped and AlreadyRunning are also checked not to count as
  // worked through.
  for (RoundEnd end : {RoundEnd::WorkedThrough, RoundEnd::OutboxEmpty, RoundEnd::Stopped, RoundEnd::NoConnectionData,
                       RoundEnd::WhitelistUnread, RoundEnd::ConnectionDown, RoundEnd::NoAnswer,
                       RoundEnd::ClientNotStarted, RoundEnd::DiskFull, RoundEnd::Crashed, RoundEnd::AlreadyRunning}) {
    RoundOutcome r;
    r.end = end;
    EXPECT_EQ(r.worked_through(), end == RoundEnd::WorkedThrough || end == RoundEnd::OutboxEmpty)
        << static_cast<int>(end);
  }
}

TEST(RoundOutcome, TheJournalGetsOneLinePerJobAndTheRoundLineCountsEveryJob) {
  std::vector<std::pair<Severity, std::string>> lines;
  RoundReport report;
  // substr(9) drops the first nine characters of each line, so only the text after them is
  // compared.
  report.journal = [&](Severity s, const std::string& line) { lines.emplace_back(s, line.substr(9)); };
  report.job("A_1.ausg", JobEnd::Sent, "a@b.de");
  report.job("B_1.ausg", JobEnd::Failed, "b@b.de: 550 unbekannt");
  // A quiet job is counted in the round line (3 Aufträge, 1 wartet) but gets no line of its own.
  report.quietly("C_1.ausg", JobEnd::Waiting);
  report.add("B_1.ausg", "550 unbekannt");
  report.outcome.end = RoundEnd::ConnectionDown;
  report.outcome.end_reason = "Server weg";
  report.outcome.log_caught_up = 1;
  report.outcome.log_waiting = 3;
  report.round_lines();
  // Job lines come first, then the two log lines, then the round line; the round line is an Error
  // because ConnectionDown is broken, it lists the words in alphabetical order and uses the
  // singular "1 Problem".
  const std::vector<std::pair<Severity, std::string>> want = {
      {Severity::Info, "A_1.ausg: gesendet - a@b.de"},
      {Severity::Warning, "B_1.ausg: Fehler - b@b.de: 550 unbekannt"},
      {Severity::Info, "Protokoll nachgetragen: 1 Eintrag"},
      {Severity::Warning, "Protokoll wartet: 3 Einträge"},
      {Severity::Error, "Sendelauf: 3 Aufträge, 1 Fehler, 1 gesendet, 1 wartet, 1 Problem - abgebrochen: Server weg"},
  };
  EXPECT_EQ(lines, want);
}

TEST(RoundOutcome, AnEmptyQuietRoundWritesNoRoundLine) {
  std::vector<std::string> lines;
  RoundReport report;
  report.journal = [&](Severity, const std::string& line) { lines.push_back(line); };
  // With quiet_when_empty set, an empty round with no problems writes nothing; once it is cleared,
  // the same report writes exactly one round line.
  report.quiet_when_empty = true;
  report.outcome.end = RoundEnd::OutboxEmpty;
  report.round_lines();
  EXPECT_TRUE(lines.empty());
  report.quiet_when_empty = false;
  report.round_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(9), "Sendelauf: 0 Aufträge, 0 Probleme - MailAusgang ist leer");
}

// Text from a job never starts a journal line of its own, nor runs on for ever.
TEST(RoundOutcome, JournalLinesAreOneBoundedLine) {
  // Newline and ESC become \x0A and \x1B, while printable bytes stay as they are.
  EXPECT_EQ(journal_line("a\nFake - wartet\x1b[31m"), "a\\x0AFake - wartet\\x1B[31m");
  const std::string long_line = journal_line(std::string(5000, 'x') + "ä");
  // 5000 x's are cut at 2000 bytes and followed by the 4-byte marker, so the ä after them never
  // appears.
  EXPECT_LE(long_line.size(), 2000u + 4);
  EXPECT_EQ(long_line.substr(long_line.size() - 4), " …");
}

}  // namespace
}  // namespace orvex::dispatch
