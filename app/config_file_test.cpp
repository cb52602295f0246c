/*
 * Tests parse() on literal texts and read() on real files in a temporary folder. It covers
 * accepted lines, keys left unset, refusals that carry file and line, missing versus unreadable
 * files, and how ORVEX_CONFIG picks the file. Refusals are matched by a substring of their German
 * reason, not by the whole text.
 */
#include "app/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace orvex::config {
namespace {

TEST(ConfigFile, TheShippedFormWithCommentsAndBlanks) {
  // Mixes an indented key with no spaces around '=', an inline comment, a blank line and a CRLF
  // line; trimming must reduce each to its bare value.
  const Result<Settings> s = parse(
      "# Einstellungen\n"
      "interval = 0.5\n"
      "  alerts=new   # nur Neues\n"
      "\n"
      "drives = C=/var/lib/orvex-mail/c;T=/var/lib/orvex-mail/t\r\n"
      "workdir = /var/lib/orvex-mail/work\n",
      "/etc/orvex-mail/orvex-mail.conf");
  ASSERT_TRUE(s) << s.reason();
  EXPECT_EQ(s->interval, "0.5");
  EXPECT_EQ(s->alerts, "new");
  EXPECT_EQ(s->drives, "C=/var/lib/orvex-mail/c;T=/var/lib/orvex-mail/t");
  EXPECT_EQ(s->workdir, "/var/lib/orvex-mail/work");
  EXPECT_EQ(s->file, "/etc/orvex-mail/orvex-mail.conf");
}

TEST(ConfigFile, WhatIsNotGivenStaysOpen) {
  const Result<Settings> s = parse("# nichts\n", "x.conf");
  ASSERT_TRUE(s);
  // Keys that are never given leave the optionals empty and the strings empty.
  EXPECT_FALSE(s->interval);
  EXPECT_FALSE(s->alerts);
  EXPECT_EQ(s->drives, "");
  EXPECT_EQ(s->workdir, "");
}

TEST(ConfigFile, ALineItDoesNotUnderstandIsRefusedWithFileAndLine) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"interval = 2\nintervall = 5\n", "Zeile 2: unbekannter Schlüssel \"intervall\""},
      {"alerts = neu\n", "Zeile 1: alerts ist new oder all, nicht \"neu\""},
      {"\n\ninterval = -1\n", "Zeile 3: Ungültiges Intervall \"-1\""},
      {"workdir = var/lib/orvex-mail\n", "Zeile 1: workdir braucht einen absoluten Pfad"},
      {"drives\n", "Zeile 1: erwartet Schlüssel = Wert"},
  };
  for (const auto& c : cases) {
    const Result<Settings> s = parse(c.text, "/etc/orvex-mail/orvex-mail.conf");
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.reason().find("Einstellungsdatei /etc/orvex-mail/orvex-mail.conf, "), std::string::npos) << s.reason();
    EXPECT_NE(s.reason().find(c.says), std::string::npos) << s.reason();
  }
}

TEST(ConfigFile, NoFileGivesNoSettingsAnUnreadableOneIsRefused) {
  orvex::testing::TempDir dir;
  // A missing file and an empty path both succeed with defaults.
  EXPECT_TRUE(read(dir / "fehlt.conf"));
  EXPECT_TRUE(read(""));
  std::ofstream(dir / "gut.conf") << "alerts = all\n";
  EXPECT_EQ(read(dir / "gut.conf")->alerts, "all");

  // Without a nonblocking open, this FIFO would hang read(). Here it must come back refused at
  // once.
  ASSERT_EQ(::mkfifo((dir / "pipe.conf").c_str(), 0600), 0);
  // The link exists but its target does not, so lstat succeeds and only the open fails.
  std::filesystem::create_symlink(dir / "nirgends", dir / "verweis.conf");
  // 70 KiB of '#' would parse as nothing but comments; only the size limit refuses it.
  std::ofstream(dir / "gross.conf") << std::string(70 * 1024, '#');
  for (const char* name : {"pipe.conf", "verweis.conf", "gross.conf"}) {
    const Result<Settings> s = read(dir / name);
    ASSERT_FALSE(s) << name;
    EXPECT_NE(s.reason().find((dir / name).string() + " nicht lesbar"), std::string::npos) << s.reason();
  }
}

TEST(ConfigFile, OrvexConfigNamesAnotherFileOrNone) {
  EXPECT_EQ(file_to_read(nullptr), "/etc/orvex-mail/orvex-mail.conf");
  EXPECT_EQ(file_to_read("/tmp/x.conf"), "/tmp/x.conf");
  EXPECT_EQ(file_to_read(""), "");
}

}  // namespace
}  // namespace orvex::config
