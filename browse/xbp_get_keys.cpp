// The entry field's keys, mouse buttons and clipboard: every key goes through the edit buffer.
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "browse/utf32.h"
#include "browse/xbp_get.h"
#include "core/legacy.h"
#include "core/process_settings.h"
#include "platform/gui/desktop.h"
#include "platform/gui/keys.h"
#include "platform/text/codepage.h"

namespace orvex::browse {

namespace key = gui::key;

namespace {

bool is_character_key(int code) { return code >= 32 && code < key::Special && code != 0x7F; }

// A dBase character field holds code page 850: what it cannot hold is shown as it will be stored.
char32_t storable(char32_t c) {
  if (c < 0x80) return c;
  return text::utf8_to_cp850(to_utf8(std::u32string(1, c))) == "?" ? U'?' : c;
}

}  // namespace

void XbpGet::sync_after_edit(bool replace_nil) {
  if (!Get->hasFocus()) return;
  const std::u32string shown = text32();
  if (Get->buffer && shown == *Get->buffer) return;
  if (!Get->buffer) {
    if (!replace_nil) return;
    Get->buffer = shown;
    Get->fit();
    buffer_length = static_cast<int>(Get->buffer->size());
  }
  put_buffer_in_control();
  Get->assignValue();
  changed = value != original;
}

bool XbpGet::type_char(char32_t c) {
  if (Get->type() == 'C') c = storable(c);
  return insert_mode() ? Get->insertChar(c) : Get->overwriteChar(c);
}

bool XbpGet::base_key(int code) {
  // The base control may move and mark, never change the text behind the buffer's back.
  if (code == key::ctrl('C')) {
    copy();
    return true;
  }
  if (code == key::ctrl('A')) {
    set_marked({1, static_cast<int>(text32().size()) + 1});
    return true;
  }
  if (code == key::ctrl('V') && editable) PasteMarked();
  else if (code == key::ctrl('X') && editable) CutMarked();
  else if (code == key::ctrl('Z')) Undo();
  return false;
}

bool XbpGet::function_key(int code) {
  if (code < key::F1 || code > key::F10) return false;
  const KeyAction action = key_actions().get(function_key_code(code - key::F1 + 1));
  if (!action) return false;
  // The macro's text is typed into this field, key by key, as if the operator typed it.
  QPointer<XbpGet> self(this);
  key_actions().set_typer([self](const std::string& text) {
    for (char32_t c : to_u32(text))
      if (self) self->keyboard(static_cast<int>(c));
  });
  action();
  key_actions().set_typer(nullptr);
  return true;
}

namespace {

// One key's view of the field: the mark as the key found it, the buffer and its cursor, and what
// follows the key.
struct KeyContext {
  XbpGet& field;
  EditBuffer& buffer;
  gui::Marked mark;
  int length;            // the buffer's length
  bool insert;           // insert mode
  bool set_pos = true;   // the cursor mark follows the buffer's cursor afterwards
  bool handled = true;   // false: the base control may still act on the key
  bool done = false;     // the key went to the controller; nothing follows

