/*
 * Provides two table helpers. isIndexUnique checks whether any live record other than the current
 * one carries a key. StrukturErweiterung appends new fields to a table. It first checks the new
 * fields, then opens the table exclusively in area nA. It refuses memo fields, and indexes whose
 * key cannot be computed. It writes a backup under a free name, builds the wider table as a
 * scratch file, copies and verifies every record, and renames the result over the original.
 * Indexes are rebuilt afterwards from a separate shared open. Scratch files carry the process ID,
 * so leftovers of an interrupted run can be found and removed.
 */
#include "toolkit/record_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <set>

#include "platform/files/drives.h"
#include "platform/table/index_keys.h"
#include "platform/table/ntx.h"
#include "platform/text/codepage.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

// True for an empty string or one made only of blanks.
bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether a new field can be, or why not.
Result<> check_field(const table::FieldDef& f) {
  // Checks the upper-cased name: 1 to 10 characters, a letter first, then only letters, digits and
  // underscores.
  const std::string name = upper(f.name);
  if (name.empty() || name.size() > 10 || !std::isalpha(static_cast<unsigned char>(name[0])))
    return Failure{"Feldname \"" + f.name + "\" ist ungültig (1 bis 10 Zeichen, mit einem Buchstaben am Anfang)"};
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return Failure{"Feldname \"" + f.name + "\" ist ungültig"};
  // N allows decimals only when at most length minus 2. So N 5,2 passes (2 <= 3) and N 3,2 fails
  // (2 <= 1 is false). C, D and L must have no decimals.
  const bool ok = (f.type == 'C' && f.length >= 1 && f.length <= 254 && f.decimals == 0) ||
                  (f.type == 'N' && f.length >= 1 && f.length <= 19 && f.decimals >= 0 &&
                   (f.decimals == 0 || f.decimals <= f.length - 2)) ||
                  (f.type == 'D' && f.length == 8 && f.decimals == 0) ||
                  (f.type == 'L' && f.length == 1 && f.decimals == 0);
  if (!ok)
    return Failure{"Feld " + name + ": Typ " + std::string(1, f.type) + " mit Länge " + std::to_string(f.length) +
                   "," + std::to_string(f.decimals) + " ist ungültig"};
  return {};
}

// Tries "kundenk.dbf", then "kundenk-2.dbf", "kundenk-3.dbf" and so on. It returns the first name
// with no existing file, so the loop ends only at a free name.
fs::path free_backup_name(const fs::path& table) {
  const fs::path folder = table.parent_path();
  const std::string stem = table.stem().string(), ext = table.extension().string();
  for (int n = 1;; ++n) {
    fs::path p = folder / (stem + "k" + (n == 1 ? "" : "-" + std::to_string(n)) + ext);
    if (!fs::exists(table::locate_file(p, ext))) return p;
  }
}

// Scratch copies are "~name-PID" + extension beside the table.
fs::path scratch_name(const fs::path& table, const std::string& extension) {
  // For example, kunden.dbf with PID 4711 and ".sik" gives "~kunden-4711.sik".
  return table.parent_path() / ("~" + table.stem().string() + "-" + std::to_string(::getpid()) + extension);
}

// Removes every "~stem-digits" file with extension .DBF or .SIK in any letter case, whatever PID
// it carries. The length check makes sure the middle part is not empty. A directory that cannot be
// read removes nothing.
void remove_stale_copies(const fs::path& table) {
  const std::string prefix = "~" + table.stem().string() + "-";
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const auto& e : fs::directory_iterator(table.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (upper(ext) != ".DBF" && upper(ext) != ".SIK") continue;
    const std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    if (pid.find_first_not_of("0123456789") == std::string::npos) stale.push_back(e.path());
  }
  for (const fs::path& p : stale) fs::remove(p, ec);
}

