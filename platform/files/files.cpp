#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "platform/files/drives.h"

namespace orvex::files {
namespace {

namespace fs = std::filesystem;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // From the end: a job's companions share its long stem and differ in the extension.
  for (std::size_t i = a.size(); i-- > 0;) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// NTFS keeps names in the order of their upper-case form: "_" sorts after the letters.
bool less_nocase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(upper(a[i]));
    const auto cb = static_cast<unsigned char>(upper(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // same name but for case: keep a fixed order
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Iterative '*' backtracking: linear enough for file names.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // close() reports late write errors (NFS); callers that wrote check it.
  bool close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

struct FolderGlance::Seen {
  fs::path dir;
  bool read = false;
  std::unordered_map<std::string, std::string> by_folded;  // lower case -> the spelling a look picks
};

namespace {

thread_local FolderGlance::Seen* glance = nullptr;

std::string folded(std::string_view name) {
  std::string f(name);
  for (char& c : f) c = lower(c);
  return f;
}

// The on-disk spelling of name inside dir, or nullopt when nothing matches.
std::optional<std::string> find_nocase(const fs::path& dir, const std::string& name) {
  struct stat st{};
  if (::lstat((dir / name).c_str(), &st) == 0) return name;  // exact spelling wins
  // A name without letters has no other spelling: the archive's folders per customer number
  // grow for years and need not be read for it.
  if (std::none_of(name.begin(), name.end(), [](char c) { return lower(c) != upper(c); })) return std::nullopt;
  FolderGlance::Seen* seen = glance != nullptr && glance->dir == dir ? glance : nullptr;
  if (seen != nullptr && seen->read) {
    const auto it = seen->by_folded.find(folded(name));
    if (it == seen->by_folded.end()) return std::nullopt;
    return it->second;
  }
  DirHandle d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view n(e->d_name);
    if (seen != nullptr) {
      auto [it, fresh] = seen->by_folded.try_emplace(folded(n), n);
      if (!fresh && std::string_view(it->second) > n) it->second = std::string(n);
    }
    if (equal_nocase(n, name) && (!best || std::string(n) < *best)) best = std::string(n);
  }
  if (seen != nullptr) seen->read = true;
  return best;
}

Cause cause_of(int err) { return err == ENOSPC || err == EDQUOT ? Cause::NoSpace : Cause::Other; }

std::string errno_text(int err) {
  switch (err) {
    case ENOENT: return "nicht vorhanden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOSPC:
    case EDQUOT: return std::string(kNoSpace);
    case EISDIR: return "ist ein Ordner";
    case ENOTDIR: return "Ordner nicht vorhanden";
    case EROFS: return "Datenträger nur lesbar";
    case EXDEV: return "anderes Dateisystem";
    case EEXIST: return "kein freier Name mehr";
    default: return std::strerror(err);
  }
}

// Built by appending: g++ 12 at -O3 misreports "a" + s + "b" (-Wrestrict).
std::string quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  q += s;
  q += '"';
  return q;
}

// A resolve() that reports path errors as a reason for the file operations.
struct Resolved {
  fs::path path;
  std::string error;
};
Resolved resolve_for(std::string_view winpath) {
  try {
    return {resolve(winpath), {}};
  } catch (const PathError& e) {
    return {{}, e.what()};
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Short and of fixed length whatever the target's name: a name near NAME_MAX would leave no room
// for a temporary built from it.
fs::path temp_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = ".orvex-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  name += ".tmp";
  return target.parent_path() / name;
}

// The new name of a file is only safe on disk once its folder is synced too.
int fsync_dir(const fs::path& dir) {
  Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return errno;
  // Some file systems cannot sync a folder; they have nothing to sync then.
  if (::fsync(d.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

// A file that holds the SMTP password: created for its owner alone.
bool holds_secret(const fs::path& target) {
  const std::string name = target.filename().string();
  return equal_nocase(name, "Verbindung.dat") || equal_nocase(name, "Verbindungs.daten");
}

// What a new file gets: never writable by others, whatever the umask; a secret for the owner only.
mode_t new_file_mode(const fs::path& target) { return holds_secret(target) ? 0600 : 0664; }

// The regular file a write replaces, when there is one: its mode and owner go to the new file.
std::optional<struct stat> replaced_file(const fs::path& target) {
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// Gives the new file the owner, group and permissions of the one it replaces (less write access
// for others; no set-id or sticky bits on a data file). Changing the owner needs privileges a user lacks: then the group is tried alone, and
// neither failing stops the save, as the file stays the writer's own.
int keep_mode_and_owner(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] const int group_only = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return ::fchmod(fd, old.st_mode & 0777 & ~static_cast<mode_t>(S_IWOTH)) == 0 ? 0 : errno;
}

// Creates temp (mode, or that of *keep) and lets produce fill it, then fsync. Returns 0 or the
// errno of the failing step; on failure the temp is gone.
template <typename Produce>
int write_temp(const fs::path& temp, Produce produce, mode_t mode, const struct stat* keep = nullptr) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return errno;
  int err = keep != nullptr ? keep_mode_and_owner(fd.get(), *keep) : 0;
  if (err == 0) err = produce(fd.get());
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (!fd.close_checked() && err == 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

// Writes through a temp file beside target: produce fills it; then fsync, rename and fsync of
// the folder. Returns 0 or the errno of the failing step; the temp never stays behind.
template <typename Produce>
int write_via_temp(const fs::path& target, Produce produce) {
  const fs::path temp = temp_beside(target);
  const std::optional<struct stat> old = replaced_file(target);
  if (const int err = write_temp(temp, produce, new_file_mode(target), old ? &*old : nullptr); err != 0) return err;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  return fsync_dir(target.parent_path());
}

// Renames from to to unless to exists: 0, EEXIST or another errno.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link refuses a taken name just as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return errno;
  // Neither (a Windows share): the caller has just seen the name free; look once more.
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

constexpr int kMaxNumbered = 1000;

// The last component of a Windows-form path as given. ":" is an ordinary character of a Linux
// name; only a drive letter in front of a bare name ("C:x.ausg") is no part of it.
std::string given_name(std::string_view winpath) { return file_name(winpath); }

// Installs a file into dir under wanted, or under the first numbered name that no entry of dir
// takes without regard to case. install(target) returns 0, EEXIST (taken meanwhile: try the
// next) or another errno. Returns 0 or errno; *used gets the name installed under.
// resolved is the path resolve() gave for dir/wanted: when it kept the spelling given and
// nothing is there, resolve() has already searched the folder without regard to case.
template <typename Install>
int place_free(const fs::path& resolved, const std::string& wanted, Install install, std::string* used) {
  const fs::path dir = resolved.parent_path();
  const fs::path lookin = dir.empty() ? fs::path(".") : dir;
  struct stat st{};
  const bool known_free = resolved.filename() == wanted && ::lstat(resolved.c_str(), &st) != 0 && errno == ENOENT;
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const std::string name = n == 1 ? wanted : numbered_name(wanted, n);
    if (!(n == 1 && known_free) && find_nocase(lookin, name)) continue;
    const int err = install(dir / name);
    if (err == EEXIST || err == ENOTEMPTY) continue;
    if (err == 0) *used = name;
    return err;
  }
  return EEXIST;
}

std::optional<std::string> read_all(int fd, const struct stat& st) {
  std::string bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

int copy_fd(int from, int to) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (!write_all(to, buf, static_cast<std::size_t>(n))) return errno;
  }
}

}  // namespace

FolderGlance::FolderGlance(std::string_view winfolder)
    : seen_(std::make_unique<Seen>()), outer_(glance) {
  seen_->dir = resolve(winfolder);
  if (!seen_->dir.has_filename()) seen_->dir = seen_->dir.parent_path();  // "Ausgang\\"
  glance = seen_.get();
}

FolderGlance::~FolderGlance() { glance = outer_; }

fs::path resolve(std::string_view winpath) {
  const fs::path mapped = map_path(winpath);
  // The path as the walk below builds it when every component is there as spelled.
  fs::path as_given;
  std::size_t parts = 0;
  for (const fs::path& part : mapped) {
    as_given = as_given.empty() && part.has_root_directory() ? part : as_given / part;
    ++parts;
  }
  // One look at the whole path, failing that at its folder or the one above, instead of one per
  // component: where it succeeds, every component on the way exists as spelled, and that
  // spelling wins.
  std::size_t known = 0;  // leading components there as spelled
  fs::path prefix = as_given;
  for (std::size_t k = parts; k > 0 && k + 3 > parts; --k, prefix = prefix.parent_path()) {
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) == 0) {
      known = k;
      break;
    }
  }
  if (known == parts) return as_given;
  fs::path result;
  bool lookup = true;  // false once a component is missing: nothing below it exists
  std::size_t index = 0;
  for (const fs::path& part : mapped) {
    ++index;
    const std::string name = part.string();
    if (result.empty() && part.has_root_directory()) {
      result = part;
      continue;
    }
    if (name == "." || name == ".." || name.empty() || !lookup || index <= known) {
      result /= part;
      continue;
    }
    const fs::path dir = result.empty() ? fs::path(".") : result;
    if (auto found = find_nocase(dir, name)) {
      result /= *found;
    } else {
      result /= part;
      lookup = false;
    }
  }
  return result;
}

std::string numbered_name(std::string_view name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::size_t at = (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
  std::string numbered(name.substr(0, at));
  numbered += '-';
  numbered += std::to_string(n);
  numbered += name.substr(at);
  return numbered;
}

std::vector<DirEntry> list(std::string_view winpattern, std::vector<std::string>* irregular) {
  std::size_t sep = winpattern.find_last_of("\\/");
  std::string folder;
  std::string_view pattern;
  if (sep != std::string_view::npos) {
    folder = std::string(winpattern.substr(0, sep + 1));
    pattern = winpattern.substr(sep + 1);
  } else if (winpattern.size() >= 2 && winpattern[1] == ':') {
    folder = std::string(winpattern.substr(0, 2));
    pattern = winpattern.substr(2);
  } else {
    folder = ".";
    pattern = winpattern;
  }
  const fs::path dir = resolve(folder);
  std::vector<DirEntry> entries;
  DirHandle d(::opendir(dir.c_str()));
  if (!d) return entries;
  const int dfd = ::dirfd(d.get());
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name(e->d_name);
    if (name == "." || name == ".." || !wildcard_match(pattern, name)) continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode)) {
      if (irregular) irregular->emplace_back(name);
      continue;
    }
    entries.push_back({std::string(name), static_cast<std::uintmax_t>(st.st_size)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return less_nocase(a.name, b.name); });
  if (irregular) std::sort(irregular->begin(), irregular->end(), less_nocase);
  return entries;
}

bool file_exists(std::string_view winpath) {
  struct stat st{};
  return ::stat(resolve(winpath).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dir_exists(std::string_view winpath) {
  struct stat st{};
  return ::stat(resolve(winpath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Opens without ever waiting (a pipe without a writer) and reads a regular file of at most
// limit bytes. follow: a link to a regular file counts as that file.
Result<std::string> read_bounded(std::string_view winpath, std::uintmax_t limit, bool follow) {
  const auto fail = [](std::string reason, int err = 0) { return Failure{std::move(reason), cause_of(err)}; };
  const Resolved file = resolve_for(winpath);
  if (!file.error.empty()) return fail(file.error);
  Fd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) {
    const int err = errno;
    return fail(err == ELOOP ? "eine Verknüpfung, keine Datei" : errno_text(err), err);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno), errno);
  if (!S_ISREG(st.st_mode)) return fail("keine gewöhnliche Datei (Ordner, Gerät oder Pipe)");
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    return fail("größer als " + std::to_string(limit) + " Bytes");
  std::optional<std::string> bytes = read_all(fd.get(), st);
  if (!bytes) return fail("nicht lesbar");
  if (bytes->size() > limit) return fail("größer als " + std::to_string(limit) + " Bytes");
  return std::move(*bytes);
}

}  // namespace

Result<std::string> read_file(std::string_view winpath, std::uintmax_t limit) {
  return read_bounded(winpath, limit, true);
}

Result<std::string> read_regular_file(std::string_view winpath, std::uintmax_t limit) {
  return read_bounded(winpath, limit, false);
}

Result<> inside_drives(const fs::path& file) {
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return Failure{"nicht vorhanden oder nicht erreichbar"};
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Failure{"keine gewöhnliche Datei"};
  for (const fs::path& root : drive_folders()) {
    const fs::path top = fs::canonical(root, ec);
    if (ec) continue;
    auto r = real.begin();
    bool inside = true;
    for (auto t = top.begin(); t != top.end() && inside; ++t, ++r) inside = r != real.end() && *r == *t;
    if (inside) return {};
  }
  return Failure{"liegt außerhalb der zugeordneten Laufwerke (" + real.string() + ")"};
}

Status write_file(std::string_view winpath, std::string_view bytes) {
  const Resolved target = resolve_for(winpath);
  if (!target.error.empty()) return Status::failure(target.error);
  const int err = write_via_temp(target.path, [&](int fd) {
    return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
  });
  if (err != 0) {
    return Status::failure("Datei " + quoted(winpath) + " konnte nicht geschrieben werden: " + errno_text(err) + ".",
                           cause_of(err));
  }
  return Status::ok();
}

bool readable_by_others(std::string_view winpath) {
  struct stat st{};
  return ::stat(resolve(winpath).c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

namespace {

// mode: that of the new file (the umask may narrow it), else the one new files get.
Result<Placed> write_new(std::string_view winpath, std::string_view bytes, std::optional<mode_t> mode) {
  const Resolved target = resolve_for(winpath);
  if (!target.error.empty()) return Failure{target.error};
  const fs::path dir = target.path.parent_path();
  const std::string wanted = given_name(winpath);
  const fs::path temp = temp_beside(target.path);
  std::string used;
  int err = write_temp(temp, [&](int fd) { return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno; },
                       mode ? *mode : new_file_mode(target.path));
  if (err == 0) {
    err = place_free(target.path, wanted, [&](const fs::path& to) { return rename_noreplace(temp, to); }, &used);
    if (err != 0) ::unlink(temp.c_str());
  }
  if (err == 0) err = fsync_dir(dir);
  if (err != 0) {
    return Failure{"Datei " + quoted(winpath) + " konnte nicht geschrieben werden: " + errno_text(err) + ".",
                   cause_of(err)};
  }
  Placed placed;
  if (used != wanted) placed.renamed_to = used;
  return placed;
}

}  // namespace

Result<Placed> write_new_file(std::string_view winpath, std::string_view bytes) {
  return write_new(winpath, bytes, std::nullopt);
}

Result<Placed> copy_file(std::string_view from, std::string_view to) {
  const Resolved source = resolve_for(from);
  if (!source.error.empty()) return Failure{source.error};
  const Resolved target = resolve_for(to);
  if (!target.error.empty()) return Failure{target.error};
  const auto failed = [&] {
    return Failure{"Datei " + quoted(from) + " konnte nicht nach " + quoted(to) +
                   " kopiert werden: nicht lesbar oder keine gewöhnliche Datei."};
  };
  Fd fd(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return failed();
  const std::optional<std::string> bytes = read_all(fd.get(), st);
  if (!bytes) return failed();
  // The copy is read by no more people than the original, and never by all.
  return write_new(to, *bytes, st.st_mode & 0640);
}

namespace {

// Moves the regular file at source into target's folder under the name wanted (or the first
// free numbered one); from and to are the names for messages.
Result<Placed> move_path(const fs::path& source, const fs::path& target, const std::string& wanted,
                         std::string_view from, std::string_view to) {
  const auto fail = [&](int err) {
    return Failure{"Datei " + quoted(from) + " konnte nicht nach " + quoted(to) + " verschoben werden: " +
                       errno_text(err) + ".",
                   cause_of(err)};
  };
  // A link is never moved: it would carry what it points to into our folders.
  struct stat st{};
  if (::lstat(source.c_str(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const fs::path dir = target.parent_path();
  std::string used;
  Placed done;
  int err = place_free(target, wanted, [&](const fs::path& t) { return rename_noreplace(source, t); }, &used);
  if (err == EXDEV) {
    // Another file system: the source goes only once the copy is safely on disk.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return fail(errno);
    const fs::path temp = temp_beside(target);
    err = write_temp(temp, [&](int out) { return copy_fd(in.get(), out); }, new_file_mode(target));
    if (err == 0) {
      err = place_free(target, wanted, [&](const fs::path& t) { return rename_noreplace(temp, t); }, &used);
      if (err != 0) ::unlink(temp.c_str());
    }
    if (err == 0) err = fsync_dir(dir);
    if (err != 0) return fail(err);
    if (used != wanted) done.renamed_to = used;
    if (::unlink(source.c_str()) != 0) {
      err = errno;
      return Failure{"Datei " + quoted(from) + " wurde nach " + quoted(to) +
                     " kopiert, konnte aber nicht gelöscht werden: " + errno_text(err) + "."};
    }
    return done;
  }
  if (err != 0) return fail(err);
  if (used != wanted) done.renamed_to = used;
  return done;
}

}  // namespace

Result<Placed> move_file(std::string_view from, std::string_view to) {
  const Resolved source = resolve_for(from);
  if (!source.error.empty()) return Failure{source.error};
  const Resolved target = resolve_for(to);
  if (!target.error.empty()) return Failure{target.error};
  return move_path(source.path, target.path, given_name(to), from, to);
}

Result<Placed> move_named(std::string_view from_folder, std::string_view name, std::string_view to_folder) {
  const Resolved from = resolve_for(from_folder);
  if (!from.error.empty()) return Failure{from.error};
  const Resolved to = resolve_for(to_folder);
  if (!to.error.empty()) return Failure{to.error};
  const std::string wanted(name);
  // The name is one file name as it stands, whatever separators it holds.
  if (wanted.empty() || wanted == "." || wanted == ".." || wanted.find('/') != std::string::npos)
    return Failure{"Datei " + quoted(name) + " kann nicht verschoben werden: kein gültiger Dateiname."};
  return move_path(from.path / wanted, to.path / wanted, wanted, std::string(from_folder) + wanted,
                   std::string(to_folder) + wanted);
}

Status delete_file(std::string_view winpath) {
  const Resolved target = resolve_for(winpath);
  if (!target.error.empty()) return Status::failure(target.error);
  const auto fail = [&](const std::string& why) {
    return Status::failure("Datei " + quoted(winpath) + " konnte nicht gelöscht werden: " + why + ".");
  };
  struct stat st{};
  if (::lstat(target.path.c_str(), &st) != 0) return fail(errno_text(errno));
  // A link is removed itself, never what it points to.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return fail(S_ISDIR(st.st_mode) ? "ist ein Ordner" : "keine gewöhnliche Datei");
  }
  if (::unlink(target.path.c_str()) != 0) return fail(errno_text(errno));
  return Status::ok();
}

Status make_dir(std::string_view winpath, bool* existed) {
  if (existed) *existed = false;
  const Resolved target = resolve_for(winpath);
  if (!target.error.empty()) return Status::failure(target.error);
  std::error_code ec;
  // Each missing folder on the way is made without write access for others, whatever the umask.
  // Mostly only the last folder is missing: the walk from the root is for deeper gaps.
  const bool made = ::mkdir(target.path.c_str(), 0775) == 0;
  const bool was_there = !made && errno == EEXIST;
  if (!made && !was_there) {
    fs::path walked;
    for (const fs::path& part : target.path) {
      walked /= part;
      if (::mkdir(walked.c_str(), 0775) != 0 && errno != EEXIST) {
        ec.assign(errno, std::generic_category());
        break;
      }
    }
  }
  if (ec || !fs::is_directory(target.path, ec)) {
    return Status::failure("Ordner " + quoted(winpath) + " konnte nicht angelegt werden: " +
                               (ec ? errno_text(ec.value()) : std::string("eine Datei dieses Namens ist im Weg")) + ".",
                           ec ? cause_of(ec.value()) : Cause::Other);
  }
  if (existed) *existed = was_there;
  return Status::ok();
}

}  // namespace orvex::files
