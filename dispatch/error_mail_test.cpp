/*
 * Tests fit_error_body, send_error_mail and resend_kept_error_mail against a testing World. The
 * World supplies the round context and the postmaster, sets the server's answer per address with
 * answer(), and records each client start as an argument vector in calls(). The tests check three
 * things: the fate, earlier flag and reason of the returned ErrorMail, the subject and body
 * arguments the client was given, and whether CMail/Fehlermail.wartet exists afterwards. Each send
 * or resend is followed by World::settle() before anything is read back.
 */
#include "dispatch/error_mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dispatch/folders.h"
#include "dispatch/kept_reports.h"
#include "platform/text/codepage.h"
#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::read_bytes;
using testing::World;
using testing::write_bytes;
namespace fs = std::filesystem;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }
bool ends_with(const std::string& s, const std::string& tail) {
  // The size check comes first, so the offset given to compare never wraps below zero.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The body is 300010 bytes, three times the limit, with markers at both ends, so the test can see
// that the head and the tail survive the cut.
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
  // The note's lead-in "\r\n\r\n[... Text gek\xfcrzt: " is 23 bytes, with ü as the single 1252
  // byte, so stoul starts exactly at the count of bytes left out.
  const std::size_t left_out = std::stoul(cut.substr(note + 23));
  // The closing "ausgelassen ...]\r\n\r\n" is 20 bytes; adding 20 gives the first byte after the
  // note.
  const auto note_end = cut.find("ausgelassen ...]\r\n\r\n", note) + 20;
  // The bytes kept (the cut minus its note) plus the count left out must equal the original
  // 300010, so the note's number is exact and not rounded.
  EXPECT_EQ(cut.size() - (note_end - note) + left_out, body.size());

  // Empty, CR LF only, and exactly kMaxErrorBody bytes all come back unchanged: the limit is
  // inclusive.
  for (const std::string& small : {std::string(), std::string("A\r\nB"), std::string(kMaxErrorBody, 'y')})
    EXPECT_EQ(fit_error_body(small), small);
}

TEST(ErrorBody, AnOverlongErrorMailStillGoes) {
  World w;
  RoundReport report;
  // Far beyond what one argument may hold on Linux.
  EXPECT_EQ(send_error_mail(w.context(), w.app.cPostmaster, "F E H L E R", "Übersicht\r\n" + std::string(400000, 'z'),
                            report)
                .fate,
            ErrorMailFate::Accepted);
  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  // Index 6 is the "-body:" argument in the order error_mail_argv builds (host, -starttls, -to,
  // -from, -reply-to, -subject, -body).
  const std::string body = mail[6];
  // The 19 bytes are "-body:" (6), Ü as the one 1252 byte \xdc (1), "bersicht" (8), CR LF (2) and
  // "zz" (2), so the UTF-8 text reached the client converted.
  EXPECT_EQ(body.substr(0, 19), "-body:\xdc" "bersicht\r\nzz");
  // The extra 6 bytes are the "-body:" prefix that precedes the cut body.
  EXPECT_LE(body.size(), kMaxErrorBody + 6);
  EXPECT_TRUE(contains(body, "Zeichen hier ausgelassen"));
  World::settle();
}

std::string arg(const std::vector<std::string>& argv, const std::string& option) {
  for (const auto& a : argv)
    if (a.rfind(option, 0) == 0) return a.substr(option.size());
  return "<none>";
}

// A refused mail is kept; the next one carries each problem that went unheard once, with how
// often and when, and only its own round's report, so an outage of many rounds never nests.
TEST(ErrorMail, RefusedMailsAddCountsNotPagesAndTheLatestReportOnly) {
  World w;
  const fs::path kept = w.data / "CMail" / "Fehlermail.wartet";
  struct Step {
    const char* answer;
    const char* body;
    std::vector<RoundProblem> problems;
    ErrorMailFate fate;
    bool earlier;  // kept problems went along
  } steps[] = {
      {"failure", "erste Meldung", {{"A_1.ausg", "Verbindung abgelehnt"}}, ErrorMailFate::Kept, false},
      {"failure", "zweite Meldung", {{"A_1.ausg", "Verbindung abgelehnt"}, {"B_2.ausg", "Platte voll"}},
       ErrorMailFate::Kept, true},
      {"failure", "dritte Meldung", {{"A_1.ausg", "Verbindung abgelehnt"}}, ErrorMailFate::Kept, true},
      {"accepted", "vierte Meldung", {}, ErrorMailFate::Accepted, true},
  };
  // The clock starts at a fixed moment and moves 120 seconds per step, so the three refused rounds
  // fall at t0, t1 and t2.
  std::int64_t now = 1'700'000'000;
  std::size_t kept_size = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body);
    w.answer("postmaster@orvex.test", step.answer);
    RoundReport report;
    for (const RoundProblem& p : step.problems) report.add(p.job, p.reason);
    RoundContext ctx = w.context();
    // The lambda captures now by reference, so every read inside the send sees the current step's
    // time.
    ctx.services.now = [&] { return now; };
    const ErrorMail mail = send_error_mail(ctx, w.app.cPostmaster, "F E H L E R", step.body, report);
    World::settle();
    EXPECT_EQ(mail.fate, step.fate);
    EXPECT_EQ(mail.earlier, step.earlier);
    // The kept file exists exactly while the latest mail was refused; the accepted fourth mail
    // removes it.
    EXPECT_EQ(fs::exists(kept), step.fate == ErrorMailFate::Kept);
    if (step.fate == ErrorMailFate::Kept) {
      EXPECT_EQ(mail.reason, "abgelehnt vom Server");
      EXPECT_TRUE(contains(w.mle1.value, "wurde nicht zugestellt: abgelehnt vom Server")) << w.mle1.value;
      // The same problem again makes the file hardly bigger.
      if (kept_size > 0) {
        EXPECT_LT(fs::file_size(kept), kept_size + 200);
      }
      kept_size = fs::file_size(kept);
    }
    now += 120;
  }
  // The last recorded call is the fourth, accepted mail.
  const std::string body = arg(w.calls().back(), "-body:");
  EXPECT_EQ(body.find("vierte Meldung"), 0u) << body;
  for (const char* earlier : {"erste Meldung", "zweite Meldung", "dritte Meldung"})
    EXPECT_FALSE(contains(body, earlier)) << "only the latest round's own report: " << body;
  const std::string t0 = moment_text(1'700'000'000), t1 = moment_text(1'700'000'120),
                    t2 = moment_text(1'700'000'240);
  EXPECT_TRUE(contains(body, "Meldungen, die den Postmaster noch nicht erreichten:")) << body;
  // A_1 failed in steps one to three, at t0, t1 and t2, so it is counted 3 times with its first
  // and last moment.
  EXPECT_TRUE(contains(body, "A_1.ausg - Verbindung abgelehnt (3-mal, zuerst " + t0 + ", zuletzt " + t2 + ")"))
      << body;
  // B_2 went unheard only in step two, so it shows a single time instead of a count.
  EXPECT_TRUE(contains(body, "B_2.ausg - Platte voll (am " + t1 + ")")) << body;
  // With the match already shown by the check above, the same position from the front and the back
  // means the reason appears exactly once.
  EXPECT_EQ(body.find("Verbindung abgelehnt"), body.rfind("Verbindung abgelehnt")) << "once: " << body;
}

