/*
 * A dialog bound to one table work area: it registers with TableNotices for that area, fills its
 * edit controls from the record on notices, and writes changed controls back before the record
 * moves or the window closes. Controls are kept in three lists: edit controls tied to fields,
 * append controls that are enabled only at end of file, and key controls among which Enter moves
 * the focus; entries that test empty are skipped. writeData selects the dialog's area while it
 * works, validates, locks the record and writes all or nothing. create() binds the dialog and
 * destroy() unbinds and resets it; run() drives a modal loop that passes keys to keyHandler.
 */
#include "toolkit/record_dialog.h"

#include <QAbstractItemView>
#include <algorithm>
#include <cstdlib>

#include "platform/gui/boxes.h"
#include "platform/gui/colours.h"
#include "platform/gui/desktop.h"
#include "platform/gui/keys.h"
#include "platform/gui/modal.h"
#include "toolkit/system_metrics.h"

namespace orvex {

namespace key = gui::key;

namespace {

// Centres a 100x100 window on the owner or else the desktop: a 400x300 owner gives {150, 100}.
gui::Point centred_pos(QWidget* owner) {
  const gui::Size parent = owner != nullptr ? gui::Size{owner->width(), owner->height()} : gui::desktop_size();
  return {(parent.w - 100) / 2, (parent.h - 100) / 2};
}

// Selects the saved area again on every way out of a scope, early returns and exceptions included.
struct SelectBack {
  table::WorkAreas& areas;
  int area;
  ~SelectBack() { areas.select(area); }
};

// Resumes notices for the area on every way out, so each suspend is undone once.
struct Resume {
  TableNotices& notices;
  int area;
  ~Resume() { notices.resume(area); }
};

// Enabled and visible within its own window; a hidden tab or parent makes a control unfit.
bool can_take_focus(QWidget* w) { return w != nullptr && w->isEnabled() && w->isVisibleTo(w->window()); }

}  // namespace

std::string dialog_font(int desktop_width, const std::string& cBfont) {
  // A number above 5 at the start of cBfont keeps it, less trailing spaces; otherwise the size
  // follows the desktop width: 1100 gives "10.Arial", exactly 1200 also "10.Arial", 700 gives
  // "7.Arial". An empty text reads as 0.
  if (std::atoi(cBfont.c_str()) > 5) {
    std::string f = cBfont;
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
  }
  if (desktop_width > 1200) return "12.Arial";
  if (desktop_width > 1000) return "10.Arial";
  if (desktop_width > 750) return "8.Arial";
  return "7.Arial";
}

bool ok_or_tell(const Result<>& done) {
  // Shows the failure's reason in a message box and returns whether the result succeeded.
  if (!done) gui::message_box(done.reason());
  return static_cast<bool>(done);
}

RecordDialog::RecordDialog(App& app, TableNotices& notices, QWidget* owner, std::optional<gui::Point> pos,
                           gui::Size size, FormSettings settings, bool visible)
    : gui::Dialog(owner, pos ? *pos : centred_pos(owner), pos ? size : gui::Size{100, 100}, visible),
      app_(app),
      notices_(notices) {
  cFont = dialog_font(gui::desktop_size().w, settings.cBfont);
  set_font(cFont);
  task_list = true;
  // Any cSerieBM other than "F" gives a plain window without minimise and maximise buttons.
  const bool plain = settings.cSerieBM != "F";
  min_button = !plain;
  max_button = !plain;
  const gui::Size s = current_size();
  // The minimum size is at most 400x300 but never more than the starting size, so the default
  // 100x100 window keeps a 100x100 minimum.
  setMinimumSize(std::min(400, s.w), std::min(300, s.h));
  // The default title function returns the current title, so readData leaves it unchanged.
  newTitle = [](RecordDialog& d) { return d.get_title(); };
}

RecordDialog::~RecordDialog() { notices_.remove_client(*this); }

void RecordDialog::read_metrics() {
  nHeightTitlebar = XbpGetSystemMetrics(4);
  nHeightMenubar = XbpGetSystemMetrics(15);
  nWidthBorder = XbpGetSystemMetrics(7);
  nHeightBorder = XbpGetSystemMetrics(8);
}

void RecordDialog::create() {
  gui::Dialog::create();
  table::WorkAreas& areas = notices_.areas();
  // Binds to the area selected at creation; appendMode holds when its table stands at end of file.
  area = areas.selected();
  appendMode = areas.current() != nullptr && areas.current()->eof();
  on_close = [this] {
    // The window closes only after close_asked() agrees, that is once the record is saved or the
    // operator drops the changes.
    if (close_asked()) destroy();
  };
  notices_.add_client(area, *this);
  registered_ = true;
  read_metrics();
}

void RecordDialog::configure() {
  gui::Dialog::configure();
  if (always_on_top && !(windowFlags() & Qt::WindowStaysOnTopHint)) {
    const bool was_visible = isVisible();
    // Changing window flags hides a shown Qt widget, hence the show() afterwards.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (was_visible) show();
  }
  if (!registered_) return;  // create() binds
  table::WorkAreas& areas = notices_.areas();
  // If another area is selected now, the registration moves to it; the control lists are emptied
  // on every configure.
  if (areas.selected() != area) {
    notices_.remove_client(area, *this);
    area = areas.selected();
    notices_.add_client(area, *this);
  }
  appendMode = areas.current() != nullptr && areas.current()->eof();
  edit_.clear();
  append_.clear();
  keys_.clear();
}

void RecordDialog::destroy() {
  // Unregisters and drops the label and icon bar before the base class destroys the window, then
  // resets the binding and the title function.
  if (!is_created()) return;
  hide();
  notices_.remove_client(area, *this);
  registered_ = false;
  oLabel.reset();
  oIconBar.reset();
  gui::Dialog::destroy();
  area = 0;
  appendMode = false;
  edit_.clear();
  append_.clear();
  newTitle = [](RecordDialog& d) { return d.get_title(); };
}

void RecordDialog::resized(gui::Size old_size, gui::Size new_size) {
  // Metrics are read again before the base class handles the resize.
  read_metrics();
  gui::Dialog::resized(old_size, new_size);
}

void RecordDialog::addEditControl(DataControl& oXbp) {
  // A control already listed with a live widget is skipped; an entry whose widget is gone does not
  // stop it being added again. Every edit control is also a key control.
  for (const Bound& b : edit_)
    if (b.data == &oXbp && b.widget) return;
  edit_.push_back({&oXbp, oXbp.control().widget()});
  addKeyControl(oXbp.control());
}

void RecordDialog::addAppendControl(gui::Control& oXbp) {
  if (std::find(append_.begin(), append_.end(), oXbp.widget()) != append_.end()) return;
  append_.emplace_back(oXbp.widget());
  // A new append control takes the current appendMode at once.
  oXbp.widget()->setEnabled(appendMode);
  addKeyControl(oXbp);
}

void RecordDialog::addKeyControl(gui::Control& oXbp) {
  if (std::find(keys_.begin(), keys_.end(), oXbp.widget()) != keys_.end()) return;
  keys_.emplace_back(oXbp.widget());
}

std::vector<DataControl*> RecordDialog::editControls() const {
  std::vector<DataControl*> out;
  for (const Bound& b : edit_)
    if (b.widget) out.push_back(b.data);
  return out;
}

std::vector<gui::Control*> RecordDialog::appendControls() const {
  std::vector<gui::Control*> out;
  for (const auto& w : append_)
    if (w) out.push_back(gui::control_of(w.data()));
  return out;
}

std::vector<gui::Control*> RecordDialog::keyControls() const {
  std::vector<gui::Control*> out;
  for (const auto& w : keys_)
    if (w) out.push_back(gui::control_of(w.data()));
  return out;
}

bool RecordDialog::notify(DbNotice notice) {
  // Notices for the own area are held while handling one, so the dialog's own reading or writing
  // raises none; AboutToMove writes and returns the outcome, other notices re-read.
  notices_.suspend(area);
  Resume resume{notices_, area};
  if (notice == DbNotice::AboutToMove) return ok_or_tell(writeData());
  readData();
  return true;
}

void RecordDialog::set_append_controls(bool on) {
  bool had_focus = false;
  for (gui::Control* c : appendControls()) {
    // Only disabling can take the focus away, so focus is moved only if a disabled control held
    // it: first to currentControl, else to the first key control that can take it.
    had_focus = had_focus || (!on && c->widget()->hasFocus());
    c->widget()->setEnabled(on);
  }
  // A disabled control loses the focus to nobody: keys would no longer reach a key control.
  if (!had_focus) return;
  if (can_take_focus(currentControl.data())) {
    currentControl->setFocus(Qt::OtherFocusReason);
    return;
  }
  for (const auto& w : keys_)
    if (can_take_focus(w.data())) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

void RecordDialog::readData() {
  try {
    // A read error is reported but does not stop the title and append controls being updated.
    for (DataControl* c : editControls()) c->setData();
  } catch (const table::TableError& e) {
    gui::message_box(std::string("Datensatz kann nicht angezeigt werden: ") + e.what());
  }
  if (newTitle) set_title(newTitle(*this));
  // Set every time, not only on a change: a dialog that starts on a record has them off too.
  table::Dbf* dbf = notices_.areas().area(area);
  appendMode = dbf != nullptr && dbf->eof();
  set_append_controls(appendMode);
}

bool RecordDialog::validateAll() { return ok_or_tell(all_valid(editControls())); }

// Stops at the first invalid control and gives it the focus; an empty reason gets a general text.
Result<> RecordDialog::all_valid(const std::vector<DataControl*>& controls) {
  for (DataControl* c : controls) {
    const Result<> valid = c->validate();
    if (valid) continue;
    const std::string& reason = valid.reason();
    c->control().set_focus();
    return Failure{"Feld " + c->field_name() + ": " + (reason.empty() ? "Eingabe ist ungültig" : reason) +
                   ". Der Datensatz wurde nicht gespeichert."};
  }
  return {};
}

Result<> RecordDialog::writeData() {
  table::WorkAreas& areas = notices_.areas();
  SelectBack back{areas, areas.selected()};
  areas.select(area);
  std::vector<DataControl*> changed;
  for (DataControl* c : editControls())
    if (c->changed()) changed.push_back(c);
  // With nothing changed the table is left alone and the result is success, even at end of file.
  if (changed.empty()) return {};
  table::Dbf* dbf = areas.current();
  // A new record gets everything the dialog shows, untouched defaults included.
  if (dbf != nullptr && dbf->eof()) changed = editControls();
  if (dbf == nullptr) {
    return Failure{"Im Arbeitsbereich " + std::to_string(area) +
                   " ist keine Tabelle geöffnet. Der Datensatz wurde nicht gespeichert."};
  }
  // Every changed control must be valid before anything is written.
  if (Result<> valid = all_valid(changed); !valid) return valid;
  if (dbf->read_only()) return Failure{"Die Tabelle ist nur zum Lesen geöffnet. Der Datensatz wurde nicht gespeichert."};
  notices_.suspend(area);
  Resume resume{notices_, area};
  if (dbf->eof() && !dbf->append_blank()) {
    return Failure{"Neuer Datensatz kann nicht angehängt werden: die Tabelle ist gesperrt. "
                   "Es wurde nichts gespeichert."};
  }
  // A lock the caller already held on this record stays after the write, and so do its others.
  const std::uint32_t rec = dbf->recno();
  // holds_lock tells whether the caller already had this record's lock, in which case release()
  // leaves it in place.
  const bool held = dbf->holds_lock(rec);
  auto release = [&] {
    if (!held) dbf->unlock_record(rec);
  };
  if (!dbf->lock_record(rec, false)) return Failure{"Datensatz ist zur Zeit gesperrt"};
  // The record as it was, to put back if one field cannot be written: all or nothing.
  std::vector<std::pair<std::string, std::string>> before;
  for (const table::FieldDef& f : dbf->fields())
    if (f.type != 'M') before.emplace_back(f.name, dbf->get(f.name));
  std::string failed_field;
  try {
    for (DataControl* c : changed) {
      failed_field = c->field_name();
      c->getData();
    }
    // Cleared before commit, so a failing commit is reported for the record rather than a field.
    failed_field.clear();
    dbf->commit();
  } catch (const table::TableError& e) {
    try {
      // Putting back the snapshot is best effort: errors while restoring are ignored and the first
      // error is reported.
      for (const auto& [name, value] : before) dbf->put(name, value);
    } catch (const table::TableError&) {
    }
    release();
    return Failure{(failed_field.empty() ? std::string("Datensatz") : "Feld " + failed_field) +
                   " konnte nicht gespeichert werden: " + e.what() + ". Es wurde nichts gespeichert."};
  }
  release();
  if (written) written();
  // The appended record now exists, so append controls are turned off and the context menu gets
  // its end-of-file state.
  if (appendMode) {
    set_append_controls(false);
    appendMode = false;
    if (contextMenu) {
      if (contextMenu->disableBottom) contextMenu->disableBottom();
      if (contextMenu->enableEof) contextMenu->enableEof();
    }
  }
  return {};
}

Result<bool> RecordDialog::isIndexUnique(std::string_view key, const std::filesystem::path& ntx) {
  table::Dbf* dbf = notices_.areas().area(area);
  // With no table in the area every key counts as unique; an empty ntx uses seekOrder.
  if (dbf == nullptr) return true;
  try {
    return orvex::isIndexUnique(*dbf, ntx.empty() ? seekOrder : ntx, key);
  } catch (const table::TableError& e) {
    return Failure{std::string("Eindeutigkeit nicht prüfbar: ") + e.what()};
  }
}

void RecordDialog::setDisplayFocus() {
  // Makes the dialog's area the selected one before the window menu and focus are set.
  notices_.areas().select(area);
  if (windowMenu) windowMenu(*this);
  if (currentControl) currentControl->setFocus(Qt::OtherFocusReason);
}

bool RecordDialog::keyHandler(int nKey, gui::Control& oXbp) {
  std::vector<QWidget*> ks;
  for (const auto& w : keys_)
    if (w) ks.push_back(w.data());
  const auto at = std::find(ks.begin(), ks.end(), oXbp.widget());
  // Shortcuts are tried first for every control; only key controls go on from here.
  if (HandleShortcut(nKey)) return true;
  if (at == ks.end()) return false;
  // These keep Enter for themselves.
  if (dynamic_cast<gui::MultiLineEdit*>(&oXbp) || dynamic_cast<QAbstractItemView*>(oXbp.widget())) return false;
  if (nKey != key::Enter) return false;
  const std::size_t i = static_cast<std::size_t>(at - ks.begin());
  // One round at most: with every key control disabled, Enter does nothing.
  for (std::size_t step = 1; step <= ks.size(); ++step) {
    QWidget* next = ks[(i + step) % ks.size()];
    if (can_take_focus(next)) {
      next->setFocus(Qt::TabFocusReason);
      break;
    }
  }
  return true;
}

files::Status RecordDialog::StrukturErweiterung(const std::string& cDatei, const std::vector<table::FieldDef>& aNeuFeld,
                                                int nA, const std::vector<std::string>& indexes) {
  return orvex::StrukturErweiterung(app_, cDatei, aNeuFeld, nA, indexes);
}

void RecordDialog::AddLabel(const std::string& cCaption) {
  const gui::Point at = current_pos();
  const gui::Size s = current_size();
  // The label hangs below the dialog near its right edge: with nH 1 and a 400x300 dialog at {0, 0}
  // it stands at {270, 300}, 100 wide and one title bar high.
  const int w = static_cast<int>(100 * app_.nH);
  oLabel = std::make_unique<gui::Dialog>(this, gui::Point{at.x + s.w - static_cast<int>(130 * app_.nH), at.y + s.h},
                                         gui::Size{w, std::max(1, nHeightTitlebar)});
  oLabel->task_list = false;
  oLabel->min_button = oLabel->max_button = false;
  oLabel->create();
  oLabel->setWindowFlag(Qt::FramelessWindowHint, true);
  auto* text = new gui::StaticText(oLabel->drawing_area(), {0, 0}, oLabel->current_size());
  text->caption = cCaption;
  text->create();
  oLabel->show();
}

void RecordDialog::AddIconBar() {
  // The menu bar height scaled by nV, but never taller than the menu bar; the bar lies along the
  // dialog's bottom inside the side borders.
  const int h = std::min(nHeightMenubar, static_cast<int>(nHeightMenubar * app_.nV));
  const gui::Point at = current_pos();
  const gui::Size s = current_size();
  oIconBar = std::make_unique<gui::Dialog>(this, gui::Point{at.x + nWidthBorder, at.y + s.h - h},
                                           gui::Size{std::max(1, s.w - 2 * nWidthBorder), std::max(1, h)});
  oIconBar->task_list = false;
  oIconBar->min_button = oIconBar->max_button = false;
  oIconBar->create();
  oIconBar->setWindowFlag(Qt::FramelessWindowHint, true);
  oIconBar->drawing_area()->set_colour_bg(gui::colour::PaleGrey);
  oIconBar->show();
}

bool RecordDialog::close_asked() {
  if (ok_or_tell(writeData())) return true;
  // When saving fails, the operator decides whether to drop the changes and close anyway.
  return gui::confirm_box(this, "Datensatz nicht gespeichert", "Die Änderungen verwerfen und das Fenster schließen?");
}

bool RecordDialog::offer_key(const gui::AppEvent& e) {
  if (e.code != gui::Event::Key || e.target.isNull()) return false;
  // Walks from the event's target up through its parents to the first key control, stopping at the
  // window boundary, so a key in a child widget reaches its control.
  for (QObject* o = e.target.data(); o != nullptr; o = o->parent()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr) continue;
    if (std::find(keys_.begin(), keys_.end(), w) != keys_.end()) {
      gui::Control* c = gui::control_of(w);
      return c != nullptr && keyHandler(static_cast<int>(e.mp1), *c);
    }
    if (w->isWindow()) break;
  }
  return false;
}

void RecordDialog::run() {
  if (!is_created()) return;
  gui::LoopRules rules;
  // Esc posts a Close event instead of ending the loop, so closing still goes through
  // close_asked().
  rules.keys[key::Esc] = [this](const gui::AppEvent&) {
    gui::postAppEvent(gui::Event::Close, 0, 0, this);
    return true;
  };
  // Enter on a push button presses it, also when the button is a key control.
  rules.keys[key::Enter] = [this](const gui::AppEvent& e) { return gui::press_button(e) || offer_key(e); };
  rules.other_keys = [this](const gui::AppEvent& e) { return offer_key(e); };
  // A close request ends the dialog only when close_asked() lets it go.
  rules.ends = [this](const gui::AppEvent&) { return !is_created(); };
  gui::WindowLoop(*this, std::move(rules)).run();
}

}  // namespace orvex
