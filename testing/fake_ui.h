#pragma once
// Stand-ins for the operator's window: status panels, signal buttons and the boxes, recording
// what the program showed and answering its questions as the test says.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/seams.h"

namespace orvex::testing {

class FakePanel : public TextPanel {
 public:
  std::string value;
  std::vector<std::string> history;  // every text set, in order
  std::string text() override { return value; }
  void setText(const std::string& t) override {
    value = t;
    history.push_back(t);
  }
};

class FakeButton : public SignalButton {
 public:
  std::vector<int> colours;
  int initial = -1;  // shown until a colour is set
  void setBackground(int c) override { colours.push_back(c); }
  int background() const override { return colours.empty() ? initial : colours.back(); }
};

struct WindowCall {
  std::string text, title;
  int width, height;
};

class FakeUi : public OperatorUi {
 public:
  // Every question (title, message) in order; the last one also on its own.
  std::vector<std::pair<std::string, std::string>> boxes;
  std::string confirm_title, confirm_text;
  bool confirm_answer = false;
  // When set, answers question number n (from 1) instead of confirm_answer.
  std::function<bool(int box_number)> answer;

  std::vector<WindowCall> windows;  // message windows, shown and left unchanged

  int waits = 0;             // waits for a key so far; no key ever comes
  bool really_wait = false;  // sleep the full pause, for races with a peer's timer
  std::function<void(int wait_number)> on_wait;

  void message_box(const std::string&) override {}
  bool confirm(const std::string& title, const std::string& message) override;
  std::string message_window(const std::string& text, const std::string& title, int w, int h) override {
    windows.push_back({text, title, w, h});
    return text;
  }
  void tone(int, int) override {}
  bool wait_for_key(int hundredths) override;
  void set_title(const std::string&) override {}
};

}  // namespace orvex::testing
