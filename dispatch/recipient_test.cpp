/*
 * Tests the recipient helpers. order_key, is_lookup_keyword and notes_address are checked against
 * fixed tables of inputs. lookup_recipient is checked against an order table and index written
 * into the World's working directory. Those lookup cases cover which field each keyword reads,
 * missing orders and addresses, an index out of date, file names in another case, missing or
 * damaged files, and a shared, unchanged table.
 */
#include "dispatch/recipient.h"

#include <gtest/gtest.h>

#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::Order;
using testing::World;
using testing::write_bytes;
using testing::write_order_table;
namespace fs = std::filesystem;

TEST(OrderKey, ReadsTheLeadingNumberRightAlignedInSix) {
  // " 47110" loses its leading space while parsing, and 47110 is padded back to six as " 47110".
  // "123456" fills the six exactly, and "" reads as 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"004711", "  4711"}, {"chnung", "     0"}, {"12ab34", "    12"}, {"", "     0"},
      {"000000", "     0"}, {"123456", "123456"}, {" 47110", " 47110"},
  };
  for (const auto& [order, key] : cases) EXPECT_EQ(order_key(order), key) << order;
}

TEST(LookupKeyword, IsAnyPartOfTheKeywordTextButNeverEmpty) {
  // "mail" counts because it is part of the keyword text, while "emails" is not contained in it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"email", true}, {"e-mail", true}, {"notiz", true}, {"notizfeld", true}, {"mail", true},
      {"", false},     {"kunde@example.com", false},     {"emails", false},
  };
  for (const auto& [adr, expected] : cases) EXPECT_EQ(is_lookup_keyword(adr), expected) << adr;
}

TEST(NotesAddress, FollowsTheMarkersAsWrittenInTheNotes) {
  // In the third case "email:" wins over the earlier "e-mail:". A marker at a line end gives an
  // empty address, and a bare line feed also ends the address.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Anruf am Montag\r\nE-Mail: Max.Muster@Example.com   ", "Max.Muster@Example.com"},
      {"EMAIL:a@b.de\r\nRückruf erbeten", "a@b.de"},
      {"e-mail: erst@x.de\r\nemail: zweit@x.de\r\n", "zweit@x.de"},
      {"nur Text\r\nohne Adresse", ""},
      {"email:\r\nx@y.de", ""},
      {"Email: lf@x.de\nnächste Zeile", "lf@x.de"},
  };
  for (const auto& [notes, expected] : cases) EXPECT_EQ(notes_address(notes), expected) << notes;
}

class OrderLookup : public ::testing::Test {
 protected:
  World w;
  void SetUp() override {
    // Order 4711 has padded values in both fields and a mixed-case notes marker. 4712 has no
    // contact address and no notes marker. 12 is a short number whose key is "    12".
    write_order_table(w.work, {{4711, "  Kunde@Example.com  ", "Bemerkung\r\ne-Mail:  Notiz@Example.com "},
                               {4712, "", "keine Adresse hier"},
                               {12, "zwoelf@example.com", ""}});
  }
};

TEST_F(OrderLookup, FindsTheFieldTheKeywordSelects) {
  struct Case {
    const char* keyword;
    const char* order;
    const char* address;
  };
  for (const Case& c : std::vector<Case>{{"e-mail", "004711", "Kunde@Example.com"},
                                         {"email", "004711", "Kunde@Example.com"},
                                         {"notizfeld", "004711", "Notiz@Example.com"},
                                         {"notiz", "004711", "Notiz@Example.com"},
                                         {"email", "000012", "zwoelf@example.com"}}) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.order);
    const auto found = lookup_recipient(c.keyword, c.order);
    ASSERT_TRUE(found) << found.reason();
    EXPECT_EQ(*found, c.address);
  }
}

TEST_F(OrderLookup, NothingUsableGivesAReasonAndNoAddress) {
  struct Case {
    const char* keyword;
    const char* order;
    const char* reason_part;
  };
  // 004713 is not in the table, and "chnung" reads as order 0, so its reason names Auftrag 0. 4712
  // fails differently per keyword, with the reason naming the field read.
  for (const Case& c : std::vector<Case>{{"email", "004713", "Auftrag 4713"},
                                         {"email", "chnung", "Auftrag 0"},
                                         {"email", "004712", "ansp_ktoi"},
                                         {"notiz", "004712", "Notizfeld"}}) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.order);
    const auto found = lookup_recipient(c.keyword, c.order);
    EXPECT_FALSE(found);
    // value_or shows that a failed lookup carries no address at all.
    EXPECT_EQ(found.value_or("-"), "-");
    EXPECT_NE(found.reason().find(c.reason_part), std::string::npos) << found.reason();
  }
}

