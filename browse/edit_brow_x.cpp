/*
 * Shows a dBase table, opened a second time under the alias "LOG", as an editable grid in a
 * centred dialog. LogBrowser::open selects a free work area, opens the table through open_log, and
 * adds one XbpGetColumn per single-line field, each wired to a ValueLink from EditBlock. Reading
 * through a link converts the raw field text with field_value. Writing goes through WriteField,
 * which checks the value with stored_text, locks the record unless a lock is already held, stores,
 * commits and then releases only the lock it took. The destructor undoes open in reverse order,
 * ending with the caller's work area, window and focus.
 */
#include "browse/edit_brow_x.h"

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "browse/xbp_get_column.h"
#include "platform/files/drives.h"
#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/text/lines.h"

namespace orvex::browse {

Pos CenterPos(gui::Size aSize, gui::Size aRefSize) {
  // Integer halving. A size wider than the reference gives a negative position: 600 wide on 500
  // gives x = -50.
  return {(aRefSize.w - aSize.w) / 2, (aRefSize.h - aSize.h) / 2};
}

std::unique_ptr<gui::Dialog> GuiStdDialog(std::optional<std::string> cTitle) {
  const gui::Size size{600, 400};
  const Pos p = CenterPos(size, gui::desktop_size());
  auto dlg = std::make_unique<gui::Dialog>(nullptr, gui::Point{p.x, p.y}, size, false);
  dlg->title = cTitle.value_or("Standard Dialog Window");
  dlg->task_list = true;
  dlg->create();
  dlg->drawing_area()->setFont(QApplication::font("QMessageBox"));  // the platform's dialog font
  return dlg;
}

MBrowse* GuiBrowseDB(table::WorkAreas& areas, QWidget* oParent, gui::Point aPos, gui::Size aSize) {
  auto* b = new MBrowse(areas, oParent, aPos, aSize, std::nullopt, false, areas.selected());
  b->create();
  // Area 0 is whatever work area is current when the navigation runs, the same meaning
  // in_field_area gives an empty alias.
  b->nav = navigation_over(areas, 0);
  return b;
}

namespace {

struct FieldRef {
  std::string alias;  // empty: the current work area
  std::string name;
};

// Splits at the first "->": "LOG->DATUM" gives {"LOG", "DATUM"}, and "DATUM" alone gives an empty
// alias.
FieldRef split_alias(const std::string& qualified) {
  const std::size_t arrow = qualified.find("->");
  if (arrow == std::string::npos) return {{}, qualified};
  return {qualified.substr(0, arrow), qualified.substr(arrow + 2)};
}

void in_field_area(table::WorkAreas& areas, const FieldRef& f, const std::function<void(table::Dbf&)>& fn) {
  // An alias that area_of resolves to 0 is reported as not open. An area without a table throws as
  // well, so fn only ever sees an open table.
  const int area = f.alias.empty() ? 0 : areas.area_of(f.alias);
  if (!f.alias.empty() && area == 0) throw table::TableError("Arbeitsbereich " + f.alias + " ist nicht geöffnet");
  in_area(areas, area, [&] {
    table::Dbf* d = areas.current();
    if (d == nullptr) throw table::TableError("Keine Tabelle im Arbeitsbereich geöffnet");
    fn(*d);
  });
}

Value field_value(table::Dbf& d, const std::string& name) {
  // field_index must find the name, so callers pass only fields known to exist.
  const table::FieldDef& f = d.fields()[static_cast<std::size_t>(d.field_index(name))];
  const std::string raw = d.get(name);
  switch (f.type) {
    case 'N': {
      const std::string t = text::trim(raw);
      // A blank numeric field reads as 0. strtod stops at the first character it cannot use, so "
      // 12.50" gives 12.5.
      return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
    }
    case 'D': {
      // Dates are stored as YYYYMMDD, so "20241209" becomes 2024-12-09. Blank or shorter text
      // becomes the empty Date.
      if (text::trim(raw).empty() || raw.size() < 8) return Date{};
      return Date{std::atoi(raw.substr(0, 4).c_str()), std::atoi(raw.substr(4, 2).c_str()), std::atoi(raw.substr(6, 2).c_str())};
    }
    // Only T, t, Y and y are true; a blank or any other byte reads as false.
    case 'L': return raw == "T" || raw == "t" || raw == "Y" || raw == "y";
    default: return raw;
  }
}

// Turns a Value into the exact text to store. The result is a German reason naming record and
// field when the Value's kind does not match the field type or the number does not fit.
Result<std::string> stored_text(const table::FieldDef& f, const Value& v, std::uint32_t recno) {
  const std::string where = "Satz " + std::to_string(recno) + ", Feld " + f.name;
  switch (f.type) {
    case 'N': {
      const double* d = std::get_if<double>(&v);
      if (d == nullptr) return Failure{where + ": eine Zahl wird erwartet; nichts gespeichert."};
      char buf[64];
      // The number is printed with the field's decimals, then refused if it is wider than the
      // field. With length 6 and 2 decimals, 123.456 prints "123.46" and fits, while 1234.5 prints
      // "1234.50" (7 characters) and is refused.
      std::snprintf(buf, sizeof buf, "%.*f", f.decimals, *d);
      if (static_cast<int>(std::string(buf).size()) > f.length)
        return Failure{where + ": die Zahl ist zu groß für das Feld; nichts gespeichert."};
      return std::string(buf);
    }
    case 'D': {
      const Date* d = std::get_if<Date>(&v);
      if (d == nullptr) return Failure{where + ": ein Datum wird erwartet; nichts gespeichert."};
      // An empty date stores eight blanks, which field_value reads back as the empty Date.
      if (d->empty()) return std::string(8, ' ');
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year, d->month, d->day);
      return std::string(buf);
    }
    case 'L': {
      const bool* b = std::get_if<bool>(&v);
      if (b == nullptr) return Failure{where + ": Ja oder Nein wird erwartet; nichts gespeichert."};
      return std::string(*b ? "T" : "F");
    }
    default: {
      const std::string* s = std::get_if<std::string>(&v);
      if (s == nullptr) return Failure{where + ": ein Text wird erwartet; nichts gespeichert."};
      // Control characters never reach a dBase field.
      std::string out;
      for (char c : *s) out.push_back(static_cast<unsigned char>(c) < 32 ? ' ' : c);
      return out;
    }
  }
}

}  // namespace

