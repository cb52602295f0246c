#pragma once
// What the postmaster has not heard yet. An error mail the server did not take is kept in
// CMail\Fehlermail.wartet: every distinct problem once, with when it was first and last met and
// how often, and the latest report that did not go (its subject, time and body, the overview of
// that round). A later mail carries the problems as one list instead of every earlier mail in
// full, so an outage of many rounds adds counts, not pages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/round_outcome.h"
#include "platform/result/result.h"

namespace orvex::dispatch {

struct KeptProblem {
  std::string text;        // UTF-8, "job - reason" or the round's own reason
  std::int64_t first = 0;  // seconds since the epoch
  std::int64_t last = 0;
  int count = 0;
  bool operator==(const KeptProblem&) const = default;
};

struct KeptReports {
  std::string subject;     // UTF-8: of the latest report that did not go
  std::int64_t time = 0;   // when that report was made
  std::string body;        // its body (UTF-8), bounded
  std::vector<KeptProblem> problems;  // in the order they were first met
  int left_out = 0;        // distinct problems beyond the bound, not listed
  bool operator==(const KeptReports&) const = default;
};

// The problems a round's error mail reports, one text each: every problem of the round with
// its job, and the reason a broken round ended when no problem names it already.
std::vector<std::string> problem_texts(const RoundOutcome& round);

// Adds a report that did not reach the postmaster: it becomes the latest, its problems are
// counted in (a text met before gets a higher count and a later last time).
void keep_report(KeptReports& kept, const std::string& subject, const std::string& body,
                 const std::vector<std::string>& problems, std::int64_t now);

// Read as the program's own state files are: a regular file, never through a link, bounded.
// nullopt when there is none or it is not usable. A file of the older form (subject line, CR
// LF, body in Windows-1252) is taken as one report without a list of problems.
std::optional<KeptReports> read_kept_reports(const std::string& cDatver);
Result<> write_kept_reports(const std::string& cDatver, const KeptReports& kept);
// Removes the file once its reports reached the postmaster; only a file, never what a link
// or a pipe of that name leads to.
Result<> forget_kept_reports(const std::string& cDatver);

// "Meldungen, die den Postmaster noch nicht erreichten:" and one line per problem with its
// count and times; empty without problems.
std::string kept_problems_text(const KeptReports& kept, const std::string& CRLF);

// A kept report going out on its own in a later round: the subject carries its time, the body
// says first that this is earlier news, then the list of problems, then the report as it was.
std::string earlier_subject(const KeptReports& kept);
std::string earlier_body(const KeptReports& kept, const std::string& CRLF);

// "13.12.24 22:05:29" for seconds since the epoch, local time.
std::string moment_text(std::int64_t when);

}  // namespace orvex::dispatch
