/*
 * Implements the entry field around an EditBuffer in Get, which holds the text while the field has
 * focus while the control shows it. create reads the data link once. setInputFocus hands the
 * control's text to the buffer, and killInputFocus asks the controller before letting the focus
 * go. GetData writes back through the link and changes nothing when it refuses. One popup menu
 * serves every field: rbUp records the field and its mark in two statics, and each menu action
 * restores that mark before itemSelected runs.
 */
#include "browse/xbp_get.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "browse/utf32.h"
#include "core/legacy.h"
#include "core/process_settings.h"
#include "platform/gui/boxes.h"
#include "platform/gui/colours.h"
#include "platform/gui/desktop.h"
#include "platform/gui/keys.h"
#include "platform/text/codepage.h"

namespace orvex::browse {

namespace k = gui::key;

namespace {

// Menu items by their number in the menu, separators included; the layer counts only items.
int menu_slot(int nItem) {
  // Items 3 and 8 are separators, so later numbers shift down: item 4 is slot 3, item 9 is slot 7,
  // and unknown numbers give 0.
  switch (nItem) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    case 7: return 6;
    case 9: return 7;
    default: return 0;
  }
}

QPointer<XbpGet>& menu_field() {
  // QPointer becomes null if the field is destroyed, and the destructor clears it too.
  static QPointer<XbpGet> field;
  return field;
}

// The field's mark when its menu opened: the focus coming back from the menu moves the cursor
// before the chosen item runs.
gui::Marked& menu_mark() {
  static gui::Marked mark;
  return mark;
}

std::u32string trim_right(std::u32string s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
  return s;
}

}  // namespace

