/*
 * Exercises the record lock and append helpers on a three-record table that is opened shared both
 * by this process and by a Peer process. The peer takes record locks or the append lock on command
 * to create conflicts. Pauses and question boxes are counted through FakeUi. A lock held by us is
 * detected when the peer's "lock n" answers "busy".
 */
#include "tables/record_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/table/dbf.h"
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

class RecordHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "LOG.DBF";
    testing::make_name_table(file_, {"eins", "zwei", "drei"});
    app_.ui = &ui_;
    ASSERT_TRUE(app_.areas.use(file_, table::OpenMode::Shared));
    // The peer's shared open lets it compete for record locks in every test.
    ASSERT_EQ(other_.ask("open S " + file_.string()), "ok");
  }
  void TearDown() override { app_.areas.close_all(); }

  table::Dbf& dbf() { return *app_.areas.current(); }

  orvex::testing::TempDir dir_;
  fs::path file_;
  App app_;
  FakeUi ui_;
  Peer other_;
  testing::EndDeclined end_;
};

TEST_F(RecordHelpersTest, RecLockOnARecordHeldElsewhereGivesUpAfterItsTime) {
  ASSERT_EQ(other_.ask("lock 1"), "ok");
  dbf().go_to(1);
  struct Case {
    double wait;
    int pauses;  // attempts = pauses + 1
  };
  // The number of pauses is the wait divided by half a second, rounded up: 0.3 s gives 1 and 5 s
  // gives 10. Any negative wait makes a single attempt.
  for (const Case& c : std::vector<Case>{{-1, 0}, {-0.5, 0}, {0.3, 1}, {1, 2}, {5, 10}}) {
    SCOPED_TRACE(c.wait);
    ui_.waits = 0;
    EXPECT_FALSE(REC_LOCK(app_, c.wait));
    EXPECT_EQ(ui_.waits, c.pauses);
  }
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(RecordHelpersTest, RecLockWithZeroTriesUntilGranted) {
  ASSERT_EQ(other_.ask("lock 2"), "ok");
  dbf().go_to(2);
  ui_.on_wait = [&](int n) {
    if (n == 14) {
      EXPECT_EQ(other_.ask("unlock"), "ok");
    }
  };
  // With wait 0 the retries have no time limit; the peer unlocks during the 14th pause.
  EXPECT_TRUE(REC_LOCK(app_, 0));
  EXPECT_EQ(ui_.waits, 14);
  // "busy" shows that the lock is now ours.
  EXPECT_EQ(other_.ask("lock 2"), "busy");
}

TEST_F(RecordHelpersTest, RecLockReleasesTheOtherRecordLocks) {
  dbf().go_to(1);
  ASSERT_TRUE(REC_LOCK(app_, -1));
  dbf().go_to(2);
  ASSERT_TRUE(REC_LOCK(app_, -1));
  EXPECT_EQ(ui_.waits, 0);
  // Locking record 2 dropped the lock on record 1.
  EXPECT_EQ(other_.ask("lock 1"), "ok");
  EXPECT_EQ(other_.ask("lock 2"), "busy");
}

TEST_F(RecordHelpersTest, SatzsperrenAsksUntilTheRecordIsLocked) {
  ASSERT_EQ(other_.ask("lock 3"), "ok");
  dbf().go_to(3);
  ui_.answer = [&](int box) {
    if (box == 2) {
      EXPECT_EQ(other_.ask("unlock"), "ok");
    }
    return true;
  };
  // Each series is ten half-second pauses. After box 2 the peer has unlocked, so the third series
  // locks at once.
  EXPECT_EQ(Satzsperren(app_), 0);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].first, "Datensatz ist schon gesperrt");
  EXPECT_EQ(ui_.boxes[0].second, "Weitermachen?");
  EXPECT_EQ(ui_.waits, 20);  // two series of five seconds
  EXPECT_EQ(other_.ask("lock 3"), "busy");
}

TEST_F(RecordHelpersTest, SatzsperrenAnsweredNoEndsTheProgram) {
  ASSERT_EQ(other_.ask("lock 1"), "ok");
  dbf().go_to(1);
  EXPECT_THROW(Satzsperren(app_), Declined);
  EXPECT_EQ(ui_.boxes.size(), 1u);
  // end_program closed every table before ending, so no area is current.
  EXPECT_EQ(app_.areas.current(), nullptr);
}

