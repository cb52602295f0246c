/*
 * Tests the files layer against real files in a temporary folder mapped as drive C:, with a second
 * file system as drive D: for moves that must copy. Each test lays out files with write_bytes or
 * std::filesystem, calls the Windows-form functions, and then checks the disk directly by name,
 * content, mode or owner. Tests that change process-wide state (umask, RLIMIT_FSIZE, the SIGXFSZ
 * handler) restore it right after the call under test and before any assertion can end the test
 * early.
 */
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <set>

#include "platform/files/drives.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace orvex::files {
namespace {

// What a read gave, for comparing: nullopt when it failed.
std::optional<std::string> read(const Result<std::string>& r) {
  // Turns a Result into an optional so one EXPECT_EQ covers success and failure; every failure
  // becomes nullopt whatever its reason, so reasons are checked separately.
  return r ? std::optional<std::string>(*r) : std::nullopt;
}

namespace fs = std::filesystem;
using orvex::testing::read_bytes;
using orvex::testing::write_bytes;

// Not recursive and includes folders; a set ignores listing order, so an exact set proves that no
// temporary or stray file is left.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Drive C: is a fresh temp folder with the installation's spelling "CMail\Ausgang\failure".
class FilesTest : public ::testing::Test {
 protected:
  // The on-disk spelling "failure" is lower case while tests ask for "Failure" or "FAILURE", so
  // each such lookup goes through the case-blind search.
  void SetUp() override {
    set_drive('C', root_);
    outbox_ = root_ / "CMail" / "Ausgang";
    fs::create_directories(outbox_ / "failure");
  }
  // The drive set in SetUp is removed here so that no later test sees it.
  void TearDown() override { clear_drives(); }
  orvex::testing::TempDir dir_;
  // Binds to dir_, which is declared first and so built first; declaring root_ above dir_ would
  // bind to an object not yet constructed.
  const fs::path& root_ = dir_.path();
  fs::path outbox_;
};

TEST_F(FilesTest, ResolveFindsEveryComponentWithoutRegardToCase) {
  write_bytes(outbox_ / "failure" / "x.ausg", "job");
  // The result carries the disk's spelling of every component, not the one asked for.
  EXPECT_EQ(resolve("C:\\CMAIL\\Ausgang\\Failure\\x.ausg"), outbox_ / "failure" / "x.ausg");
  EXPECT_EQ(resolve("c:\\cmail\\AUSGANG\\FAILURE\\X.AUSG"), outbox_ / "failure" / "x.ausg");
  EXPECT_TRUE(file_exists("C:\\CMAIL\\Ausgang\\Failure\\X.Ausg"));
  // A trailing backslash still names the folder.
  EXPECT_TRUE(dir_exists("C:\\cmail\\ausgang\\FAILURE\\"));
  // Both checks test the kind of entry, not just whether the name exists.
  EXPECT_FALSE(dir_exists("C:\\CMAIL\\Ausgang\\Failure\\x.ausg"));
  EXPECT_FALSE(file_exists("C:\\CMAIL\\Ausgang\\Failure"));
  EXPECT_EQ(read(read_file("C:\\CMAIL\\Ausgang\\Failure\\x.ausg")), "job");
}

// The exact spelling is looked at first for the whole path and for its folder; a case variant
// must still be found, and an exact name still win over its variants.
TEST_F(FilesTest, ResolveTakesTheExactSpellingFirstAndStillFindsVariants) {
  // Two files differing only in case: only an exact spelling can pick one of them.
  write_bytes(outbox_ / "Job.ausg", "1");
  write_bytes(outbox_ / "job.AUSG", "2");
  write_bytes(outbox_ / "Other.result", "3");
  fs::create_directories(outbox_ / "Sub");
  // The ".." cases show that ".." stays in the result while the name after it is still looked up
  // case-blind in the folder it leads to.
  const struct {
    const char* winpath;
    fs::path expected;
  } cases[] = {
      {"C:\\CMail\\Ausgang\\Job.ausg", outbox_ / "Job.ausg"},            // all as spelled
      {"C:\\CMail\\Ausgang\\job.AUSG", outbox_ / "job.AUSG"},            // exact beats the variant
      {"C:\\CMail\\Ausgang\\OTHER.RESULT", outbox_ / "Other.result"},    // folder as spelled, file not
      {"C:\\CMail\\Ausgang\\new.result", outbox_ / "new.result"},        // folder as spelled, no file
      {"C:\\cmail\\ausgang\\other.result", outbox_ / "Other.result"},    // nothing as spelled
      {"C:\\cmail\\ausgang\\new.result", outbox_ / "new.result"},
      {"C:\\CMail\\AUSGANG\\new.result", outbox_ / "new.result"},          // the folder above as spelled
      {"C:\\CMail\\AUSGANG\\other.result", outbox_ / "Other.result"},
      {"C:\\CMail\\Ausgang\\Neu\\x.result", outbox_ / "Neu" / "x.result"},
      {"C:\\CMail\\Ausgang\\SUB\\x\\y.result", outbox_ / "Sub" / "x" / "y.result"},
      {"C:\\CMail\\Ausgang\\Sub\\..\\other.result", outbox_ / "Sub" / ".." / "Other.result"},
      {"C:\\CMail\\Ausgang\\sub\\..\\Job.ausg", outbox_ / "Sub" / ".." / "Job.ausg"},
      {"C:\\CMail\\Ausgang\\Job.ausg\\x", outbox_ / "Job.ausg" / "x"},   // a file is no folder
  };
  // Streaming the path names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(resolve(c.winpath), c.expected) << c.winpath;
}

// A glance answers the same looks as a fresh reading would, for what was there when it read
// the folder; exact spellings are always looked at afresh, and what is gone is found gone.
TEST_F(FilesTest, AGlanceAnswersAsAFreshLookForWhatItSaw) {
  write_bytes(outbox_ / "Job.RESULT", "1");
  write_bytes(outbox_ / "JOB.result", "2");
  write_bytes(outbox_ / "other.wait", "3");
  // Taken before any glance exists; Job.RESULT and JOB.result are both variants, and the test only
  // requires that the glance picks the same one a fresh reading does.
  const fs::path unglanced = resolve("C:\\CMail\\Ausgang\\job.result");
  {
    // Spelled in another case and with a trailing backslash, yet it covers the outbox.
    const FolderGlance glance("C:\\cmail\\ausgang\\");
    EXPECT_EQ(resolve("C:\\CMail\\Ausgang\\job.result"), unglanced);
    EXPECT_EQ(resolve("C:\\CMail\\Ausgang\\OTHER.WAIT"), outbox_ / "other.wait");
    // job.lock is asked for in its exact spelling, which the glance always looks up afresh, so the
    // file made at 218 is found.
    EXPECT_FALSE(file_exists("C:\\CMail\\Ausgang\\job.lock"));

    write_bytes(outbox_ / "job.lock", "ours");  // made meanwhile under the name looked for
    EXPECT_TRUE(file_exists("C:\\CMail\\Ausgang\\job.lock"));
    fs::remove(outbox_ / "other.wait");  // gone meanwhile
    // The glance maps OTHER.WAIT to other.wait, and that file is then found gone on disk.
    EXPECT_FALSE(file_exists("C:\\CMail\\Ausgang\\OTHER.WAIT"));
    // Another folder is read as always.
    write_bytes(outbox_ / "failure" / "JOB.AUSG", "4");
    // The failure folder is not the glanced one, so a name added there is found.
    EXPECT_EQ(resolve("C:\\CMail\\Ausgang\\failure\\job.ausg"), outbox_ / "failure" / "JOB.AUSG");
    {
      // While inner lives it stands in for the outer glance; at its end the outer one is back.
      const FolderGlance inner("C:\\CMail\\Ausgang\\failure");
      EXPECT_TRUE(file_exists("C:\\CMail\\Ausgang\\failure\\Job.Ausg"));
    }
    // The outer glance is back: what others add under a spelling of their own is not seen.
    write_bytes(outbox_ / "JOB.WAIT", "5");
    // JOB.WAIT appeared after the outer glance read the folder, so the variant job.wait is missed
    // until the glance ends at 233.
    EXPECT_FALSE(file_exists("C:\\CMail\\Ausgang\\job.wait"));
  }
  EXPECT_TRUE(file_exists("C:\\CMail\\Ausgang\\job.wait"));
}

// Names without letters ("000123", a customer's folder) have one spelling only.
TEST_F(FilesTest, ANameWithoutLettersIsFoundOnlyAsSpelled) {
  fs::create_directories(outbox_ / "000123");
  EXPECT_TRUE(dir_exists("C:\\CMail\\Ausgang\\000123"));
  EXPECT_FALSE(dir_exists("C:\\CMail\\Ausgang\\0001234"));
  // No x.pdf exists yet, so X.PDF keeps its spelling; once x.pdf exists it is found under its own
  // name.
  EXPECT_EQ(resolve("C:\\CMAIL\\AUSGANG\\000123\\X.PDF"), outbox_ / "000123" / "X.PDF");
  write_bytes(outbox_ / "000123" / "x.pdf", "1");
  EXPECT_EQ(resolve("C:\\CMAIL\\AUSGANG\\000123\\X.PDF"), outbox_ / "000123" / "x.pdf");
}

TEST_F(FilesTest, MissingComponentsKeepTheSpellingGiven) {
  // "cmail" finds the existing CMail, and every missing component below it keeps the spelling
  // given.
  EXPECT_EQ(resolve("C:\\cmail\\Gesendet\\004711\\Sterbefall\\A.ausg"),
            root_ / "CMail" / "Gesendet" / "004711" / "Sterbefall" / "A.ausg");
}

TEST_F(FilesTest, ResolveThroughTheEnvironmentFormOfTheDriveMap) {
  // Clears the drive set in SetUp so that only the string below maps drives; T points to a missing
  // folder and a lower-case "c" maps C:.
  clear_drives();
  fs::create_directories(root_ / "XARV/CMail/Ausgang");
  load_drives("T=/nowhere;c=" + root_.string());
  EXPECT_EQ(resolve("C:\\xarv\\CMAIL\\ausgang\\12_a.result"), root_ / "XARV/CMail/Ausgang/12_a.result");
  // Forward slashes are accepted as separators in a Windows-form path.
  EXPECT_EQ(resolve("c:/XARV/cmail"), root_ / "XARV/CMail");
  EXPECT_EQ(resolve("C:\\Neu\\Ordner\\x.pdf"), root_ / "Neu/Ordner/x.pdf");
}

TEST_F(FilesTest, ResolveLeavesLinuxAndRelativePathsAlone) {
  // Paths without a drive letter are not searched; a relative one only has its backslashes turned
  // into slashes.
  EXPECT_EQ(resolve("/tmp/x.result"), fs::path("/tmp/x.result"));
  EXPECT_EQ(resolve("Fehlermail.result"), fs::path("Fehlermail.result"));
  EXPECT_EQ(resolve("sub\\y.result"), fs::path("sub/y.result"));
}

TEST_F(FilesTest, ListingMatchesWildcardsWithoutCaseInWindowsOrder) {
  for (const char* name : {"b.ausg", "A.AUSG", "Sterbefall_1.ausg", "SterbefallX.ausg", "c.txt", "a.ausg.bak",
                           "ab.Ausg"}) {
    // Each file holds its own name, so its size must equal the name length, checked at 275.
    write_bytes(outbox_ / name, name);
  }
  fs::create_directory(outbox_ / "dir.ausg");  // folders are never listed
  std::vector<std::string> names;
  for (const DirEntry& e : list("C:\\CMAIL\\AUSGANG\\*.ausg")) {
    names.push_back(e.name);
    EXPECT_EQ(e.size, e.name.size()) << e.name;
  }
  // Upper-case order as NTFS keeps it: "_" comes after the letters.
  EXPECT_EQ(names, (std::vector<std::string>{"A.AUSG", "ab.Ausg", "b.ausg", "SterbefallX.ausg", "Sterbefall_1.ausg"}));

  // '?' matches exactly one character, so ab.Ausg is not in the first case; "a*" needs no
  // extension and also matches a.ausg.bak.
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\CMail\\Ausgang\\?.ausg", {"A.AUSG", "b.ausg"}},
      {"C:\\CMail\\Ausgang\\*.TXT", {"c.txt"}},
      {"C:\\CMail\\Ausgang\\a*", {"A.AUSG", "a.ausg.bak", "ab.Ausg"}},
      {"C:\\CMail\\Ausgang\\*_*.ausg", {"Sterbefall_1.ausg"}},
      {"C:\\CMail\\Ausgang\\failure\\*.ausg", {}},
      {"C:\\CMail\\Nirgends\\*.ausg", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const DirEntry& e : list(c.pattern)) got.push_back(e.name);
    EXPECT_EQ(got, c.names) << c.pattern;
  }
}

