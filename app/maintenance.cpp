#include "app/maintenance.h"

#include <exception>

#include "client/address.h"
#include "dialogs/editor.h"
#include "dispatch/config_files.h"
#include "platform/files/files.h"
#include "platform/gui/desktop.h"
#include "platform/pace/pace.h"
#include "platform/table/delimited.h"
#include "platform/text/codepage.h"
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

// Entries no mail could reach are named once the editor is closed, not first by a round.
void tell_whitelist_problems(App& app) {
  const Result<std::string> saved = files::read_file(path(app, "WhiteList.mad"));
  if (!saved) return;
  const std::vector<std::string> problems = dispatch::whitelist_problems(*saved);
  if (problems.empty()) return;
  std::string text = "In der Whitelist stehen Adressen, an die keine Mail gehen kann:";
  for (const std::string& p : problems) text += app.CRLF + p;
  app.ui->message_box(text);
}

void whitelist_mode(App& app) {
  const std::string cWhiteMails = files::read_file(path(app, "WhiteList.mad")).value_or(std::string());
  const FileText cWMails = completed(cWhiteMails);
  Modaldialog_FM(app, path(app, "WhiteList.mad"), kWhitelistTitle, nullptr, 600, 600, cWMails);
  tell_whitelist_problems(app);
}

// A domain Windows-1252 cannot spell goes in as A-labels: a whitelist in that encoding would
// save its letters as "?".
std::string as_whitelist_entry(const std::string& address) {
  const auto at = address.rfind('@');
  if (at == std::string::npos) return address;
  const std::string domain = address.substr(at + 1);
  if (text::cp1252_to_utf8(text::utf8_to_cp1252(domain)) == domain) return address;
  const Result<std::string> ascii = cmail::ascii_domain(domain);
  return ascii ? address.substr(0, at + 1) + *ascii : address;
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
  const ImportedAddresses imported = import_addresses(records);
  const std::string& cWMails = imported.lines;
  if (!imported.without_address.empty()) {
    std::string lines;
    for (int n : imported.without_address) lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    app.ui->message_box("Diese Zeilen der MailExportdatei haben im fünften Feld keine Adresse und wurden "
                        "nicht übernommen: Zeile " + lines + ".");
  }
  if (!imported.refused.empty()) {
    std::string lines;
    for (const std::string& r : imported.refused) lines += app.CRLF + r;
    app.ui->message_box("Diese Adressen der MailExportdatei haben keinen gültigen Domainnamen und wurden nicht "
                        "übernommen:" + lines);
  }
  const std::string whitelist = path(app, "WhiteList.mad");
  const std::optional<std::string> before = read_if_there(whitelist);
  Modaldialog_FM(app, whitelist, kWhitelistTitle, nullptr, 600, 600, std::nullopt, cWMails);
  tell_whitelist_problems(app);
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

ImportedAddresses import_addresses(const std::vector<std::vector<std::string>>& records) {
  ImportedAddresses out;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& r = records[i];
    if (r.empty()) continue;  // an empty line, as at the end of many exports
    const int line = static_cast<int>(i) + 1;
    const std::string address = r.size() >= 5 ? strip_blanks_and_quotes(r[4]) : std::string();
    if (address.empty()) {
      out.without_address.push_back(line);
      continue;
    }
    const std::string text = decode_file_text(address).text;
    if (const Result<> valid = cmail::check_domain(text); !valid) {
      out.refused.push_back("Zeile " + std::to_string(line) + ": " + valid.reason());
      continue;
    }
    out.lines += as_whitelist_entry(text) + ",\r\n";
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
