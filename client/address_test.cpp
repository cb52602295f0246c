#include "client/address.h"

#include <gtest/gtest.h>

namespace cmail {
namespace {

TEST(Address, TheEnvelopeCarriesTheDomainAsALabels) {
  struct Case {
    const char* address;
    const char* envelope;  // nullptr: refused
  } cases[] = {
      {"info@bäckerei-müller.de", "info@xn--bckerei-mller-bfb28a.de"},
      {"info@Bäckerei-MÜLLER.de", "info@xn--bckerei-mller-bfb28a.de"},
      {"info@XN--BCKEREI-MLLER-BFB28A.DE", "info@xn--bckerei-mller-bfb28a.de"},
      // IDNA 2008: "ß" is a letter of its own, not "ss".
      {"post@straße.de", "post@xn--strae-oqa.de"},
      // The local part stays as it is; SMTPUTF8 carries it.
      {"Jürgen@Bäckerei.de", "Jürgen@xn--bckerei-5wa.de"},
      // ASCII domains and address literals go byte for byte, as they always did.
      {"Kunde@Example.COM", "Kunde@Example.COM"},
      {"root@[192.0.2.1]", "root@[192.0.2.1]"},
      {"a_b@sub_domain.example", "a_b@sub_domain.example"},
      {"kein-at-zeichen", "kein-at-zeichen"},
      {"info@-bäckerei.de", nullptr},
      {"info@bäckerei..de", nullptr},
      {"info@xn--abc.de", nullptr},
      {"info@☃.de", nullptr},
      {"info@bäckerei.de.", nullptr},
      {"info@", nullptr},
  };
  for (const Case& c : cases) {
    const orvex::Result<std::string> got = envelope_form(c.address);
    if (c.envelope == nullptr) {
      EXPECT_FALSE(got) << c.address << " -> " << got.value_or("");
      EXPECT_NE(got.reason().find(c.address), std::string::npos) << got.reason();
    } else {
      ASSERT_TRUE(got) << c.address << ": " << got.reason();
      EXPECT_EQ(*got, c.envelope);
    }
  }
  EXPECT_NE(ascii_domain("-bä.de").reason().find("Bindestrich"), std::string::npos) << "in German, with its cause";
}

TEST(Address, OnlyALocalPartBeyondAsciiNeedsSmtputf8) {
  EXPECT_TRUE(needs_smtputf8("jürgen@example.org"));
  EXPECT_FALSE(needs_smtputf8("info@bäckerei-müller.de"));
  EXPECT_FALSE(needs_smtputf8("info@xn--bckerei-mller-bfb28a.de"));
  EXPECT_FALSE(needs_smtputf8("kunde@example.org"));
}

// The whitelist and the job may name one customer in either form, either case, in the
// dispatcher's Windows-1252 or in UTF-8: one comparable form.
TEST(Address, BothFormsOfADomainCompareAsOneAddress) {
  const std::string one = comparable_address("info@xn--bckerei-mller-bfb28a.de");
  for (const char* same : {"info@bäckerei-müller.de", "INFO@Bäckerei-Müller.DE", "Info@XN--BCKEREI-MLLER-BFB28A.de",
                           "info@b\xE4" "ckerei-m\xFCller.de"}) {
    EXPECT_EQ(comparable_address(same), one) << same;
  }
  EXPECT_NE(comparable_address("info@baeckerei-mueller.de"), one);
  EXPECT_EQ(comparable_address("J\xFCrgen@Example.org"), comparable_address("J\xC3\xBCrgen@example.ORG"));
  EXPECT_EQ(comparable_address("Kunde@Example.com"), "kunde@example.com");
  // A domain that is no valid name keeps its text: it still equals itself.
  EXPECT_EQ(comparable_address("x@-B\xE4.de"), comparable_address("X@-b\xC3\xA4.DE"));
  EXPECT_TRUE(international("info@xn--bckerei-mller-bfb28a.de"));
  EXPECT_TRUE(international("info@b\xE4" "ckerei.de"));
  EXPECT_FALSE(international("xn--kunde@example.org")) << "only the domain's labels count";
}

TEST(Address, ADomainThatIsNoValidNameSaysWhy) {
  EXPECT_TRUE(check_domain("info@bäckerei-müller.de"));
  EXPECT_TRUE(check_domain("info@b\xE4" "ckerei.de"));
  EXPECT_TRUE(check_domain("kein-at"));
  const orvex::Result<> bad = check_domain("info@xn--abc.de");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.reason().find("\"xn--abc.de\" ist kein gültiger internationaler Domainname"), std::string::npos)
      << bad.reason();
}

}  // namespace
}  // namespace cmail