TEST_F(FilesTest, ReadsWholeFilesAsBytes) {
  // Holds NUL, CR LF and 0xFF, so any text-mode or C-string handling would show.
  const std::string binary("a\0b\r\n\xFF\0", 7);
  std::string big(1 << 20, 'x');
  // Marks every 4099th byte with i % 251, e.g. byte 4099 becomes 83, so shifted or lost chunks
  // change the content.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i % 251);
  write_bytes(outbox_ / "empty.ausg", "");
  write_bytes(outbox_ / "binary.ausg", binary);
  write_bytes(outbox_ / "big.ausg", big);
  struct Case {
    const char* winpath;
    std::optional<std::string> bytes;
  } cases[] = {
      {"C:\\CMail\\Ausgang\\missing.ausg", std::nullopt},
      {"C:\\CMail\\Ausgang\\failure", std::nullopt},  // a folder is not a file
      {"C:\\CMail\\Ausgang\\empty.ausg", std::string()},
      {"C:\\CMail\\Ausgang\\BINARY.ausg", binary},
      {"C:\\CMail\\Ausgang\\big.ausg", big},
  };
  for (const Case& c : cases) {
    // Both read functions must agree on every regular file and every failure.
    EXPECT_EQ(read(read_file(c.winpath)), c.bytes) << c.winpath;
    EXPECT_EQ(read(read_regular_file(c.winpath)), c.bytes) << c.winpath;
  }
}

