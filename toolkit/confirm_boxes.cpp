/*
 * Shows a box for one of the classic button sets and answers the classic code of the button
 * pressed. Yes/No goes through the owner's confirm box. The other sets go through an alert whose
 * 1-based answer picks the code, with any answer out of range counting as Cancel.
 */
#include "toolkit/confirm_boxes.h"

#include <vector>

#include "platform/gui/boxes.h"

namespace orvex {

int ConfirmBoxNeu(QWidget* oOwner, const std::string& cMessage, const std::string& cTitle, int nButtons, int,
                  int) {
  auto alert = [&](std::vector<std::string> captions, std::vector<int> codes) {
    const int n = gui::alert_box(cMessage, captions, cTitle);
    return n >= 1 && n <= static_cast<int>(codes.size()) ? codes[static_cast<std::size_t>(n - 1)] : mb::RetCancel;
  };
  // The low four bits pick the set, so flags ORed in do not change it: YesNo | IconQuestion is 36,
  // and 36 & 0xF is 4.
  switch (nButtons & 0xF) {
    case mb::OkCancel: return alert({"OK", "Abbrechen"}, {mb::RetOk, mb::RetCancel});
    case mb::AbortRetryIgnore:
      return alert({"Abbrechen", "Wiederholen", "Ignorieren"}, {mb::RetAbort, mb::RetRetry, mb::RetIgnore});
    case mb::YesNoCancel: return alert({"Ja", "Nein", "Abbrechen"}, {mb::RetYes, mb::RetNo, mb::RetCancel});
    case mb::YesNo: return gui::confirm_box(oOwner, cTitle, cMessage) ? mb::RetYes : mb::RetNo;
    case mb::RetryCancel: return alert({"Wiederholen", "Abbrechen"}, {mb::RetRetry, mb::RetCancel});
    default: gui::message_box(cMessage, cTitle); return mb::RetOk;
  }
}

}  // namespace orvex
