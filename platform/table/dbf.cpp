/*
 * Reads and writes dBase III tables that several processes open at once, coordinating them with
 * one-byte open-file-description locks. `Impl` holds the descriptor, the field layout parsed at
 * open, a record count that is re-read because other processes append, the bytes of the current
 * record with a dirty flag, and the set of record locks held. Navigation goes through `load`,
 * which first flushes unwritten edits of the record being left. `put` and `mark_deleted` only
 * change the buffer; it reaches the file on the next move, unlock, append, commit or destruction,
 * and `commit` adds the header date and `fdatasync`. Three lock ranges are used: a share byte far
 * out that decides Shared or Exclusive, a header byte that serialises appends and count repairs,
 * and one byte per record above it.
 */
#include "platform/table/dbf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "platform/table/little_endian.h"
#include "platform/text/codepage.h"

namespace orvex::table {
namespace {

namespace fs = std::filesystem;

// A full disk is named as such: the dispatcher stops its round on it.
std::string write_cause(int err) { return err == ENOSPC || err == EDQUOT ? ": kein Platz auf dem Datenträger" : ""; }
// Tests the same errno values as `write_cause`, so a caller can tell a full disk from `Cause`
// without reading the German text.
Cause cause_of(int err) { return err == ENOSPC || err == EDQUOT ? Cause::NoSpace : Cause::Other; }

// Record n is locked at this base + n, so the header lock at the base itself is also the lock byte
// of record 0. Lock ranges may lie beyond the end of the file.
constexpr off_t kRecordLockBase = 1'000'000'000;
// Appends serialise on the byte of the (non-existent) record 0.
constexpr off_t kHeaderLock = kRecordLockBase;
// Far beyond 1,000,000,000 + the largest 32-bit record number.
constexpr off_t kShareLock = 0x10000000000LL;
// Closes the record area of a table and ends each memo text.
constexpr unsigned char kEndMark = 0x1A;
// Written at header byte 29, where readers take it as the CP850 code page.
constexpr unsigned char kCp850Driver = 0x02;

// Folds case with `tolower` on unsigned bytes, so under the default C locale only ASCII letters
// fold; the bytes of UTF-8 characters must match exactly.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Fills the three header date bytes: years since 1900 (2024 gives 124), then month 1..12, then
// day.
void today(unsigned char* p) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  p[0] = static_cast<unsigned char>(tm.tm_year);  // years since 1900, as dBase counts
  p[1] = static_cast<unsigned char>(tm.tm_mon + 1);
  p[2] = static_cast<unsigned char>(tm.tm_mday);
}

// Returns 0 on success, else errno.
int ofd_lock(int fd, short type, off_t start) {
  // For OFD locks `l_pid` must be 0. A lock covers exactly one byte at `start`, and `F_OFD_SETLK`
  // fails at once instead of waiting. The lock belongs to the open file description, not the
  // process, so two handles in one process conflict with each other.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// `F_OFD_SETLK` reports a lock held by another holder as EAGAIN or EACCES; every other errno is a
// real failure.
bool is_conflict(int err) { return err == EAGAIN || err == EACCES; }

// Keeps reading after short reads and retries on EINTR. It returns false on an error and also when
// end of file comes before n bytes (pread returns 0).
bool pread_all(int fd, void* buf, std::size_t n, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += r;
  }
  return true;
}

// Same loop as `pread_all` for writes; a failure leaves `errno` for `write_cause` and `cause_of`.
bool pwrite_all(int fd, const void* buf, std::size_t n, off_t at) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::pwrite(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += r;
  }
  return true;
}

std::string damaged(const fs::path& file, const std::string& why) {
  return "Tabelle " + file.string() + " ist beschädigt: " + why;
}

}  // namespace