// Opens read-only just to fsync. With directory set, it makes a finished rename durable. False if
// either the open or the fsync fails.
bool fsync_path(const fs::path& p, bool directory) {
  const int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

struct RestoreArea {
  table::WorkAreas& areas;
  int area;
  ~RestoreArea() { areas.select(area); }
};

// Copies records in physical order, deletion marks included, then commits. It checks the count and
// rereads every field, and the first mismatch is a failure. The old table is never written here.
files::Status copy_records(table::Dbf& from, table::Dbf& to) {
  const std::uint32_t count = from.record_count();
  for (std::uint32_t rec = 1; rec <= count; ++rec) {
    from.go_to(rec);
    if (!to.append_blank()) return files::Status::failure("Die neue Tabelle nimmt keinen Datensatz an");
    for (const table::FieldDef& f : from.fields()) to.put(f.name, from.get(f.name));
    if (from.deleted()) to.mark_deleted(true);
  }
  to.commit();
  if (to.record_count() != count)
    return files::Status::failure("Die neue Tabelle hat " + std::to_string(to.record_count()) + " statt " +
                                  std::to_string(count) + " Datensätze");
  // Read back what was written before the old table is given up.
  for (std::uint32_t rec = 1; rec <= count; ++rec) {
    from.go_to(rec);
    to.go_to(rec);
    for (const table::FieldDef& f : from.fields())
      if (to.get(f.name) != from.get(f.name))
        return files::Status::failure("Datensatz " + std::to_string(rec) + ", Feld " + f.name +
                                      " wurde nicht richtig übernommen");
  }
  return files::Status::ok();
}

}  // namespace

// A blank key counts as unique. The key is padded with blanks to the index's key size, so it
// compares equal to keys computed from records.
bool isIndexUnique(table::Dbf& dbf, const fs::path& ntx, std::string_view key) {
  if (blank(key)) return true;
  const std::uint32_t here = dbf.recno();
  const std::string expression = table::Ntx::open(ntx)->key_expression();
  const int key_size = table::Ntx::open(ntx)->key_size();
  std::string sought(key);
  sought.resize(static_cast<std::size_t>(key_size), ' ');
  bool unique = true;
  // Index hits are confirmed by recomputing the key from the record. So stale entries, deleted
  // records, the current record and numbers past the end do not count as duplicates.
  for (std::uint32_t rec : table::ntx_find_all(ntx, key)) {
    if (rec == here || rec > dbf.record_count()) continue;
    dbf.go_to(rec);
    std::optional<std::string> actual = table::index_key(dbf, expression);
    if (!dbf.deleted() && actual && *actual == sought) {
      unique = false;
      break;
    }
  }
  // Puts the record pointer back wherever the search left it.
  dbf.go_to(here);
  return unique;
}