TEST_F(FilesTest, WriteReplacesWholeFileAndLeavesNoTemporary) {
  // The old content is longer than the new, so a leftover tail would show if the file were written
  // in place.
  write_bytes(outbox_ / "Verbindung.dat", "old contents, longer than the new");
  // The upper-case path finds the existing Verbindung.dat and replaces it under its own spelling.
  ASSERT_TRUE(write_file("C:\\CMAIL\\AUSGANG\\VERBINDUNG.DAT", std::string("new\0", 4)));
  EXPECT_EQ(read_bytes(outbox_ / "Verbindung.dat"), std::string("new\0", 4));
  ASSERT_TRUE(write_file("C:\\CMail\\Ausgang\\Neu.ausg", "x"));
  EXPECT_EQ(names_in(outbox_), (std::set<std::string>{"failure", "Verbindung.dat", "Neu.ausg"}));
}

TEST_F(FilesTest, WriteIntoMissingFolderFailsInGerman) {
  const Status s = write_file("C:\\CMail\\Fehlt\\x.ausg", "x");
  EXPECT_FALSE(s);
  EXPECT_NE(s.reason().find("konnte nicht geschrieben werden"), std::string::npos) << s.reason();
  // The reason quotes the Windows path as given, not the Linux one.
  EXPECT_NE(s.reason().find("C:\\CMail\\Fehlt\\x.ausg"), std::string::npos) << s.reason();
}