TEST_F(RecordHelpersTest, AddRecAppendsABlankRecord) {
  dbf().go_to(1);
  EXPECT_TRUE(ADD_REC(app_, -1));
  EXPECT_EQ(dbf().record_count(), 4u);
  EXPECT_EQ(dbf().recno(), 4u);
  // The new record's NAME field is filled with blanks to its width of 10.
  EXPECT_EQ(dbf().get("NAME"), std::string(10, ' '));
}

TEST_F(RecordHelpersTest, AddRecGivesUpWhileAnotherProcessAppends) {
  ASSERT_EQ(other_.ask("hold-append"), "ok");
  struct Case {
    double wait;
    int pauses;
  };
  for (const Case& c : std::vector<Case>{{-1, 0}, {1, 2}}) {
    SCOPED_TRACE(c.wait);
    ui_.waits = 0;
    // ADD_REC uses the same timing as REC_LOCK: -1 makes one attempt, and 1 second gives two
    // pauses.
    EXPECT_FALSE(ADD_REC(app_, c.wait));
    EXPECT_EQ(ui_.waits, c.pauses);
  }
  EXPECT_EQ(dbf().record_count(), 3u);
}

TEST_F(RecordHelpersTest, SatzappendAsksWhileAnotherProcessAppends) {
  ASSERT_EQ(other_.ask("hold-append"), "ok");
  ui_.answer = [&](int) {
    EXPECT_EQ(other_.ask("unlock"), "ok");
    return true;
  };
  EXPECT_EQ(Satzappend(app_), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].first, "Datensatz ist schon gesperrt");
  EXPECT_EQ(ui_.boxes[0].second, "Weitermachen?");
  // One five-second series of ten pauses comes before the box; after Yes the append succeeds at
  // once.
  EXPECT_EQ(ui_.waits, 10);
  EXPECT_EQ(dbf().record_count(), 4u);
  EXPECT_EQ(dbf().recno(), 4u);
}

TEST_F(RecordHelpersTest, SatzentsperrenReleasesTheLocksOfSatzdeleteOnOtherRecords) {
  dbf().go_to(1);
  ASSERT_TRUE(REC_LOCK(app_, -1));
  dbf().go_to(2);
  EXPECT_EQ(Satzdelete(app_), 0);
  dbf().go_to(3);
  // Unlike REC_LOCK, Satzdelete adds its lock to the ones already held, so records 1, 2 and 3 are
  // all locked afterwards.
  EXPECT_EQ(Satzdelete(app_), 0);
  EXPECT_TRUE(dbf().deleted());
  dbf().go_to(2);
  EXPECT_TRUE(dbf().deleted());
  for (const char* recno : {"1", "2", "3"}) EXPECT_EQ(other_.ask(std::string("lock ") + recno), "busy") << recno;

  EXPECT_TRUE(Satzentsperren(app_));

  for (const char* recno : {"1", "2", "3"}) EXPECT_EQ(other_.ask(std::string("lock ") + recno), "ok") << recno;
}

TEST_F(RecordHelpersTest, SatzrecallRemovesTheMarkAndKeepsALock) {
  dbf().go_to(2);
  Satzdelete(app_);
  Satzentsperren(app_);
  // Recall takes a lock again after Satzentsperren released all of them.
  EXPECT_EQ(Satzrecall(app_), 0);
  EXPECT_FALSE(dbf().deleted());
  EXPECT_EQ(other_.ask("lock 2"), "busy");
}

TEST_F(RecordHelpersTest, SatzdeleteMarksTheRecordAlsoWhenTheLockIsRefused) {
  ASSERT_EQ(other_.ask("lock 2"), "ok");
  dbf().go_to(2);
  // Only one attempt is made, so there is no pause, and the mark is set even though the peer holds
  // the lock.
  EXPECT_EQ(Satzdelete(app_), 0);
  EXPECT_TRUE(dbf().deleted());
  EXPECT_EQ(ui_.waits, 0);
}

TEST_F(RecordHelpersTest, AnEmptyWorkAreaIsAnError) {
  // No table is open in area 5.
  app_.areas.select(5);
  EXPECT_THROW(REC_LOCK(app_, -1), table::TableError);
  EXPECT_THROW(Satzentsperren(app_), table::TableError);
}

}  // namespace
}  // namespace orvex
