/*
 * Records each question and each key wait, answering from the test's settings; a key press is
 * never reported.
 */
#include "testing/fake_ui.h"

#include <chrono>
#include <thread>

namespace orvex::testing {

bool FakeUi::confirm(const std::string& title, const std::string& message) {
  boxes.emplace_back(title, message);
  confirm_title = title;
  confirm_text = message;
  return answer ? answer(static_cast<int>(boxes.size())) : confirm_answer;
}

bool FakeUi::wait_for_key(int hundredths) {
  ++waits;
  // hundredths of a second: 50 sleeps 500 ms.
  if (really_wait) std::this_thread::sleep_for(std::chrono::milliseconds(10L * hundredths));
  if (on_wait) on_wait(waits);
  return false;
}

}  // namespace orvex::testing
