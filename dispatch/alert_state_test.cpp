/*
 * Checks that a written state reads back unchanged. It also checks that no file, non-JSON, a JSON
 * array, an empty file, or a link to valid state each read as the default state.
 */
#include "dispatch/alert_state.h"

#include <gtest/gtest.h>

#include "testing/send_world.h"

namespace orvex::dispatch {
namespace {

namespace fs = std::filesystem;

TEST(AlertState, WhatWasToldSurvivesOnDiskAndABadFileIsNoState) {
  testing::DataRoot d;
  EXPECT_EQ(read_alert_state(d.app.cDatver), AlertState{});
  const AlertState told{"a.ausg\n|b.ausg\n|", 1700000000, "c.ausg\n||", 1700000500, "\r\nKein Platz", 1700000900,
                        {"Halb_000001_1.ausg", "Offen_000002_1.ausg"}, {"Offen_000002_1.ausg"}};
  ASSERT_TRUE(write_alert_state(d.app.cDatver, told));
  EXPECT_EQ(read_alert_state(d.app.cDatver), told);

  // The test assumes that kAlertStateFile resolves to this path under the data root.
  const fs::path file = d.data / "CMail" / "Fehlermail.stand";
  for (const std::string& bad : {std::string("kein JSON"), std::string("[1,2]"), std::string()}) {
    testing::write_bytes(file, bad);
    EXPECT_EQ(read_alert_state(d.app.cDatver), AlertState{}) << bad;
  }
  // Never read through a link: it could name any file of the machine.
  fs::remove(file);
  // The link's target holds valid state, so an empty result shows the link itself was refused.
  testing::write_bytes(d.root / "anders.json", R"({"listen": "x", "zeit": 5})");
  fs::create_symlink(d.root / "anders.json", file);
  EXPECT_EQ(read_alert_state(d.app.cDatver), AlertState{});
}

}  // namespace
}  // namespace orvex::dispatch
