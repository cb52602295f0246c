// The entry field's keys, mouse buttons and clipboard: every key goes through the edit buffer.
#include <QPointer>
#include <algorithm>
#include <cstdlib>

#include "browse/utf32.h"
#include "browse/xbp_get.h"
#include "core/legacy.h"
#include "core/process_settings.h"
#include "platform/gui/desktop.h"
#include "platform/gui/keys.h"
#include "platform/text/codepage.h"

namespace orvex::browse {

namespace k = gui::key;

namespace {

bool is_character_key(int key) { return key >= 32 && key < k::Special && key != 0x7F; }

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

bool XbpGet::base_key(int key) {
  // The base control may move and mark, never change the text behind the buffer's back.
  if (key == k::ctrl('C')) {
    copy();
    return true;
  }
  if (key == k::ctrl('A')) {
    set_marked({1, static_cast<int>(text32().size()) + 1});
    return true;
  }
  if (key == k::ctrl('V') && editable) PasteMarked();
  else if (key == k::ctrl('X') && editable) CutMarked();
  else if (key == k::ctrl('Z')) Undo();
  return false;
}

bool XbpGet::function_key(int key) {
  if (key < k::F1 || key > k::F10) return false;
  const KeyAction action = key_actions().get(function_key_code(key - k::F1 + 1));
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

void XbpGet::keyboard(int nKey) {
  if (nKey == k::None) return;  // a modifier key alone
  gui::Marked m = marked();
  int& s = m.start;
  int& e = m.end;
  bool lSetPos = true;
  bool lHandled = true;
  if (!Get || !Get->hasFocus()) {
    if (controller) controller->keyboard(nKey);
    return;
  }
  if (function_key(nKey)) return;
  EditBuffer& g = *Get;
  int& p = g.pos;
  const int L = buffer_length;
  const bool ins = insert_mode();

  if (nKey == k::Esc) {
    if (p == 1) {
      if (controller) controller->keyboard(nKey);
      return;
    }
    Undo();
  } else if (nKey == k::shift(k::Right)) {
    e = std::min(e + 1, L + 1);
    if (!ins && s == e) {
      s = s - 1;
      e = std::min(e + 1, L + 1);
    }
    set_marked({s, e});
    p = e < s ? e : e - 1;
    lSetPos = false;
  } else if (nKey == k::shift(k::Left)) {
    e = std::max(e - 1, 1);
    if (!ins && s == e) {
      s = s + 1;
      e = std::max(e - 1, 1);
    }
    set_marked({s, e});
    p = e < s ? e : e - 1;
    lSetPos = false;
  } else if (nKey == k::shift(k::End)) {
    if (g.type() == 'N') {
      g.cursorToDecimal();
      g.cursorEnd();
    }
    e = L + 1;
    p = L;
    lSetPos = false;
    set_marked({s, e});
  } else if (nKey == k::shift(k::Home)) {
    if (e - s == 1) s = e;
    home();
    e = p;
    lSetPos = false;
    set_marked({s, e});
  } else if (nKey == k::ctrl('U')) {
    Undo();
  } else if (nKey == k::ctrl(k::Left)) {
    set_marked({p, p});
    cursorWordBackward(false);
    p = std::max(1, marked().end);
  } else if (nKey == k::ctrl(k::Right)) {
    cursorWordForward(false);
    p = std::max(1, marked().end);
  } else if (nKey == k::Left) {
    if (e > s) p = std::min(p, s);
    g.cursorLeft();
  } else if (nKey == k::Right) {
    if (s > e) p = std::max(p, s - 1);
    g.cursorRight();
    if (g.typedOut && g.type() != 'L') p = p + 1;
  } else if (nKey == k::Home) {
    home();
  } else if (nKey == k::End) {
    if (g.type() == 'N') g.cursorToDecimal();
    g.cursorEnd();
    set_first_char(static_cast<int>(g.buffer ? g.buffer->size() : 0));
    if (ins) p = p + 1;
  } else if (nKey == k::Insert) {
    set_insert_mode(!ins);
  } else if (nKey == k::ctrl(k::Insert)) {
    copy();
    lSetPos = false;
  } else if (!editable) {
    lHandled = controller ? controller->keyboard(nKey) : false;
  } else if (nKey == k::shift(k::Insert)) {
    PasteMarked();
  } else if (nKey == k::Backspace) {
    g.deleteLeft();
  } else if (nKey == k::Delete) {
    if (ins && s == e) {
      e = s + 1;
      set_marked({s, e});
    }
    DeleteMarked();
  } else if (nKey == k::shift(k::Delete)) {
    CutMarked();
  } else if (nKey == k::ctrl('T')) {
    g.deleteWordRight();
  } else if (nKey == k::ctrl('Y')) {
    g.deleteToEnd();
  } else if (nKey == k::ctrl(k::Backspace)) {
    g.deleteWordLeft();
  } else if (is_character_key(nKey)) {
    const auto c = static_cast<char32_t>(nKey);
    if (g.type() == 'N' && (c == U'.' || c == U',')) {
      g.clearIfPending();
      g.cursorToDecimal();
    } else {
      if (ins) {
        if (e != s) DeleteMarked();
        type_char(c);
      } else if (std::abs(e - s) > 1) {
        DeleteMarked();
        type_char(c);
      } else {
        type_char(c);
      }
      if (g.typedOut && g.type() != 'L') p = p + 1;
    }
  } else {
    lHandled = controller ? controller->keyboard(nKey) : false;
  }

  if (!Get) return;  // the controller may have ended the field's life
  // A mark the base key made stays: the cursor is not put back over it.
  if (!lHandled && base_key(nKey)) lSetPos = false;
  sync_after_edit(true);
  if (lSetPos && Get->hasFocus()) set_cursor_mark(Get->pos);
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
  const gui::Marked m = marked();
  Get->pos = marked_left();
  if (m.end == m.start && !insert_mode()) set_marked({m.start, m.start + 1});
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
  const gui::Marked m = marked();
  std::u32string clip;
  // Line breaks of every kind are dropped: a Qt text control copies U+2029 between its lines.
  for (char32_t c : to_u32(gui::clipboard_text()))
    if (c != U'\r' && c != U'\n' && c != U'\u2028' && c != U'\u2029' && c != U'\u0085') clip.push_back(c);
  if (clip.empty()) {
    gui::tone(1000, 10);
    return false;
  }
  DeleteMarked();
  Get->pos = std::min(m.start, m.end);
  const int width = std::abs(m.end - m.start);
  const int n = width <= 1 ? static_cast<int>(clip.size()) : std::min(static_cast<int>(clip.size()), width);
  for (int i = 0; i < n; ++i) {
    const char32_t c = Get->type() == 'C' ? storable(clip[static_cast<std::size_t>(i)]) : clip[static_cast<std::size_t>(i)];
    Get->insertChar(c);  // pasting always inserts; what the picture refuses is dropped
  }
  if (insert_mode() && std::max(m.start, m.end) + n > buffer_length) Get->pos = buffer_length + 1;
  return true;
}

bool XbpGet::DeleteMarked() {
  const gui::Marked m = marked();
  const int n = std::abs(m.end - m.start);
  if (n == 0) return false;
  if (n == 1) {
    Get->deleteChar();
  } else {
    Get->pos = std::max(m.start, m.end);
    for (int i = 0; i < n; ++i) Get->deleteLeft();
  }
  return true;
}

}  // namespace orvex::browse