  int& cursor() { return buffer.pos; }
  void mark_from_to(int start, int end) {
    mark = {start, end};
    field.set_marked(mark);
  }
};

struct KeyEntry {
  void (*action)(KeyContext&);
  bool edits;  // changes the text: only while the field is editable, else the controller's
};

void undo_or_leave(KeyContext& c) {
  // Esc at the start of the field is the controller's: it leaves the field.
  if (c.cursor() == 1) {
    if (c.field.controller) c.field.controller->keyboard(key::Esc);
    c.done = true;
    return;
  }
  c.field.Undo();
}

void mark_right(KeyContext& c) {
  int start = c.mark.start, end = std::min(c.mark.end + 1, c.length + 1);
  if (!c.insert && start == end) {
    start = start - 1;
    end = std::min(end + 1, c.length + 1);
  }
  c.mark_from_to(start, end);
  c.cursor() = end < start ? end : end - 1;
  c.set_pos = false;
}

void mark_left(KeyContext& c) {
  int start = c.mark.start, end = std::max(c.mark.end - 1, 1);
  if (!c.insert && start == end) {
    start = start + 1;
    end = std::max(end - 1, 1);
  }
  c.mark_from_to(start, end);
  c.cursor() = end < start ? end : end - 1;
  c.set_pos = false;
}

void mark_to_end(KeyContext& c) {
  if (c.buffer.type() == 'N') {
    c.buffer.cursorToDecimal();
    c.buffer.cursorEnd();
  }
  c.cursor() = c.length;
  c.set_pos = false;
  c.mark_from_to(c.mark.start, c.length + 1);
}

void mark_to_home(KeyContext& c) {
  const int start = c.mark.end - c.mark.start == 1 ? c.mark.end : c.mark.start;
  c.field.home();
  c.set_pos = false;
  c.mark_from_to(start, c.cursor());
}

void word_left(KeyContext& c) {
  c.field.set_marked({c.cursor(), c.cursor()});
  c.field.cursorWordBackward(false);
  c.cursor() = std::max(1, c.field.marked().end);
}

void word_right(KeyContext& c) {
  c.field.cursorWordForward(false);
  c.cursor() = std::max(1, c.field.marked().end);
}

void left(KeyContext& c) {
  if (c.mark.end > c.mark.start) c.cursor() = std::min(c.cursor(), c.mark.start);
  c.buffer.cursorLeft();
}

void right(KeyContext& c) {
  if (c.mark.start > c.mark.end) c.cursor() = std::max(c.cursor(), c.mark.start - 1);
  c.buffer.cursorRight();
  if (c.buffer.typedOut && c.buffer.type() != 'L') c.cursor() = c.cursor() + 1;
}

void to_end(KeyContext& c) {
  if (c.buffer.type() == 'N') c.buffer.cursorToDecimal();
  c.buffer.cursorEnd();
  c.field.set_first_char(static_cast<int>(c.buffer.buffer ? c.buffer.buffer->size() : 0));
  if (c.insert) c.cursor() = c.cursor() + 1;
}

void copy_mark(KeyContext& c) {
  c.field.copy();
  c.set_pos = false;
}

void delete_mark(KeyContext& c) {
  // Insert mode without a mark deletes the character under the cursor.
  if (c.insert && c.mark.start == c.mark.end) c.mark_from_to(c.mark.start, c.mark.start + 1);
  c.field.DeleteMarked();
}

// Key code -> what it does to the field.
const std::unordered_map<int, KeyEntry>& key_table() {
  static const std::unordered_map<int, KeyEntry> table = {
      {key::Esc, {undo_or_leave, false}},
      {key::shift(key::Right), {mark_right, false}},
      {key::shift(key::Left), {mark_left, false}},
      {key::shift(key::End), {mark_to_end, false}},
      {key::shift(key::Home), {mark_to_home, false}},
      {key::ctrl('U'), {[](KeyContext& c) { c.field.Undo(); }, false}},
      {key::ctrl(key::Left), {word_left, false}},
      {key::ctrl(key::Right), {word_right, false}},
      {key::Left, {left, false}},
      {key::Right, {right, false}},
      {key::Home, {[](KeyContext& c) { c.field.home(); }, false}},
      {key::End, {to_end, false}},
      {key::Insert, {[](KeyContext& c) { set_insert_mode(!c.insert); }, false}},
      {key::ctrl(key::Insert), {copy_mark, false}},
      {key::shift(key::Insert), {[](KeyContext& c) { c.field.PasteMarked(); }, true}},
      {key::Backspace, {[](KeyContext& c) { c.buffer.deleteLeft(); }, true}},
      {key::Delete, {delete_mark, true}},
      {key::shift(key::Delete), {[](KeyContext& c) { c.field.CutMarked(); }, true}},
      {key::ctrl('T'), {[](KeyContext& c) { c.buffer.deleteWordRight(); }, true}},
      {key::ctrl('Y'), {[](KeyContext& c) { c.buffer.deleteToEnd(); }, true}},
      {key::ctrl(key::Backspace), {[](KeyContext& c) { c.buffer.deleteWordLeft(); }, true}},
  };
  return table;
}

}  // namespace

void XbpGet::keyboard(int nKey) {
  if (nKey == key::None) return;  // a modifier key alone
  if (!Get || !Get->hasFocus()) {
    if (controller) controller->keyboard(nKey);
    return;
  }
  if (function_key(nKey)) return;
  KeyContext context{*this, *Get, marked(), buffer_length, insert_mode()};
  const auto entry = key_table().find(nKey);
  if (entry != key_table().end() && (editable || !entry->second.edits)) {
    entry->second.action(context);
    if (context.done) return;
  } else if (editable && is_character_key(nKey)) {
    type_key(static_cast<char32_t>(nKey), context.mark);
  } else {
    context.handled = controller ? controller->keyboard(nKey) : false;
  }

  if (!Get) return;  // the controller may have ended the field's life
  // A mark the base key made stays: the cursor is not put back over it.
  if (!context.handled && base_key(nKey)) context.set_pos = false;
  sync_after_edit(true);
  if (context.set_pos && Get->hasFocus()) set_cursor_mark(Get->pos);
}

void XbpGet::type_key(char32_t c, gui::Marked mark) {
  EditBuffer& buffer = *Get;
  if (buffer.type() == 'N' && (c == U'.' || c == U',')) {
    buffer.clearIfPending();
    buffer.cursorToDecimal();
    return;
  }
  // A typed character replaces the mark; in overwrite mode a one-character mark is the cursor.
  const int width = std::abs(mark.end - mark.start);
  if (insert_mode() ? width != 0 : width > 1) DeleteMarked();
  type_char(c);
  if (buffer.typedOut && buffer.type() != 'L') buffer.pos = buffer.pos + 1;
}

void XbpGet::lbUp(gui::Point pos) {
  if (!Get) return gui::SingleLineEdit::lbUp(pos);
  if (Get->type() == 'L') {
    gui::SingleLineEdit::lbUp(pos);
    home();
    return;
  }
  if (controller != nullptr) {
    if (std::vector<XbpGet*>* all = controller->aControls()) {
      const auto it = std::find(all->begin(), all->end(), this);
      if (it != all->end()) {
        const int n = static_cast<int>(it - all->begin()) + 1;
        if (controller->nCurrent != n) {
          controller->thisXbp = this;
          controller->lastXbp = controller->thisXbp;
          controller->nCurrent = n;
          home();
        }
      }
    }
  }
  gui::SingleLineEdit::lbUp(pos);
  const gui::Marked mark = marked();
  Get->pos = marked_left();
  if (mark.end == mark.start && !insert_mode()) set_marked({mark.start, mark.start + 1});
}

// A completed click is a release as well.
void XbpGet::lbClick(gui::Point pos) { lbUp(pos); }

void XbpGet::lbDblClick(gui::Point pos) {
  gui::SingleLineEdit::lbDblClick(pos);
  if (on_dbl_click) on_dbl_click(*this);
  if (Get && Get->hasFocus()) Get->pos = marked_left();
}


// Middle-click paste of the base control would bypass the buffer.
void XbpGet::mbDown(gui::Point) {}
void XbpGet::mbUp(gui::Point) {}

XbpGet& XbpGet::CutMarked() {
  copy();
  DeleteMarked();
  return *this;
}

bool XbpGet::PasteMarked() {
  const gui::Marked mark = marked();
  std::u32string clip;
  // Line breaks of every kind are dropped: a Qt text control copies U+2029 between its lines.
  for (char32_t c : to_u32(gui::clipboard_text()))
    if (c != U'\r' && c != U'\n' && c != U'\u2028' && c != U'\u2029' && c != U'\u0085') clip.push_back(c);
  if (clip.empty()) {
    gui::tone(1000, 10);
    return false;
  }
  DeleteMarked();
  Get->pos = std::min(mark.start, mark.end);
  const int width = std::abs(mark.end - mark.start);
  const int n = width <= 1 ? static_cast<int>(clip.size()) : std::min(static_cast<int>(clip.size()), width);
  for (int i = 0; i < n; ++i) {
    const char32_t c = Get->type() == 'C' ? storable(clip[static_cast<std::size_t>(i)]) : clip[static_cast<std::size_t>(i)];
    Get->insertChar(c);  // pasting always inserts; what the picture refuses is dropped
  }
  if (insert_mode() && std::max(mark.start, mark.end) + n > buffer_length) Get->pos = buffer_length + 1;
  return true;
}

bool XbpGet::DeleteMarked() {
  const gui::Marked mark = marked();
  const int n = std::abs(mark.end - mark.start);
  if (n == 0) return false;
  if (n == 1) {
    Get->deleteChar();
  } else {
    Get->pos = std::max(mark.start, mark.end);
    for (int i = 0; i < n; ++i) Get->deleteLeft();
  }
  return true;
}

}  // namespace orvex::browse
