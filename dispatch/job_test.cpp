/*
 * Table-driven tests of the job-file text and its names. split_fields cuts on "|||". job_fields
 * fills in a default subject and body only for fields that are absent. derive_names builds every
 * path of a job from the data root and the file name, or refuses the name with a German reason.
 */
#include "dispatch/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::dispatch {
namespace {

using Fields = std::vector<std::string>;

// A separator is matched three pipes at a time from the left, so "a||||b" leaves "|b". A separator
// at the very end adds no field, but two in a row give an empty one.
TEST(SplitFields, SeparatorRules) {
  struct Case {
    std::string text;
    Fields want;
  } cases[] = {
      {"", {}},
      {"a@b.de", {"a@b.de"}},
      {"a|||b|||c|||d", {"a", "b", "c", "d"}},
      {"a|||", {"a"}},                    // empty rest is no field
      {"a||||||", {"a", ""}},             // consecutive separators give empty fields
      {"a|||||||||", {"a", "", ""}},
      {"|||b", {"", "b"}},
      {"a||||b", {"a", "|b"}},            // the first "|||" wins
      {"a||b", {"a||b"}},
      {"a|||b\r\nc\r\n|||", {"a", "b\r\nc\r\n"}},
  };
  // The input is streamed with each check so a failing case names it.
  for (const Case& c : cases) EXPECT_EQ(split_fields(c.text), c.want) << c.text;
}

TEST(JobFields, DefaultsOnlyForMissingFields) {
  const std::string subj = "Formular f\xFCr Sterbefall";  // CP1252 bytes
  const std::string body = "Formular f\xFCr Sterbefall im Anhang";
  struct Case {
    std::string text;
    JobFields want;
  } cases[] = {
      {"a@b.de", {"a@b.de", subj, body, ""}},
      {"a@b.de\r\n", {"a@b.de\r\n", subj, body, ""}},  // fields are verbatim
      {"a@b.de|||", {"a@b.de", subj, body, ""}},
      {"a@b.de||||||", {"a@b.de", "", body, ""}},
      {"a@b.de|||||||||", {"a@b.de", "", "", ""}},
      {"a@b.de|||S|||B\r\nZeile 2\r\n|||C:\\x.pdf", {"a@b.de", "S", "B\r\nZeile 2\r\n", "C:\\x.pdf"}},
      {"a@b.de|||S|||B\nZeile 2|||C:\\x.pdf\n", {"a@b.de", "S", "B\nZeile 2", "C:\\x.pdf\n"}},
      {"a|||Gr\xFC\xDF" "e|||K\xF6ln \x80|||x|||zu viel", {"a", "Gr\xFC\xDF" "e", "K\xF6ln \x80", "x"}},
      {std::string("a\0b|||\x01\xFF", 8), {std::string("a\0b", 3), "\x01\xFF", body, ""}},
  };
  // Each field is compared on its own so a failure says which field differs.
  for (const Case& c : cases) {
    const std::optional<JobFields> j = job_fields(c.text);
    ASSERT_TRUE(j) << c.text;
    // ASSERT rather than EXPECT above, because dereferencing j without a value would be undefined.
    EXPECT_EQ(j->cMail_Adr, c.want.cMail_Adr) << c.text;
    EXPECT_EQ(j->cMail_Betr, c.want.cMail_Betr) << c.text;
    EXPECT_EQ(j->cMail_Body, c.want.cMail_Body) << c.text;
    EXPECT_EQ(j->cMail_Anhang, c.want.cMail_Anhang) << c.text;
  }
}

// Empty input gives no fields at all, not an empty address.
TEST(JobFields, EmptyJobHasNoRecipient) { EXPECT_FALSE(job_fields("")); }

// A 1 << 20 byte body is kept uncut, and the attachment after it is still found.
TEST(JobFields, MegabyteBodyKeptWhole) {
  const std::string big(1 << 20, 'x');
  const std::optional<JobFields> j = job_fields("a@b.de|||S|||" + big + "|||C:\\a.pdf");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->cMail_Body, big);
  EXPECT_EQ(j->cMail_Anhang, "C:\\a.pdf");
}

// The root ends in a backslash; derived paths are appended to it directly.
const std::string kRoot = "C:\\XARV\\";

// The form name is the text before the first "_". The order number is the six characters before
// the last "_". The sent copies go under gesendet, then the order number, then the form name, with
// the extensions ausg, result and pdf.
TEST(DeriveNames, FormJob) {
  const auto n = derive_names(kRoot, "Sterbefall_2024-05-17_004711_1.ausg");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->cMailForm, "Sterbefall");
  EXPECT_EQ(n->cMailFormular, "Sterbefall_2024-05-17_004711");
  EXPECT_EQ(n->cAuftrag, "004711");
  EXPECT_EQ(n->cMailAusName, "C:\\XARV\\CMail\\Ausgang\\Sterbefall_2024-05-17_004711_1.ausg");
  EXPECT_EQ(n->cMailResName, "C:\\XARV\\CMail\\Ausgang\\Sterbefall_2024-05-17_004711_1.result");
  EXPECT_EQ(n->cMailFailName, "C:\\XARV\\CMail\\Ausgang\\failure\\Sterbefall_2024-05-17_004711_1.ausg");
  EXPECT_EQ(n->cMailFailure, "C:\\XARV\\CMail\\Ausgang\\failure\\Sterbefall_2024-05-17_004711_1.result");
  EXPECT_EQ(n->cMailQuarName,
            "C:\\XARV\\CMail\\Ausgang\\quarantine\\Sterbefall_2024-05-17_004711_1.ausg");
  const std::string sent = "C:\\XARV\\CMail\\gesendet\\004711\\Sterbefall\\Sterbefall_2024-05-17_004711_1.";
  EXPECT_EQ(n->cMailGesendet, sent + "ausg");
  EXPECT_EQ(n->cMailResGesendet, sent + "result");
  EXPECT_EQ(n->cMailAnhGesendet, sent + "pdf");
}

