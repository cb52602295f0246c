#pragma once
// The seams between the procedures and the window layer: what the dispatch and the dialogs ask of
// the operator's window, so that they run alike with the real window, headless and in tests.
#include <string>

namespace orvex {

// A status panel as the dispatch sees it: the whole text, read and replaced (UTF-8).
class TextPanel {
 public:
  virtual ~TextPanel() = default;
  virtual std::string text() = 0;
  virtual void setText(const std::string& utf8) = 0;
};

// A button whose background colour (palette number 0..15) signals a state.
class SignalButton {
 public:
  virtual ~SignalButton() = default;
  virtual void setBackground(int colour) = 0;
  virtual int background() const = 0;
};

// What the program asks of the operator outside the panels. The window layer provides the real
// one; a headless run answers by its documented policy.
class OperatorUi {
 public:
  virtual ~OperatorUi() = default;
  virtual void message_box(const std::string& text) = 0;
  // Yes/No box with question icon, owned by the main window. True only for Yes.
  virtual bool confirm(const std::string& title, const std::string& message) = 0;
  // The modal message window; returns the (possibly edited) text.
  virtual std::string message_window(const std::string& text, const std::string& title, int width,
                                     int height) = 0;
  virtual void tone(int hertz, int hundredths) = 0;
  // Waits up to hundredths for a key press; a key ends the wait early and is consumed.
  // Not a pace: the retry protocols of the table helpers wait here.
  virtual bool wait_for_key(int hundredths) = 0;
  virtual void set_title(const std::string& title) = 0;
};

}  // namespace orvex