TEST_F(OrderLookup, AStaleIndexNeverGivesAnotherCustomersAddress) {
  // The table was rebuilt in another order, the index not: 4711's key points at 12's record.
  fs::remove(w.work / "best.dbf");
  fs::remove(w.work / "xauftrnr.ntx");
  write_order_table(w.work, {{12, "zwoelf@example.com", "email: zwoelf@example.com"},
                             {4712, "", "keine Adresse hier"},
                             {4711, "Kunde@Example.com", ""}});
  // The records are written as 12, 4712, 4711, but the index is written by hand in the old order,
  // so key "  4711" leads to record 1, which holds order 12. Key "  4712" still leads to record 2,
  // so that order never reports a stale index.
  table::Ntx::write(w.work / "xauftrnr.ntx", "STR(AUFTRNR,6)", 6, {{"  4711", 1}, {"  4712", 2}, {"    12", 3}});
  for (const char* keyword : {"email", "notiz"}) {
    SCOPED_TRACE(keyword);
    const auto found = lookup_recipient(keyword, "004711");
    EXPECT_FALSE(found);
    EXPECT_EQ(found.value_or("-"), "-");
    EXPECT_NE(found.reason().find("Index xauftrnr.ntx veraltet"), std::string::npos) << found.reason();
    EXPECT_NE(found.reason().find("Auftrag 12"), std::string::npos) << found.reason();
  }
  // A key whose record still matches is found as before.
  EXPECT_EQ(lookup_recipient("email", "004712").reason().find("veraltet"), std::string::npos);
}

TEST_F(OrderLookup, TableAndIndexAreFoundWithoutRegardToCase) {
  // Table and index are renamed to other cases, and the lookup still finds them.
  fs::rename(w.work / "best.dbf", w.work / "BEST.DBF");
  fs::rename(w.work / "xauftrnr.ntx", w.work / "XAuftrNr.NTX");
  EXPECT_EQ(lookup_recipient("email", "004711").value_or("-"), "Kunde@Example.com");
}

TEST_F(OrderLookup, MissingOrDamagedFilesGiveAReasonNotAnException) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reason_part;
  };
  const std::vector<Case> cases = {
      {"no table", [&] { fs::remove(w.work / "best.dbf"); }, "best.dbf"},
      {"no index", [&] { fs::remove(w.work / "xauftrnr.ntx"); }, "xauftrnr.ntx"},
      {"damaged table", [&] { write_bytes(w.work / "best.dbf", "kaputt"); }, "best"},
      {"damaged index", [&] { write_bytes(w.work / "xauftrnr.ntx", std::string(100, 'x')); }, "best"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rebuilds a clean working directory before spoiling exactly one file. For a damaged
    // index, the reason only has to mention best, whichever failure path it takes.
    for (const auto& e : fs::directory_iterator(w.work)) fs::remove(e.path());
    write_order_table(w.work, {{4711, "kunde@example.com", ""}});
    c.spoil();
    // The Result starts as a failure, so an exception inside EXPECT_NO_THROW cannot leave a
    // success behind to check.
    Result<std::string> found = Failure{"nicht gesucht"};
    EXPECT_NO_THROW(found = lookup_recipient("email", "004711"));
    EXPECT_FALSE(found);
    EXPECT_NE(found.reason().find(c.reason_part), std::string::npos) << found.reason();
  }
}

TEST_F(OrderLookup, LeavesTheTableOpenForOthersAndUnchanged) {
  const auto before = testing::read_bytes(w.work / "best.dbf");
  // The business software holds it open shared meanwhile.
  auto other = table::Dbf::open(w.work / "best.dbf", table::OpenMode::Shared);
  ASSERT_TRUE(other);
  EXPECT_EQ(lookup_recipient("email", "004711").value_or("-"), "Kunde@Example.com");
  // After the other handle closes, the byte comparison shows nothing was written, and the
  // exclusive open shows the lookup left no handle open.
  other.reset();
  EXPECT_EQ(testing::read_bytes(w.work / "best.dbf"), before);
  // Closed again: an exclusive open succeeds.
  EXPECT_TRUE(table::Dbf::open(w.work / "best.dbf", table::OpenMode::Exclusive));
}

}  // namespace
}  // namespace orvex::dispatch
