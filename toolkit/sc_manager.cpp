/*
 * Builds keyboard shortcuts from the ~ marks in control captions and runs them. InitShortCuts
 * walks a control's widget children recursively, asks each captioned control for its key, and
 * stores an entry in SCManager::aShortCuts. Each entry holds the key, a guarded widget pointer and
 * an action. HandleShortcut later looks entries up by key in registration order and runs the first
 * whose control still answers. Actions set focus at once; for buttons, tab pages, radio buttons
 * and check boxes they also queue an Activate event, which is handled later from the event queue.
 */
#include "toolkit/sc_manager.h"

#include <QChar>
#include <QString>

#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/gui/statics.h"
#include "platform/gui/tab_page.h"

namespace orvex {

namespace key = gui::key;

namespace {

// Only static texts, push buttons, radio buttons, check boxes and tab pages have a caption here;
// every other control yields nullopt.
std::optional<std::string> caption_of(const gui::Control& c) {
  if (auto* s = dynamic_cast<const gui::StaticText*>(&c)) return s->caption;
  if (auto* b = dynamic_cast<const gui::PushButton*>(&c)) return b->caption;
  if (auto* r = dynamic_cast<const gui::RadioButton*>(&c)) return r->caption;
  if (auto* x = dynamic_cast<const gui::CheckBox*>(&c)) return x->caption;
  if (auto* t = dynamic_cast<const gui::TabPage*>(&c)) return t->caption;
  return std::nullopt;
}

// Only direct widget children that are Controls, in the widget's own child order.
std::vector<gui::Control*> child_controls(const gui::Control& parent) {
  std::vector<gui::Control*> out;
  for (QObject* o : parent.widget()->children())
    if (auto* c = dynamic_cast<gui::Control*>(o)) out.push_back(c);
  return out;
}

// The event is queued, not sent, so the activate handler runs only when the application next
// handles events.
void post_activate(gui::Control& c) { gui::postAppEvent(gui::Event::Activate, 0, 0, c.widget()); }

void focus_action(gui::Control& c) { c.set_focus(); }

void push_action(gui::Control& c) {
  c.set_focus();
  post_activate(c);
}

void radio_action(gui::Control& c) {
  c.set_focus();
  EnableRadioButton(dynamic_cast<gui::RadioButton&>(c));
  post_activate(c);
}

void check_action(gui::Control& c) {
  auto& box = dynamic_cast<gui::CheckBox&>(c);
  c.set_focus();
  // A three-state box cycles 0, 1, 2, 0; a two-state box goes from 1 to 0 and from any other value
  // to 1. The value changes before the queued Activate, so its handler sees the new value.
  if (box.three_state)
    box.set_value((box.value() + 1) % 3);
  else
    box.set_value(box.value() == 1 ? 0 : 1);
  post_activate(c);
}

// A tab page answers by tab_visible. Other widgets must be visible up to their window, so a
// control whose parent is hidden does not answer.
bool answers(QWidget* w) {
  if (!w->isEnabled()) return false;
  if (auto* page = dynamic_cast<gui::TabPage*>(w)) return page->tab_visible();
  return w->isVisibleTo(w->window());
}

}  // namespace

std::optional<int> shortcut_key(const std::string& caption) {
  const QString text = QString::fromStdString(caption);
  // Only the first ~ counts: "a~b~c" gives Alt+B.
  const qsizetype at = text.indexOf(u'~');
  if (at < 0 || at + 1 >= text.size()) return std::nullopt;
  const QChar ch = text.at(at + 1).toUpper();
  const char16_t c = ch.unicode();
  // 65 to 90 are A to Z after upper-casing, so "~z" gives Alt+Z, while digits and letters such as
  // Ä give nullopt.
  if (c > 64 && c < 91) return key::alt(c);
  switch (c) {
    case u'<': return key::PgUp;
    case u'>': return key::PgDn;
    case u'[': return key::shift(key::PgUp);
    case u']': return key::shift(key::PgDn);
    case u'/': return key::ctrl(key::PgUp);
    case u'\\': return key::ctrl(key::PgDn);
    default: return std::nullopt;
  }
}

std::optional<int> SCManager::CreateShortCut(const gui::Control& o) {
  const std::optional<std::string> caption = caption_of(o);
  if (!caption) return std::nullopt;
  return shortcut_key(*caption);
}

void SCManager::InitShortCuts(gui::Control& oXbp) {
  const std::vector<gui::Control*> children = child_controls(oXbp);
  if (!aShortCuts) aShortCuts.emplace();
  for (std::size_t i = 0; i < children.size(); ++i) {
    gui::Control& child = *children[i];
    const std::optional<int> k = CreateShortCut(child);
    // A label registers nothing for itself. A Text label hands its key to the next child, and the
    // last child has no follower, so its key is dropped.
    if (auto* s = dynamic_cast<gui::StaticText*>(&child)) {
      // A label stands for the control after it.
      if (s->type == gui::StaticText::Type::Text && k && i + 1 < children.size())
        AddShortCut(*k, *children[i + 1], focus_action);
    } else if (k) {
      if (dynamic_cast<gui::RadioButton*>(&child))
        AddShortCut(*k, child, radio_action);
      else if (dynamic_cast<gui::CheckBox*>(&child))
        AddShortCut(*k, child, check_action);
      else if (dynamic_cast<gui::PushButton*>(&child) || dynamic_cast<gui::TabPage*>(&child))
        AddShortCut(*k, child, push_action);
    }
    // Controls with children are walked as well, so controls on tab pages and inside pictures get
    // entries after their parent's.
    if (!child_controls(child).empty()) InitShortCuts(child);
  }
}

bool SCManager::HandleShortcut(int nKey) {
  if (!aShortCuts || aShortCuts->empty()) return false;
  // An action may add entries: walk by index over a copy of what is there now.
  const std::vector<Entry> entries = *aShortCuts;
  for (const Entry& e : entries) {
    if (e.key != nKey || e.widget.isNull() || !answers(e.widget.data())) continue;
    gui::Control* c = gui::control_of(e.widget.data());
    if (c == nullptr) continue;
    e.action(*c);
    // Only the first matching entry runs, even when later entries share the key.
    return true;
  }
  return false;
}

bool SCManager::AddShortCut(int nKey, gui::Control& oXbp, Action bBlock) {
  if (!aShortCuts) aShortCuts.emplace();
  aShortCuts->push_back({nKey, oXbp.widget(), std::move(bBlock)});
  return true;
}

gui::Control* SCManager::GetShortCut(int nKey) const {
  if (!aShortCuts) return nullptr;
  // Only the first entry with the key is looked at; if its control is gone the result is nullptr,
  // even when a later entry's control exists.
  for (const Entry& e : *aShortCuts)
    if (e.key == nKey) return e.widget.isNull() ? nullptr : gui::control_of(e.widget.data());
  return nullptr;
}

void EnableRadioButton(gui::RadioButton& oXbp) {
  for (QObject* o : oXbp.parent()->children()) {
    auto* r = dynamic_cast<gui::RadioButton*>(o);
    // Buttons under other parents, or in other groups, keep their value.
    if (r != nullptr && r != &oXbp && r->group == oXbp.group && r->value()) r->set_value(false);
  }
  oXbp.set_value(true);
}

}  // namespace orvex
