#include "dispatch/error_mail.h"

#include <gtest/gtest.h>

#include "dispatch/folders.h"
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
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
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
  RoundReport report;
  // Far beyond what one argument may hold on Linux.
  EXPECT_EQ(send_error_mail(w.context(), w.app.cPostmaster, "F E H L E R", "Übersicht\r\n" + std::string(400000, 'z'),
                            report)
                .fate,
            ErrorMailFate::Accepted);
  const auto mail = w.wait_for_error_mail();
  ASSERT_FALSE(mail.empty());
  const std::string body = mail[6];
  EXPECT_EQ(body.substr(0, 19), "-body:\xdc" "bersicht\r\nzz");
  EXPECT_LE(body.size(), kMaxErrorBody + 6);
  EXPECT_TRUE(contains(body, "Zeichen hier ausgelassen"));
  World::settle();
}

// A refused mail is kept with its reason; the next one carries it and, once taken, it is gone.
TEST(ErrorMail, ARefusedMailIsKeptAndGoesAlongWithTheNextOne) {
  World w;
  const fs::path kept = w.data / "CMail" / "Fehlermail.wartet";
  struct Step {
    const char* answer;
    const char* body;
    ErrorMailFate fate;
    bool earlier;  // a kept mail went along
    bool kept_after;
  } steps[] = {
      {"failure", "erste Meldung", ErrorMailFate::Kept, false, true},
      {"failure", "zweite Meldung", ErrorMailFate::Kept, true, true},
      {"accepted", "dritte Meldung", ErrorMailFate::Accepted, true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body);
    w.answer("postmaster@orvex.test", step.answer);
    RoundReport report;
    const ErrorMail mail = send_error_mail(w.context(), w.app.cPostmaster, "F E H L E R", step.body, report);
    World::settle();
    EXPECT_EQ(mail.fate, step.fate);
    EXPECT_EQ(mail.earlier, step.earlier);
    EXPECT_EQ(fs::exists(kept), step.kept_after);
    if (step.fate == ErrorMailFate::Kept) {
      EXPECT_EQ(mail.reason, "abgelehnt vom Server");
      EXPECT_TRUE(contains(w.mle1.value, "wurde nicht zugestellt: abgelehnt vom Server")) << w.mle1.value;
    }
  }
  const auto last = w.calls().back();
  std::string body;
  for (const auto& a : last)
    if (a.rfind("-body:", 0) == 0) body = a;
  EXPECT_TRUE(contains(body, "dritte Meldung")) << body;
  EXPECT_TRUE(contains(body, "zweite Meldung")) << body;
}

TEST(ErrorMail, AKeptMailGoesAloneWhenTheRoundHasNoneOfItsOwn) {
  World w;
  RoundReport report;
  EXPECT_EQ(resend_kept_error_mail(w.context(), w.app.cPostmaster, report).fate, ErrorMailFate::NotDue);
  World::settle();
  EXPECT_TRUE(w.calls().empty());
  write_bytes(w.data / "CMail" / "Fehlermail.wartet", "F E H L E R - Meldung von CMail\r\nKein Platz");
  const ErrorMail mail = resend_kept_error_mail(w.context(), w.app.cPostmaster, report);
  World::settle();
  EXPECT_EQ(mail.fate, ErrorMailFate::Accepted);
  EXPECT_TRUE(mail.earlier);
  ASSERT_EQ(w.calls().size(), 1u);
  EXPECT_FALSE(fs::exists(w.data / "CMail" / "Fehlermail.wartet"));
}

}  // namespace
}  // namespace orvex::dispatch
