#pragma once
// Confirmation boxes of the form dialogs.
#include <QWidget>
#include <string>

namespace orvex {

// Button sets and answers by the classic message-box numbers.
namespace mb {
constexpr int Ok = 0, OkCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5;
constexpr int IconQuestion = 32, DefaultButton2 = 256;
constexpr int RetOk = 1, RetCancel = 2, RetAbort = 3, RetRetry = 4, RetIgnore = 5, RetYes = 6, RetNo = 7;
}  // namespace mb

// A box owned by oOwner; the code of the button pressed.
int ConfirmBoxNeu(QWidget* oOwner, const std::string& cMessage, const std::string& cTitle, int nButtons = mb::Ok,
                  int nStyle = 0, int nStartButton = 0);

}  // namespace orvex
