/*
 * Tests the retry arithmetic of after_refusal, due and too_old, the wait file's text form, and
 * read_retry_settings. The RetryFile fixture writes Wiederholung.dat into a testing::CDrive and
 * reads it through the root "C:\\XARV\\". The checks cover defaults, values in minutes and
 * seconds, bad lines and their messages. They also check links, pipes and floods of lines.
 */
#include "dispatch/deferral.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files/drives.h"
#include "testing/demo_root.h"

namespace orvex::dispatch {
namespace {

namespace fs = std::filesystem;

TEST(Deferral, TheWaitDoublesFromTheFirstUpToTheLongest) {
  const RetrySettings settings;  // 5 minutes, at most an hour
  struct Case {
    int tries_after;
    std::int64_t wait;
  };
  // Waits double from 300 to 2400 s, then stay capped at 3600 from the fifth try (2400 doubled
  // would be 4800).
  const Case cases[] = {{1, 300}, {2, 600}, {3, 1200}, {4, 2400}, {5, 3600}, {6, 3600}, {40, 3600}};
  std::optional<WaitState> state;
  const std::int64_t start = 1'700'000'000;
  int tries = 0;
  for (const Case& c : cases) {
    // now moves 10 s per refusal count, so the very first refusal, which sets first, happens at
    // start + 10.
    std::int64_t now = start + 10 * c.tries_after;
    // state carries over between cases; the 40 case applies 34 refusals at one now.
    while (tries < c.tries_after) {
      state = after_refusal(state, now, settings);
      ++tries;
    }
    EXPECT_EQ(state->tries, c.tries_after);
    EXPECT_EQ(state->first, start + 10) << "the first try is kept";
    EXPECT_EQ(state->next - now, c.wait) << "after try " << c.tries_after;
  }
}

TEST(Deferral, DueAndTooOldFollowTheSettings) {
  RetrySettings settings;
  settings.give_up = std::chrono::hours(72);
  // next is 5000: due from 5000 on. first is 1000: too old from exactly 72 hours later.
  const WaitState s{3, 1000, 5000};
  EXPECT_FALSE(due(s, 4999, settings));
  EXPECT_TRUE(due(s, 5000, settings));
  EXPECT_FALSE(too_old(s, 1000 + 72 * 3600 - 1, settings));
  EXPECT_TRUE(too_old(s, 1000 + 72 * 3600, settings));
}

// A wait decided while the clock was wrong, or a file written by hand, never holds a job
// longer than the longest wait, and no time in it can overflow a sum.
TEST(Deferral, TimesFromAWrongClockOrOutOfRangeCountAsDue) {
  const RetrySettings settings;  // at most an hour
  const std::int64_t now = 1'700'000'000;
  struct Case {
    const char* name;
    WaitState state;
    bool due;
  } cases[] = {
      {"within the longest wait", {2, now - 600, now + 3600}, false},
      {"a year ahead", {1, now + 365 * 86400, now + 365 * 86400 + 300}, true},
      {"just beyond the longest wait", {1, now, now + 3601}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(due(c.state, now, settings), c.due) << c.name;

  // A first try in the future counts from now: the maximum age still ends the waiting.
  const WaitState ahead = after_refusal(WaitState{1, now + 365 * 86400, now + 365 * 86400 + 300}, now, settings);
  EXPECT_EQ(ahead.first, now);
  EXPECT_EQ(ahead.tries, 2);
  EXPECT_TRUE(too_old(ahead, now + settings.give_up.count(), settings));

  // int64's lowest and highest values, -1, and one second past the latest accepted time.
  for (const char* bad : {"versuche=1\nerster=-9223372036854775808\nnaechster=5\n",
                          "versuche=1\nerster=5\nnaechster=9223372036854775807\n",
                          "versuche=1\nerster=-1\nnaechster=5\n", "versuche=1\nerster=5\nnaechster=253402300800\n"})
    EXPECT_FALSE(parse_wait(bad)) << bad << ": an unreadable wait file leaves the job due";
}

TEST(Deferral, TheWaitFileRoundTripsAndRefusesWhatItDidNotWrite) {
  const WaitState s{7, 1'700'000'000, 1'700'003'600};
  const auto back = parse_wait(wait_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tries, 7);
  EXPECT_EQ(back->first, s.first);
  EXPECT_EQ(back->next, s.next);
  EXPECT_TRUE(parse_wait("versuche=1\r\nerster=5\r\nnaechster=6\r\n")) << "CR LF from an editor";
  // Empty text, a missing key, a non-number, a negative count, a line without '=', and a trailing
  // blank after a number.
  for (const char* bad : {"", "versuche=1\nerster=5\n", "versuche=x\nerster=5\nnaechster=6\n",
                          "versuche=-1\nerster=5\nnaechster=6\n", "versuche=1\nerster=5\nnaechster\n",
                          "versuche=1\nerster=5 \nnaechster=6\n"})
    EXPECT_FALSE(parse_wait(bad)) << bad;
}

class RetryFile : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    // Binary, so the CR LF in the test text reaches the file unchanged.
    std::ofstream(c_.cmail_dir() / "Wiederholung.dat", std::ios::binary) << text;
  }
  testing::CDrive c_;
  const fs::path& dir_ = c_.path();
};

TEST_F(RetryFile, MissingGivesTheDefaults) {
  const auto [s, problems] = read_retry_settings("C:\\XARV\\");
  EXPECT_EQ(s.first, std::chrono::minutes(5));
  EXPECT_EQ(s.longest, std::chrono::hours(1));
  EXPECT_EQ(s.give_up, std::chrono::hours(72));
  EXPECT_TRUE(problems.empty());
}

TEST_F(RetryFile, ValuesAreMinutesAndBadLinesKeepTheDefaultWithAReason) {
  write("# Wartezeiten\r\nerste_wartezeit = 0.5\r\nLaengste_Wartezeit=30 # halbe Stunde\r\n"
        "hoechstalter = -1\r\nunbekannt = 3\r\nkeine Zeile\r\n");
  const auto [s, problems] = read_retry_settings("C:\\XARV\\");
  // 0.5 minutes are 30 seconds.
  EXPECT_EQ(s.first, std::chrono::seconds(30));
  EXPECT_EQ(s.longest, std::chrono::minutes(30));
  EXPECT_EQ(s.give_up, std::chrono::hours(72));
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("Zeile 4 nennt keine Minutenzahl"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("Zeile 5 hat einen unbekannten Schlüssel"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("Zeile 6 ist keine Zeile"), std::string::npos) << problems[2];
}

TEST_F(RetryFile, TheSettleTimeIsGivenInSeconds) {
  // 0.25 s gives 250 ms; 3601 is over the 3600 limit and keeps the default.
  write("schreibruhe_sekunden = 0.25\r\n");
  EXPECT_EQ(read_retry_settings("C:\\XARV\\").settings.settle, std::chrono::milliseconds(250));
  write("schreibruhe_sekunden = 3601\r\n");
  const auto [s, problems] = read_retry_settings("C:\\XARV\\");
  EXPECT_EQ(s.settle, RetrySettings{}.settle);
  ASSERT_EQ(problems.size(), 1u);
}

// The file is the program's own: a link (to the connection data with its password), a pipe or
// a flood of lines is not read or not quoted; the report names lines by number only.
TEST_F(RetryFile, NeverReadThroughALinkNorQuotedNorUnbounded) {
  const fs::path file = c_.cmail_dir() / "Wiederholung.dat";
  std::ofstream(c_.cmail_dir() / "Verbindung.dat", std::ios::binary) << "smtp.test\r\ndemo\r\ngeheim\r\n";
  // The link points to the connection data with its password; reading must refuse it without
  // quoting the file.
  fs::create_symlink(c_.cmail_dir() / "Verbindung.dat", file);
  auto [linked, linked_problems] = read_retry_settings("C:\\XARV\\");
  ASSERT_EQ(linked_problems.size(), 1u);
  EXPECT_NE(linked_problems[0].find("wird nicht gelesen"), std::string::npos) << linked_problems[0];
  EXPECT_EQ(linked_problems[0].find("geheim"), std::string::npos);

  fs::remove(file);
  std::string many;
  // 1000 lines without '=', each one bad.
  for (int i = 0; i < 1000; ++i) many += "geheim" + std::to_string(i) + "\r\n";
  write(many);
  const auto [s, problems] = read_retry_settings("C:\\XARV\\");
  // Five numbered lines plus one summary line for the other 995.
  ASSERT_EQ(problems.size(), 6u);
  EXPECT_NE(problems[0].find("Zeile 1 "), std::string::npos) << problems[0];
  EXPECT_NE(problems[5].find("995 weitere Zeilen"), std::string::npos) << problems[5];
  for (const std::string& p : problems) EXPECT_EQ(p.find("geheim"), std::string::npos) << p;

  // A pipe without a writer would block an open that waits.
  fs::remove(file);
  // Opening a pipe without a writer could wait forever; it is refused as not a regular file.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const auto [p, pipe_problems] = read_retry_settings("C:\\XARV\\");
  ASSERT_EQ(pipe_problems.size(), 1u);
  EXPECT_NE(pipe_problems[0].find("keine gewöhnliche Datei"), std::string::npos) << pipe_problems[0];
}

}  // namespace
}  // namespace orvex::dispatch
