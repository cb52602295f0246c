#include "platform/gui/edits.h"

#include <QTextCursor>

namespace orvex::gui {

namespace {

// The program's texts break lines with CR LF; Qt's editors with LF.
QString to_qt_text(const std::string& s) {
  QString q = QString::fromStdString(s);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return q;
}

std::string from_qt_text(QString q) {
  q.replace(QChar::ParagraphSeparator, QChar('\n'));
  q.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return q.toStdString();
}

// Whether the editor gives utf8 back unchanged: well-formed UTF-8, line breaks as CR LF, none
// of the characters it turns into breaks or blanks. Panels are set with such texts all the
// time; their round trip through Qt's strings would cost more than the rest of a job.
bool comes_back_unchanged(const std::string& utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c == '\r' && (i + 1 >= n || p[i + 1] != '\n')) return false;
      if (c == '\n' && (i == 0 || p[i - 1] != '\r')) return false;
      ++i;
      continue;
    }
    const auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      if (c == 0xC2 && p[i + 1] == 0xA0) return false;  // no-break space
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      if (c == 0xE0 && p[i + 1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[i + 1] >= 0xA0) return false;  // surrogate
      if (c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) return false;
      if (c == 0xEF && p[i + 1] == 0xB7 && (p[i + 2] == 0x90 || p[i + 2] == 0x91)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      if (c == 0xF0 && p[i + 1] < 0x90) return false;   // overlong
      if (c == 0xF4 && p[i + 1] >= 0x90) return false;  // beyond U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string MultiLineEdit::as_shown(const std::string& utf8) {
  if (comes_back_unchanged(utf8)) return utf8;
  const QString given = to_qt_text(utf8);
  QString q;
  q.reserve(given.size());
  for (qsizetype i = 0; i < given.size(); ++i) {
    switch (const char16_t c = given[i].unicode()) {
      case u'\r':
        // The editor takes a CR LF the first replacement left over (from CR CR LF) as one break.
        if (i + 1 < given.size() && given[i + 1] == u'\n') break;
        q += u'\n';
        break;
      case 0x2028:  // line separator
      case 0x2029:  // paragraph separator
      case 0xFDD0:  // begin and end of a frame: block breaks to the editor
      case 0xFDD1: q += u'\n'; break;
      case 0x00A0: q += u' '; break;
      default: q += QChar(c); break;
    }
  }
  return from_qt_text(std::move(q));
}

MultiLineEdit::MultiLineEdit(QWidget* parent, Point pos, Size size, PresParams pres, bool visible)
    : ControlOf<QPlainTextEdit>(parent, pos, size, std::move(pres), visible) {}

void MultiLineEdit::configure() {
  setLineWrapMode(word_wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(horiz_scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setReadOnly(!editable);
  setTabChangesFocus(tab_moves_focus);
}

void MultiLineEdit::apply_presentation() {
  Control::apply_presentation();
  QPalette pal = palette();
  if (colour_bg() != colour::Unset) pal.setColor(QPalette::Base, to_qcolor(colour_bg()));
  if (colour_fg() != colour::Unset) pal.setColor(QPalette::Text, to_qcolor(colour_fg()));
  setPalette(pal);
}

void MultiLineEdit::setData() { setData(dataLink ? dataLink(std::nullopt) : std::string()); }

void MultiLineEdit::setData(const std::string& text) { setPlainText(to_qt_text(text)); }

std::string MultiLineEdit::getData() {
  std::string t = text();
  if (dataLink) dataLink(t);
  return t;
}

std::string MultiLineEdit::text() const { return from_qt_text(toPlainText()); }

Marked MultiLineEdit::marked() const {
  const QTextCursor c = textCursor();
  return {c.selectionStart() + 1, c.selectionEnd() + 1};
}

void MultiLineEdit::set_marked(Marked m) {
  QTextCursor c = textCursor();
  c.setPosition(m.start - 1);
  c.setPosition(m.end - 1, QTextCursor::KeepAnchor);
  setTextCursor(c);
}

SingleLineEdit::SingleLineEdit(QWidget* parent, Point pos, Size size, PresParams pres, bool visible)
    : ControlOf<QLineEdit>(parent, pos, size, std::move(pres), visible) {}

void SingleLineEdit::configure() {
  setReadOnly(!editable);
  setMaxLength(buffer_length);
}

void SingleLineEdit::apply_presentation() {
  Control::apply_presentation();
  QPalette pal = palette();
  if (colour_bg() != colour::Unset) pal.setColor(QPalette::Base, to_qcolor(colour_bg()));
  if (colour_fg() != colour::Unset) pal.setColor(QPalette::Text, to_qcolor(colour_fg()));
  setPalette(pal);
}

void SingleLineEdit::setData() { setData(dataLink ? dataLink(std::nullopt) : std::string()); }

void SingleLineEdit::setData(const std::string& text) { set_text(text); }

std::string SingleLineEdit::getData() {
  std::string t = text();
  if (dataLink) dataLink(t);
  return t;
}

std::string SingleLineEdit::text() const { return QLineEdit::text().toStdString(); }

void SingleLineEdit::set_text(const std::string& utf8) { setText(QString::fromStdString(utf8)); }

Marked SingleLineEdit::marked() const {
  if (!hasSelectedText()) return {cursorPosition() + 1, cursorPosition() + 1};
  // Marked to the left, the cursor stands at the start: end < start, as it was marked.
  if (cursorPosition() == selectionStart()) return {selectionEnd() + 1, selectionStart() + 1};
  return {selectionStart() + 1, selectionEnd() + 1};
}

void SingleLineEdit::set_marked(Marked m) {
  if (m.end == m.start) {
    deselect();
    setCursorPosition(m.start - 1);
    return;
  }
  // A negative length marks to the left: the cursor ends at m.end.
  setSelection(m.start - 1, m.end - m.start);
}

void SingleLineEdit::set_first_char(int pos) {
  // Qt scrolls to keep the cursor visible: from the end back to pos brings pos to the left edge.
  setCursorPosition(QLineEdit::text().size());
  setCursorPosition(pos - 1);
}

int SingleLineEdit::first_char() const {
  const QMargins m = textMargins();
  auto* self = const_cast<SingleLineEdit*>(this);  // Qt lacks the const overload
  return self->cursorPositionAt(QPoint(m.left() + 3, height() / 2)) + 1;
}

}  // namespace orvex::gui
