/*
 * Tests both result-file writers against what the dispatcher reads. The in-place writer must keep
 * the prepared file's inode, stay within its room and still give valid JSON. The atomic writer
 * must show exactly one status text and leave nothing but the target file. Temporary outcomes must
 * show neither final status, even when server texts contain those words. Invalid UTF-8 in texts
 * and file names, and a missing folder, are covered too.
 */
#include "client/result_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace cmail {
namespace {

using orvex::testing::read_bytes;

// Builds one-recipient results whose verdict, reason, code and recipient text agree, so a status
// search cannot hit a contradicting recipient entry.
MailResult sample(bool accepted) {
  MailResult r;
  r.verdict = accepted ? Verdict::Accepted : Verdict::Failure;
  r.reason = accepted ? "accepted: 250 OK" : "recipient refused: a@b: 550 no such user";
  r.server = "smtp.example:587";
  r.recipients = {{"a@b", accepted, accepted ? 250 : 550, accepted ? "OK" : "no such user"}};
  return r;
}

// The final result goes into the blocks of the prepared file: same file, complete JSON, cut to
// its length; server texts too long for the room are shortened, never the status.
TEST(ResultFile, TheFinalResultFillsThePreparedFileInPlace) {
  orvex::testing::TempDir dir;
  const auto path = dir / "a.result";
  MailResult base = sample(true);
  // The room comes from the base result, as in the run guard's prepare, and the file written by
  // sending_json must be exactly that long.
  const std::size_t room = result_room(base);
  ASSERT_TRUE(orvex::files::write_file(path.string(), sending_json(room)));
  const std::string prepared = read_bytes(path);
  EXPECT_EQ(prepared.size(), room);
  EXPECT_NE(prepared.find("\"status\": \"sending\""), std::string::npos);
  // The prepared file holds neither final word yet, so finding one later proves the final write
  // happened.
  EXPECT_EQ(prepared.find("accepted"), std::string::npos);
  EXPECT_EQ(prepared.find("failure"), std::string::npos);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const struct {
    const char* what;
    std::size_t greeting;
  } cases[] = {{"fits", 300}, {"server texts longer than the room", room * 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case re-prepares the file and stats it again, because write_file replaces the file
    // through a rename and so gives it a new inode.
    ASSERT_TRUE(orvex::files::write_file(path.string(), sending_json(room)));
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    MailResult final_result = sample(true);
    final_result.greeting = std::string(c.greeting, 'g');
    ASSERT_TRUE(write_prepared_result(path.string(), final_result, room));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // An unchanged inode shows the bytes went into the existing file rather than a renamed new
    // one.
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, not through a new file";
    const std::string text = read_bytes(path);
    EXPECT_LE(text.size(), room);
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["status"], "accepted");
    EXPECT_EQ(j["recipients"][0]["address"], "a@b");
    // No "sending" text may survive: ftruncate cut off the tail of the longer prepared file.
    EXPECT_EQ(text.find("sending"), std::string::npos);
  }
}

// The dispatcher searches for these exact characters: one blank after the colon.
TEST(ResultFile, HoldsTheExactStatusTextTheDispatcherLooksFor) {
  orvex::testing::TempDir dir;
  for (const bool accepted : {true, false}) {
    const auto path = dir / (accepted ? "ok.result" : "bad.result");
    ASSERT_TRUE(write_result_file(path.string(), sample(accepted)));
    const std::string text = read_bytes(path);
    const std::string wanted = accepted ? "\"status\": \"accepted\"" : "\"status\": \"failure\"";
    const std::string other = accepted ? "\"status\": \"failure\"" : "\"status\": \"accepted\"";
    EXPECT_NE(text.find(wanted), std::string::npos) << text;
    // Recipient entries carry a status too; it must never contradict the overall one.
    EXPECT_EQ(text.find(other), std::string::npos) << text;
  }
}

// A temporary outcome must read as neither: the dispatcher keeps the job. A server's own text
// may hold any word; quoted inside JSON it can never form the status text.
TEST(ResultFile, TemporaryShowsNeitherStatusEvenWhenTheServerSaysFailure) {
  orvex::testing::TempDir dir;
  MailResult r;
  r.verdict = Verdict::Temporary;
  r.stage = "rcpt";
  // The reason and the recipient text embed the exact status strings. JSON escaping turns their
  // quotes into \", so the searches below must still find neither.
  r.reason = "Empfänger abgewiesen: a@b: 451 4.3.0 \"status\": \"failure\" accepted";
  r.code = 451;
  r.text = "4.3.0 Temporary lookup failure";
  r.recipients = {{"a@b", false, 451, "4.3.0 \"status\": \"accepted\""}};
  ASSERT_TRUE(write_result_file((dir / "t.result").string(), r));
  const std::string text = read_bytes(dir / "t.result");
  EXPECT_EQ(text.find("\"status\": \"failure\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"status\": \"accepted\""), std::string::npos) << text;
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["status"], "temporary");
  EXPECT_EQ(j["temporary"], true);
  EXPECT_EQ(j["stage"], "rcpt");
  EXPECT_EQ(j["recipients"][0]["status"], "temporary");
  EXPECT_EQ(j["text"], "4.3.0 Temporary lookup failure") << "the server's reply verbatim";
}