TEST_F(FilesTest, CopyNeverReplacesTheTargetAndKeepsSource) {
  write_bytes(outbox_ / "a.ausg", "neu");
  write_bytes(outbox_ / "failure" / "a.ausg", "alt und länger");
  const Result<Placed> copied = copy_file("C:\\CMail\\Ausgang\\A.ausg", "C:\\CMail\\Ausgang\\Failure\\A.AUSG");
  ASSERT_TRUE(copied) << copied.reason();
  // The free name is numbered from the spelling asked for ("A.AUSG"), not from the disk's
  // "a.ausg".
  EXPECT_EQ(copied->renamed_to, "A-2.AUSG");
  EXPECT_EQ(read_bytes(outbox_ / "a.ausg"), "neu");
  EXPECT_EQ(read_bytes(outbox_ / "failure" / "a.ausg"), "alt und länger");
  EXPECT_EQ(read_bytes(outbox_ / "failure" / "A-2.AUSG"), "neu");

  const Result<Placed> missing = copy_file("C:\\CMail\\Ausgang\\fehlt.ausg", "C:\\CMail\\Ausgang\\b.ausg");
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.reason().find("fehlt.ausg"), std::string::npos) << missing.reason();
  // A failed copy creates nothing at the target.
  EXPECT_FALSE(fs::exists(outbox_ / "b.ausg"));
}

TEST_F(FilesTest, MoveNeverReplacesWhatIsThereAndNamesTheFreeNameItUsed) {
  struct Case {
    const char* what;
    // Each case rebuilds the failure folder from scratch; the source "x" has no extension, yet it
    // moves to whatever name is asked for.
    std::vector<std::string> there;  // already in the failure folder ("/" = a folder)
    const char* to;                  // the name asked for
    const char* renamed_to;          // the name the move must report
  } cases[] = {
      {"free name", {}, "x.ausg", ""},
      {"same name", {"x.ausg"}, "x.ausg", "x-2.ausg"},
      {"other case", {"X.AUSG"}, "x.ausg", "x-2.ausg"},
      {"numbered taken too", {"x.ausg", "X-2.ausg", "x-3.ausg"}, "x.ausg", "x-4.ausg"},
      {"folder in the way", {"x.ausg/"}, "x.ausg", "x-2.ausg"},
      {"no extension", {"x"}, "x", "x-2"},
  };
  for (const Case& c : cases) {
    fs::remove_all(outbox_ / "failure");
    fs::create_directories(outbox_ / "failure");
    for (const std::string& t : c.there) {
      if (t.ends_with("/")) fs::create_directory(outbox_ / "failure" / t.substr(0, t.size() - 1));
      else write_bytes(outbox_ / "failure" / t, "earlier " + t);
    }
    write_bytes(outbox_ / "x", "newcomer");
    const Result<Placed> s = move_file("C:\\CMail\\Ausgang\\x", std::string("C:\\CMail\\Ausgang\\Failure\\") + c.to);
    ASSERT_TRUE(s) << c.what << ": " << s.reason();
    EXPECT_EQ(s->renamed_to, c.renamed_to) << c.what;
    // The name the file must end up under: the reported one when renamed, else the one asked for.
    const std::string used = *c.renamed_to ? c.renamed_to : c.to;
    EXPECT_EQ(read_bytes(outbox_ / "failure" / used), "newcomer") << c.what;
    EXPECT_FALSE(fs::exists(outbox_ / "x")) << c.what;
    // Whatever was there before keeps its content; folders are skipped.
    for (const std::string& t : c.there) {
      if (!t.ends_with("/")) {
        EXPECT_EQ(read_bytes(outbox_ / "failure" / t), "earlier " + t) << c.what;
      }
    }
  }
}

TEST_F(FilesTest, NewFileNeverReplacesAndLeavesNoTemporary) {
  // The existing name already ends in "-1", yet numbering adds "-2" before the extension rather
  // than counting on from it, giving A_1-1-2.ausg.
  write_bytes(outbox_ / "a_1-1.ausg", "waiting job");
  Result<Placed> s = write_new_file("C:\\CMail\\Ausgang\\A_1-1.ausg", "part");
  ASSERT_TRUE(s) << s.reason();
  EXPECT_EQ(s->renamed_to, "A_1-1-2.ausg");
  EXPECT_EQ(read_bytes(outbox_ / "a_1-1.ausg"), "waiting job");
  EXPECT_EQ(read_bytes(outbox_ / "A_1-1-2.ausg"), "part");
  s = write_new_file("C:\\CMail\\Ausgang\\b.ausg", "free");
  ASSERT_TRUE(s) << s.reason();
  EXPECT_EQ(s->renamed_to, "");
  EXPECT_EQ(names_in(outbox_), (std::set<std::string>{"failure", "a_1-1.ausg", "A_1-1-2.ausg", "b.ausg"}));
  // A missing folder fails instead of being created.
  EXPECT_FALSE(write_new_file("C:\\CMail\\Fehlt\\x.ausg", "x"));
}

