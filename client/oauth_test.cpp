/*
 * Tests the token program runner and the SASL helpers: split_command against shell-looking input,
 * run_token_command against small shell scripts that each show one way a token program succeeds or
 * fails, and the response builders and challenge parser against fixed strings. The TokenProgram
 * fixture writes each script to its own file in a temporary directory and returns its path as a
 * one-word argv.
 */
#include "client/oauth.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace cmail {
namespace {

using Clock = std::chrono::steady_clock;

// Blanks and tabs separate words, shell characters stay literal words, '' gives an empty word, and
// an unclosed quote, only blanks or an empty program name are refused.
TEST(TokenCommand, IsSplitIntoWordsWithoutAShell) {
  struct Case {
    const char* text;
    std::vector<std::string> words;  // empty: refused
  } cases[] = {
      {"/usr/bin/oama access kunde@example.org", {"/usr/bin/oama", "access", "kunde@example.org"}},
      {"  prog\t'zwei Worte'  \"a'b\" x\"y z\"  ", {"prog", "zwei Worte", "a'b", "xy z"}},
      {"prog $HOME `id` ; rm -rf /", {"prog", "$HOME", "`id`", ";", "rm", "-rf", "/"}},
      {"prog ''", {"prog", ""}},
      {"prog 'offen", {}},
      {"   ", {}},
      {"'' arg", {}},
  };
  for (const Case& c : cases) {
    const orvex::Result<std::vector<std::string>> got = split_command(c.text);
    if (c.words.empty()) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.reason();
      EXPECT_EQ(*got, c.words) << c.text;
    }
  }
}

class TokenProgram : public ::testing::Test {
 protected:
  // A script that the test writes; run as a program of its own, as any token program is.
  std::vector<std::string> script(const std::string& body) {
    // The counter gives every script a fresh file name within one test.
    const auto file = dir_ / ("prog" + std::to_string(++n_));
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    // owner_all sets read, write and execute for the owner, so execvpe can run the file through
    // its #! line.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return {file.string()};
  }
  orvex::testing::TempDir dir_;
  int n_ = 0;
};

// Each run gets 700 ms; cases cover trimming, output without a newline, an exit code with its
// stderr line, an empty first line, a space in the token, a signal and both kinds of timeout.
TEST_F(TokenProgram, ItsFirstLineIsTheTokenAndEveryFailureIsNamed) {
  struct Case {
    const char* body;
    const char* token;  // nullptr: a failure whose reason holds `why`
    const char* why;
    bool temporary;
  } cases[] = {
      {"echo '  ya29.A0token-1  '; echo zweite Zeile", "ya29.A0token-1", "", false},
      {"printf 'ohne-Zeilenende'", "ohne-Zeilenende", "", false},
      {"echo 'refresh token abgelaufen' >&2; exit 3", nullptr, "endete mit Code 3 (refresh token abgelaufen)", false},
      {"echo; echo spaet", nullptr, "kein Token aus (erste Zeile leer)", false},
      {"echo 'zwei Teile'", nullptr, "kein brauchbares Token", false},
      {"kill -9 $$", nullptr, "durch Signal 9 beendet", false},
      {"sleep 30; echo zu-spaet", nullptr, "lieferte in der Zeit kein Token", true},
      // Its output closed, the program still running: the limit holds all the same.
      {"exec >&- 2>&-; sleep 30", nullptr, "lieferte in der Zeit kein Token", true},
  };
  for (const Case& c : cases) {
    const auto started = Clock::now();
    const TokenRun run = run_token_command(script(c.body), Clock::now() + std::chrono::milliseconds(700));
    // A generous bound: it fails only if the kill at the deadline did not happen.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << c.body << ": the limit did not hold";
    if (c.token != nullptr) {
      EXPECT_FALSE(run.failure) << c.body << ": " << run.failure->reason;
      EXPECT_EQ(run.token, c.token);
      continue;
    }
    ASSERT_TRUE(run.failure) << c.body;
    EXPECT_TRUE(run.token.empty());
    EXPECT_NE(run.failure->reason.find(c.why), std::string::npos) << run.failure->reason;
    EXPECT_EQ(run.failure->temporary, c.temporary) << c.body;
    // Output after the deadline never reaches a reason.
    EXPECT_EQ(run.failure->reason.find("zu-spaet"), std::string::npos);
  }
  // A missing program fails in exec, and its errno text comes back over the status pipe.
  const TokenRun missing = run_token_command({(dir_ / "fehlt").string()}, Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(missing.failure);
  EXPECT_NE(missing.failure->reason.find("ließ sich nicht starten: No such file"), std::string::npos)
      << missing.failure->reason;
}

// A hanging program's children go with it; the password is not handed to it.
TEST_F(TokenProgram, HasNoPasswordAndLeavesNothingRunning) {
  ::setenv("CMAIL_PASSWORD", "geheim", 1);
  // The script prints "keins" when the variable is unset, so the token proves the child never saw
  // it.
  const TokenRun run = run_token_command(script("echo \"t-${CMAIL_PASSWORD:-keins}\""), Clock::now() + std::chrono::seconds(5));
  ::unsetenv("CMAIL_PASSWORD");
  EXPECT_EQ(run.token, "t-keins");

  const auto pid_file = dir_ / "child.pid";
  // The background sleep writes its pid to a file, and wait keeps the script alive past the
  // deadline.
  const TokenRun hung = run_token_command(script("sleep 60 & echo $! > " + pid_file.string() + "; wait"),
                                          Clock::now() + std::chrono::milliseconds(700));
  ASSERT_TRUE(hung.failure);
  std::ifstream in(pid_file);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  // Killed with its group: at most a zombie until init reaps it.
  bool gone = false;
  // Up to 200 tries 10 ms apart; a missing stat file or state Z after the closing parenthesis
  // counts as gone.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone) << "the token program's child " << child << " still runs";
}

TEST(OAuthLogin, InitialResponsesAndTheErrorChallenge) {
  EXPECT_EQ(xoauth2_response("info@firma.de", "tok"), "user=info@firma.de\x01" "auth=Bearer tok\x01\x01");
  // The comma and equals sign in the user come out as =2C and =3D.
  EXPECT_EQ(oauthbearer_response("a,b=c@firma.de", "smtp.firma.de", 587, "tok"),
            "n,a=a=2Cb=3Dc@firma.de,\x01host=smtp.firma.de\x01port=587\x01" "auth=Bearer tok\x01\x01");
  EXPECT_EQ(error_challenge_answer(LoginMethod::OAuthBearer), "\x01");
  EXPECT_EQ(error_challenge_answer(LoginMethod::XOAuth2), "");
  // {"status":"invalid_token","scope":"x"} and Google's {"status":"401",...}
  EXPECT_EQ(challenge_status("eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJ4In0="), "invalid_token");
  EXPECT_EQ(challenge_status("eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiQmVhcmVyIn0="), "401");
  // Valid base64 that is not JSON, invalid base64 and empty input all give no status.
  EXPECT_EQ(challenge_status("bm8ganNvbg=="), "");
  EXPECT_EQ(challenge_status("%%%"), "");
  EXPECT_EQ(challenge_status(""), "");
  EXPECT_EQ(login_method("XOAuth2"), LoginMethod::XOAuth2);
  EXPECT_EQ(login_method("oauthbearer"), LoginMethod::OAuthBearer);
  EXPECT_EQ(login_method("password"), LoginMethod::Password);
  // Only the three whole words are accepted; a prefix is not.
  EXPECT_FALSE(login_method("oauth"));
}

}  // namespace
}  // namespace cmail
