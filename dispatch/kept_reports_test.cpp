#include "dispatch/kept_reports.h"

#include <gtest/gtest.h>

#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

// The file holds what the next mail needs, and a file that grew past every bound (by hand, or
// from a round with very many problems) is read back within them.
TEST(KeptReports, RoundTripAndBounds) {
  testing::DataRoot root;
  KeptReports kept;
  keep_report(kept, "F E H L E R", "Übersicht", {"A - eins", "B - zwei"}, 100);
  keep_report(kept, "F E H L E R", "Übersicht 2", {"A - eins"}, 200);
  ASSERT_TRUE(write_kept_reports(root.app.cDatver, kept));
  const auto back = read_kept_reports(root.app.cDatver);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kept);
  EXPECT_EQ(back->body, "Übersicht 2");
  ASSERT_EQ(back->problems.size(), 2u);
  EXPECT_EQ(back->problems[0], (KeptProblem{"A - eins", 100, 200, 2}));

  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("Problem " + std::to_string(i) + " " + std::string(5000, 'p'));
  KeptReports big;
  keep_report(big, std::string(2000, 's'), std::string(300000, 'b'), many, 300);
  EXPECT_EQ(big.problems.size(), 100u);
  EXPECT_EQ(big.left_out, 50);
  EXPECT_LE(big.body.size(), 100010u);
  EXPECT_LE(big.subject.size(), 510u);
  for (const KeptProblem& p : big.problems) EXPECT_LE(p.text.size(), 1010u);
  EXPECT_NE(kept_problems_text(big, "\r\n").find("… und 50 weitere Meldungen"), std::string::npos);
}

}  // namespace
}  // namespace orvex::dispatch