// For example, "dir/mwstdat" with ".dbf" becomes "dir/mwstdat.DBF". If that does not exist, the
// directory is scanned for a name equal apart from case, such as "MwStDat.dbf". If the directory
// cannot be read, `ec` ends the loop and the upper-case name is returned for creating. A bare name
// is searched in "." but returned without a directory.
fs::path locate_file(const fs::path& file, std::string_view extension) {
  fs::path wanted = file;
  if (!wanted.has_extension()) {
    std::string upper(extension);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    wanted += upper;
  }
  std::error_code ec;
  if (fs::exists(wanted, ec)) return wanted;
  fs::path dir = wanted.parent_path();
  std::string name = wanted.filename().string();
  for (const auto& entry : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
    if (iequal(entry.path().filename().string(), name)) return dir / entry.path().filename();
  }
  return wanted;
}

// Owns both descriptors. Their OFD locks last until the descriptors close in the destructor.
struct Dbf::Impl {
  fs::path path;
  int fd = -1;
  bool read_only = false;
  bool exclusive = false;
  std::string warning;

  std::vector<FieldDef> fields;
  // Starts at 1, because byte 0 of every record is the deletion flag (' ' or '*').
  std::vector<std::size_t> offsets;  // of each field within the record
  std::uint32_t header_len = 0;
  std::uint32_t record_len = 0;

  // Never more than the file holds. `count_checked` means the header count equalled that capped
  // value, which lets `read_count` skip `fstat` while the header still says the same.
  std::uint32_t count = 0;  // as last read
  bool count_checked = false;
  // 1-based. At end of file it is count + 1, and `record` then holds blanks.
  std::uint32_t recno = 1;
  bool eof = true;
  bool bof = true;
  std::string record;  // the current record's bytes, deletion flag first
  bool dirty = false;
  bool touched = false;  // something was written: the header date is due
  // Record numbers whose lock byte this handle holds; `lock_record` and the unlock methods keep it
  // in step with the OFD locks.
  std::set<std::uint32_t> locks;

  // Opened read-only on the first memo read and reused after that.
  int memo_fd = -1;

  ~Impl() {
    if (memo_fd >= 0) ::close(memo_fd);
    if (fd >= 0) ::close(fd);  // drops every OFD lock of this description
  }

  std::string blank() const { return std::string(record_len, ' '); }

  // n is 1-based. With `header_len` 97 and `record_len` 9, record 1 starts at byte 97 and record 2
  // at 106.
  off_t record_offset(std::uint32_t n) const {
    return static_cast<off_t>(header_len) + static_cast<off_t>(n - 1) * record_len;
  }