TEST_F(FilesTest, LinksAndOtherNonRegularEntriesAreNeitherListedNorReadNorMoved) {
  write_bytes(outbox_ / "job.ausg", "job");
  write_bytes(root_ / "outside.txt", "secret");
  // A link to a file outside the outbox, a dangling link, a pipe and a folder, all matching
  // "*.ausg".
  fs::create_symlink(root_ / "outside.txt", outbox_ / "link.ausg");
  fs::create_symlink(root_ / "nowhere", outbox_ / "dangling.ausg");
  ASSERT_EQ(::mkfifo((outbox_ / "pipe.ausg").c_str(), 0600), 0);
  fs::create_directory(outbox_ / "dir.ausg");
  std::vector<std::string> irregular;
  const std::vector<DirEntry> jobs = list("C:\\CMail\\Ausgang\\*.ausg", &irregular);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "job.ausg");
  // Reported irregular names come sorted like the listing itself.
  EXPECT_EQ(irregular, (std::vector<std::string>{"dangling.ausg", "dir.ausg", "link.ausg", "pipe.ausg"}));
  for (const char* name : {"link.ausg", "pipe.ausg", "dir.ausg", "dangling.ausg"}) {
    EXPECT_EQ(read(read_regular_file(std::string("C:\\CMail\\Ausgang\\") + name)), std::nullopt) << name;
    EXPECT_FALSE(move_file(std::string("C:\\CMail\\Ausgang\\") + name, "C:\\CMail\\Ausgang\\failure\\z.ausg"))
        << name;
  }
  EXPECT_EQ(read(read_regular_file("C:\\CMail\\Ausgang\\job.ausg")), "job");
  // A refused move leaves the link in place and the file it points to untouched.
  EXPECT_TRUE(fs::is_symlink(outbox_ / "link.ausg"));
  EXPECT_EQ(read_bytes(root_ / "outside.txt"), "secret");
  EXPECT_TRUE(names_in(outbox_ / "failure").empty());
}

TEST_F(FilesTest, FailedMoveKeepsSourceAndSaysWhy) {
  write_bytes(outbox_ / "x.ausg", "job");
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
      {"C:\\CMail\\Ausgang\\x.ausg", "C:\\CMail\\Ausgang\\quarantine\\x.ausg"},  // target folder missing
      {"C:\\CMail\\Ausgang\\y.ausg", "C:\\CMail\\Ausgang\\failure\\y.ausg"},     // source missing
      {"C:\\CMail\\Ausgang\\x.ausg", "T:\\x.ausg"},                               // unmapped drive
  };
  for (const Case& c : cases) {
    const Result<Placed> s = move_file(c.from, c.to);
    EXPECT_FALSE(s) << c.to;
    EXPECT_FALSE(s.reason().empty());
    // For the unmapped drive only a non-empty reason is required; the others must say "verschoben"
    // and name the source.
    if (std::string(c.to).starts_with("C:")) {
      EXPECT_NE(s.reason().find("verschoben"), std::string::npos) << s.reason();
      EXPECT_NE(s.reason().find(c.from), std::string::npos) << s.reason();
    }
    // Every failed move leaves the source with its content.
    EXPECT_EQ(read_bytes(outbox_ / "x.ausg"), "job") << c.to;
  }
}

// A second file system for the drive D: (tmpfs under /dev/shm when /tmp is elsewhere).
class CrossFsTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    struct stat a{}, b{};
    // Skips when /dev/shm is on the same device as the temp root, because there a rename would
    // succeed and the copy path would never run.
    if (::stat(root_.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
      GTEST_SKIP() << "no second file system beside " << root_;
    }
    // Optional, so the second folder is only made once the skip check has passed.
    other_dir_.emplace("/dev/shm");
    other_ = other_dir_->path();
    set_drive('D', other_);
  }
  std::optional<orvex::testing::TempDir> other_dir_;
  fs::path other_;
};

TEST_F(CrossFsTest, MoveCopiesThenDeletesSourceAndNeverReplaces) {
  const std::string bytes(300000, '\x80');
  write_bytes(outbox_ / "x.ausg", bytes);
  // A case variant of the target name is taken on D:, so the copied file must be numbered.
  write_bytes(other_ / "X.AUSG", "older");
  const Result<Placed> s = move_file("C:\\CMail\\Ausgang\\x.ausg", "D:\\x.ausg");
  ASSERT_TRUE(s) << s.reason();
  EXPECT_EQ(s->renamed_to, "x-2.ausg");
  EXPECT_FALSE(fs::exists(outbox_ / "x.ausg"));
  EXPECT_EQ(names_in(other_), (std::set<std::string>{"X.AUSG", "x-2.ausg"}));
  EXPECT_EQ(read_bytes(other_ / "X.AUSG"), "older");
  EXPECT_EQ(read_bytes(other_ / "x-2.ausg"), bytes);
}

