#pragma once
// The one loop of a window that runs until it is done (a dialog, a browser, a form):
//
//   gui::run_modal(dlg, {.keys = {{gui::key::F10, [&](const gui::AppEvent&) { ...; return false; }}}});
//
// While a modal dialog runs, the owner and every other window of ours wait. Events come from
// appEvent(); keys typed in the window are looked up in its key table; the rest is handed on.
// Input and close requests still queued for a window that waits are dropped; timer ticks,
// resizes and the program's own events go on to their targets.
#include <functional>
#include <unordered_map>

#include "platform/gui/events.h"

class QWidget;

namespace orvex::gui {

class Dialog;

// What a key does: true when it is used up, false hands it on to its control as well.
using KeyAction = std::function<bool(const AppEvent&)>;
// Key code -> action.
using KeyMap = std::unordered_map<long, KeyAction>;

struct LoopRules {
  KeyMap keys = {};           // keys typed in the window itself
  KeyAction other_keys = {};  // those keys the table does not name; empty: handed on
  // Asked after every event the loop took; true ends the loop. Empty: a close request ends it.
  std::function<bool(const AppEvent&)> ends = {};
};

class WindowLoop {
 public:
  WindowLoop(QWidget& window, LoopRules rules);
  // One event as the loop treats it; true when the loop ends with it.
  bool step(const AppEvent& e);
  // Steps through appEvent() until a step ends the loop.
  void run();

 private:
  QWidget& window_;
  LoopRules rules_;
};

// While it lives the dialog is shown application-modal and active. At its end it is hidden while
// still modal, then made modeless, so the owner takes input again and nothing flashes up.
class ModalScope {
 public:
  explicit ModalScope(Dialog& dialog);
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  Dialog& dialog_;
};

// Shows the dialog modal, runs its loop until the rules end it, hides it, lifts the modality.
void run_modal(Dialog& dialog, LoopRules rules);

// Enter on a push button presses it (an Activate to the button); false when e is for no button.
bool press_button(const AppEvent& e);

}  // namespace orvex::gui