  // Reads the header count at byte 4 on every call, because another process may have appended
  // since the last call. For example, a header claiming 10000 with room for 3 whole records gives
  // 3. The warning is set only if none is set yet, and `fstat` runs again on each call while the
  // two disagree.
  std::uint32_t read_count() {
    unsigned char b[4];
    if (!pread_all(fd, b, 4, 4)) throw TableError("Tabelle " + path.string() + " kann nicht gelesen werden");
    std::uint32_t header_count = u32(b);
    // Files only grow: a count already checked against the size needs no fstat again.
    if (header_count == count && count_checked) return count;
    struct stat st {};
    if (fstat(fd, &st) != 0) throw TableError("Tabelle " + path.string() + " kann nicht gelesen werden");
    // Integer division drops a trailing end mark or a partial record, so only whole records count.
    std::uint64_t room = st.st_size > static_cast<off_t>(header_len)
                             ? static_cast<std::uint64_t>(st.st_size - header_len) / record_len
                             : 0;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(header_count, room));
    count_checked = count == header_count;
    if (!count_checked && warning.empty())
      warning = "Tabelle " + path.string() + ": Kopf nennt " + std::to_string(header_count) +
                " Sätze, die Datei enthält nur " + std::to_string(count);
    return count;
  }

  // Takes the append lock (waiting up to a second for another appender). 0, or the errno of a
  // conflict (EAGAIN/EACCES) or another failure. A table held exclusively needs no lock.
  int lock_header(int attempts = 100) {
    if (exclusive) return 0;
    int err = 0;
    // Tries `attempts` times, 10 ms apart; the default of 100 waits about a second. It returns the
    // errno of the last try, or 0.
    for (int attempt = 0; attempt < attempts; ++attempt) {
      err = ofd_lock(fd, F_WRLCK, kHeaderLock);
      if (!is_conflict(err) || attempt + 1 == attempts) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return err;
  }
  void unlock_header() {
    if (!exclusive) ofd_lock(fd, F_UNLCK, kHeaderLock);
  }

  // Under the append lock, so no append is halfway: makes the header's count agree with the
  // whole records in the file. Records beyond the count (a count never updated after a crash,
  // or damaged) are kept, or the next appends would overwrite them; only a torn last record is
  // cut. The repair is named in warning.
  void reconcile() {
    unsigned char b[4];
    struct stat st {};
    if (!pread_all(fd, b, 4, 4) || fstat(fd, &st) != 0)
      throw TableError("Tabelle " + path.string() + " kann nicht gelesen werden");
    const std::uint32_t header_count = u32(b);
    const std::uint64_t body = st.st_size > static_cast<off_t>(header_len)
                                   ? static_cast<std::uint64_t>(st.st_size - header_len) : 0;
    // Capped at the largest 32-bit value because the header count has only four bytes.
    const std::uint64_t whole = std::min<std::uint64_t>(body / record_len, 0xFFFFFFFFu);
    // Worked case: `header_len` 97, `record_len` 9, file size 125. Then body is 28, whole is 3 and
    // rest is 1, and if that last byte is 0x1A nothing is torn. A tail of " 99" in place of the
    // mark gives rest 3, so the file is cut back to 124 and a new end mark is written.
    const std::uint64_t rest = body - whole * record_len;
    bool torn = false;
    if (rest > 0) {
      unsigned char last = 0;
      // The end mark alone is no torn record.
      torn = rest > 1 || !pread_all(fd, &last, 1, st.st_size - 1) || last != kEndMark;
    }
    // A sound file is left untouched: no write, no sync, no warning.
    if (whole == header_count && !torn) return;
    const off_t end = static_cast<off_t>(header_len + whole * record_len);
    const unsigned char mark = kEndMark;
    unsigned char h[4];
    put32(h, static_cast<std::uint32_t>(whole));
    // The cut and the new end mark come before the count, and everything is synced before the
    // warning and the cached count change. A throw therefore leaves `count` as it was.
    if ((torn && (::ftruncate(fd, end) != 0 || !pwrite_all(fd, &mark, 1, end))) || !pwrite_all(fd, h, 4, 4) ||
        ::fdatasync(fd) != 0)
      throw TableError("Tabelle " + path.string() + ": Satzzahl im Kopf kann nicht berichtigt werden");
    std::string note = "Tabelle " + path.string() + " berichtigt: Kopf nannte " + std::to_string(header_count) +
                       " Sätze, die Datei enthält " + std::to_string(whole) + " ganze Sätze; alle behalten";
    if (torn) note += ", ein angerissener letzter Satz (" + std::to_string(rest) + " Bytes) abgeschnitten";
    warning = note + ".";
    count = static_cast<std::uint32_t>(whole);
    count_checked = true;
  }

  // Writes the whole record buffer at `recno`. `touched` then makes the next `stamp_header`
  // refresh the date.
  void flush() {
    if (!dirty) return;
    dirty = false;
    if (!pwrite_all(fd, record.data(), record.size(), record_offset(recno))) {
      const int err = errno;
      throw TableError("Satz " + std::to_string(recno) + " in " + path.string() + " kann nicht geschrieben werden" +
                           write_cause(err),
                       cause_of(err));
    }
    touched = true;
  }

  // Writes only the three date bytes at offset 1, once per batch of writes rather than once per
  // record.
  void stamp_header() {
    if (!touched) return;
    unsigned char d[3];
    today(d);
    if (!pwrite_all(fd, d, 3, 1)) throw TableError("Kopf von " + path.string() + " kann nicht geschrieben werden");
    touched = false;
  }

  // The flush must come first, or the edits of the record being left would be lost when `record`
  // is reassigned. Any n outside 1..count, 0 included, gives a blank buffer at count + 1 with
  // `eof` set. An in-range record that cannot be read becomes blanks but is not `eof`.
  void load(std::uint32_t n) {
    flush();
    read_count();
    if (n >= 1 && n <= count) {
      record.assign(record_len, ' ');
      if (!pread_all(fd, record.data(), record_len, record_offset(n))) record = blank();
      recno = n;
      eof = false;
    } else {
      record = blank();
      recno = count + 1;
      eof = true;
    }
  }

  int index_of(std::string_view name) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (iequal(fields[i].name, name)) return static_cast<int>(i);
    return -1;
  }

  // Like `index_of`, but a missing field throws with the field and table named instead of
  // returning -1.
  int require(std::string_view name) const {
    int i = index_of(name);
    if (i < 0) throw TableError("Feld " + std::string(name) + " fehlt in Tabelle " + path.string());
    return i;
  }

  std::string read_memo(std::string_view block_text);
};