TEST_F(CrossFsTest, FailedCopyNeverDeletesSource) {
  const std::string bytes(300000, 'j');
  write_bytes(outbox_ / "x.ausg", bytes);
  // A file size limit makes the copy fail halfway, as a full disk would.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Result<Placed> s = move_file("C:\\CMail\\Ausgang\\x.ausg", "D:\\x.ausg");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(s);
  EXPECT_NE(s.reason().find("verschoben"), std::string::npos) << s.reason();
  EXPECT_EQ(read_bytes(outbox_ / "x.ausg"), bytes);
  EXPECT_TRUE(names_in(other_).empty());  // no temporary left
}

TEST_F(FilesTest, DeleteRemovesFilesAndLinksButNeverFolders) {
  write_bytes(outbox_ / "x.ausg", "job");
  write_bytes(root_ / "outside.txt", "keep");
  fs::create_symlink(root_ / "outside.txt", outbox_ / "link.ausg");
  EXPECT_TRUE(delete_file("C:\\CMAIL\\AUSGANG\\X.AUSG"));
  // Deleting a link removes the link only; the file it points to keeps its content.
  EXPECT_TRUE(delete_file("C:\\CMail\\Ausgang\\link.ausg"));
  EXPECT_EQ(read_bytes(root_ / "outside.txt"), "keep");

  const Status folder = delete_file("C:\\CMail\\Ausgang\\Failure");
  EXPECT_FALSE(folder);
  // A folder is refused with a reason naming it as a folder, and it stays.
  EXPECT_NE(folder.reason().find("Ordner"), std::string::npos) << folder.reason();
  EXPECT_TRUE(fs::is_directory(outbox_ / "failure"));
  // A second delete of the same file fails rather than passing silently.
  EXPECT_FALSE(delete_file("C:\\CMail\\Ausgang\\x.ausg"));  // already gone
  EXPECT_EQ(names_in(outbox_), std::set<std::string>{"failure"});
}

TEST_F(FilesTest, MakeDirReusesExistingSpellingAndCreatesParents) {
  ASSERT_TRUE(make_dir("C:\\cmail\\GESENDET\\004711\\Sterbefall"));
  // The missing GESENDET is made in the spelling given; later "gesendet" finds it instead of
  // making a second folder.
  EXPECT_TRUE(fs::is_directory(root_ / "CMail" / "GESENDET" / "004711" / "Sterbefall"));
  EXPECT_TRUE(make_dir("C:\\CMail\\gesendet\\004711"));  // exists already: fine
  for (const auto& [winpath, there] : {std::pair{"C:\\CMail\\gesendet\\004711", true},
                                       std::pair{"C:\\CMail\\gesendet\\004712", false},
                                       std::pair{"C:\\CMail\\gesendet\\004713\\Sterbefall", false}}) {
    // Starts at the opposite of the expected value, so the check proves make_dir wrote existed.
    bool existed = !there;
    EXPECT_TRUE(make_dir(winpath, &existed));
    EXPECT_EQ(existed, there) << winpath;
  }
  EXPECT_EQ(names_in(root_ / "CMail"), (std::set<std::string>{"Ausgang", "GESENDET"}));
  EXPECT_EQ(names_in(root_ / "CMail" / "GESENDET"), (std::set<std::string>{"004711", "004712", "004713"}));
  // A file stands where a parent folder is needed: make_dir fails and existed reads false.
  write_bytes(root_ / "CMail" / "Datei", "x");
  bool existed = true;
  EXPECT_FALSE(make_dir("C:\\CMail\\Datei\\Unter", &existed));
  EXPECT_FALSE(existed);
}

// Names as long as the system allows and names with ":" are written, copied and moved under
// exactly their own name: temporaries are short, and nothing cuts a name at ":".
TEST_F(FilesTest, LongNamesAndNamesWithAColonKeepTheirWholeName) {
  // 251 + 4 and 250 + 5 characters give names of 255 characters; the colons test that no part of a
  // name is taken as a drive or stream.
  for (const std::string& name : {std::string(251, 'n') + ".res", std::string("Rech:nung_1.ausg"),
                                  std::string("a:b:c"), std::string(250, 'm') + ":.txt"}) {
    SCOPED_TRACE(name.substr(0, 40));
    const std::string in_outbox = "C:\\CMail\\Ausgang\\" + name;
    ASSERT_TRUE(write_file(in_outbox, "eins")) << name;
    EXPECT_EQ(read_bytes(outbox_ / name), "eins");
    const Result<Placed> copied = copy_file(in_outbox, "C:\\CMail\\Ausgang\\failure\\" + name);
    ASSERT_TRUE(copied) << copied.reason();
    EXPECT_EQ(copied->renamed_to, "");
    EXPECT_EQ(read_bytes(outbox_ / "failure" / name), "eins");
    // Removed so the move below finds the target name free and must not rename.
    fs::remove(outbox_ / "failure" / name);
    const Result<Placed> moved = move_file(in_outbox, "C:\\CMail\\Ausgang\\failure\\" + name);
    ASSERT_TRUE(moved) << moved.reason();
    EXPECT_EQ(moved->renamed_to, "");
    EXPECT_EQ(read_bytes(outbox_ / "failure" / name), "eins");
    EXPECT_EQ(names_in(outbox_), (std::set<std::string>{"failure"}));
    fs::remove(outbox_ / "failure" / name);
  }
}