files::Status StrukturErweiterung(App& app, const std::string& cDatei, const std::vector<table::FieldDef>& aNeuFeld,
                                  int nA, const std::vector<std::string>& indexes) {
  // Destructors run in reverse order: close_area first closes area nA, then this one reselects the
  // caller's area. Both happen on every return and on every exception caught below.
  RestoreArea restore{app.areas, app.areas.selected()};
  fs::path file;
  std::vector<fs::path> index_files;
  try {
    // Both names are prefixed with app.cDatver and resolved. A path that cannot be resolved is
    // returned as a failure before anything is opened.
    file = table::locate_file(files::resolve(app.cDatver + cDatei), ".dbf");
    for (const std::string& i : indexes) index_files.push_back(table::locate_file(files::resolve(app.cDatver + i), ".ntx"));
  } catch (const files::PathError& e) {
    return files::Status::failure(e.what());
  }
  const std::string shown = file.filename().string();
  if (!fs::exists(file)) return files::Status::failure("Tabelle " + shown + " nicht gefunden");
  if (aNeuFeld.empty()) return files::Status::failure("Keine neuen Felder für " + shown + " angegeben");
  std::set<std::string> new_names;
  for (const table::FieldDef& f : aNeuFeld) {
    if (Result<> field = check_field(f); !field) return field;
    // Duplicate names are found after upper-casing, so "ort" and "ORT" clash.
    if (!new_names.insert(upper(f.name)).second)
      return files::Status::failure("Feld " + upper(f.name) + " ist zweimal angegeben");
  }

  app.areas.select(nA);
  struct CloseArea {
    table::WorkAreas& areas;
    int area;
    ~CloseArea() {
      areas.select(area);
      areas.close_area();
    }
  } close_area{app.areas, nA};
  try {
    // Exclusive use is required: if any other holder has the table open, nothing is changed.
    if (!app.areas.use(file, table::OpenMode::Exclusive))
      return files::Status::failure("Tabelle " + shown +
                                    " wird gerade benutzt; die Struktur kann nur erweitert werden, wenn niemand "
                                    "sonst sie geöffnet hat");
    table::Dbf& old = *app.areas.current();
    for (const table::FieldDef& f : aNeuFeld)
      if (old.has_field(f.name))
        return files::Status::failure("Feld " + upper(f.name) + " gibt es in " + shown + " schon");
    for (const fs::path& ntx : index_files) {
      const std::string expression = table::Ntx::open(ntx)->key_expression();
      // Every index key must be computable on the first record now. Otherwise its rebuild after
      // the change would fail, and the change is refused up front.
      old.go_top();
      if (!table::index_key(old, expression))
        return files::Status::failure("Index " + ntx.filename().string() + " (" + expression +
                                      ") kann nicht neu aufgebaut werden; die Struktur bleibt wie sie ist");
    }

    // The records of a memo field live in a .dbt the copy would not carry over.
    for (const table::FieldDef& f : old.fields())
      if (f.type == 'M')
        return files::Status::failure("Tabelle " + shown + " hat das Memofeld " + f.name +
                                      "; ihre Struktur kann hier nicht erweitert werden");

    // Held exclusively: whatever scratch copies of this table lie about are left by an
    // extension that was interrupted.
    remove_stale_copies(file);
    std::error_code ec;
    // The backup is first written as a .sik scratch copy and flushed to disk. Only then is it
    // renamed to the free backup name, so that name never holds a partial copy.
    const fs::path backup = free_backup_name(file);
    // Whole or not at all under its final name: the copy gets it only when complete.
    const fs::path partial = scratch_name(file, ".sik");
    fs::copy_file(file, partial, ec);
    if (ec || !fsync_path(partial, false)) {
      fs::remove(partial, ec);
      return files::Status::failure("Sicherung " + backup.filename().string() + " kann nicht geschrieben werden");
    }
    fs::rename(partial, backup, ec);
    if (ec) {
      fs::remove(partial, ec);
      return files::Status::failure("Sicherung " + backup.filename().string() + " kann nicht angelegt werden");
    }
    fsync_path(file.parent_path(), true);

    const fs::path scratch = scratch_name(file, ".dbf");
    // Clears a leftover scratch file of the same PID before creating a new one.
    fs::remove(scratch, ec);
    std::vector<table::FieldDef> fields = old.fields();
    // New fields go after the existing ones, with their names upper-cased.
    for (table::FieldDef f : aNeuFeld) {
      f.name = upper(f.name);
      fields.push_back(f);
    }
    {
      table::Dbf::create(scratch, fields);
      auto fresh = table::Dbf::open(scratch, table::OpenMode::Exclusive);
      files::Status copied = fresh ? copy_records(old, *fresh) : files::Status::failure("Neue Tabelle nicht zu öffnen");
      if (!copied) {
        // The scratch table is closed before it is removed.
        fresh.reset();
        fs::remove(scratch, ec);
        return files::Status::failure("Struktur von " + shown + " nicht erweitert: " + copied.reason());
      }
    }
    // Renamed while the old table is still held exclusively: nobody writes into it meanwhile.
    if (!fsync_path(scratch, false)) {
      fs::remove(scratch, ec);
      return files::Status::failure("Neue Tabelle für " + shown + " kann nicht gesichert werden");
    }
    // Replaces the original while area nA still holds it exclusively; the directory fsync makes
    // the replacement durable.
    fs::rename(scratch, file, ec);
    if (ec) {
      fs::remove(scratch, ec);
      return files::Status::failure("Neue Tabelle kann " + shown + " nicht ersetzen: " + ec.message());
    }
    fsync_path(file.parent_path(), true);
  } catch (const table::TableError& e) {
    return files::Status::failure(std::string("Struktur von ") + shown + " nicht erweitert: " + e.what());
  }

  try {
    // A failure from here on still leaves the new structure in place, and the reason says the
    // indexes were not rebuilt.
    auto fresh = table::Dbf::open(file, table::OpenMode::Shared);
    if (!fresh) return files::Status::failure("Struktur erweitert, aber die Indexe wurden nicht neu aufgebaut: " + shown + " ist in Gebrauch");
    for (const fs::path& ntx : index_files) table::rebuild_index(*fresh, ntx);
  } catch (const table::TableError& e) {
    return files::Status::failure(std::string("Struktur erweitert, aber ein Index wurde nicht neu aufgebaut: ") + e.what());
  }
  return files::Status::ok();
}

}  // namespace orvex
