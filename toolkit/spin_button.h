#pragma once
// A spin button that offers every key to a controller first, as an entry field does.
#include <functional>

#include "platform/gui/ranges.h"

namespace orvex {

class XbpGetSpinbutton : public gui::SpinButton {
 public:
  using gui::SpinButton::SpinButton;

  // Answers true when it handled the key. Alt+Up and Alt+Down never reach it: they step the
  // button, so a controller that takes Up and Down for itself still leaves a way to spin.
  std::function<bool(int key)> controller;

  void keyboard(int nKey) override;
};

}  // namespace orvex