XbpGet::XbpGet(QWidget* parent, gui::Point pos, gui::Size size, gui::PresParams pres, bool visible)
    : gui::SingleLineEdit(parent, pos, size, std::move(pres), visible) {
  set_tab_stop(true);
  setContextMenuPolicy(Qt::NoContextMenu);
  setDragEnabled(false);
  setAcceptDrops(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  oContextMenu();  // built once, when the class is first used
}

XbpGet::~XbpGet() {
  if (menu_field() == this) menu_field() = nullptr;
}

std::u32string XbpGet::text32() const { return to_u32(text()); }

void XbpGet::create() {
  const Value v = dataLink ? dataLink(std::nullopt).value() : Value{};
  value = original = vorigerWert = v;
  Get = std::make_unique<EditBuffer>(
      [this](std::optional<Value> x) { return x ? (value = std::move(*x)) : value; }, picture_.value_or(""));
  // Taking focus briefly fills the buffer so its size under the picture can be read; the length is
  // at least 1.
  Get->takeFocus();
  buffer_length = std::max<int>(1, static_cast<int>(Get->buffer->size()));
  Get->releaseFocus();
  Get->resetBuffer();
  gui::SingleLineEdit::create();
  SetEditBuffer(EditBuffer::format(value, picture_.value_or("")));
}

void XbpGet::set_cursor_mark(int pos) {
  // Insert mode shows a bare cursor; overwrite mode marks the character under it, e.g. position 3
  // gives 3..4.
  set_marked(insert_mode() ? gui::Marked{pos, pos} : gui::Marked{pos, pos + 1});
}

void XbpGet::put_buffer_in_control() {
  if (!Get->buffer) return;
  SetEditBuffer(Get->type() == 'N' ? trim_right(*Get->buffer) : *Get->buffer);
}

void XbpGet::SetEditBuffer(const std::optional<std::u32string>& t) {
  if (!t) return;
  // The control's own limit must not cut what the buffer holds.
  setMaxLength(std::max<int>(maxLength(), static_cast<int>(t->size())));
  set_text(to_utf8(*t));
}

void XbpGet::rbDown(gui::Point pos) {
  if (!hasFocus()) {
    set_focus();
    return;
  }
  gui::SingleLineEdit::rbDown(pos);
}

void XbpGet::rbUp(gui::Point pos) {
  if (!hasFocus()) return;
  enableMenuItems(*this);
  menu_field() = this;
  menu_mark() = marked();
  oContextMenu().popup(*this, pos);
}

void XbpGet::rbClick(gui::Point pos) { rbUp(pos); }
XbpGet& XbpGet::itemSelected(int nItem) {
  switch (nItem) {
    case 1:
      if (!postValidate()) {
        gui::message_box("Illegal data");
        set_focus();
      }
      break;
    case 2: Undo(); break;
    case 4: CutMarked(); break;
    case 5: copy(); break;
    case 6: PasteMarked(); break;
    case 7: DeleteMarked(); break;
    // Select all marks from 1 to one past the end, e.g. 1..6 for five characters.
    case 9: set_marked({1, static_cast<int>(text32().size()) + 1}); break;
    default: break;
  }
  sync_after_edit(false);
  return *this;
}

XbpGet& XbpGet::SetData() { return SetData(dataLink ? dataLink(std::nullopt).value() : Value{}); }

XbpGet& XbpGet::SetData(Value v) {
  value = std::move(v);
  original = value;
  changed = false;
  const std::u32string t = EditBuffer::format(value, Get ? Get->picture() : picture_.value_or(""));
  SetEditBuffer(t);
  // Text starting with '*' is drawn blue, on pink when the number after the star is negative, else
  // on cyan; text that does not parse reads as 0, giving cyan.
  if (!t.empty() && t[0] == U'*') {
    const double n = std::strtod(to_utf8(t.substr(1)).c_str(), nullptr);
    set_colour_fg(gui::colour::Blue);
    set_colour_bg(n < 0 ? gui::colour::Pink : gui::colour::Cyan);
  }
  if (Get && Get->hasFocus()) {
    Get->reloadBuffer();
    put_buffer_in_control();
    set_cursor_mark(Get->pos);
  }
  return *this;
}

Result<Value> XbpGet::GetData(bool lSetOriginal) {
  // A focused field first moves the buffer's text into value and takes the mark's left end as the
  // cursor.
  if (Get && Get->hasFocus()) {
    Get->assignValue();
    Get->pos = marked_left();
  }
  // The record lock is the data link's own business (it writes only under a lock it holds);
  // the application's hook is asked as before and changes nothing.
  if (!cargo.empty()) Satzsp(cargo);
  if (dataLink) {
    Result<Value> stored = dataLink(value);
    if (!stored) return stored;  // refused: nothing changes here
    value = std::move(stored).value();
  }
  // GetData(false), as postValidate calls it, stores without making the value the new undo point.
  if (lSetOriginal) {
    original = value;
    changed = false;
  }
  return value;
}

XbpGet& XbpGet::Undo() {
  value = original;
  changed = false;
  if (Get && Get->hasFocus()) {
    Get->resetBuffer();
    put_buffer_in_control();
  } else {
    SetEditBuffer(EditBuffer::format(value, Get ? Get->picture() : picture_.value_or("")));
  }
  return *this;
}

bool XbpGet::Clear() {
  if (Get) Get->clearPending = true;
  if (hasSelectedText()) del();
  return true;
}

XbpGet& XbpGet::home() {
  if (!Get) return *this;
  // The clearPending flag is saved and restored so that moving the cursor home does not change it.
  const bool pending = Get->clearPending;
  if (Get->hasFocus()) Get->cursorHome();
  else Get->pos = 1;
  Get->clearPending = pending;
  set_first_char(Get->pos);
  set_cursor_mark(Get->pos);
  return *this;
}

void XbpGet::setInputFocus() {
  if (!Get) return;
  // An open popup with the buffer focused means focus is returning from the context menu, so the
  // field is not entered again.
  if (QApplication::activePopupWidget() != nullptr && Get->hasFocus()) return;  // back from our menu
  const bool ok = controller ? controller->preValidate(*this) : preValidate();
  if (ok) {
    Get->takeFocus();
    gui::SingleLineEdit::setInputFocus();
    if (on_set_focus) on_set_focus(*this);
    // The buffer takes the control's text as shown, and buffer_length follows its size after fit.
    Get->buffer = text32();
    Get->fit();
    buffer_length = static_cast<int>(Get->buffer->size());
    home();
    Get->pos = marked_left();
  } else if (!Get->hasFocus()) {
    Get->takeFocus();
  }
  changed = value != original;
}

void XbpGet::killInputFocus() {
  if (!Get) return;
  if (QApplication::activePopupWidget() != nullptr) return;  // our own menu: the focus comes back
  bool verdict = true;
  // With lIgnoreKillFocus set, no controller is asked and the focus always leaves.
  if (!lIgnoreKillFocus) verdict = controller ? controller->postValidate(*this) : true;
  if (verdict) {
    if (!lIgnoreKillFocus && Get->hasFocus() && Get->type() == 'N') {
      const bool was = changed;
      // A numeric buffer holding a comma moves its cursor to the decimal before the text is
      // rewritten; changed keeps its earlier value.
      if (Get->buffer && Get->buffer->find(U',') != std::u32string::npos) Get->cursorToDecimal();
      put_buffer_in_control();
      changed = was;
    }
    if (Get->hasFocus()) Get->releaseFocus();
    gui::SingleLineEdit::killInputFocus();
    if (on_kill_focus) on_kill_focus(*this);
  } else {
    // Refused: the cursor goes home and the whole text is marked for retyping.
    home();
    set_marked({1, static_cast<int>(text32().size()) + 1});
  }
}

bool XbpGet::preValidate() { return preBlock ? preBlock(*this) : true; }

bool XbpGet::postValidate() {
  if (badDate()) {
    Undo();
    return false;
  }
  // The check comes before the write: a value that fails it is never stored.
  if (postBlock && !postBlock(*this)) {
    home();
    return false;
  }
  // Passes only when the data link accepts the write; original is kept, so Undo still returns to
  // the value before the edit.
  return static_cast<bool>(GetData(false));
}

bool XbpGet::badDate() {
  if (!Get || Get->type() != 'D') return false;
  // With focus, a date is bad when the buffer says so or differs from the control's text; without
  // focus, only a changed value that is an empty Date counts.
  if (Get->hasFocus()) return Get->isBadDate() || (Get->buffer && *Get->buffer != text32());
  return value != original && std::holds_alternative<Date>(value) && std::get<Date>(value).empty();
}

const std::optional<std::string>& XbpGet::picture(std::optional<std::string> cPict) {
  if (cPict) {
    picture_ = std::move(cPict);
    if (Get) {
      Get->set_picture(*picture_);
      Get->resetBuffer();
    }
  }
  return picture_;
}

gui::PopupMenu& XbpGet::oContextMenu() {
  static gui::PopupMenu* menu = [] {
    auto* popup = new gui::PopupMenu;  // lives as long as the process: one menu for every field
    // Number 0 with a null caption is a separator; the other numbers are those itemSelected
    // switches on.
    const std::pair<int, const char*> items[] = {{1, "&Prüfen"},      {2, "&Rückgängig"}, {0, nullptr},
                                                 {4, "&Ausschneiden"}, {5, "&Kopieren"},  {6, "&Einfügen"},
                                                 {7, "&Löschen"},      {0, nullptr},      {9, "Alles &markieren"}};
    for (const auto& [n, caption] : items) {
      if (caption == nullptr) {
        popup->add_separator();
        continue;
      }
      // Each action finds its field through menu_field when it runs, so the one menu acts on
      // whichever field opened it.
      popup->add_item(caption, [n = n] {
        XbpGet* field = menu_field().data();
        if (field == nullptr) return;
        field->set_marked(menu_mark());
        if (field->Get && field->Get->hasFocus()) field->Get->pos = field->marked_left();
        field->itemSelected(n);
      });
    }
    return popup;
  }();
  return *menu;
}

void XbpGet::enableMenuItems(XbpGet& field) {
  gui::PopupMenu& menu = oContextMenu();
  for (int n : {1, 2, 4, 5, 6, 7, 9}) menu.set_enabled(menu_slot(n), true);
  // Prüfen needs a postBlock or a date buffer to check.
  if (!field.postBlock && (!field.Get || field.Get->type() != 'D')) menu.set_enabled(menu_slot(1), false);
  if (!field.changed) menu.set_enabled(menu_slot(2), false);
  const gui::Marked mark = field.marked();
  if (mark.start == mark.end)
    for (int n : {4, 5, 7}) menu.set_enabled(menu_slot(n), false);
  // Select all is off when the mark already spans the text, e.g. 1..6 over five characters.
  if (std::abs(mark.start - mark.end) == static_cast<int>(field.text32().size()))
    menu.set_enabled(menu_slot(9), false);
  if (gui::clipboard_text().empty()) menu.set_enabled(menu_slot(6), false);
}

}  // namespace orvex::browse