// The rules hold even for names off the pattern. In "Rechnung_004711.ausg" the only "_" follows
// "Rechnung", so its six preceding characters "chnung" become the order number. In "A_1_2.ausg"
// only three characters precede the last "_", so all three are taken.
TEST(DeriveNames, RulesApplyBlindly) {
  struct Case {
    std::string N, form, formular, order;
  } cases[] = {
      {"Rechnung_004711.ausg", "Rechnung", "Rechnung_004711.ausg", "chnung"},
      {"Sterbefall_2024-05-17_004711_1-2.ausg", "Sterbefall", "Sterbefall_2024-05-17_004711", "004711"},
      {"A_1_2.ausg", "A", "A_1_2.ausg", "A_1"},  // fewer than 6 characters before the last "_"
      // characters, not bytes: an umlaut in the form name
      {"\xC3\x9C" "berf\xC3\xBChrung_2024-05-17_004711_1.ausg", "\xC3\x9C" "berf\xC3\xBChrung",
       "\xC3\x9C" "berf\xC3\xBChrung_2024-05-17_004711", "004711"},
  };
  // ASSERT first, because the fields are read only from a successful result.
  for (const Case& c : cases) {
    const auto n = derive_names(kRoot, c.N);
    ASSERT_TRUE(n) << c.N;
    EXPECT_EQ(n->cMailForm, c.form) << c.N;
    EXPECT_EQ(n->cMailFormular, c.formular) << c.N;
    EXPECT_EQ(n->cAuftrag, c.order) << c.N;
  }
}

// The root only prefixes the paths: a "_" or "Ausgang" inside it does not shift the order number
// or the form name.
TEST(DeriveNames, DataRootTakesNoPart) {
  for (const std::string root : {"C:\\ORVEX_DATEN\\", "C:\\Ausgang_2\\Ausgang\\"}) {
    const auto n = derive_names(root, "Sterbefall_2024-05-17_004711_1.ausg");
    ASSERT_TRUE(n) << root;
    EXPECT_EQ(n->cAuftrag, "004711");
    EXPECT_EQ(n->cMailForm, "Sterbefall");
    EXPECT_EQ(n->cMailResName, root + "CMail\\Ausgang\\Sterbefall_2024-05-17_004711_1.result");
    EXPECT_EQ(n->cMailGesendet,
              root + "CMail\\gesendet\\004711\\Sterbefall\\Sterbefall_2024-05-17_004711_1.ausg");
  }
}

// Every refusal must contain "abgelehnt" and its specific cause, and must not echo a raw control
// byte from the name.
TEST(DeriveNames, RefusesNamesThatEscapeOrCollide) {
  struct Case {
    std::string N, reason_part;
  } cases[] = {
      {"../x_1.ausg", "Pfadtrenner"},
      {"a/b_1.ausg", "Pfadtrenner"},
      {"a\\b_1.ausg", "Pfadtrenner"},
      {"a\x01_1.ausg", "Steuerzeichen"},
      {"a\x7F_1.ausg", "Steuerzeichen"},
      {"Form_004711_1.AUSG", "Kleinbuchstaben"},    // result file would be the job itself
      {"Form_004711_1.ausg.ausg", "vor der Endung"},  // result file would look like a job
      {"Rechnung.ausg", "kein \"_\""},
      {"_004711.ausg", "Auftragsnummer"},
      {"_a_1.ausg", "Formularname"},
      {".._1.ausg", "hinaus"},                       // order number and form ".."
      // "<stem>.result-1000" must fit NAME_MAX: sent, the result could never be written.
      {std::string(235, 'F') + "_004711_1.ausg", "zu lang"},
      {std::string(241, 'F') + "_004711_1.ausg", "zu lang"},
  };
  // Checking the reason of each refused name covers both the refusal and the wording.
  for (const Case& c : cases) {
    const Result<JobNames> n = derive_names(kRoot, c.N);
    EXPECT_FALSE(n) << c.N;
    const std::string& why = n.reason();
    EXPECT_NE(why.find("abgelehnt"), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason_part), std::string::npos) << why;
    // The search set is built with length 2 so it holds exactly those two bytes.
    EXPECT_EQ(why.find_first_of(std::string("\x01\x7F", 2)), std::string::npos) << "raw control char";
  }
  // Boundary: the stem is 243 bytes, and adding ".result-1000" (12 bytes) makes 255, the usual
  // NAME_MAX; one more F makes 256 and is refused.
  EXPECT_TRUE(derive_names(kRoot, std::string(234, 'F') + "_004711_1.ausg"));  // 248 bytes
  const std::string why = derive_names(kRoot, "a/b_1.ausg").reason();
  // rfind at position 0 tests for a prefix: the reason starts with the quoted file name.
  EXPECT_EQ(why.rfind("Auftragsdatei \"a/b_1.ausg\" abgelehnt: ", 0), 0u) << why;
}

}  // namespace
}  // namespace orvex::dispatch