TEST(ResultFile, IsJsonWithReasonAndRecipients) {
  orvex::testing::TempDir dir;
  MailResult r = sample(false);
  // A lone 0xFF byte is invalid UTF-8. The last check expects it to be replaced by the UTF-8
  // encoding of U+FFFD.
  r.text = "bad \xFF byte from server";
  ASSERT_TRUE(write_result_file((dir / "x.result").string(), r));
  const auto j = nlohmann::json::parse(read_bytes(dir / "x.result"));
  EXPECT_EQ(j["status"], "failure");
  EXPECT_EQ(j["reason"], "recipient refused: a@b: 550 no such user");
  EXPECT_EQ(j["server"], "smtp.example:587");
  ASSERT_EQ(j["recipients"].size(), 1u);
  EXPECT_EQ(j["recipients"][0]["address"], "a@b");
  EXPECT_EQ(j["recipients"][0]["status"], "failure");
  EXPECT_EQ(j["recipients"][0]["code"], 550);
  EXPECT_EQ(j["recipients"][0]["text"], "no such user");
  EXPECT_EQ(j["text"], "bad \xEF\xBF\xBD byte from server");
}

TEST(ResultFile, ReplacesAnOldFileAndLeavesNoTemporaryBehind) {
  orvex::testing::TempDir dir;
  // An existing file with other contents must be replaced as a whole.
  std::ofstream(dir / "12_a.result") << "old contents, neither status";
  ASSERT_TRUE(write_result_file((dir / "12_a.result").string(), sample(true)));
  EXPECT_NE(read_bytes(dir / "12_a.result").find("\"status\": \"accepted\""), std::string::npos);
  int files = 0;
  // A single entry in the folder shows that the temporary name of the atomic write was renamed
  // away.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), "12_a.result");
  }
  EXPECT_EQ(files, 1);
}

TEST(ResultFile, MissingFolderIsAnErrorWithAGermanReason) {
  orvex::testing::TempDir dir;
  // Several missing folder levels make the write fail. The status converts to false, and its
  // reason must contain the German phrase.
  const auto written = write_result_file((dir / "no/such/folder/x.result").string(), sample(true));
  EXPECT_FALSE(written);
  EXPECT_NE(written.reason().find("konnte nicht geschrieben werden"), std::string::npos) << written.reason();
}

// A name that is not UTF-8 (as a Windows share or an old tool writes it) keeps its bytes.
TEST(ResultFile, APathThatIsNotUtf8IsWrittenUnderExactlyThoseBytes) {
  orvex::testing::TempDir dir;
  // The lone 0xF6 byte makes the name invalid UTF-8, and the directory listing must show exactly
  // these bytes.
  const std::string name = "F\xF6rm_2024_004711_1.ausg.result";
  ASSERT_TRUE(write_result_file((dir / name).string(), sample(true)));
  EXPECT_NE(read_bytes(dir / name).find("\"status\": \"accepted\""), std::string::npos);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().filename().string(), name);
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace cmail
