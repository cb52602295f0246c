/*
 * Alt+Up and Alt+Down spin by one step; other keys reach the base spin button unless the
 * controller claims them.
 */
#include "toolkit/spin_button.h"

#include "platform/gui/keys.h"

namespace orvex {

namespace key = gui::key;

void XbpGetSpinbutton::keyboard(int nKey) {
  if (nKey == key::alt(key::Up)) {
    spin(1);
    return;
  }
  if (nKey == key::alt(key::Down)) {
    spin(-1);
    return;
  }
  if (!controller || !controller(nKey)) gui::SpinButton::keyboard(nKey);
}

}  // namespace orvex
