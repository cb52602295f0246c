#pragma once
// The maintenance start modes: the connection data, the whitelist, and new whitelist addresses
// from the business software's export, each in the editor dialog; then the program ends.
#include <string>
#include <vector>

#include "core/app.h"

namespace orvex {

enum class MaintenanceMode { None, Connection, Import, Whitelist };

// Exit code when the import mode finds no import file.
inline constexpr int kExitNoImportFile = 6;

// The mode the keys held at start choose: Ctrl with Shift (whatever Alt) the connection data,
// Ctrl with Alt the import, Ctrl alone the whitelist; without Ctrl none.
MaintenanceMode maintenance_mode(bool ctrl, bool shift, bool alt);
// The same from the keys held right now, as the window system reports them.
MaintenanceMode held_maintenance_mode();

// Runs the mode and says that the program ends. Returns the exit code.
int run_maintenance(App& app, MaintenanceMode mode);

// What the import file's records (the first is the header) give the whitelist.
struct ImportedAddresses {
  // The fifth field without blanks and quotes around it, + "," + CR LF. A domain in umlauts is
  // taken as written, unless it holds letters Windows-1252 cannot: then as A-labels, which any
  // whitelist file holds.
  std::string lines;
  // 1-based line numbers of records without an address (empty lines are not records).
  std::vector<int> without_address;
  // "Zeile N: why" for each address whose domain is no valid internationalised name; not taken.
  std::vector<std::string> refused;
};
ImportedAddresses import_addresses(const std::vector<std::vector<std::string>>& records);

}  // namespace orvex
