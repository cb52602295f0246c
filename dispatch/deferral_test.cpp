#include "dispatch/deferral.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
  const Case cases[] = {{1, 300}, {2, 600}, {3, 1200}, {4, 2400}, {5, 3600}, {6, 3600}, {40, 3600}};
  std::optional<WaitState> state;
  const std::int64_t start = 1'700'000'000;
  int tries = 0;
  for (const Case& c : cases) {
    std::int64_t now = start + 10 * c.tries_after;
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
  const WaitState s{3, 1000, 5000};
  EXPECT_FALSE(due(s, 4999));
  EXPECT_TRUE(due(s, 5000));
  EXPECT_FALSE(too_old(s, 1000 + 72 * 3600 - 1, settings));
  EXPECT_TRUE(too_old(s, 1000 + 72 * 3600, settings));
}

TEST(Deferral, TheWaitFileRoundTripsAndRefusesWhatItDidNotWrite) {
  const WaitState s{7, 1'700'000'000, 1'700'003'600};
  const auto back = parse_wait(wait_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tries, 7);
  EXPECT_EQ(back->first, s.first);
  EXPECT_EQ(back->next, s.next);
  EXPECT_TRUE(parse_wait("versuche=1\r\nerster=5\r\nnaechster=6\r\n")) << "CR LF from an editor";
  for (const char* bad : {"", "versuche=1\nerster=5\n", "versuche=x\nerster=5\nnaechster=6\n",
                          "versuche=-1\nerster=5\nnaechster=6\n", "versuche=1\nerster=5\nnaechster\n",
                          "versuche=1\nerster=5 \nnaechster=6\n"})
    EXPECT_FALSE(parse_wait(bad)) << bad;
}

class RetryFile : public ::testing::Test {
 protected:
  void write(const std::string& text) {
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
  EXPECT_EQ(s.first, std::chrono::seconds(30));
  EXPECT_EQ(s.longest, std::chrono::minutes(30));
  EXPECT_EQ(s.give_up, std::chrono::hours(72));
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("hoechstalter = -1"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("unbekannten Schlüssel"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find("keine Zeile"), std::string::npos) << problems[2];
}

}  // namespace
}  // namespace orvex::dispatch
