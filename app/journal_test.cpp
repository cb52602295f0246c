/*
 * Checks the exact shape of journal lines with and without the systemd prefix, and that the start
 * and stop texts carry version, data root, interval, pace, reason and exit code.
 */
#include "app/journal.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

TEST(Journal, LinesBeginWithTheLevelWordAndSystemdsPrefixOnlyUnderSystemd) {
  EXPECT_EQ(journal_line(Level::Info, "12:00:00 x: gesendet - a@b.de", false), "INFO 12:00:00 x: gesendet - a@b.de");
  EXPECT_EQ(journal_line(Level::Warning, "w", true), "<4>WARNUNG w");
  EXPECT_EQ(journal_line(Level::Error, "e", true), "<3>FEHLER e");
  EXPECT_EQ(journal_line(Level::Notice, "n", false), "HINWEIS n");
}

TEST(Journal, StartAndStopLinesSayWhatAnAdministratorNeeds) {
  // A pace of 0 must print as a plain "0" in the start line.
  const std::string start = start_text("/srv/xarv/", "0.25", 0);
  EXPECT_NE(start.find("orvex-mail " ORVEX_VERSION " gestartet"), std::string::npos) << start;
  EXPECT_NE(start.find("Datenwurzel /srv/xarv/, Intervall 0.25 min, Pace 0"), std::string::npos) << start;
  EXPECT_EQ(stop_text("SIGTERM", 0), "orvex-mail beendet: SIGTERM, Exit-Code 0");
}

}  // namespace
}  // namespace orvex