std::optional<ValueLink> EditBlock(table::WorkAreas& areas, const std::string& cFieldName) {
  const FieldRef f = split_alias(cFieldName);
  bool exists = false;
  try {
    // The field is checked once, when the link is made; an unknown field or an alias whose area is
    // not open gives no link.
    in_field_area(areas, f, [&](table::Dbf& d) { exists = d.has_field(f.name); });
  } catch (const table::TableError&) {
    return std::nullopt;
  }
  if (!exists) return std::nullopt;
  table::WorkAreas* a = &areas;
  // The WorkAreas are captured by pointer, so they must outlive every column holding the link.
  // Called with a value, the link writes it; called with nothing, it reads the field again each
  // time.
  return ValueLink([a, cFieldName, f](std::optional<Value> x) -> Result<Value> {
    if (x) return WriteField(*a, cFieldName, *x);
    Value out;
    in_field_area(*a, f, [&](table::Dbf& d) { out = field_value(d, f.name); });
    return out;
  });
}

Result<Value> WriteField(table::WorkAreas& areas, const std::string& cField, const Value& xValue) {
  const FieldRef f = split_alias(cField);
  // Starts as a failure, so a path that leaves the lambda without assigning still reports one.
  Result<Value> now = Failure{};
  in_field_area(areas, f, [&](table::Dbf& d) {
    const int i = d.field_index(f.name);
    if (i < 0) {
      now = Failure{"Feld " + f.name + " gibt es in dieser Tabelle nicht; nichts gespeichert."};
      return;
    }
    const std::uint32_t recno = d.recno();
    // At end of file there is no record, so nothing is locked or stored.
    if (d.eof()) {
      now = Failure{"Kein Satz ausgewählt; nichts gespeichert."};
      return;
    }
    const Result<std::string> text = stored_text(d.fields()[static_cast<std::size_t>(i)], xValue, recno);
    if (!text) {
      now = Failure{text.reason()};
      return;
    }
    // Only a lock this code really holds protects the write, and only the lock it took goes.
    const bool held_before = d.holds_lock(recno);
    if (!held_before && !d.lock_record(recno, false)) {
      now = Failure{"Satz " + std::to_string(recno) +
                    " ist gerade von einem anderen Benutzer gesperrt.\r\nDie Änderung ist nicht gespeichert; "
                    "sie bleibt in der Zelle stehen. Bitte später noch einmal versuchen."};
      return;
    }
    // The put and the commit both happen under the lock. A TableError from either releases only a
    // lock this call took and passes on the engine's message.
    try {
      d.put(f.name, *text);
      d.commit();
    } catch (const table::TableError& e) {
      if (!held_before) d.unlock_record(recno);
      now = Failure{e.what()};
      return;
    }
    if (!held_before) d.unlock_record(recno);
    // Reads the field back after the commit, so the caller sees the stored form, such as a number
    // rounded to the field's decimals.
    now = field_value(d, f.name);
  });
  return now;
}