// Takes the block number from the digits in the field, so "         1" means block 1, read from
// byte 512. A field with no digits returns "" without opening the .dbt. The .dbt is found by
// `locate_file` under the table's name with its extension replaced.
std::string Dbf::Impl::read_memo(std::string_view block_text) {
  std::string digits;
  for (char c : block_text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.empty()) return {};
  std::uint64_t block = std::stoull(digits);
  if (memo_fd < 0) {
    fs::path dbt = locate_file(fs::path(path).replace_extension(), ".dbt");
    memo_fd = ::open(dbt.c_str(), O_RDONLY | O_CLOEXEC);
    if (memo_fd < 0) throw TableError("Memodatei " + dbt.string() + " nicht gefunden");
  }
  // dBase III memos end with 0x1A; bound the read so a damaged file cannot run away.
  std::string text;
  char buf[512];
  off_t at = static_cast<off_t>(block * 512);
  // The limit is tested before each 512-byte read, so the text can exceed 1 MiB by less than one
  // block. The read also stops at end of file or on an error.
  while (text.size() < (1u << 20)) {
    ssize_t r = ::pread(memo_fd, buf, sizeof buf, at);
    if (r <= 0) break;
    const char* end = static_cast<const char*>(std::memchr(buf, kEndMark, static_cast<std::size_t>(r)));
    if (end) {
      text.append(buf, static_cast<std::size_t>(end - buf));
      break;
    }
    text.append(buf, static_cast<std::size_t>(r));
    at += r;
  }
  return text::cp850_to_utf8(text);
}

