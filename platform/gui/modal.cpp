#include "platform/gui/modal.h"

#include <QWidget>

#include "platform/gui/dialog.h"
#include "platform/gui/statics.h"

namespace orvex::gui {

namespace {

bool is_input(Event code) {
  switch (code) {
    case Event::Key:
    case Event::KeyUp:
    case Event::LbDown:
    case Event::LbUp:
    case Event::LbClick:
    case Event::LbDblClick:
    case Event::RbDown:
    case Event::RbUp:
    case Event::RbClick:
    case Event::MbDown:
    case Event::MbUp:
    case Event::Motion:
    case Event::Wheel:
    case Event::Activate:
      return true;
    default:
      return false;
  }
}

// The window itself, its controls, and the windows it owns.
bool is_within(const QObject* object, const QWidget& window) {
  for (const QObject* o = object; o != nullptr; o = o->parent())
    if (o == &window) return true;
  return false;
}

bool typed_in(const AppEvent& e, const QWidget& window) {
  const auto* target = qobject_cast<const QWidget*>(e.target.data());
  return e.code == Event::Key && target != nullptr && target->window() == &window;
}

}  // namespace

WindowLoop::WindowLoop(QWidget& window, LoopRules rules) : window_(window), rules_(std::move(rules)) {}

bool WindowLoop::step(const AppEvent& e) {
  // Queued for a window that waits (before this one took over): dropped, as the window system
  // drops what the operator does in a blocked window.
  if ((is_input(e.code) || e.code == Event::Close) && !is_within(e.target.data(), window_)) return false;
  bool used = false;
  if (typed_in(e, window_)) {
    const auto action = rules_.keys.find(e.mp1);
    if (action != rules_.keys.end()) used = action->second(e);
    else if (rules_.other_keys) used = rules_.other_keys(e);
  }
  if (!used) handleEvent(e);
  return rules_.ends ? rules_.ends(e) : e.code == Event::Close;
}

void WindowLoop::run() {
  while (!step(appEvent())) {
  }
}

ModalScope::ModalScope(Dialog& dialog) : dialog_(dialog) {
  dialog_.set_modal_state(true);
  dialog_.show();
  dialog_.activateWindow();
}

ModalScope::~ModalScope() {
  // Hidden while still modal: Qt takes it off its modal stack then, and the owner takes input
  // again. Made modeless while shown, it would stay on that stack (or flash up once more).
  dialog_.hide();
  dialog_.set_modal_state(false);
}

void run_modal(Dialog& dialog, LoopRules rules) {
  ModalScope modal(dialog);
  WindowLoop(dialog, std::move(rules)).run();
}

bool press_button(const AppEvent& e) {
  if (dynamic_cast<PushButton*>(e.control()) == nullptr) return false;
  postAppEvent(Event::Activate, 0, 0, e.target);
  return true;
}

}  // namespace orvex::gui
