/*
 * Drives the table-open retry protocol against real DBF files in a temporary directory, with drive
 * letters C and D mapped onto subfolders and a FakeUi standing in for the operator. A Peer process
 * holds tables open, shared or exclusive, to create sharing conflicts. The tests count the pauses
 * (ui_.waits) and question boxes (ui_.boxes) that DBaufmachen and Net_use produce. Each test
 * starts from cleared drive mappings and ends with all work areas closed.
 */
#include "tables/open_retry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/drives.h"
#include "platform/table/dbf.h"
#include "platform/table/ntx.h"
#include "tables/retry_support.h"
#include "testing/fake_ui.h"
#include "testing/table_support.h"
#include "testing/temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::Declined;
using testing::FakeUi;
using testing::Peer;

class OpenRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files::clear_drives();
    files::set_drive('C', root_ / "c");
    files::set_drive('D', root_ / "d");
    // The data root, with its trailing backslash; relative names are appended to it, so "CMail\\t"
    // becomes "D:\\DATEN\\CMail\\t".
    app_.cDatver = "D:\\DATEN\\";
    app_.ui = &ui_;
  }
  void TearDown() override {
    app_.areas.close_all();
    files::clear_drives();
  }

  // A table with a NAME field and one record per name.
  fs::path make_table(const fs::path& rel, const std::vector<std::string>& names = {"eins"}) {
    fs::path file = root_ / rel;
    testing::make_name_table(file, names);
    return file;
  }

  fs::path opened() {
    EXPECT_NE(app_.areas.current(), nullptr);
    return app_.areas.current() ? app_.areas.current()->path() : fs::path{};
  }

  orvex::testing::TempDir dir_;
  // root_ binds to dir_'s path, so dir_ must stay declared before it in order to be constructed
  // first.
  const fs::path& root_ = dir_.path();
  App app_;
  FakeUi ui_;
  // Kept for the fixture's whole life: the test that answers No expects end_program to show up as
  // a Declined exception rather than ending the process.
  testing::EndDeclined end_;
};

TEST_F(OpenRetryTest, ResolvesTheTableName) {
  struct Case {
    std::string dat;
    fs::path expected;
  };
  const fs::path local = make_table("c/XARV/mwstdat.dbf");
  const fs::path under_root = make_table("d/DATEN/mwstdat.dbf");
  const fs::path in_folder = make_table("d/DATEN/CMail/t.dbf");
  const fs::path with_drive = make_table("c/x/y.dbf");
  const fs::path backslash = make_table("d/DATEN/x.dbf");
  // "\\x" has no drive because its second character is 'x', so it becomes "D:\\DATEN\\\\x", and
  // the doubled backslash still resolves to d/DATEN/x.dbf. "MwStDat" matches because the name is
  // compared upper-cased, while "mwstdat.dbf" misses because the extension takes part in the
  // comparison.
  const std::vector<Case> cases = {
      {"mwstdat", local},            // the parameter table is always the local one
      {"MwStDat", local},
      {"MWSTDAT", local},
      {"mwstdat.dbf", under_root},   // only the bare name means the parameter table
      {"C:\\x\\y", with_drive},
      {"CMail\\t", in_folder},
      {"CMail\\t.dbf", in_folder},
      {"\\x", backslash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dat);
    // schalt "S", like anything but "E", opens shared; no box and no pause are expected because no
    // other process holds these files.
    EXPECT_EQ(DBaufmachen(app_, c.dat, std::nullopt, "S"), 0);
    EXPECT_TRUE(fs::equivalent(opened(), c.expected));
  }
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(ui_.waits, 0);
}

TEST_F(OpenRetryTest, OnlySchaltEOpensExclusively) {
  const fs::path file = make_table("d/DATEN/t.dbf");
  struct Case {
    std::string schalt;
    bool exclusive;
  };
  // The comparison with "E" is exact, so lowercase "e" and the empty string both open shared.
  for (const Case& c : std::vector<Case>{{"S", false}, {"", false}, {"e", false}, {"E", true}}) {
    SCOPED_TRACE("schalt '" + c.schalt + "'");
    DBaufmachen(app_, "t", std::nullopt, c.schalt);
    Peer other;
    // A second process can open the table shared only when ours is not exclusive.
    EXPECT_EQ(other.ask("open S " + file.string()), c.exclusive ? "busy" : "ok");
    // Closing the area ends the exclusive open before the next case reuses the same file.
    app_.areas.close_area();
  }
}

TEST_F(OpenRetryTest, TableReleasedAfterTwoAndAHalfSecondsOpensOnTheFourthAttempt) {
  const fs::path file = make_table("d/DATEN/CMail/t.dbf");
  Peer other;
  ASSERT_EQ(other.ask("open E " + file.string()), "ok");
  // Makes the pauses take real time, so that the peer's timer can run out during them.
  ui_.really_wait = true;
  ASSERT_EQ(other.ask("close-after 2500"), "ok");

  // Net_use gets five attempts with a pause of up to one second after each failed one. The peer
  // lets go after 2.5 s, inside the first series, so no box appears.
  EXPECT_EQ(DBaufmachen(app_, "CMail\\t", std::nullopt, "S"), 0);

  EXPECT_EQ(ui_.waits, 3);  // attempts at 0, 1, 2 s failed; the one at 3 s succeeded
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(fs::equivalent(opened(), file));
}

