#pragma once
// The file world as the program sees it: Windows-form paths (drive letters, "\"),
// names compared without regard to case, moves that never lose a file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.h"

namespace orvex::files {

// Finds the existing Linux path for a Windows-form path, each component looked up
// without regard to case ("CMAIL" finds "CMail"). Components that do not exist yet keep
// the spelling given. Throws PathError for an unmapped drive.
std::filesystem::path resolve(std::string_view winpath);

// While one lives (on its thread), names missing from its folder are looked for in one
// reading of the folder instead of one reading per look: a job asks about the same few
// missing companions of its own many times, and a long outbox costs a read each time. Meant
// for the span of one job: what another program puts into the folder meanwhile under a
// spelling of its own is not seen, what is gone meanwhile is found gone where it is used.
// Exact spellings are always looked up afresh.
class FolderGlance {
 public:
  explicit FolderGlance(std::string_view winfolder);
  ~FolderGlance();
  FolderGlance(const FolderGlance&) = delete;
  FolderGlance& operator=(const FolderGlance&) = delete;

  struct Seen;

 private:
  std::unique_ptr<Seen> seen_;
  Seen* outer_;  // the glance this one stands in for, back in place at its end
};

struct DirEntry {
  std::string name;        // file name only, as stored on disk
  std::uintmax_t size = 0;
};

// All regular files matching a wildcard pattern "folder\*.ausg" ('*' and '?', without
// regard to case), sorted by name like the Windows listing. A missing folder lists nothing.
// A link is never listed, not even one to a regular file: whatever it points to (outside the
// data root, a device) is not ours to read. Matching entries that are not regular files (links,
// folders, pipes) are named in *irregular when given, so the caller can report them.
std::vector<DirEntry> list(std::string_view winpattern, std::vector<std::string>* irregular = nullptr);

bool file_exists(std::string_view winpath);
bool dir_exists(std::string_view winpath);

// Reading a whole file never waits on open (a pipe without a writer) and never reads from a
// pipe, device or folder; a file bigger than the limit is not read. Each failure has a German
// reason (missing, no permission, not a file, too big).
inline constexpr std::uintmax_t kReadLimit = 64 * 1024 * 1024;
// A file the operator or the configuration names: a link to a regular file counts as that file.
Result<std::string> read_file(std::string_view winpath, std::uintmax_t limit = kReadLimit);
// A file of the program's own folders (jobs, results, state files): only the regular file
// itself, never through a link, whatever it points to.
Result<std::string> read_regular_file(std::string_view winpath, std::uintmax_t limit = kReadLimit);

// Succeeds when the Linux path names a regular file inside one of the mapped drives once every
// link is followed; else the German reason. For files named by a job (attachments): whatever
// else the service may read is not the job's to send.
Result<> inside_drives(const std::filesystem::path& file);

// Result of a file operation: ok, or a German reason for the operator. Never to be ignored.
using Status = Result<>;

// Where a file that must not replace anything went.
struct Placed {
  // The file name (no folder) used instead of the one asked for, because that was taken;
  // empty when the given name was used.
  std::string renamed_to;
};

// The words every German reason uses for a full disk (its failures carry Cause::NoSpace).
inline constexpr std::string_view kNoSpace = "kein Platz auf dem Datenträger";

// Writes through a temporary name in the same folder, fsync, rename, fsync of the folder:
// never half a file, and the new name survives a power cut. Replaces the target, keeping the
// mode and owner of the file it replaces (never writable by others).
// Every file and folder made here is never writable by others; a new "Verbindung.dat" or
// "Verbindungs.daten" (the SMTP password) is readable by its owner only (600).
Status write_file(std::string_view winpath, std::string_view bytes);
// Whether users other than the owner and the group may read the file (false when it is missing).
bool readable_by_others(std::string_view winpath);
// Like write_file, but never replaces what is there (names compared without regard to case):
// a taken name becomes the first free one with "-2", "-3", ... before the extension, reported
// in renamed_to.
Result<Placed> write_new_file(std::string_view winpath, std::string_view bytes);
// Copies a regular file (never a link) like write_new_file: never replaces what is there, a
// taken name becomes the first free "-2" name, reported in renamed_to.
Result<Placed> copy_file(std::string_view from, std::string_view to);
// Moves a regular file (never a link): rename when possible, else copy + fsync and only then
// delete the source; a failed copy never deletes the source. Never replaces what is there: a
// taken name (without regard to case, a folder too) becomes the first free one with "-2",
// "-3", ... before the extension, reported in renamed_to.
Result<Placed> move_file(std::string_view from, std::string_view to);
// Moves the file called name (one file name as it stands, even one holding a backslash) from one
// folder into another, like move_file.
Result<Placed> move_named(std::string_view from_folder, std::string_view name, std::string_view to_folder);
// "x.ausg", 2 -> "x-2.ausg"; a name without extension gets the number at its end.
std::string numbered_name(std::string_view name, int n);
// Deletes a regular file (never a folder, never follows a link out of its folder).
Status delete_file(std::string_view winpath);
// Creates the folder and its parents ("cmd /C MD path"). *existed (when given) tells whether
// the folder was there already.
Status make_dir(std::string_view winpath, bool* existed = nullptr);

}  // namespace orvex::files
