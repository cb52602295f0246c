/*
 * Turns "~"-marked captions into Qt's mnemonic and rich-text forms and implements the check box
 * and radio button controls. Both buttons run their selected callback on a click and on
 * activation. They set their captions in configure(), which Control::create() calls. Radio buttons
 * do their own exclusion among siblings sharing a group number instead of Qt's per-parent
 * auto-exclusion.
 */
#include "platform/gui/buttons.h"

#include <QKeySequence>

namespace orvex::gui {

// Only the first "~" becomes the "&" marker, later ones stay literal, and each "&" is doubled so
// Qt shows it. Example: "~Datei & Ende~" becomes "&Datei && Ende~".
QString caption_for_display(const std::string& caption) {
  QString out;
  const QString in = QString::fromStdString(caption);
  bool marked = false;
  for (QChar c : in) {
    if (c == u'~' && !marked) {
      out += u'&';
      marked = true;
      continue;
    }
    if (c == u'&') out += u'&';
    out += c;
  }
  return out;
}

QString caption_as_rich_text(const std::string& caption) {
  const QString in = QString::fromStdString(caption);
  const qsizetype at = in.indexOf(u'~');
  // With no "~", or with "~" as the last character, the whole text is only escaped. Otherwise the
  // "~" is dropped and the character after it is underlined, so "a~b<c" gives "a<u>b</u>&lt;c".
  if (at < 0 || at + 1 >= in.size()) return in.toHtmlEscaped();
  return in.left(at).toHtmlEscaped() + "<u>" + QString(in.at(at + 1)).toHtmlEscaped() + "</u>" +
         in.mid(at + 2).toHtmlEscaped();
}

namespace {
// The underline stays; the mnemonic must not fire behind the shortcut manager's back.
void show_caption(QAbstractButton& b, const std::string& caption) {
  b.setText(caption_for_display(caption));
  // Clearing must come after setText, because setText with a "&" installs the mnemonic shortcut
  // that this removes.
  b.setShortcut(QKeySequence());
}
}  // namespace

CheckBox::CheckBox(QWidget* parent, Point pos, Size size, PresParams pres, bool visible)
    : ControlOf<QCheckBox>(parent, pos, size, std::move(pres), visible) {
  QObject::connect(this, &QCheckBox::clicked, [this] {
    if (selected) selected();
  });
}

int CheckBox::value() const {
  switch (checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
  }
}

void CheckBox::set_value(int v) {
  // Values other than 1 and 2 uncheck, and so does 2 on a two-state box: set_value(2) without
  // three_state gives Unchecked.
  setCheckState(v == 1 ? Qt::Checked : (v == 2 && three_state) ? Qt::PartiallyChecked : Qt::Unchecked);
}

void CheckBox::configure() {
  setTristate(three_state);
  show_caption(*this, caption);
}

void CheckBox::handle_activate() {
  if (selected) selected();
}

RadioButton::RadioButton(QWidget* parent, Point pos, Size size, PresParams pres, bool visible)
    : ControlOf<QRadioButton>(parent, pos, size, std::move(pres), visible) {
  // Qt would clear every radio button of the parent; ours clear their own group only.
  setAutoExclusive(false);
  QObject::connect(this, &QRadioButton::clicked, [this] {
    if (selected) selected();
  });
}

void RadioButton::configure() { show_caption(*this, caption); }

void RadioButton::handle_activate() {
  if (selected) selected();
}

// Replaces the click toggle: a click always checks this button and never unchecks it. It clears
// only siblings of the same parent that are RadioButtons with the same group.
void RadioButton::nextCheckState() {
  for (QObject* o : parent()->children()) {
    auto* r = dynamic_cast<RadioButton*>(o);
    if (r != nullptr && r != this && r->group == group) r->setChecked(false);
  }
  setChecked(true);
}

}  // namespace orvex::gui
