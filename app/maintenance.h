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

// The whitelist lines taken from the import file's records (the first is the header): the
// fifth field without blanks and quotes around it, + "," + CR LF. The 1-based line numbers of
// records without an address go to skipped_lines (empty lines are not counted as records).
std::string import_addresses(const std::vector<std::vector<std::string>>& records, std::vector<int>& skipped_lines);

}  // namespace orvex