Dbf::Dbf(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Writes the pending record and the header date but does not call `fdatasync`; only `commit` makes
// the data durable.
Dbf::~Dbf() {
  try {
    if (!impl_->read_only) {
      impl_->flush();
      impl_->stamp_header();
    }
  } catch (const TableError&) {
    // A destructor cannot report; commit() is where write errors surface.
  }
}

// Each field needs a name of 1..10 characters, a type of C, N, D or L (in either case), a length
// of 1..254 and decimals of 0..15. A D field must be 8 long and an L field 1. Decimals are stored
// only for N.
void Dbf::create(const fs::path& file_in, const std::vector<FieldDef>& fields) {
  fs::path file = locate_file(file_in, ".dbf");
  if (fields.empty()) throw TableError("Tabelle " + file.string() + " braucht mindestens ein Feld");
  // The buffer starts zeroed, so name padding and the NUL after a name of at most 10 characters
  // come for free. Its size is the 32-byte header, 32 bytes per field, the 0x0D terminator and the
  // end mark. For 2 fields that is 98 bytes, with `header_len` 97 and the end mark at byte 97.
  std::vector<unsigned char> h(32 + 32 * fields.size() + 2, 0);
  // Starts at 1 for the deletion flag.
  std::uint32_t record_len = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    char t = static_cast<char>(std::toupper(static_cast<unsigned char>(f.type)));
    bool ok = !f.name.empty() && f.name.size() <= 10 && std::string_view("CNDL").find(t) != std::string_view::npos &&
              f.length >= 1 && f.length <= 254 && f.decimals >= 0 && f.decimals <= 15;
    if (t == 'D') ok = ok && f.length == 8;
    if (t == 'L') ok = ok && f.length == 1;
    if (!ok) throw TableError("Ungültiges Feld " + f.name + " für Tabelle " + file.string());
    unsigned char* d = &h[32 + 32 * i];
    for (std::size_t k = 0; k < f.name.size(); ++k)
      d[k] = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(f.name[k])));
    d[11] = static_cast<unsigned char>(t);
    d[16] = static_cast<unsigned char>(f.length);
    d[17] = static_cast<unsigned char>(t == 'N' ? f.decimals : 0);
    record_len += static_cast<std::uint32_t>(f.length);
  }
  std::uint32_t header_len = static_cast<std::uint32_t>(32 + 32 * fields.size() + 1);
  h[0] = 0x03;
  today(&h[1]);
  put32(&h[4], 0);
  put16(&h[8], header_len);
  put16(&h[10], record_len);
  h[29] = kCp850Driver;
  h[header_len - 1] = 0x0D;
  h[header_len] = kEndMark;

  // With `O_EXCL`, checking for an existing file and creating it are one step, so of two
  // concurrent creators only one succeeds.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);  // never writable by others
  if (fd < 0) {
    if (errno == EEXIST) throw TableError("Tabelle " + file.string() + " gibt es schon");
    throw TableError("Tabelle " + file.string() + " kann nicht angelegt werden: " + std::strerror(errno));
  }
  bool ok = pwrite_all(fd, h.data(), h.size(), 0) && ::fdatasync(fd) == 0;
  ::close(fd);
  if (!ok) throw TableError("Tabelle " + file.string() + " kann nicht geschrieben werden");
}