TEST_F(FilesTest, AFiledCopyIsNeverWiderThanItsSourceNorThan640) {
  struct Case {
    unsigned source, copy;
  };
  // The copy's mode is the source's masked with 0640: 0666 gives 0640, 0604 gives 0600, 0400 stays
  // 0400.
  for (const Case c : {Case{0644, 0640}, Case{0600, 0600}, Case{0666, 0640}, Case{0400, 0400}, Case{0604, 0600}}) {
    SCOPED_TRACE(c.source);
    write_bytes(outbox_ / "quelle.pdf", "%PDF");
    fs::permissions(outbox_ / "quelle.pdf", static_cast<fs::perms>(c.source));
    ASSERT_TRUE(copy_file("C:\\CMail\\Ausgang\\quelle.pdf", "C:\\CMail\\Ausgang\\failure\\kopie.pdf"));
    EXPECT_EQ(fs::status(outbox_ / "failure" / "kopie.pdf").permissions(), static_cast<fs::perms>(c.copy));
    fs::remove(outbox_ / "failure" / "kopie.pdf");
    fs::remove(outbox_ / "quelle.pdf");
  }
}

// A pipe must not hold us in open(), a device must not be read until memory runs out; the
// program's own files are never read through a link.
TEST_F(FilesTest, FilesAreReadOnlyWhenRegularAndSmall) {
  write_bytes(root_ / "CMail" / "klein.dat", "Zeile");
  write_bytes(root_ / "CMail" / "gross.dat", std::string(2000, 'g'));
  ASSERT_EQ(::mkfifo((root_ / "CMail" / "pipe.dat").c_str(), 0600), 0);
  // Through the link, read_file reaches /dev/zero and refuses it as not a regular file, while
  // read_regular_file refuses the link itself.
  fs::create_symlink("/dev/zero", root_ / "CMail" / "null.dat");
  fs::create_symlink(root_ / "CMail" / "klein.dat", root_ / "CMail" / "verweis.dat");
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    const char* why;
    bool own = false;  // read as one of the program's own files
  };
  for (const Case& c : {Case{"klein.dat", "Zeile", ""}, Case{"verweis.dat", "Zeile", ""},
                        Case{"klein.dat", "Zeile", "", true},
                        Case{"verweis.dat", std::nullopt, "Verknüpfung", true},
                        Case{"null.dat", std::nullopt, "Verknüpfung", true},
                        Case{"gross.dat", std::nullopt, "größer als 1000 Bytes"},
                        Case{"pipe.dat", std::nullopt, "keine gewöhnliche Datei"},
                        Case{"pipe.dat", std::nullopt, "keine gewöhnliche Datei", true},
                        Case{"null.dat", std::nullopt, "keine gewöhnliche Datei"},
                        Case{"fehlt.dat", std::nullopt, "nicht vorhanden"}}) {
    const std::string path = std::string("C:\\CMail\\") + c.name;
    // A limit of 1000 makes the 2000-byte file too big.
    const Result<std::string> got = c.own ? read_regular_file(path, 1000) : read_file(path, 1000);
    EXPECT_EQ(read(got), c.bytes) << c.name << (c.own ? " (own)" : "");
    // An empty why is found at position 0 of any reason, so successful cases pass this check
    // whatever reason() holds.
    EXPECT_NE(got.reason().find(c.why), std::string::npos) << c.name << ": " << got.reason();
  }
}

TEST_F(FilesTest, OnlyRegularFilesInsideTheDrivesCountAsTheJobsOwn) {
  const orvex::testing::TempDir outside_dir;
  const fs::path& outside = outside_dir.path();
  write_bytes(outside / "geheim.txt", "x");
  write_bytes(outbox_ / "anhang.pdf", "x");
  fs::create_symlink(outside / "geheim.txt", outbox_ / "verweis.pdf");
  // A link that stays inside the drives counts as the job's file; one leading outside does not.
  fs::create_symlink(outbox_ / "anhang.pdf", outbox_ / "innen.pdf");
  struct Case {
    fs::path file;
    const char* why;  // empty: it is the job's
  };
  for (const Case& c : {Case{outbox_ / "anhang.pdf", ""}, Case{outbox_ / "innen.pdf", ""},
                        Case{outbox_ / "verweis.pdf", "außerhalb"}, Case{outside / "geheim.txt", "außerhalb"},
                        Case{"/proc/self/environ", "außerhalb"}, Case{outbox_ / "failure", "keine gewöhnliche"},
                        Case{outbox_ / "fehlt.pdf", "nicht vorhanden"}}) {
    const Result<> inside = inside_drives(c.file);
    // An empty why means the file must be accepted.
    if (*c.why == '\0') {
      EXPECT_TRUE(inside) << c.file << ": " << inside.reason();
    } else {
      EXPECT_FALSE(inside) << c.file;
      EXPECT_NE(inside.reason().find(c.why), std::string::npos) << c.file << ": " << inside.reason();
    }
  }
}

