/*
 * Tests the start-up steps against a demo data root that testing::DemoRoot lays out for each test,
 * with drives C and T mapped to folders. Each test writes or removes table files there, runs one
 * step on a fresh App, and checks the App's fields, its work areas and the files on disk. The
 * parameter-table cases rewrite MWSTDAT.DBF before every read, and the log-table tests read the
 * created file with an outside DBF reader.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files/drives.h"
#include "platform/table/dbf.h"
#include "tables/demo_data.h"
#include "testing/dbfread.h"
#include "testing/demo_root.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

class Startup : public ::testing::Test {
 protected:
  // These paths follow the drive C folder of the demo layout.
  fs::path parameter_table() const { return layout_.c_drive / "XARV" / "MWSTDAT.DBF"; }
  fs::path log_table() const { return layout_.c_drive / "XARV" / "CMail" / "LOG_BREVOR.DBF"; }

  testing::DemoRoot demo_;
  // Declared after demo_, so the reference is bound only once demo_ has been built.
  const demo::Layout& layout_ = demo_.layout();
};

TEST_F(Startup, DataRootAndPrinterPortFromTheParameterTable) {
  // Each row gives the table contents (DATVER value, whether that field exists, F10) and the
  // expected cDatver and cLPT.
  struct Case {
    std::string datver;
    bool with_datver;
    std::string f10;
    std::string cDatver, cLPT;
  } cases[] = {
      {"T:\\XARV\\   ", true, "LPT2    ", "T:\\XARV\\", "LPT2"},
      {"", false, "LPT3", "C:\\XARV\\", "LPT3"},  // no field datver: the data root stays
      {"C:\\DATEN\\", true, "lpt2", "C:\\DATEN\\", "LPT1"},
      {"C:\\DATEN\\", true, "PRN", "C:\\DATEN\\", "LPT1"},
      {"C:\\DATEN\\", true, "", "C:\\DATEN\\", "LPT1"},
  };
  for (const auto& c : cases) {
    demo::write_parameter_table(parameter_table(), c.datver, c.f10, c.with_datver);
    App app;
    read_parameters(app);
    EXPECT_EQ(app.cDatver, c.cDatver) << c.datver;
    EXPECT_EQ(app.cLPT, c.cLPT) << c.f10;
    EXPECT_EQ(app.areas.selected(), kParameterArea);
    EXPECT_NE(app.areas.current(), nullptr);
    // Closes the table before the next case rewrites the file.
    app.areas.close_all();
  }
}

TEST_F(Startup, ServerTestLooksOnlyAtTheServerRootAndClosesTheParameterTable) {
  // The data root on T does not matter: the test is always T:\XARV\mwstdat.dbf.
  demo::write_parameter_table(parameter_table(), "T:\\ANDERS\\", "LPT1");
  App app;
  read_parameters(app);
  EXPECT_TRUE(server_test(app));
  EXPECT_EQ(app.areas.area(kParameterArea), nullptr);

  // Removing only the server-side file makes server_test fail, even though the parameter table on
  // C can still be read.
  fs::remove(layout_.t_drive / "XARV" / "mwstdat.dbf");
  App app2;
  read_parameters(app2);
  EXPECT_FALSE(server_test(app2));
  EXPECT_EQ(app2.areas.area(kParameterArea), nullptr);
  EXPECT_EQ(no_server_text(app2), "Keine Verbindung zum ZentralServer!\r\nVersuchen Sie es später nochmal!");
}

TEST_F(Startup, LogTableIsCreatedOnceWithItsSixFieldsAndReadableOutside) {
  App app;
  ASSERT_FALSE(fs::exists(log_table()));
  EXPECT_TRUE(log_table_free(app));  // nothing to test on the first start
  open_log_table(app);
  ASSERT_TRUE(fs::exists(log_table()));
  EXPECT_EQ(app.areas.area_of(kLogAlias), kLogArea);
  EXPECT_EQ(app.areas.selected(), kLogArea);
  close_tables(app);
  EXPECT_EQ(app.areas.selected(), 1);

  // An outside reader must see six character fields with these lengths and zero records.
  EXPECT_EQ(testing::dbfread(log_table(), "t = DBF(sys.argv[1])\n"
                                          "print(' '.join(f'{f.name}:{f.type}{f.length}' for f in t.fields), len(t))\n"),
            "AUFTRNR:C6 ART:C1 DATUM:C10 ZEIT:C8 FORMULAR:C50 ADRESSE:C50 0\n");

  // A second start finds the table and keeps its contents.
  App again;
  EXPECT_TRUE(log_table_free(again));
  open_log_table(again);
  // The table opened on the second start is still the empty one made by the first.
  EXPECT_EQ(again.areas.by_alias(kLogAlias)->record_count(), 0u);
  close_tables(again);
}

TEST_F(Startup, SecondCopyIsKeptOutWhileTheFirstHoldsTheLogTable) {
  App first;
  open_log_table(first);
  App second;
  // The first copy's shared open makes the exclusive probe fail. After close_tables, the same
  // probe succeeds.
  EXPECT_FALSE(log_table_free(second));
  EXPECT_EQ(already_running_text(second), "Brevor ist bereits geöffnet!\r\nBitte ggf. zuerst schließen!");
  close_tables(first);
  EXPECT_TRUE(log_table_free(second));
}

TEST_F(Startup, UnmappedDriveIsAClearError) {
  // With no drive mappings, resolving C: inside read_parameters throws a PathError whose message
  // contains the letter.
  files::clear_drives();
  App app;
  try {
    read_parameters(app);
    FAIL() << "no error for an unmapped drive C";
  } catch (const files::PathError& e) {
    EXPECT_NE(std::string(e.what()).find("C"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orvex