namespace {

// A cell still being edited when the window closes is committed; false when it could not be.
bool commit_pending(MBrowse& grid) {
  XbpGetColumn* c = XbpGetColumn::activeColumn;
  // Only this grid's active column, with a visible editor holding a change, needs committing;
  // every other case counts as done.
  if (c == nullptr || c->browser != &grid || c->xbpGet == nullptr || !c->xbpGet->isVisible() || !c->xbpGet->changed)
    return true;
  // The result of hiliteRow decides whether the close goes ahead.
  return c->hiliteRow(grid.rowPos(), false, false, true);
}

Result<> open_log(App& app, const std::string& path) {
  table::WorkAreas& areas = app.areas;
  std::string why;
  // A second try as the other driver variant did: our one engine reads both, a repeated
  // attempt still gets past a moment of exclusive use.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // A false return from use is reported as exclusive use by another user.
      if (areas.use(table::locate_file(files::map_path(path), ".dbf"), table::OpenMode::Shared, "LOG")) {
        table::Dbf& d = *areas.current();
        const long last = d.record_count();
        // Positions about 15 records before the end, so the newest entries show first. With 10
        // records, max keeps it at record 1.
        d.go_to(static_cast<std::uint32_t>(std::max(1L, last - 15)));
        return {};
      }
      why = "von einem anderen Benutzer exklusiv geöffnet";
    } catch (const std::exception& e) {
      why = e.what();
      // A throwing attempt closes the area, so the retry opens into an empty area.
      areas.close_area();
    }
  }
  // why holds only the reason from the last attempt.
  return Failure{why};
}

}  // namespace

LogBrowser::LogBrowser(App& app, int previous_area, int log_area)
    : app_(app), previous_area_(previous_area), log_area_(log_area) {}

