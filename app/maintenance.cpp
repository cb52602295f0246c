#include "app/maintenance.h"

#include <exception>

#include "dialogs/editor.h"
#include "platform/files/files.h"
#include "platform/gui/desktop.h"
#include "platform/pace/pace.h"
#include "platform/table/delimited.h"
#include "platform/text/lines.h"

namespace orvex {

namespace {

const std::string kConnectionTitle = "Verbindungsdaten eingeben/ändern";
const std::string kWhitelistTitle = "Whitelist der Mail-Adressen eingeben/ändern";

std::string path(const App& app, const std::string& name) { return app.cDatver + "CMail\\" + name; }

// A file's text prepared for the editor: its own encoding, every line end CR LF.
FileText completed(const std::string& bytes) {
  FileText t = decode_file_text(bytes);
  t.text = text::complete_line_ends(t.text);
  t.lf_only = false;
  return t;
}

void connection_mode(App& app) {
  // A file that cannot be read opens as an empty text.
  const std::string cDaten = files::read_file(path(app, "Verbindung.dat")).value_or(std::string());
  const FileText cDatneu = completed(cDaten);
  Modaldialog_FM(app, path(app, "Verbindungs.daten"), kConnectionTitle, nullptr, 800, 600, cDatneu);
}

void whitelist_mode(App& app) {
  const std::string cWhiteMails = files::read_file(path(app, "WhiteList.mad")).value_or(std::string());
  const FileText cWMails = completed(cWhiteMails);
  Modaldialog_FM(app, path(app, "WhiteList.mad"), kWhitelistTitle, nullptr, 600, 600, cWMails);
}

// The file's bytes; nullopt when it cannot be read (or is not there).
std::optional<std::string> read_if_there(const std::string& winpath) {
  const Result<std::string> bytes = files::read_file(winpath);
  return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

std::string strip_blanks_and_quotes(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\"'");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\"'") - first + 1);
}

// The import file goes to ".old" and only a verified copy lets the ".csv" go.
void keep_import_file(App& app, const std::string& csv) {
  const std::string old = path(app, "NeueWMails.old");
  // The backup of the previous import is replaced on purpose: it holds the latest import file.
  const Result<std::string> original = files::read_file(csv);
  const files::Status copied = original ? files::write_file(old, *original)
                                        : files::Status::failure("CMail\\NeueWMails.csv ist nicht lesbar: " +
                                                                 original.reason());
  const Result<std::string> copy = files::read_file(old);
  if (!copied || !original || !copy || *copy != *original) {
    app.ui->message_box("Die Importdatei konnte nicht nach CMail\\NeueWMails.old gesichert werden" +
                        (copied ? std::string() : ": " + copied.reason()) + app.CRLF +
                        "CMail\\NeueWMails.csv bleibt deshalb liegen.");
    return;
  }
  pace(100);
  if (const files::Status deleted = files::delete_file(csv); !deleted)
    app.ui->message_box("CMail\\NeueWMails.csv konnte nicht gelöscht werden: " + deleted.reason() + app.CRLF +
                        "Bitte vor dem nächsten Import entfernen, sonst werden die Adressen doppelt übernommen.");
}

// False when the program ends at once (no import file).
bool import_mode(App& app) {
  const std::string csv = path(app, "NeueWMails.csv");
  if (!files::file_exists(csv)) {
    app.ui->message_box("Stellen Sie zunächst die MailExportdatei CMail\\NeueWMails.csv bereit!" + app.CRLF +
                        "Starten Sie dann neu.");
    return false;
  }
  std::vector<std::vector<std::string>> records;
  try {
    records = table::read_delimited(files::resolve(csv));
  } catch (const std::exception& e) {
    app.ui->message_box(std::string("Die MailExportdatei CMail\\NeueWMails.csv kann nicht gelesen werden: ") +
                        e.what());
    return false;
  }
  std::vector<int> skipped;
  const std::string cWMails = import_addresses(records, skipped);
  if (!skipped.empty()) {
    std::string lines;
    for (int n : skipped) lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    app.ui->message_box("Diese Zeilen der MailExportdatei haben im fünften Feld keine Adresse und wurden "
                        "nicht übernommen: Zeile " + lines + ".");
  }
  const std::string whitelist = path(app, "WhiteList.mad");
  const std::optional<std::string> before = read_if_there(whitelist);
  Modaldialog_FM(app, whitelist, kWhitelistTitle, nullptr, 600, 600, std::nullopt, cWMails);
  // The import file goes only once its addresses are in the saved whitelist (never headless,
  // where nothing is saved): otherwise the next import would have nothing to take.
  if (!cWMails.empty() && read_if_there(whitelist) == before) {
    app.ui->message_box("Die Whitelist wurde nicht gespeichert. CMail\\NeueWMails.csv bleibt für den nächsten "
                        "Import liegen.");
    return true;
  }
  keep_import_file(app, csv);
  return true;
}

}  // namespace

MaintenanceMode maintenance_mode(bool ctrl, bool shift, bool alt) {
  if (!ctrl) return MaintenanceMode::None;
  if (shift) return MaintenanceMode::Connection;
  if (alt) return MaintenanceMode::Import;
  return MaintenanceMode::Whitelist;
}

MaintenanceMode held_maintenance_mode() {
  return maintenance_mode(gui::ctrl_held(), gui::shift_held(), gui::alt_held());
}

std::string import_addresses(const std::vector<std::vector<std::string>>& records, std::vector<int>& skipped_lines) {
  std::string out;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& r = records[i];
    if (r.empty()) continue;  // an empty line, as at the end of many exports
    const std::string address = r.size() >= 5 ? strip_blanks_and_quotes(r[4]) : std::string();
    if (address.empty()) {
      skipped_lines.push_back(static_cast<int>(i) + 1);
      continue;
    }
    out += decode_file_text(address).text + ",\r\n";
  }
  return out;
}

int run_maintenance(App& app, MaintenanceMode mode) {
  switch (mode) {
    case MaintenanceMode::None:
      return 0;
    case MaintenanceMode::Connection:
      connection_mode(app);
      break;
    case MaintenanceMode::Whitelist:
      whitelist_mode(app);
      break;
    case MaintenanceMode::Import:
      if (!import_mode(app)) return kExitNoImportFile;
      break;
  }
  app.ui->message_box("Das Programm wird beendet. Starten Sie es bei Bedarf neu.");
  return 0;
}

}  // namespace orvex
