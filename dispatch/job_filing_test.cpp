/*
 * Checks the filing of quarantined and refused jobs in a test world of folders: a quarantined job
 * whose name is taken moves under a free "-2" name with a reason file named to match, and a
 * refused name moves unchanged, with a reason file only when it holds no backslash.
 */
#include "dispatch/job_filing.h"

#include <gtest/gtest.h>

#include "dispatch/folders.h"
#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

// derive_names fails for refused names; the job then keeps empty names, as decide leaves it, and
// file_refused works from N alone.
Job job_named(const std::string& cDatver, const std::string& N) {
  Job job;
  job.N = N;
  job.shown = shown_name(N);
  if (const Result<JobNames> names = derive_names(cDatver, N)) job.names = *names;
  return job;
}

// The reason travels with the job, also when the job takes a free "-2" name in the folder.
TEST(JobFiling, AQuarantinedJobKeepsItsReasonBesideIt) {
  testing::World w;
  w.job("Brief_004711_1.ausg", "fremd@example.com");
  // An earlier quarantined job of the same name forces the move onto a free name.
  write_bytes(w.quarantine() / "Brief_004711_1.ausg", "an earlier one");
  const Job job = job_named(w.app.cDatver, "Brief_004711_1.ausg");
  const Filing f = file_quarantined(w.context(), job, "nicht in der WhiteList: fremd@example.com");
  ASSERT_TRUE(f.moved) << f.why;
  EXPECT_EQ(f.renamed_to, "Brief_004711_1-2.ausg");
  EXPECT_TRUE(f.problems.empty());
  // The earlier file stays untouched, and read_reason finds nothing under the original name
  // because no reason file was written for it.
  EXPECT_EQ(read_bytes(w.quarantine() / "Brief_004711_1.ausg"), "an earlier one");
  EXPECT_EQ(read_bytes(w.quarantine() / "Brief_004711_1-2.grund"), "nicht in der WhiteList: fremd@example.com\n");
  const Result<std::string> reason = read_reason(w.app.cDatver + kQuarantine, "Brief_004711_1-2.ausg");
  ASSERT_TRUE(reason) << reason.reason();
  EXPECT_EQ(*reason, "nicht in der WhiteList: fremd@example.com");
  EXPECT_FALSE(read_reason(w.app.cDatver + kQuarantine, "Brief_004711_1.ausg"));
}

// A name that cannot be derived from goes as it stands, even one that holds a backslash.
TEST(JobFiling, ARefusedNameGoesToTheQuarantineUnderItsOwnName) {
  testing::World w;
  for (const std::string& N : {std::string("ohne-unterstrich.ausg"), std::string("a\\..\\b_000001_1.ausg")}) {
    SCOPED_TRACE(N);
    write_bytes(w.outbox() / N, "kunde@example.com");
    Job job = job_named(w.app.cDatver, N);
    job.why = "Name abgelehnt";
    const Filing f = file_refused(w.context(), job);
    ASSERT_TRUE(f.moved) << f.why;
    EXPECT_TRUE(fs::exists(w.quarantine() / N));
    EXPECT_FALSE(fs::exists(w.outbox() / N));
    // The backslash name gets no reason file because keep_reason skips names that hold a
    // separator.
    EXPECT_EQ(fs::exists(w.quarantine() / reason_file(N)), N.find('\\') == std::string::npos);
  }
}

}  // namespace
}  // namespace orvex::dispatch
