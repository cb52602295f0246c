/*
 * Checks the command-line parser against the dispatcher's forms. Server strings are tested case by
 * case for where they split. A full job line and a set of single values check that text becomes
 * UTF-8 while paths and quotes keep their bytes. Recipients from several -to: options and the
 * optional settings are checked together. Malformed lines must give a reason naming the problem
 * while results_option still finds the result path, and every help spelling must parse without
 * -host:, -to: or -from:.
 */
#include "client/arguments.h"

#include <gtest/gtest.h>

namespace cmail {
namespace {

using Args = std::vector<std::string>;

TEST(ParseServer, SplitsAtTheLastAtAndTheFirstColon) {
  struct Case {
    std::string text, user, password, host;
    int port;
    bool password_given;
  };
  // In "::@host:25" the login is "::", whose first colon gives an empty user and the password ":".
  // ":@host:25" gives both empty yet password_given, while "@host:25" has no colon, so no password
  // was given. "u:p\xFC@h:1" shows the password converted from Windows-1252 to UTF-8.
  const Case cases[] = {
      {"u:p@smtp.example.de:587", "u", "p", "smtp.example.de", 587, true},
      {"info@firma.de:geh:eim@smtp.firma.de:25", "info@firma.de", "geh:eim", "smtp.firma.de", 25, true},
      {"u:p@ss:w@rd@10.0.0.1:2525", "u", "p@ss:w@rd", "10.0.0.1", 2525, true},
      {"::@host:25", "", ":", "host", 25, true},
      {":@host:25", "", "", "host", 25, true},
      {"host.only:465", "", "", "host.only", 465, false},
      {"u:p@host", "u", "p", "host", 25, true},
      {"u:p@[::1]:2525", "u", "p", "::1", 2525, true},
      {"u:p\xFC@h:1", "u", "p\xC3\xBC", "h", 1, true},
      // The dispatcher's form: the password comes through the environment.
      {"info@firma.de@smtp.firma.de:587", "info@firma.de", "", "smtp.firma.de", 587, false},
      {"u@[::1]:25", "u", "", "::1", 25, false},
      {"@host:25", "", "", "host", 25, false},
  };
  for (const auto& c : cases) {
    const orvex::Result<Server> parsed = parse_server(c.text);
    // ASSERT stops at the first string that does not parse, since the checks below dereference the
    // result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.reason();
    const Server& s = *parsed;
    EXPECT_EQ(s.user, c.user) << c.text;
    EXPECT_EQ(s.password, c.password) << c.text;
    EXPECT_EQ(s.host, c.host) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
    EXPECT_EQ(s.password_given, c.password_given) << c.text;
  }
}

TEST(ParseCommandLine, TakesTheDispatchersJobMailLine) {
  const Args args = {"-host:info@firma.de:ge:h@im@smtp.firma.de:587",
                     "-starttls",
                     "-to:kunde@example.com",
                     "-from:info@firma.de",
                     "-reply-to:buero@firma.de",
                     "-subject:Formular f\xFCr Sterbefall",
                     "-body:Sehr geehrte Damen,\r\nanbei.\r\n",
                     "-a:C:\\XARV\\CMail\\Anhang\\12.pdf",
                     "-dsn:SFD",
                     "-mdn",
                     "-results:C:\\XARV\\CMail\\Ausgang\\12_a.result"};
  const auto parsed = parse_command_line(args);
  ASSERT_TRUE(parsed) << parsed.reason();
  const Arguments& a = *parsed;
  EXPECT_EQ(a.server.user, "info@firma.de");
  EXPECT_EQ(a.server.password, "ge:h@im");
  EXPECT_EQ(a.server.host, "smtp.firma.de");
  EXPECT_EQ(a.server.port, 587);
  EXPECT_TRUE(a.starttls);
  EXPECT_EQ(a.to, Args{"kunde@example.com"});
  EXPECT_EQ(a.from, "info@firma.de");
  EXPECT_EQ(a.reply_to, "buero@firma.de");
  EXPECT_EQ(a.subject, "Formular f\xC3\xBCr Sterbefall");
  EXPECT_EQ(a.body, "Sehr geehrte Damen,\r\nanbei.\r\n");
  EXPECT_EQ(a.attachment, "C:\\XARV\\CMail\\Anhang\\12.pdf");
  EXPECT_TRUE(a.dsn.success && a.dsn.failure && a.dsn.delay);
  EXPECT_TRUE(a.mdn);
  EXPECT_EQ(a.results, "C:\\XARV\\CMail\\Ausgang\\12_a.result");
  EXPECT_EQ(results_option(args), a.results);
}

// An argument vector has no quoting to undo: quotes are part of the value. Text values become
// UTF-8; paths keep their bytes, as they name files on disk.
TEST(ParseCommandLine, KeepsEveryValueByteForByte) {
  struct Case {
    std::string arg;
    // A pointer to member, so one loop can check subject, body, results or attachment.
    std::string Arguments::*field;
    std::string expected;
  };
  const Case cases[] = {
      {"-subject:\"Angebot\"", &Arguments::subject, "\"Angebot\""},
      {"-subject:\"\"Betreff\"\"", &Arguments::subject, "\"\"Betreff\"\""},
      {"-subject:Er sagte \"ja\"", &Arguments::subject, "Er sagte \"ja\""},
      {"-subject:\"halb", &Arguments::subject, "\"halb"},
      {"-subject:F\xFCr \"Sie\"", &Arguments::subject, "F\xC3\xBCr \"Sie\""},
      {"-body:\"Zeile 1\r\nZeile 2\"", &Arguments::body, "\"Zeile 1\r\nZeile 2\""},
      {"-results:\"Fehlermail.result\"", &Arguments::results, "\"Fehlermail.result\""},
      {"-results:F\xF6rm_2024_004711_1.ausg.result", &Arguments::results, "F\xF6rm_2024_004711_1.ausg.result"},
      {"-a:C:\\a b\\F\xF6rm.pdf", &Arguments::attachment, "C:\\a b\\F\xF6rm.pdf"},
      {"-a:", &Arguments::attachment, ""},
      {"-a:\"\"", &Arguments::attachment, "\"\""},
  };
  for (const auto& c : cases) {
    // The three required options come first, so the case's own element is the only one that can
    // make the line fail.
    const auto parsed = parse_command_line({"-host:h:1", "-to:a@b", "-from:c@d", c.arg});
    ASSERT_TRUE(parsed) << c.arg << ": " << parsed.reason();
    EXPECT_EQ((*parsed).*c.field, c.expected) << c.arg;
  }
  // A whole option in quotes is no option at all.
  EXPECT_FALSE(parse_command_line({"-host:h:1", "-to:a@b", "-from:c@d", "\"-subject:x\""}));
  // No -from:, so parsing fails, yet results_option returns the path with its 0xF6 byte
  // unconverted.
  const Args raw = {"-host:h:1", "-to:a@b", "-results:F\xF6rm.result"};
  EXPECT_FALSE(parse_command_line(raw));
  EXPECT_EQ(results_option(raw), "F\xF6rm.result");  // also for the report of a malformed line
}

TEST(ParseCommandLine, OptionalSettingsAndSeveralRecipients) {
  // The first -to: holds a comma with a space and a semicolon, and the second adds one more: four
  // recipients in order. "-DSN:f" checks that the name is lower-cased and the letter read in
  // either case.
  const auto parsed = parse_command_line({"-host:h:1", "-to:a@b, c@d;e@f", "-to:g@h", "-from:x@y",
                                          "-cafile:/etc/ca.pem", "-insecure", "-timeout:7.5", "-deadline:30",
                                          "-v", "-DSN:f"});
  ASSERT_TRUE(parsed) << parsed.reason();
  const Arguments& a = *parsed;
  EXPECT_EQ(a.to, (Args{"a@b", "c@d", "e@f", "g@h"}));
  EXPECT_EQ(a.cafile, "/etc/ca.pem");
  EXPECT_TRUE(a.insecure);
  EXPECT_EQ(a.timeout_seconds, 7.5);
  EXPECT_EQ(a.deadline_seconds, 30);
  EXPECT_TRUE(a.verbose);
  EXPECT_TRUE(a.dsn.failure);
  EXPECT_FALSE(a.dsn.success || a.dsn.delay);
  EXPECT_FALSE(a.starttls || a.mdn);
}

TEST(ParseCommandLine, MalformedLinesNameTheProblemAndKeepTheResultPath) {
  struct Case {
    Args args;
    std::string error_part;
  };
  // "-to:" adds no recipient and so counts as missing. "-host:u:p@h:" leaves an empty port text,
  // and "-host:u:p@:25" an empty host.
  const Case cases[] = {
      {{"-host:h:25", "-to:a@b", "-from:c@d", "-unknown:x"}, "unbekannte Option \"-unknown:x\""},
      {{"-host:h:25", "-to:a@b", "-from:c@d", "stray"}, "unbekannte Option \"stray\""},
      {{"-to:a@b", "-from:c@d"}, "es fehlt -host"},
      {{"-host:h:25", "-from:c@d"}, "es fehlt -to"},
      {{"-host:h:25", "-to:", "-from:c@d"}, "es fehlt -to"},
      {{"-host:h:25", "-to:a@b"}, "es fehlt -from"},
      {{"-host:u:p@h:", "-to:a@b", "-from:c@d"}, "ungültiger Port"},
      {{"-host:u:p@h:abc", "-to:a@b", "-from:c@d"}, "ungültiger Port"},
      {{"-host:u:p@h:70000", "-to:a@b", "-from:c@d"}, "ungültiger Port"},
      {{"-host:u:p@h:0", "-to:a@b", "-from:c@d"}, "ungültiger Port"},
      {{"-host:u:p@:25", "-to:a@b", "-from:c@d"}, "Servername fehlt"},
      {{"-host:h:25", "-to:a@b", "-from:c@d", "-dsn:SX"}, "ungültiges -dsn"},
      {{"-host:h:25", "-to:a@b", "-from:c@d", "-timeout:0"}, "ungültiger Wert für -timeout"},
      {{"-host:h:25", "-to:a@b", "-from:c@d", "-deadline:-1"}, "ungültiger Wert für -deadline"},
      {{"-host:h:25", "-to:a@b", "-from:c@d", "-starttls:yes"}, "nimmt keinen Wert"},
      {{"-host:h:25", "-to:a@b", "-from:c@d", "-subject"}, "braucht einen Wert"},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    // Appended last, often behind the failing element where parsing has already stopped;
    // results_option must find it either way.
    args.push_back("-results:/tmp/x.result");
    const auto parsed = parse_command_line(args);
    EXPECT_FALSE(parsed) << c.error_part;
    EXPECT_NE(parsed.reason().find(c.error_part), std::string::npos)
        << "expected \"" << c.error_part << "\" in \"" << parsed.reason() << "\"";
    EXPECT_EQ(results_option(args), "/tmp/x.result") << c.error_part;
  }
}

TEST(ParseCommandLine, HelpNeedsNothingElse) {
  // All four spellings reduce to help once the leading dashes go, and help skips the check for
  // -host:, -to: and -from:.
  for (const char* h : {"--help", "-help", "-h", "-?"}) {
    const auto parsed = parse_command_line({h});
    ASSERT_TRUE(parsed) << h;
    EXPECT_TRUE(parsed->help) << h;
  }
  const std::string help = help_text();
  for (const char* option : {"-host:", "-starttls", "-to:", "-from:", "-reply-to:", "-subject:",
                             "-body:", "-a:", "-dsn:", "-mdn", "-results:", "-cafile:", "-insecure",
                             "-timeout:", "-deadline:", "-v", "cmail.conf", "CMAIL_CAFILE", "CMAIL_TIMEOUT",
                             "CMAIL_DEADLINE", "CMAIL_MAX_ATTACHMENT_MB", "max_attachment_mb", "CMAIL_PASSWORD",
                             "CMAIL_VERBOSE", "ORVEX_DRIVES"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace cmail
