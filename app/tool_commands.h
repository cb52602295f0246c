#pragma once
// The operator's tool commands in the main window: the help text (F1 in the editor dialog,
// Ctrl+F1 in the system's text editor), a failed or quarantined job marked in its panel
// (Ctrl+E in the editor dialog, Ctrl+N in the system's text editor), and Alt+W/Ctrl+W, which
// saves the overview panel to data root + "CMail\Uebersicht.txt".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/gui/events.h"
#include "platform/result/result.h"

namespace orvex {

class MainWindow;

// Acts on a key the main loop took; true when it was a tool command. The loop hands the event
// on afterwards as with every key.
bool tool_command(App& app, MainWindow& win, const gui::AppEvent& e);

// The job file name marked in a folder panel, or a German reason why it names no job.
Result<std::string> marked_job_name(const std::string& marked);

// The system's text editor for a file, as an argument vector: $VISUAL, then $EDITOR (in a
// terminal emulator when it is a terminal program and we have no terminal), then a graphical
// editor found on the machine, started so that it returns only when its window is closed.
// nullopt when there is none. getenv and have_program are the machine's, passed in for tests.
std::optional<std::vector<std::string>> text_editor_command(
    const std::string& file, const std::function<std::optional<std::string>(const char*)>& getenv,
    const std::function<bool(const std::string&)>& have_program, bool have_terminal);

// Starts the system's text editor on the file and waits until it is closed; the windows keep
// painting meanwhile, and timer ticks that piled up count as one. A German reason when there is
// no editor or it cannot be started.
Result<> run_text_editor(const std::string& linux_path);

// Where Alt+W / Ctrl+W save the overview panel.
std::string overview_file(const App& app);

}  // namespace orvex