TEST_F(OpenRetryTest, TableHeldLongerAsksAndYesStartsAFreshSeriesOfFive) {
  const fs::path file = make_table("d/DATEN/CMail/t.dbf");
  Peer other;
  ASSERT_EQ(other.ask("open E " + file.string()), "ok");
  // Box 1 is answered Yes while the peer still holds the table. At box 2 the peer closes first, so
  // the third series succeeds on its first attempt without a pause.
  ui_.answer = [&](int box) {
    if (box == 2) {
      EXPECT_EQ(other.ask("close"), "ok");
    }
    return true;
  };

  EXPECT_EQ(DBaufmachen(app_, "CMail\\t", std::nullopt, "S"), 0);

  ASSERT_EQ(ui_.boxes.size(), 2u);
  // The title shows dat after the data root was prefixed, not the name the caller passed.
  EXPECT_EQ(ui_.boxes[0].first, "Datei D:\\DATEN\\CMail\\t kann nicht geöffnet werden!");
  EXPECT_EQ(ui_.boxes[0].second, "Nochmal versuchen=JA - Programmabbruch=NEIN");
  EXPECT_EQ(ui_.waits, 10);  // two series, each pause after a failed attempt included
  EXPECT_TRUE(fs::equivalent(opened(), file));
}

TEST_F(OpenRetryTest, NoEndsTheProgramAfterCommittingAndClosingAllTables) {
  const fs::path log = make_table("d/DATEN/log.dbf");
  // Stored in upper case but still found from "mwstdat", because the lookup adds ".dbf" and the
  // name resolves regardless of case.
  const fs::path file = make_table("c/XARV/MWSTDAT.DBF");
  app_.areas.select(28);
  ASSERT_TRUE(app_.areas.use(log, table::OpenMode::Exclusive));
  // An uncommitted change in another work area; the reread below shows that end_program committed
  // it before closing.
  app_.areas.current()->put("NAME", "geändert");
  app_.areas.select(9);
  Peer other;
  ASSERT_EQ(other.ask("open E " + file.string()), "ok");

  try {
    DBaufmachen(app_, "mwstdat", std::nullopt, "S");
    FAIL() << "the program went on after No";
  } catch (const Declined& d) {
    EXPECT_NE(d.code, 0);
  }

  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].first, "Datei C:\\XARV\\MWSTDAT kann nicht geöffnet werden!");
  EXPECT_EQ(app_.areas.area(28), nullptr);
  EXPECT_EQ(app_.areas.area(9), nullptr);
  auto reread = table::Dbf::open(log, table::OpenMode::Shared);
  // The value comes back padded with blanks to the field's width.
  EXPECT_EQ(reread->get("NAME"), "geändert  ");
}

TEST_F(OpenRetryTest, MissingTableIsLeftToTheErrorHandler) {
  // A missing file is not a sharing conflict, so the error leaves DBaufmachen without any
  // question.
  EXPECT_THROW(DBaufmachen(app_, "fehlt", std::nullopt, "S"), table::TableError);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OpenRetryTest, IndexIsOpenedAfterTheTable) {
  const fs::path file = make_table("d/DATEN/best.dbf", {"100", "200", "300"});
  table::Ntx::write(root_ / "d/DATEN/xname.ntx", "NAME", 10, {{"100       ", 1}, {"200       ", 2}, {"300       ", 3}});
  fs::create_directories(root_ / "c");
  table::Ntx::write(root_ / "c/other.ntx", "NAME", 10, {{"300       ", 3}});

  // "xname" gets the data root and ".ntx" added. The full path is used as given, and its
  // upper-case name still finds xname.ntx.
  for (const std::string ind : {"xname", "D:\\DATEN\\XNAME.NTX"}) {
    SCOPED_TRACE(ind);
    DBaufmachen(app_, "best", ind, "S");
    ASSERT_TRUE(app_.areas.seek("200"));
    EXPECT_EQ(app_.areas.current()->recno(), 2u);
  }
  // A second open replaces the index instead of adding to it.
  DBaufmachen(app_, "best", "C:\\other", "S");
  // other.ntx holds only key 300, so the failed seek for 200 shows the first index was cleared
  // rather than kept alongside.
  EXPECT_FALSE(app_.areas.seek("200"));
  EXPECT_TRUE(app_.areas.seek("300"));
}

TEST_F(OpenRetryTest, NetUseTriesUntilSuccessWhenWaitIsZero) {
  const fs::path file = make_table("d/DATEN/t.dbf");
  Peer other;
  ASSERT_EQ(other.ask("open E " + file.string()), "ok");
  ui_.on_wait = [&](int n) {
    if (n == 8) {
      EXPECT_EQ(other.ask("close"), "ok");
    }
  };

  // wait 0 keeps trying; the counter going negative does not stop the loop.
  EXPECT_TRUE(Net_use(app_, "D:\\DATEN\\t", false, 0));
  EXPECT_EQ(ui_.waits, 8);
}

TEST_F(OpenRetryTest, NetUseGivesUpAfterItsAttempts) {
  const fs::path file = make_table("d/DATEN/t.dbf");
  Peer other;
  ASSERT_EQ(other.ask("open S " + file.string()), "ok");

  // The peer's shared open blocks only an exclusive request. Three attempts give three pauses, the
  // last one just before giving up, and Net_use never asks the operator.
  EXPECT_FALSE(Net_use(app_, "D:\\DATEN\\t", true, 3));
  EXPECT_EQ(ui_.waits, 3);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(OpenRetryTest, NetUseWithNegativeWaitMakesNoAttempt) {
  // A missing table would throw if an attempt were made.
  EXPECT_FALSE(Net_use(app_, "D:\\DATEN\\fehlt", false, -1));
  // A negative wait fails the loop condition at once.
  EXPECT_EQ(ui_.waits, 0);
}

}  // namespace
}  // namespace orvex
