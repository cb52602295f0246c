/*
 * Pins the result-file contract down from both sides: read_result is fed literal texts, foreign
 * and broken ones included, and what result_json writes must read back unchanged; the sending
 * placeholder is checked against result_room, and connection_level, the refusal words and
 * explained() are checked case by case.
 */
#include "client/contract.h"

#include <gtest/gtest.h>

namespace cmail {
namespace {

TEST(Contract, VerdictFollowsTheStatusWordsFailureFirst) {
  struct Case {
    const char* text;
    // The verdict the reader must derive: "whatever" with temporary true still gives Temporary
    // through the flag, "sending" and a missing blank give Unclear, and an empty or plain text is
    // no JSON and carries no status word.
    Verdict want;
  } cases[] = {
      {R"({"status": "accepted"})", Verdict::Accepted},
      {R"({"status": "failure"})", Verdict::Failure},
      // Peers search the whole file: a failure anywhere wins.
      {R"({"status": "accepted", "rcpt": {"status": "failure"}})", Verdict::Failure},
      {R"({"status": "temporary", "temporary": true})", Verdict::Temporary},
      {R"({"status": "whatever", "temporary": true})", Verdict::Temporary},
      {R"({"status":"accepted"})", Verdict::Unclear},  // the blank belongs to the contract
      {R"({"Status": "accepted"})", Verdict::Unclear},
      {R"({"status": "sending"})", Verdict::Unclear},
      {"", Verdict::Unclear},
      {"Mail konnte nicht gesendet werden", Verdict::Unclear},
  };
  for (const Case& c : cases) EXPECT_EQ(read_result(c.text).verdict, c.want) << c.text;
}

// For Temporary the writer puts "temporary" on the mail and on both recipients, so neither word
// the peers search for appears, and read_result finds the verdict by that word.
TEST(Contract, WhatTheWriterWritesTheReaderReadsBack) {
  for (const Verdict v : {Verdict::Accepted, Verdict::Temporary, Verdict::Failure}) {
    MailResult r;
    r.verdict = v;
    r.stage = v == Verdict::Accepted ? "" : "rcpt";
    r.reason = "Grund äöü";
    r.server = "127.0.0.1:2525";
    r.code = v == Verdict::Accepted ? 250 : v == Verdict::Temporary ? 451 : 550;
    r.text = "4.7.1 try later";
    const bool taken = v == Verdict::Accepted;
    // Both recipients follow the verdict: when the mail is not accepted the writer gives each one
    // the mail's status word, so reading back accepted as false matches taken.
    r.recipients = {{"a@example.org", taken, r.code, "ok"}, {"b@example.org", taken, r.code, "no"}};
    r.message_id = "<id@x>";
    r.tls = true;
    const std::string text = result_json(r);
    const MailResult back = read_result(text);
    EXPECT_EQ(back.verdict, v) << text;
    EXPECT_EQ(back.stage, r.stage);
    EXPECT_EQ(back.reason, r.reason);
    // reply() joins code and text with one blank: 451 and "4.7.1 try later" give "451 4.7.1 try
    // later".
    EXPECT_EQ(back.reply(), std::to_string(r.code) + " 4.7.1 try later");
    ASSERT_EQ(back.recipients.size(), 2u);
    EXPECT_EQ(back.recipients[0].accepted, taken);
    EXPECT_EQ(back.recipients[1].address, "b@example.org");
    EXPECT_EQ(back.message_id, "<id@x>");
    EXPECT_TRUE(back.tls);
    // A mail not accepted must not show "accepted" anywhere, nor a temporary one "failure".
    if (v != Verdict::Accepted) {
      EXPECT_EQ(text.find(R"("status": "accepted")"), std::string::npos) << text;
    }
    if (v == Verdict::Temporary) {
      EXPECT_EQ(text.find(R"("status": "failure")"), std::string::npos) << text;
    }
  }
}

TEST(Contract, ThePlaceholderIsNoVerdictAndItsRoomHoldsTheFinalText) {
  MailResult base;
  base.recipients = {{"a@example.org", false, 0, "nicht gesendet"}};
  const std::size_t room = result_room(base);
  const std::string placeholder = sending_json(room);
  EXPECT_EQ(placeholder.size(), room);
  EXPECT_TRUE(still_sending(placeholder));
  EXPECT_TRUE(complete(placeholder)) << "blanks after it keep it valid JSON";
  // "sending" is none of the status words the reader looks for, so the placeholder alone yields no
  // verdict.
  EXPECT_EQ(read_result(placeholder).verdict, Verdict::Unclear);
  base.verdict = Verdict::Accepted;
  // The accepted text is only a few bytes longer than the base text the room was measured on, far
  // inside the 4096 bytes added to it.
  EXPECT_LT(result_json(base).size(), room);
  EXPECT_FALSE(still_sending(result_json(base)));
  // Half of a final text written in place over the placeholder is not whole yet.
  EXPECT_FALSE(complete(result_json(base).substr(0, 40)));
}

TEST(Contract, ConnectionLevelIsEverythingUpToTheLogin) {
  struct Case {
    const char* stage;
    bool connection;
  } cases[] = {{"connect", true}, {"tls", true},    {"greeting", true}, {"hello", true},   {"starttls", true},
               {"login", true},   {"mail", false},   {"rcpt", false},    {"data", false},   {"message", false},
               {"", false}};
  for (const Case& c : cases) {
    MailResult r;
    r.stage = c.stage;
    EXPECT_EQ(r.connection_level(), c.connection) << c.stage;
  }
}

// The kind of a refusal travels as a word of its own; a reader never learns it from the reason.
TEST(Contract, TheKindOfARefusalIsReadBackAsWritten) {
  // None travels as an empty refusal word, and refusal_named maps an empty word back to None, so
  // it round-trips too.
  for (const Refusal kind : {Refusal::None, Refusal::BadDomain, Refusal::NoSmtpUtf8, Refusal::TokenRefused,
                             Refusal::TokenUnavailable, Refusal::PlainTextOnTls}) {
    MailResult r;
    r.refusal = kind;
    r.reason = "Grund";
    EXPECT_EQ(read_result(result_json(r)).refusal, kind) << refusal_word(kind);
  }
  // A word this reader does not know, or the kind named only in the reason, is no kind.
  EXPECT_EQ(read_result(R"({"status": "failure", "refusal": "neu"})").refusal, Refusal::None);
  // Without a refusal key the reader's word stays empty, whatever the reason says.
  EXPECT_EQ(read_result(R"({"status": "failure", "reason": "smtputf8"})").refusal, Refusal::None);
}

TEST(Contract, AnOlderClientsPlainTextIsItsReason) {
  // No JSON: the text is cut to 2000 bytes and trimmed of blanks, tabs, CR and LF at both ends,
  // and it has no status word.
  const MailResult r = read_result("\r\n  Empfänger unbekannt  \r\n");
  EXPECT_EQ(r.verdict, Verdict::Unclear);
  EXPECT_EQ(r.reason, "Empfänger unbekannt");
  MailResult with_text;
  with_text.reason = "abgewiesen";
  with_text.text = "5.1.1 user unknown";
  EXPECT_EQ(with_text.explained(), "abgewiesen - 5.1.1 user unknown");
  with_text.text = "abgewiesen";
  // A server text equal to the reason adds nothing, so explained() gives the reason once.
  EXPECT_EQ(with_text.explained(), "abgewiesen");
}

}  // namespace
}  // namespace cmail