// Sent alone in a later round, a kept report says that it is earlier news and when it was made.
TEST(ErrorMail, AKeptMailGoesAloneAsEarlierNewsWithItsTime) {
  World w;
  RoundReport report;
  // With nothing kept, no client is started.
  EXPECT_EQ(resend_kept_error_mail(w.context(), w.app.cPostmaster, report).fate, ErrorMailFate::NotDue);
  World::settle();
  EXPECT_TRUE(w.calls().empty());
  KeptReports kept;
  keep_report(kept, "F E H L E R - Meldung von CMail", "A C H T U N G :\r\nKein Platz",
              {"Kein Platz auf dem Datenträger unter /daten"}, 1'700'000'000);
  ASSERT_TRUE(write_kept_reports(w.app.cDatver, kept));
  const ErrorMail mail = resend_kept_error_mail(w.context(), w.app.cPostmaster, report);
  World::settle();
  EXPECT_EQ(mail.fate, ErrorMailFate::Accepted);
  EXPECT_TRUE(mail.earlier);
  ASSERT_EQ(w.calls().size(), 1u);
  const std::string when = moment_text(1'700'000'000);
  // The kept subject gets " (Meldung vom <time>)" appended, with the time at which the report was
  // kept.
  EXPECT_EQ(arg(w.calls()[0], "-subject:"), "F E H L E R - Meldung von CMail (Meldung vom " + when + ")");
  const std::string body = arg(w.calls()[0], "-body:");
  // rfind at position 0 is a prefix test: the body begins with the 1252 form of the earlier-news
  // line.
  EXPECT_EQ(body.rfind(text::utf8_to_cp1252("Frühere Meldung vom " + when), 0), 0u) << body;
  EXPECT_TRUE(contains(body, "A C H T U N G :\r\nKein Platz")) << body;
  EXPECT_FALSE(fs::exists(w.data / "CMail" / "Fehlermail.wartet"));
}

// A kept file as an older version left it, or as anyone may have put it there: a NUL cuts no
// subject short, a huge body still goes within one argument, a link or a pipe is not read.
TEST(ErrorMail, AKeptFileOfAnyShapeGoesBoundedOrNotAtAll) {
  World w;
  const fs::path file = w.data / "CMail" / "Fehlermail.wartet";
  using namespace std::string_literals;
  // The s literal keeps its embedded NULs. The subject line holds one NUL, and the body holds
  // another NUL followed by 200000 bytes.
  write_bytes(file, "F E H L E R\0versteckt\r\nText\0"s + std::string(200000, 'x'));
  RoundReport report;
  EXPECT_EQ(resend_kept_error_mail(w.context(), w.app.cPostmaster, report).fate, ErrorMailFate::Accepted);
  World::settle();
  ASSERT_EQ(w.calls().size(), 1u);
  // The NUL in the subject became a space instead of ending it.
  EXPECT_EQ(arg(w.calls()[0], "-subject:").rfind("F E H L E R versteckt (Meldung vom ", 0), 0u)
      << arg(w.calls()[0], "-subject:");
  EXPECT_LE(arg(w.calls()[0], "-body:").size(), kMaxErrorBody);

  // Both shapes give NotDue, and the count below shows neither reached the client.
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "pipe");
    if (link) {
      fs::create_symlink(w.data / "CMail" / "Verbindung.dat", file);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    EXPECT_EQ(resend_kept_error_mail(w.context(), w.app.cPostmaster, report).fate, ErrorMailFate::NotDue);
    fs::remove(file);
  }
  World::settle();
  EXPECT_EQ(w.calls().size(), 1u);
}

}  // namespace
}  // namespace orvex::dispatch
