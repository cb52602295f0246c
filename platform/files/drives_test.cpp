/*
 * Tests the drive map: mapping Windows-form paths, messages for unmapped letters, refused specs,
 * loading from ORVEX_DRIVES and from text, the text form read back unchanged, and file_name. The
 * map is process-wide, so TearDown clears it and unsets the variable after each test, keeping the
 * tests independent of their order.
 */
#include "platform/files/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvex::files {
namespace {

class DrivesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    clear_drives();
    ::unsetenv("ORVEX_DRIVES");
  }
};

TEST_F(DrivesTest, MapsWindowsPathsThroughTheDriveMap) {
  add_drive_spec("C=/srv/orvex/c");
  add_drive_spec("t:=/srv/orvex/t");  // lower-case letter and the colon as operators write it
  // The cases cover both separators, a trailing and a doubled separator, a bare drive, relative
  // paths, and the empty path, which maps to ".".
  struct Case {
    const char* winpath;
    const char* linux_path;
  } cases[] = {
      {"C:\\XARV\\CMail\\x.ausg", "/srv/orvex/c/XARV/CMail/x.ausg"},
      {"c:/XARV/CMail/", "/srv/orvex/c/XARV/CMail"},
      {"C:\\XARV\\\\MWSTDAT", "/srv/orvex/c/XARV/MWSTDAT"},
      {"T:\\XARV\\mwstdat.dbf", "/srv/orvex/t/XARV/mwstdat.dbf"},
      {"C:", "/srv/orvex/c"},
      {"best", "best"},
      {"CMail\\Ausgang\\x.ausg", "CMail/Ausgang/x.ausg"},
      {"", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_path(c.winpath), std::filesystem::path(c.linux_path)) << c.winpath;
  }
}

TEST_F(DrivesTest, UnmappedDriveNamesLetterAndOption) {
  add_drive_spec("C=/srv/orvex/c");
  try {
    map_path("T:\\XARV\\mwstdat.dbf");
    FAIL() << "no PathError";
  } catch (const PathError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("Laufwerk T:"), std::string::npos) << what;
    EXPECT_NE(what.find("--drive T="), std::string::npos) << what;
    EXPECT_NE(what.find("ORVEX_DRIVES"), std::string::npos) << what;
  }
}

TEST_F(DrivesTest, MalformedSpecsAreRefused) {
  // Each spec fails a different check: empty, no '=', nothing after '=', no letter, a digit, two
  // letters before '=', and ':' followed by '/' instead of '='.
  for (const char* spec : {"", "C", "C=", "=/x", "1=/x", "CX=/x", "C:/x"}) {
    EXPECT_THROW(add_drive_spec(spec), PathError) << spec;
  }
}

TEST_F(DrivesTest, EnvironmentMapsSeveralDrivesAndClearForgetsThem) {
  ::setenv("ORVEX_DRIVES", "C=/a;;T=/b;", 1);
  // The empty entry and the trailing ';' are skipped, and the lower-case "t:" reaches drive T.
  load_drives_from_env();
  EXPECT_EQ(map_path("C:\\x"), std::filesystem::path("/a/x"));
  EXPECT_EQ(map_path("t:\\y"), std::filesystem::path("/b/y"));
  clear_drives();
  EXPECT_THROW(map_path("C:\\x"), PathError);
}

TEST_F(DrivesTest, TheMapAsTextReadsBackToTheSameMapAndLeavesOutWhatItCannotSay) {
  add_drive_spec("t=/srv/t");
  add_drive_spec("C=/srv/mit leer");
  // The ';' in this folder keeps X out of the text, so after reloading, X is unmapped.
  add_drive_spec("X=/a;b");
  const std::string text = drive_map_text();
  // C comes before T because the map is sorted by letter, and "t" was stored upper case.
  EXPECT_EQ(text, "C=/srv/mit leer;T=/srv/t");
  clear_drives();
  load_drives(text);
  EXPECT_EQ(map_path("c:\\x"), std::filesystem::path("/srv/mit leer/x"));
  EXPECT_EQ(map_path("T:\\y"), std::filesystem::path("/srv/t/y"));
  EXPECT_THROW(map_path("X:\\z"), PathError);
}

TEST_F(DrivesTest, LoadDrivesSetsEveryWellFormedEntryAndNamesTheFirstMalformed) {
  try {
    // Read in order: T is set, "bad" fails first, c is set, the empty entry is skipped, and "X="
    // fails too. Only "bad" is named in the error, and X stays unmapped.
    load_drives("T=/nowhere;bad;c=/srv/c;;X=");
    FAIL() << "no PathError";
  } catch (const PathError& e) {
    EXPECT_NE(std::string(e.what()).find("\"bad\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(map_path("C:\\x"), std::filesystem::path("/srv/c/x"));
  EXPECT_EQ(map_path("t:\\y"), std::filesystem::path("/nowhere/y"));
  EXPECT_THROW(map_path("X:\\z"), PathError);
}

TEST_F(DrivesTest, UnmappedDriveAfterLoadNamesLetterAndVariable) {
  load_drives("C=/srv/c");
  try {
    map_path("Q:\\x.pdf");
    FAIL() << "no PathError";
  } catch (const PathError& e) {
    EXPECT_NE(std::string(e.what()).find("Q:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("ORVEX_DRIVES"), std::string::npos) << e.what();
  }
}

TEST(FileName, TakesTheLastComponentOfEitherForm) {
  // Bytes above ASCII in a folder name do not matter; only the separators are looked for.
  EXPECT_EQ(file_name("C:\\XARV\\Anh\xC3\xA4nge\\Rechnung 12.pdf"), "Rechnung 12.pdf");
  EXPECT_EQ(file_name("/srv/a/b.PDF"), "b.PDF");
  // With no separator, the drive prefix is dropped.
  EXPECT_EQ(file_name("C:x.pdf"), "x.pdf");
  EXPECT_EQ(file_name("plain.txt"), "plain.txt");
}

}  // namespace
}  // namespace orvex::files