Result<std::unique_ptr<LogBrowser>> LogBrowser::open(App& app, const std::string& path) {
  table::WorkAreas& areas = app.areas;
  // The caller's area is remembered so that both the failure path and the destructor can select it
  // again.
  const int previous = areas.selected();
  areas.select(areas.free_area());
  if (const Result<> opened = open_log(app, path); !opened) {
    areas.select(previous);
    return Failure{opened.reason()};
  }
  // log_area_ records the area the table actually landed in; the destructor closes that area.
  std::unique_ptr<LogBrowser> b(new LogBrowser(app, previous, areas.selected()));
  // QPointer, so a widget destroyed in the meantime is simply not restored.
  b->focus_before_ = QApplication::focusWidget();
  b->window_before_ = QApplication::activeWindow();

  b->oDlg_ = GuiStdDialog(kLogTitle);
  gui::DrawingArea* area = b->oDlg_->drawing_area();
  MBrowse* grid = GuiBrowseDB(areas, area);
  b->oBrowse_ = grid;
  grid->setGeometry(area->rect());
  table::Dbf& d = *areas.current();
  const QFontMetrics fm(grid->font());
  for (const table::FieldDef& f : d.fields()) {
    // Memo fields and the other kinds that are no single-line value stay out.
    if (std::string("BOVTXYM").find(f.type) != std::string::npos) continue;
    auto col = std::make_unique<XbpGetColumn>(grid, f.name);
    if (std::optional<ValueLink> link = EditBlock(areas, f.name)) col->dataLink = *link;
    // Width is the field length capped at 40 characters but never narrower than the name, plus 16
    // pixels. A 60-character field ADRESSE gets 40 characters, and a 1-character field ART gets 3.
    const int chars = std::max<int>(static_cast<int>(f.name.size()), std::min(f.length, 40));
    col->width = fm.horizontalAdvance(QString(chars, QChar('x'))) + 16;
    grid->addColumn(std::move(col));
  }
  grid->stabilize();
  // Each resize makes the grid fill the drawing area again.
  b->oDlg_->on_resize = [grid, area](gui::Size, gui::Size) { grid->setGeometry(area->rect()); };
  grid->keyboard_hook = [grid](int key) {
    // Keys go to the column under the cursor, but only when it is an XbpGetColumn.
    if (auto* c = dynamic_cast<XbpGetColumn*>(grid->getColumn(grid->colPos()))) c->keyBoard(key);
  };
  gui::LoopRules rules;
  // Esc does not end the loop itself; it posts a close request, which then passes through
  // rules.ends like a window close.
  rules.keys[gui::key::Esc] = [](const gui::AppEvent&) {
    gui::post_close_request();
    return false;
  };
  // A cell that cannot be committed keeps the browser open.
  rules.ends = [grid](const gui::AppEvent& e) { return e.code == gui::Event::Close && commit_pending(*grid); };
  // Built last, once the grid and rules exist. The loop lives in the browser, so handle() and
  // run() drive the same loop.
  b->loop_.emplace(*b->oDlg_, std::move(rules));
  return b;
}

LogBrowser::~LogBrowser() {
  modal_.reset();  // the main window takes input again
  loop_.reset();
  // The dialog and its grid are destroyed before the work area they read is closed.
  if (oDlg_) {
    oDlg_->destroy();
    oDlg_.reset();
  }
  table::WorkAreas& areas = app_.areas;
  // Closes the log area while it is selected, then the caller's area is selected again.
  in_area(areas, log_area_, [&] { areas.close_area(); });
  areas.select(previous_area_);
  if (window_before_) {
    QApplication::setActiveWindow(window_before_);
    window_before_->activateWindow();
  }
  if (focus_before_) focus_before_->setFocus();
}

void LogBrowser::show() {
  // The main window waits while the browser is open.
  modal_.emplace(*oDlg_);
  oBrowse_->set_visible(true);
  QApplication::setActiveWindow(oDlg_.get());
  oBrowse_->set_focus();
  oBrowse_->stabilize();
}

// loop_ is always set by open(), the only way to get a LogBrowser.
bool LogBrowser::handle(const gui::AppEvent& e) { return loop_->step(e); }

void LogBrowser::run() { loop_->run(); }

void EditBrowX(App& app, std::optional<std::string> name) {
  // A given name is used as it stands. Without one, the path is the cDatver prefix plus the mail
  // log name.
  const std::string path = name.value_or(app.cDatver + "CMail\\LOG_BREVOR.DBF");
  Result<std::unique_ptr<LogBrowser>> opened = LogBrowser::open(app, path);
  if (!opened) {
    // A viewer never ends the dispatcher: the message, then back to the main window.
    const std::string& why = opened.reason();
    gui::message_box("Datei kann nicht geöffnet werden\n\n" + path + (why.empty() ? "" : "\n\n" + why));
    return;
  }
  // The browser is destroyed when this function returns after run() ends, which closes the window
  // and restores the caller's work area.
  const std::unique_ptr<LogBrowser> browser = std::move(opened).value();
  browser->show();
  browser->run();
}

}  // namespace orvex::browse