TEST_F(FilesTest, APathWithANulByteIsNeverUsed) {
  write_bytes(outbox_ / "x.ausg", "x");
  // resolve throws PathError on a NUL, while write_file reports a failure instead of throwing.
  EXPECT_THROW(resolve(std::string("C:\\CMail\\Ausgang") + '\0' + "\\x.ausg"), PathError);
  EXPECT_FALSE(write_file(std::string("C:\\CMail\\Ausgang\\y") + '\0' + ".ausg", "y"));
  // Nothing was written, not even under the name cut at the NUL.
  EXPECT_EQ(names_in(outbox_), (std::set<std::string>{"failure", "x.ausg"}));
}

// Modes after a save: a replaced file keeps its mode (less write access for others), a new one
// is never writable by others, and a new connection data file is its owner's alone.
TEST_F(FilesTest, SavesKeepTheModeOfTheReplacedFileAndNewSecretsArePrivate) {
  struct Case {
    const char* name;
    int before;  // -1: no file yet
    mode_t umask;
    bool new_file;  // write_new_file instead of write_file
    int after;
  };
  // For a replaced file others lose only write access (0666 gives 0664); a new file starts at 0664
  // narrowed by the umask, e.g. 0664 with umask 027 gives 0640.
  const Case cases[] = {
      {"Verbindung.dat", 0600, 022, false, 0600},     // the password stays private
      {"Verbindung.dat", 0640, 022, false, 0640},     // as the administrator set it
      {"Verbindung.dat", -1, 022, false, 0600},       // new secret
      {"Verbindungs.daten", -1, 0, false, 0600},      // new secret, even with umask 0
      {"VERBINDUNGS.DATEN", -1, 022, true, 0600},     // any spelling, also as a new file
      {"WhiteList.mad", 0644, 077, false, 0644},      // the umask does not narrow a kept mode
      {"WhiteList.mad", 0666, 022, false, 0664},      // never writable by others
      {"WhiteList.mad", 0400, 022, false, 0400},      // read-only for the owner stays so
      {"WhiteList.mad", -1, 0, false, 0664},          // new, umask 0: still not world-writable
      {"WhiteList.mad", -1, 027, false, 0640},        // new: the umask narrows
      {"x.ausg", -1, 0, true, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " before " + std::to_string(c.before));
    const fs::path file = root_ / "CMail" / c.name;
    // Clears the regular files of each round; the Ausgang folder stays.
    for (const auto& e : fs::directory_iterator(root_ / "CMail"))
      if (e.is_regular_file()) fs::remove(e.path());
    if (c.before >= 0) {
      write_bytes(file, "alt");
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    // The umask is set only around the write and restored before the asserts, so a failure cannot
    // leave it changed.
    const mode_t saved = ::umask(c.umask);
    const auto write = [&c]() -> Status {
      if (!c.new_file) return write_file(std::string("C:\\CMail\\") + c.name, "neu");
      const Result<Placed> placed = write_new_file(std::string("C:\\CMail\\") + c.name, "neu");
      if (!placed) return Failure{placed.reason()};
      return {};
    };
    const Status st = write();
    ::umask(saved);
    ASSERT_TRUE(st) << st.reason();
    struct stat after{};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, static_cast<mode_t>(c.after));
    EXPECT_EQ(read_bytes(file), "neu");
    // readable_by_others must match the others-read bit (04) of the mode found.
    EXPECT_EQ(readable_by_others(std::string("C:\\CMail\\") + c.name), (c.after & 04) != 0);
  }
}

TEST_F(FilesTest, SavesKeepOwnerAndGroupOfTheReplacedFile) {
  // Handing a file to another owner needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  const fs::path file = root_ / "CMail" / "Verbindung.dat";
  write_bytes(file, "alt");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(write_file("C:\\CMail\\Verbindung.dat", "neu"));
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  // Owner, group and mode all carry over from the replaced file to its replacement.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(FilesTest, MadeFoldersAreNeverWritableByOthers) {
  // With umask 0, both the new parent and its child come out 0775: writable by the group, never by
  // others.
  const mode_t saved = ::umask(0);
  const Status st = make_dir("C:\\CMail\\neu\\tiefer");
  ::umask(saved);
  ASSERT_TRUE(st) << st.reason();
  for (const fs::path& dir : {root_ / "CMail" / "neu", root_ / "CMail" / "neu" / "tiefer"}) {
    struct stat after{};
    ASSERT_EQ(::stat(dir.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0775u) << dir;
  }
}

}  // namespace
}  // namespace orvex::files
