/*
 * Handles the main window's tool keys, which open files for editing or save the overview.
 * tool_command maps F1 and Ctrl+F1 to F1.txt, Ctrl+E and Ctrl+N to the job marked in the failure
 * or quarantine panel, and Alt+W or Ctrl+W in a status panel to saving the overview. It returns
 * false for any other key so the caller can handle it. A file opens either in the program's own
 * editor dialog or in an outside editor chosen from VISUAL, EDITOR or a list of graphical editors.
 * The outside editor is spawned and waited for while the windows keep painting, and timer ticks
 * that piled up meanwhile are merged into one.
 */
#include "app/tool_commands.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/main_window.h"
#include "dialogs/editor.h"
#include "platform/files/files.h"
#include "platform/gui/boxes.h"
#include "platform/gui/keys.h"
#include "platform/pace/pace.h"
#include "platform/text/codepage.h"
#include "platform/text/lines.h"

// Passed to posix_spawnp so the editor inherits this process's environment.
extern char** environ;

namespace orvex {

namespace {

namespace fs = std::filesystem;

const std::string kJobTitle = "E-Mail-Daten eingeben/ändern";

std::vector<std::string> words(const std::string& s) {
  // Splits on whitespace with no quoting, so "gedit --wait" gives {"gedit", "--wait"}.
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool program_on_path(const std::string& name) {
  // A name containing a slash is tested as given. Otherwise each PATH entry is tried, an empty
  // entry meaning the current folder, and an unset PATH means /usr/bin:/bin.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool terminal_program(const std::string& program) {
  static const std::vector<std::string> known{"vi",  "vim",  "nvim", "nano",  "pico", "emacs", "joe",   "jed",
                                              "mcedit", "micro", "ne", "ed", "mg", "kak", "hx", "helix", "vis"};
  // Matches on the base name only, so "/usr/bin/vim" counts as vim.
  const std::string base = fs::path(program).filename().string();
  for (const auto& k : known)
    if (base == k) return true;
  return false;
}

void collapse_timer_ticks() {
  // Ticks that came while the operator edited start one round, not one each.
  std::vector<gui::AppEvent> events;
  while (auto e = gui::poll_event()) events.push_back(std::move(*e));
  // The whole queue was drained above. Events are queued again in their original order, and only
  // the first Timer event is kept.
  bool tick = false;
  for (gui::AppEvent& e : events) {
    if (e.code == gui::Event::Timer) {
      if (tick) continue;
      tick = true;
    }
    gui::queue_event(std::move(e));
  }
}

void open_in_editor_dialog(App& app, MainWindow& win, const std::string& path) {
  Modaldialog_FM(app, path, kJobTitle, &win.dialog(), 800, 600);
}

void open_in_text_editor(App& app, const std::string& winpath) {
  std::string problem;
  // resolve can throw, and the spawn can report a reason. Both become one message box, while an
  // empty reason means the editor ran.
  try {
    problem = run_text_editor(files::resolve(winpath).string()).reason();
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) app.ui->message_box(problem);
}

// The job marked in the failure (oMle2) or quarantine (oMle3) panel the key was typed in.
std::optional<std::string> marked_job(App& app, MainWindow& win, const gui::AppEvent& e) {
  std::string folder;
  StatusPanel* panel = nullptr;
  if (e.is_for(win.oMle2)) {
    folder = "failure";
    panel = win.oMle2;
  } else if (e.is_for(win.oMle3)) {
    folder = "quarantine";
    panel = win.oMle3;
  } else {
    return std::nullopt;
  }
  // Qt gives the marked text between the two ends in ascending order, whichever way it was marked.
  const std::string marked = panel->textCursor().selectedText().toStdString();
  const Result<std::string> job = marked_job_name(marked);
  if (!job) {
    app.ui->message_box(job.reason());
    return std::nullopt;
  }
  const std::string& name = *job;
  // The path is in drive-letter form under the data root, in the subfolder of the panel the key
  // came from.
  const std::string path = app.cDatver + "CMail\\Ausgang\\" + folder + "\\" + name;
  // A mistyped or partial mark would open an empty editor whose save creates a job here.
  std::error_code ec;
  // The suffix test ignores case, so "X.AUSG" passes. The name must be longer than 5 characters,
  // so ".ausg" on its own is refused.
  const bool ausg = name.size() > 5 && text::to_lower_ascii(name.substr(name.size() - 5)) == ".ausg";
  bool exists = false;
  // The error_code form keeps is_regular_file from throwing. A throw from resolve leaves exists
  // false.
  try {
    exists = ausg && fs::is_regular_file(files::resolve(path), ec);
  } catch (const std::exception&) {
  }
  if (!exists) {
    app.ui->message_box("\"" + name + "\" ist kein Auftrag im Ordner " + folder +
                        " (geöffnet wird nur eine vorhandene .ausg-Datei). Es wird nichts geöffnet.");
    return std::nullopt;
  }
  return path;
}

void save_overview(App& app, MainWindow& win) {
  const std::string file = overview_file(app);
  // The panel text is converted to code page 1252 before writing. The outcome line is appended to
  // the panel whether the write succeeded or failed.
  const files::Status written = files::write_file(file, text::utf8_to_cp1252(win.oMle1->text()));
  const std::string line = written ? "Übersicht gespeichert in " + file
                                   : "Übersicht NICHT gespeichert (" + file + "): " + written.reason();
  win.oMle1->setText(win.oMle1->text() + app.CRLF + line);
}

bool is_status_panel(MainWindow& win, const gui::AppEvent& e) {
  return e.is_for(win.oMle1) || e.is_for(win.oMle2) || e.is_for(win.oMle3) || e.is_for(win.oMle20) ||
         e.is_for(win.oMle30);
}

}  // namespace

std::string overview_file(const App& app) { return app.cDatver + "CMail\\Uebersicht.txt"; }

Result<std::string> marked_job_name(const std::string& marked) {
  // Trims spaces and tabs at both ends, so "  a.ausg\t" gives "a.ausg". A mark made only of blanks
  // gives an empty name.
  const auto first = marked.find_first_not_of(" \t");
  const std::string name =
      first == std::string::npos ? std::string() : marked.substr(first, marked.find_last_not_of(" \t") - first + 1);
  if (name.empty()) return Failure{"Bitte zuerst den Namen eines Auftrags im Feld markieren."};
  const bool separator = name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
  const bool line_break = name.find("\xE2\x80\xA9") != std::string::npos || name.find('\n') != std::string::npos;
  // Refusing separators, ".." and marks spanning lines keeps the name a single file inside the
  // panel's folder. The message names the line break first, then the separator, then "..".
  if (separator || name.find("..") != std::string::npos || line_break) {
    return Failure{"\"" + name + "\" ist kein Dateiname eines Auftrags (" +
                   (line_break ? std::string("mehrere Zeilen markiert")
                               : separator ? std::string("enthält einen Pfadtrenner") : std::string("enthält \"..\"")) +
                   "). Es wird nichts geöffnet."};
  }
  return name;
}

std::optional<std::vector<std::string>> text_editor_command(
    const std::string& file, const std::function<std::optional<std::string>(const char*)>& getenv,
    const std::function<bool(const std::string&)>& have_program, bool have_terminal) {
  // VISUAL is tried before EDITOR, and a variable counts only when its first word is a program
  // that can be found.
  for (const char* var : {"VISUAL", "EDITOR"}) {
    const std::optional<std::string> value = getenv(var);
    std::vector<std::string> cmd = value ? words(*value) : std::vector<std::string>{};
    if (cmd.empty() || !have_program(cmd.front())) continue;
    cmd.push_back(file);
    // A terminal editor runs directly only when a terminal is present. Otherwise it is wrapped,
    // for example VISUAL="vim -p" with xterm present gives {"xterm", "-e", "vim", "-p", file}.
    // When neither terminal program exists, the next variable is tried.
    if (!terminal_program(cmd.front()) || have_terminal) return cmd;
    for (const char* terminal : {"xterm", "x-terminal-emulator"}) {
      if (!have_program(terminal)) continue;
      std::vector<std::string> wrapped{terminal, "-e"};
      wrapped.insert(wrapped.end(), cmd.begin(), cmd.end());
      return wrapped;
    }
  }
  // Graphical editors, each asked to return only when its window is closed.
  const std::vector<std::vector<std::string>> graphical{
      {"gedit", "--wait", "--new-window"}, {"gnome-text-editor", "--standalone"},
      {"kate", "--block", "--new"},        {"mousepad", "--disable-server"},
      {"xed", "--wait"},                   {"featherpad", "--standalone"}};
  for (const auto& g : graphical) {
    if (!have_program(g.front())) continue;
    std::vector<std::string> cmd = g;
    cmd.push_back(file);
    return cmd;
  }
  return std::nullopt;
}

Result<> run_text_editor(const std::string& linux_path) {
  const auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
  };
  // A terminal counts as present only when both stdin and stdout are ttys.
  const auto cmd = text_editor_command(linux_path, env, program_on_path, ::isatty(0) && ::isatty(1));
  if (!cmd) {
    return Failure{"Es wurde kein Texteditor gefunden. Bitte VISUAL oder EDITOR setzen, z. B. VISUAL=\"gedit --wait\"."};
  }
  std::vector<char*> argv;
  // argv points into the strings held by cmd, which stays alive until the spawn has returned.
  for (const std::string& a : *cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int err = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
    return Failure{"Der Texteditor \"" + cmd->front() + "\" konnte nicht gestartet werden: " + std::strerror(err) + "."};
  int status = 0;
  for (;;) {
    // Polls with WNOHANG instead of blocking so the windows keep painting. The loop ends once the
    // child is reaped or waitpid fails for any reason other than EINTR.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    wait_unpaced(5);  // windows keep painting
  }
  // Timer ticks that arrived while the editor was open are merged before the caller goes on.
  collapse_timer_ticks();
  return {};
}

bool tool_command(App& app, MainWindow& win, const gui::AppEvent& e) {
  const long k = e.mp1;
  if (k == gui::key::F1) {
    open_in_editor_dialog(app, win, app.cDatver + "CMail\\F1.txt");
  } else if (k == gui::key::CtrlF1) {
    open_in_text_editor(app, app.cDatver + "CMail\\F1.txt");
  } else if (k == gui::key::ctrl('E')) {
    if (auto job = marked_job(app, win, e)) open_in_editor_dialog(app, win, *job);
  } else if (k == gui::key::ctrl('N')) {
    if (auto job = marked_job(app, win, e)) open_in_text_editor(app, *job);
  } else if ((k == gui::key::alt('W') || k == gui::key::ctrl('W')) && is_status_panel(win, e)) {
    save_overview(app, win);
  } else {
    return false;
  }
  return true;
}

}  // namespace orvex
