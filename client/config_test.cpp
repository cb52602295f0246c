/*
 * Tests load_settings, apply_command_line, implicit_tls and default_config_file. Each test writes
 * a cmail.conf into a temporary directory and passes a fake environment made by env_of, so the
 * process's own variables never take part. Table-driven cases check the resulting fields, the
 * precedence of file, environment and command line, and how many warnings each input gives.
 */
#include "client/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fstream>
#include <map>

#include "testing/temp_dir.h"

namespace cmail {
namespace {

// The map is captured by value, so the returned function outlives its argument and the c_str
// pointers stay valid as long as it lives. Absent names give nullptr, as getenv does.
EnvLookup env_of(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(Settings, DefaultsWithoutFileOrEnvironment) {
  std::vector<std::string> warnings;
  // A path that cannot be opened must give the defaults and no warning at all.
  const Settings s = load_settings("/nonexistent/cmail.conf", env_of({}), warnings);
  EXPECT_EQ(s.cafile, "");
  EXPECT_EQ(s.timeout_seconds, 60);
  EXPECT_EQ(s.deadline_seconds, 120);
  EXPECT_EQ(s.max_attachment_bytes, 50u * 1024 * 1024);
  EXPECT_FALSE(s.verbose);
  EXPECT_FALSE(s.insecure);
  EXPECT_TRUE(s.session);
  EXPECT_EQ(s.session_mails, 100);
  EXPECT_EQ(s.session_idle_seconds, 5);
  EXPECT_TRUE(warnings.empty());
}

TEST(Settings, SessionSharing) {
  struct Case {
    const char* conf;
    std::map<std::string, std::string> env;
    bool session;
    int mails;
    double idle;
    std::size_t warnings;
  };
  // The second row shows CMAIL_SESSION overriding the file. In the last row, each of the four
  // lines is rejected ("perhaps" is no bool, 2.5 is not whole, 0 and -1 are not positive), so
  // there are four warnings and the defaults survive.
  const Case cases[] = {
      {"session = no\n", {}, false, 100, 5, 0},
      {"session = no\n", {{"CMAIL_SESSION", "yes"}}, true, 100, 5, 0},
      {"session_mails = 20\nsession_idle = 1.5\n", {}, true, 20, 1.5, 0},
      {"session = perhaps\nsession_mails = 2.5\nsession_mails = 0\nsession_idle = -1\n", {}, true, 100, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    orvex::testing::TempDir dir;
    // The temporary stream is flushed and closed at the end of this statement, before
    // load_settings opens the file.
    std::ofstream(dir / "cmail.conf") << c.conf;
    std::vector<std::string> warnings;
    const Settings s = load_settings(dir / "cmail.conf", env_of(c.env), warnings);
    EXPECT_EQ(s.session, c.session);
    EXPECT_EQ(s.session_mails, c.mails);
    EXPECT_EQ(s.session_idle_seconds, c.idle);
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

// A pipe of that name must not hold the client in open(); a device must not be read for ever.
TEST(Settings, OnlyARegularSettingsFileIsRead) {
  orvex::testing::TempDir dir;
  // Each name must give exactly one "ignored" warning while CMAIL_TIMEOUT still applies. This
  // shows the environment is read even when the file is refused, and that the pipe, opened
  // non-blocking, does not stall the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.conf").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "null.conf");
  // 70 KB of '#' is over the 64 KB limit. Even if read, it would parse to nothing, so the warning
  // is the only sign of the limit.
  std::ofstream(dir / "gross.conf") << std::string(70 * 1024, '#');
  for (const char* name : {"pipe.conf", "null.conf", "gross.conf"}) {
    std::vector<std::string> warnings;
    const Settings s = load_settings(dir / name, env_of({{"CMAIL_TIMEOUT", "7"}}), warnings);
    EXPECT_EQ(s.timeout_seconds, 7) << name;
    ASSERT_EQ(warnings.size(), 1u) << name;
    EXPECT_NE(warnings[0].find("ignored"), std::string::npos) << warnings[0];
  }
}

TEST(Settings, FileThenEnvironmentThenCommandLine) {
  orvex::testing::TempDir dir;
  std::ofstream(dir / "cmail.conf") << "# settings\n"
                                       "cafile = /etc/file-ca.pem   # trailing comment\n"
                                       "TIMEOUT=12\n"
                                       "deadline = 90\n"
                                       "max_attachment_mb = 10\n"
                                       "verbose = yes\n"
                                       "insecure = true\n"
                                       "\n"
                                       "colour = blue\n"
                                       "timeout = soon\n"
                                       "just words\n";
  std::vector<std::string> warnings;
  Settings s = load_settings(dir / "cmail.conf",
                             env_of({{"CMAIL_CAFILE", "/etc/env-ca.pem"}, {"CMAIL_VERBOSE", "0"},
                                     {"CMAIL_DEADLINE", "45"}}),
                             warnings);
  // CMAIL_CAFILE and CMAIL_DEADLINE override the file, and CMAIL_VERBOSE=0 turns off the file's
  // "yes".
  EXPECT_EQ(s.cafile, "/etc/env-ca.pem");
  EXPECT_EQ(s.timeout_seconds, 12);
  EXPECT_EQ(s.deadline_seconds, 45);
  EXPECT_EQ(s.max_attachment_bytes, 10u * 1024 * 1024);
  EXPECT_FALSE(s.verbose);
  EXPECT_TRUE(s.insecure);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("cmail.conf:9: unknown key \"colour\""), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find(":10: ignoring timeout"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[2].find(":11: expected key = value"), std::string::npos) << warnings[2];

  // Fields left unset in Arguments keep their values: insecure stays true from the file.
  Arguments args;
  args.cafile = "/etc/cli-ca.pem";
  args.timeout_seconds = 3;
  args.deadline_seconds = 20;
  args.verbose = true;
  apply_command_line(s, args);
  EXPECT_EQ(s.deadline_seconds, 20);
  EXPECT_EQ(s.cafile, "/etc/cli-ca.pem");
  EXPECT_EQ(s.timeout_seconds, 3);
  EXPECT_TRUE(s.verbose);
}

// TLS from the first byte on port 465 unless told otherwise; the OAuth2 login with its program.
TEST(Settings, TlsModeAndLogin) {
  struct Case {
    const char* conf;
    std::map<std::string, std::string> env;
    bool implicit_on_465, implicit_on_587;
    LoginMethod login;
    std::vector<std::string> token_command;
    std::size_t warnings;
  };
  // The last row gives three warnings: "ssl" is no tls mode, "oauth" is not a login method, and
  // the unclosed quote fails split_command. The CMAIL_AUTH row shows the auth value is accepted in
  // upper case. The quoted word in the fifth row comes out without its quotes.
  const Case cases[] = {
      {"", {}, true, false, LoginMethod::Password, {}, 0},
      {"tls = STARTTLS\n", {}, false, false, LoginMethod::Password, {}, 0},
      {"tls = implicit\n", {}, true, true, LoginMethod::Password, {}, 0},
      {"tls = implicit\n", {{"CMAIL_TLS", "starttls"}}, false, false, LoginMethod::Password, {}, 0},
      {"auth = xoauth2\ntoken_command = /usr/bin/oama access 'info@firma.de'\n", {}, true, false,
       LoginMethod::XOAuth2, {"/usr/bin/oama", "access", "info@firma.de"}, 0},
      {"auth = xoauth2\n", {{"CMAIL_AUTH", "OAUTHBEARER"}, {"CMAIL_TOKEN_COMMAND", "token-holen"}}, true, false,
       LoginMethod::OAuthBearer, {"token-holen"}, 0},
      {"tls = ssl\nauth = oauth\ntoken_command = prog 'offen\n", {}, true, false, LoginMethod::Password, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    orvex::testing::TempDir dir;
    std::ofstream(dir / "cmail.conf") << c.conf;
    std::vector<std::string> warnings;
    const Settings s = load_settings(dir / "cmail.conf", env_of(c.env), warnings);
    // Port 465 against 587 separates ByPort from the modes that ignore the port.
    EXPECT_EQ(implicit_tls(s, 465), c.implicit_on_465);
    EXPECT_EQ(implicit_tls(s, 587), c.implicit_on_587);
    EXPECT_EQ(s.login, c.login);
    EXPECT_EQ(s.token_command, c.token_command);
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

TEST(Settings, BadEnvironmentValueIsReportedAndIgnored) {
  std::vector<std::string> warnings;
  const Settings s =
      load_settings("/nonexistent",
                    env_of({{"CMAIL_TIMEOUT", "-5"}, {"CMAIL_VERBOSE", "perhaps"}, {"CMAIL_DEADLINE", "bald"},
                            {"CMAIL_MAX_ATTACHMENT_MB", "0"}}),
                    warnings);
  EXPECT_EQ(s.timeout_seconds, 60);
  EXPECT_EQ(s.deadline_seconds, 120);
  EXPECT_EQ(s.max_attachment_bytes, 50u * 1024 * 1024);
  EXPECT_FALSE(s.verbose);
  // One warning for each bad variable. "0" megabytes fails because parse_seconds wants a positive
  // number.
  EXPECT_EQ(warnings.size(), 4u);
}

// This test program has no cmail.conf beside it, as the packaged /usr/bin/cmail has none: the
// system's file is the one (cmail_test covers a file beside a program).
TEST(Settings, WithoutAFileBesideTheProgramTheSystemsIsRead) {
  // Holds only while no cmail.conf lies beside the test executable.
  EXPECT_EQ(default_config_file("/etc/orvex-test/cmail.conf"), "/etc/orvex-test/cmail.conf");
}

}  // namespace
}  // namespace cmail
