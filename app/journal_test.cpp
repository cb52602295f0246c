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

TEST(Journal, DispatchLinesGetTheirLevelByWhatHappened) {
  const struct {
    std::string line;
    Level level;
  } cases[] = {
      {"12:00:00 Brief_1.ausg: gesendet - a@b.de", Level::Info},
      {"12:00:00 Brief_1.ausg: abgelegt (früher angenommen) - a@b.de", Level::Info},
      {"12:00:00 Brief_1.ausg: Fehler - a@b.de: 550 unbekannt", Level::Warning},
      {"12:00:00 Brief_1.ausg: Quarantäne - nicht in der WhiteList: a@b.de", Level::Warning},
      {"12:00:00 Brief_1.ausg: bleibt im Ausgang - nicht gesendet: kein Platz", Level::Warning},
      {"12:00:00 Sendelauf: 2 Aufträge, 2 gesendet, 0 Probleme", Level::Info},
      {"12:00:00 Sendelauf: 2 Aufträge, 1 gesendet, 1 Fehler, 1 Problem", Level::Warning},
      {"12:00:00 Sendelauf: 1 Auftrag, 1 keine Rückmeldung, 1 Problem - abgebrochen: keine Rückmeldung", Level::Error},
      {"12:00:00 Sendelauf: 0 Aufträge, 0 Probleme - Kein Sendelauf: Verbindung.dat fehlt", Level::Error},
      {"12:00:00 Protokoll wartet: 3 Einträge", Level::Warning},
      {"12:00:00 Protokoll nachgetragen: 3 Einträge", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(dispatch_level(c.line), c.level) << c.line;
}

TEST(Journal, StartAndStopLinesSayWhatAnAdministratorNeeds) {
  const std::string start = start_text("/srv/xarv/", "0.25", 0);
  EXPECT_NE(start.find("orvex-mail " ORVEX_VERSION " gestartet"), std::string::npos) << start;
  EXPECT_NE(start.find("Datenwurzel /srv/xarv/, Intervall 0.25 min, Pace 0"), std::string::npos) << start;
  EXPECT_EQ(stop_text("SIGTERM", 0), "orvex-mail beendet: SIGTERM, Exit-Code 0");
}

}  // namespace
}  // namespace orvex