std::unique_ptr<Dbf> Dbf::open(const fs::path& file_in, OpenMode mode, bool read_only) {
  auto impl = std::make_unique<Impl>();
  fs::path file = locate_file(file_in, ".dbf");
  impl->path = file;
  impl->read_only = read_only;
  impl->exclusive = mode == OpenMode::Exclusive;
  // An exclusive hold is a write lock, which needs a descriptor open for writing.
  int flags = (read_only && !impl->exclusive ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  impl->fd = ::open(file.c_str(), flags);
  if (impl->fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw TableError("Tabelle " + file.string() + " nicht gefunden");
    throw TableError("Tabelle " + file.string() + " kann nicht geöffnet werden: " + std::strerror(errno));
  }
  // Shared handles (Default included) take a read lock on the share byte, and Exclusive takes a
  // write lock. Read locks coexist, while a write lock conflicts with every other lock. On a
  // conflict, the returned nullptr destroys `impl`, which closes the descriptor.
  int err = ofd_lock(impl->fd, impl->exclusive ? F_WRLCK : F_RDLCK, kShareLock);
  if (is_conflict(err)) return nullptr;
  if (err != 0) throw TableError("Tabelle " + file.string() + " kann nicht gesperrt werden: " + std::strerror(err));

  struct stat st {};
  if (fstat(impl->fd, &st) != 0) throw TableError("Tabelle " + file.string() + " kann nicht gelesen werden");
  unsigned char h[32];
  if (st.st_size < 32 || !pread_all(impl->fd, h, 32, 0)) throw TableError(damaged(file, "Datei kürzer als der Kopf"));
  // 0x03 is a plain dBase III table; 0x83 is one with a memo file.
  if (h[0] != 0x03 && h[0] != 0x83)
    throw TableError(damaged(file, "unbekannte Version " + std::to_string(h[0])));
  impl->header_len = u16(&h[8]);
  impl->record_len = u16(&h[10]);
  // 65 is the smallest valid header: 32 bytes, one descriptor and the terminator.
  if (impl->header_len < 32 + 32 + 1 || impl->header_len > st.st_size)
    throw TableError(damaged(file, "Kopflänge " + std::to_string(impl->header_len) + " passt nicht zur Datei"));

  std::vector<unsigned char> desc(impl->header_len - 32);
  if (!pread_all(impl->fd, desc.data(), desc.size(), 32)) throw TableError(damaged(file, "Datei kürzer als der Kopf"));
  std::size_t at = 0;
  std::uint32_t sum = 1;
  // Reads 32-byte descriptors until the 0x0D terminator. A name ends at its first NUL within 11
  // bytes, so garbage after the NUL is ignored, and names are upper-cased so they match `iequal`
  // lookups.
  while (at < desc.size() && desc[at] != 0x0D) {
    if (at + 32 > desc.size()) break;
    const unsigned char* d = &desc[at];
    FieldDef f;
    for (int k = 0; k < 11 && d[k] != 0; ++k) f.name.push_back(static_cast<char>(std::toupper(d[k])));
    f.type = static_cast<char>(d[11]);
    f.length = d[16];
    f.decimals = d[17];
    if (f.type == 'C' && f.decimals > 0) {  // Clipper's long character fields
      // For example, decimals 1 and length 4 give a character field 260 bytes wide.
      f.length += f.decimals * 256;
      f.decimals = 0;
    }
    if (f.name.empty() || f.length == 0) throw TableError(damaged(file, "Feldbeschreibung " + std::to_string(at / 32 + 1)));
    impl->offsets.push_back(sum);
    sum += static_cast<std::uint32_t>(f.length);
    impl->fields.push_back(std::move(f));
    at += 32;
  }
  // The header length must match the field count: at most the terminator and some padding.
  if (at >= desc.size() || desc[at] != 0x0D || impl->fields.empty() || desc.size() - at > 32)
    throw TableError(damaged(file, "Kopflänge passt nicht zur Zahl der Felder"));
  // The field widths plus the flag byte must add up to the stored record length, or the offsets
  // would cut the records in the wrong places.
  if (sum != impl->record_len)
    throw TableError(damaged(file, "Satzlänge " + std::to_string(impl->record_len) + " statt " + std::to_string(sum)));

  if (!read_only) {
    // Before the first append: records beyond the header's count must not be overwritten.
    if (const int lerr = impl->lock_header(/*attempts=*/1); lerr == 0) {
      // Releases the header lock even when `reconcile` throws.
      struct Unlock {
        Impl* d;
        ~Unlock() { d->unlock_header(); }
      } unlock{impl.get()};
      impl->reconcile();
    } else if (!is_conflict(lerr)) {
      throw TableError("Tabelle " + file.string() + " kann nicht gesperrt werden: " + std::strerror(lerr));
    }  // busy appenders: the first append of ours repairs under the lock
  }
  impl->read_count();
  auto dbf = std::unique_ptr<Dbf>(new Dbf(std::move(impl)));
  // Starts at record 1, or at end of file for an empty table.
  dbf->go_top();
  return dbf;
}

const std::vector<FieldDef>& Dbf::fields() const { return impl_->fields; }
int Dbf::field_index(std::string_view name) const { return impl_->index_of(name); }

std::uint32_t Dbf::record_count() { return impl_->read_count(); }
std::uint32_t Dbf::recno() const { return impl_->recno; }
bool Dbf::eof() const { return impl_->eof; }
bool Dbf::bof() const { return impl_->bof; }

void Dbf::go_to(std::uint32_t recno) {
  impl_->load(recno);
  // Only an empty table sets `bof` here; `skip` sets it when moving before the top.
  impl_->bof = impl_->count == 0;
}

void Dbf::go_top() { go_to(1); }

void Dbf::go_bottom() {
  impl_->flush();
  // On an empty table this is `go_to(0)`, which lands at end of file.
  go_to(impl_->read_count());
}

void Dbf::skip(long n) {
  Impl& d = *impl_;
  d.flush();
  d.read_count();
  long target = static_cast<long>(d.recno) + n;
  // Moving before the top stops on record 1 with `bof` set. From record 3, skip(-10) gives a
  // target of -7 and lands there. On an empty table `load(1)` finds nothing, so the handle is both
  // `eof` and `bof` with `recno` 1.
  if (n < 0 && target < 1) {
    d.load(1);
    d.bof = true;
    return;
  }
  // A target past the end is clamped to count + 1, so the handle ends at end of file rather than
  // at the far record number.
  d.load(target > static_cast<long>(d.count) ? d.count + 1 : static_cast<std::uint32_t>(target));
  d.bof = d.count == 0;
}

// For example, record 2 of 3 gives (2-1)/(3-1) = 0.5. End of file counts as 1.0 unless the table
// is empty.
double Dbf::relative_position() {
  std::uint32_t n = record_count();
  if (impl_->eof) return n == 0 ? 0.0 : 1.0;
  if (n <= 1) return 0.0;
  return static_cast<double>(impl_->recno - 1) / static_cast<double>(n - 1);
}

std::string Dbf::get(std::string_view field) {
  Impl& d = *impl_;
  int i = d.require(field);
  const FieldDef& f = d.fields[static_cast<std::size_t>(i)];
  // Slices the field out of the buffer. At end of file the buffer is blanks, so every non-memo
  // field reads as blanks of its width.
  std::string_view raw(d.record.data() + d.offsets[static_cast<std::size_t>(i)], static_cast<std::size_t>(f.length));
  if (f.type == 'M') return d.eof ? std::string() : d.read_memo(raw);
  return text::cp850_to_utf8(raw);
}

void Dbf::put(std::string_view field, std::string_view utf8_value) {
  Impl& d = *impl_;
  int i = d.require(field);
  if (d.read_only) throw TableError("Tabelle " + d.path.string() + " ist nur zum Lesen geöffnet");
  const FieldDef& f = d.fields[static_cast<std::size_t>(i)];
  if (f.type == 'M') throw TableError("Memofeld " + f.name + " kann nicht geschrieben werden");
  // Field and read-only errors are thrown before this test, so they also appear at end of file.
  if (d.eof) return;  // like dBase: a replace at end of file changes nothing
  auto width = static_cast<std::size_t>(f.length);
  std::string value;
  if (f.type == 'N') {
    // Numbers are trimmed and then right-aligned, with no code page conversion. With width 4, " 42
    // " gives "  42" and "12345" gives "****".
    std::string_view v = utf8_value;
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    // dBase shows a number too wide for its field as asterisks rather than a wrong number.
    value = v.size() > width ? std::string(width, '*') : std::string(width - v.size(), ' ') + std::string(v);
  } else {
    // Cut or padded after encoding, so the width counts CP850 bytes, not UTF-8 characters. D and L
    // fields take the text as given.
    value = text::utf8_to_cp850(utf8_value);
    value.resize(width, ' ');
  }
  d.record.replace(d.offsets[static_cast<std::size_t>(i)], width, value);
  d.dirty = true;
}

// At end of file there is no record, so nothing reads as deleted.
bool Dbf::deleted() { return !impl_->eof && impl_->record[0] == '*'; }

void Dbf::mark_deleted(bool del) {
  Impl& d = *impl_;
  if (d.read_only) throw TableError("Tabelle " + d.path.string() + " ist nur zum Lesen geöffnet");
  if (d.eof) return;
  d.record[0] = del ? '*' : ' ';
  d.dirty = true;
}

// The header lock is held from before the count is read until the count is written, so two
// appenders never receive the same record number.
bool Dbf::append_blank() {
  Impl& d = *impl_;
  if (d.read_only) throw TableError("Tabelle " + d.path.string() + " ist nur zum Lesen geöffnet");
  // Nobody else can append to a table held exclusively.
  const int err = d.lock_header();
  if (is_conflict(err)) return false;
  if (err != 0) throw TableError("Tabelle " + d.path.string() + " kann nicht gesperrt werden: " + std::strerror(err));

  struct Unlock {
    Impl* d;
    ~Unlock() { d->unlock_header(); }
  } unlock{&d};

  // Another program may have left records beyond the count since we opened the table.
  d.reconcile();
  // Record and end mark first, the count last: a crash in between leaves the record in the
  // file beyond the count, and the next open or append takes it in.
  std::uint32_t n = d.read_count() + 1;
  std::string bytes;
  off_t at = d.record_offset(n);
  // Happens when the current record is the last one and has unwritten edits. For example, `recno`
  // 3 is dirty and n is 4: one write from record 3's offset covers record 3, the blank record 4
  // and the end mark.
  if (d.dirty && d.recno + 1 == n) {
    // The previous record, filled since the last append, goes out in the same write.
    bytes = d.record;
    at = d.record_offset(d.recno);
    d.dirty = false;
  } else {
    d.flush();
  }
  bytes += d.blank();
  bytes.push_back(static_cast<char>(kEndMark));
  // Date bytes 1..3 and the new count at bytes 4..7 go out together in one write.
  unsigned char h[7];
  today(h);
  put32(&h[3], n);
  if (!pwrite_all(d.fd, bytes.data(), bytes.size(), at) || !pwrite_all(d.fd, h, sizeof h, 1)) {
    const int err = errno;
    throw TableError("Tabelle " + d.path.string() + ": Satz kann nicht angehängt werden" + write_cause(err),
                     cause_of(err));
  }
  // The new record's bytes are already in the file, so it becomes current with `dirty` false.
  d.count = n;
  d.count_checked = true;
  d.recno = n;
  d.record = d.blank();
  d.eof = false;
  d.bof = false;
  return true;
}

// Flush, date stamp and sync happen in that order, so the synced data includes the header date. A
// read-only handle does nothing.
void Dbf::commit() {
  Impl& d = *impl_;
  if (d.read_only) return;
  d.flush();
  d.stamp_header();
  if (::fdatasync(d.fd) != 0) {
    const int err = errno;
    throw TableError("Tabelle " + d.path.string() + " kann nicht gesichert werden" + write_cause(err), cause_of(err));
  }
}

bool Dbf::lock_record(std::uint32_t recno, bool release_others) {
  Impl& d = *impl_;
  // Releases every held lock except `recno` before trying. If `recno` was not held and the try
  // fails, the handle holds no record lock afterwards.
  if (release_others) {
    for (std::uint32_t held : d.locks)
      if (held != recno) ofd_lock(d.fd, F_UNLCK, kRecordLockBase + held);
    bool had = d.locks.count(recno) > 0;
    d.locks.clear();
    if (had) d.locks.insert(recno);
  }
  if (d.locks.count(recno)) return true;
  // `recno` 0 is the header lock byte, so a caller holding record 0's lock blocks all appenders.
  if (ofd_lock(d.fd, F_WRLCK, kRecordLockBase + recno) != 0) return false;
  d.locks.insert(recno);
  // Another process may have changed the record while we did not hold it.
  if (recno == d.recno && !d.eof && !d.dirty) d.load(recno);
  return true;
}

void Dbf::unlock_all() {
  Impl& d = *impl_;
  // Flushed while the locks are still held, so no other process can take a record before its edits
  // are in the file.
  d.flush();
  for (std::uint32_t held : d.locks) ofd_lock(d.fd, F_UNLCK, kRecordLockBase + held);
  d.locks.clear();
}

bool Dbf::holds_lock(std::uint32_t recno) const { return impl_->locks.count(recno) > 0; }

void Dbf::unlock_record(std::uint32_t recno) {
  Impl& d = *impl_;
  // Does nothing, not even a flush, for a record this handle does not hold.
  if (d.locks.erase(recno) == 0) return;
  d.flush();
  ofd_lock(d.fd, F_UNLCK, kRecordLockBase + recno);
}

const fs::path& Dbf::path() const { return impl_->path; }
bool Dbf::read_only() const { return impl_->read_only; }
bool Dbf::exclusive() const { return impl_->exclusive; }
const std::string& Dbf::warning() const { return impl_->warning; }

}  // namespace orvex::table
