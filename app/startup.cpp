/*
 * Runs the program from start-up to its normal end. Main builds the App, scales to the desktop,
 * shows the start window and runs the checks in a fixed order. read_parameters leaves the
 * parameter table open, server_test closes it, log_table_free probes the log table exclusively,
 * and open_log_table then holds it shared for the whole run. Once the start window is gone, Main
 * runs a maintenance mode, a single round or the window loop. close_tables then commits and closes
 * every table before Main returns its exit code.
 */
#include "app/startup.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "app/event_loop.h"
#include "app/gui_operator_ui.h"
#include "app/journal.h"
#include "app/service.h"
#include "app/start_window.h"
#include "dispatch/folders.h"
#include "dispatch/mail_log.h"
#include "platform/files/files.h"
#include "platform/gui/desktop.h"
#include "platform/pace/pace.h"
#include "platform/table/dbf.h"
#include "platform/text/lines.h"
#include "tables/open_retry.h"

namespace orvex {

namespace {

// Built from cDatver, so it is only meaningful after read_parameters has set the data root.
std::string log_table_winpath(const App& app) { return app.cDatver + dispatch::kLogTable + ".DBF"; }

}  // namespace

void dbeSys() {
  // Dates are "dd.mm.yy" everywhere (text::date_text). Our table engine is built in, so the
  // four driver loads and two combinations have nothing to load; their pauses stay.
  for (int attempt = 0; attempt < 6; ++attempt) pace(5);
}

void AppSys() {}

void read_parameters(App& app) {
  app.areas.select(kParameterArea);
  DBaufmachen(app, "mwstdat", std::nullopt, "S");
  table::Dbf* t = app.areas.current();
  t->go_top();
  // A damage warning is only printed to stderr; the parameter table is not changed.
  if (const std::string& damaged = t->warning(); !damaged.empty())
    std::cerr << "Parametertabelle (nur gelesen, nicht verändert): " << damaged << '\n';
  if (t->has_field("datver")) {
    app.cDatver = text::trim(t->get("datver"));
  } else {
    app.cDatver = text::trim(app.cDatver);
  }
  // The system would end the path at a NUL and name another folder (which the start clears).
  if (std::any_of(app.cDatver.begin(), app.cDatver.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    throw table::TableError("Der Datenpfad DATVER in MWSTDAT.DBF enthält Steuerzeichen oder ein NUL-Zeichen; "
                            "ohne gültigen Datenpfad wird nichts geöffnet oder angelegt.");
  const std::string f10 = text::trim(t->get("f10"));
  // rfind with position 0 is a case-sensitive prefix test. "LPT2    " gives "LPT2", while "lpt2",
  // "PRN" and "" all fall back to "LPT1".
  app.cLPT = f10.rfind("LPT", 0) == 0 ? f10 : "LPT1";
}

bool server_test(App& app) {
  app.areas.select(kParameterArea);
  // The parameter table is closed before the check, so it ends up closed whichever answer the
  // check gives.
  app.areas.close_area();
  // The check looks under cObver, not under the data root read from DATVER.
  return files::file_exists(app.cObver + "mwstdat.dbf");
}

bool log_table_free(App& app) {
  const std::string winpath = log_table_winpath(app);
  // A missing table means no other copy is running. The exclusive read-only open fails while
  // another copy holds the table shared.
  if (!files::file_exists(winpath)) return true;
  return table::Dbf::open(files::resolve(winpath), table::OpenMode::Exclusive, /*read_only=*/true) != nullptr;
}

void open_log_table(App& app) {
  const std::string winpath = log_table_winpath(app);
  if (!files::file_exists(winpath)) {
    // Made under another name and renamed: a start killed halfway leaves no half table behind.
    const std::filesystem::path table_file = files::resolve(winpath);
    const std::filesystem::path draft = table_file.parent_path() / "LOG_BREVOR.NEU.DBF";
    // Removes a draft left behind by an interrupted start before creating a fresh one. The rename
    // then makes the table appear complete in a single step.
    std::filesystem::remove(draft);
    table::Dbf::create(draft, dispatch::log_fields());
    std::filesystem::rename(draft, table_file);
  }
  app.areas.select(kLogArea);
  if (!app.areas.use(files::resolve(winpath), table::OpenMode::Shared, kLogAlias)) {
    // Another copy got in between our test and this open.
    throw table::TableError("Die Protokolltabelle " + winpath + " ist von einem anderen Programm gesperrt.");
  }
  // A repaired record count (rows kept that the next appends would have overwritten).
  if (const std::string& repaired = app.areas.current()->warning(); !repaired.empty())
    std::cerr << "Protokolltabelle: " << repaired << '\n';
}

void close_tables(App& app) {
  app.areas.commit_all();
  app.areas.close_all();
  app.areas.select(1);
}

int once_exit_code(const dispatch::RoundOutcome& round) {
  // Returns 0 when the round worked through the outbox and 1 otherwise.
  return round.worked_through() ? kExitOk : kExitRoundIncomplete;
}

std::string no_server_text(const App& app) {
  return "Keine Verbindung zum ZentralServer!" + app.CRLF + "Versuchen Sie es später nochmal!";
}

std::string already_running_text(const App& app) {
  return "Brevor ist bereits geöffnet!" + app.CRLF + "Bitte ggf. zuerst schließen!";
}

int Main(std::string cTimerMin, const RunMode& mode) {
  App app;
  // An empty timer value becomes "2".
  app.cTimerMin = cTimerMin.empty() ? "2" : cTimerMin;
  const gui::Size desktop = gui::desktop_size();
  // Scales against an 800 x 600 desktop. For example, 1920 x 1080 gives nH 2.4 and nV 1.8.
  app.nH = desktop.w / 800.0;
  app.nV = desktop.h / 600.0;
  app.lpt1_target = mode.lpt1;
  app.lpt_targets = mode.lpt;
  GuiOperatorUi ui;
  app.ui = &ui;

  auto start_window = show_start_window(app);
  // Message boxes belong to the start window while it is shown. The owner is cleared again before
  // the window is dropped.
  ui.set_owner(start_window.get());
  read_parameters(app);
  // Both refusals return before the log table is opened, so there is nothing left for close_tables
  // to close.
  if (!server_test(app)) {
    ui.message_box(no_server_text(app));
    return kExitNoServer;
  }
  if (!log_table_free(app)) {
    ui.message_box(already_running_text(app));
    return kExitAlreadyRunning;
  }
  open_log_table(app);
  if (mode.headless && mode.maintenance == MaintenanceMode::None) {
    std::string root = app.cDatver;
    try {
      // resolve can throw, for example for an unmapped drive. The journal line then shows cDatver
      // as written.
      root = files::resolve(app.cDatver).string();
    } catch (const std::exception&) {
    }
    journal(Level::Info, start_text(root, app.cTimerMin, pace_factor()));
  }
  service::started(app);
  pace(300);
  ui.set_owner(nullptr);
  start_window.reset();

  // Ctrl held at this moment chooses a maintenance mode, which ends the program.
  const MaintenanceMode maintenance =
      mode.maintenance != MaintenanceMode::None ? mode.maintenance : held_maintenance_mode();
  if (maintenance != MaintenanceMode::None) {
    const int code = run_maintenance(app, maintenance);
    close_tables(app);
    return code;
  }

  int code = kExitOk;
  const RoundMode rounds{mode.service, mode.alerts_new};
  if (mode.once) {
    code = once_exit_code(once_round(app, ui, rounds));
  } else {
    std::function<void(MainWindow&)> on_built;
    // Wraps the caller's hook so it also receives this App. The capture is by reference and is
    // valid because app lives until Main returns.
    if (mode.on_built) on_built = [&](MainWindow& w) { mode.on_built(app, w); };
    window_loop(app, ui, on_built, rounds);
  }
  close_tables(app);
  return code;
}

}  // namespace orvex
