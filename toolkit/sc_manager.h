#pragma once
// Keyboard shortcuts taken from the "~" marks in the captions of a window's controls.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/buttons.h"
#include "platform/gui/control.h"

namespace orvex {

// The key a caption's "~" mark stands for: a letter gives Alt+letter, "<" ">" "[" "]" "/" "\"
// give Page Up/Down alone, with Shift, with Ctrl. nullopt: no mark or no usable character.
std::optional<int> shortcut_key(const std::string& caption);

class SCManager {
 public:
  using Action = std::function<void(gui::Control&)>;
  struct Entry {
    int key = 0;
    QPointer<QWidget> widget;  // null once the control is gone: the entry is skipped
    Action action;
  };

  SCManager() = default;
  virtual ~SCManager() = default;

  // The key of a control's caption, or nullopt when it has none or no usable mark.
  static std::optional<int> CreateShortCut(const gui::Control& o);
  // Walks the control tree below oXbp and registers the shortcuts of its captions.
  void InitShortCuts(gui::Control& oXbp);
  // Runs the first entry with the key whose control is there, visible and enabled.
  bool HandleShortcut(int nKey);
  bool AddShortCut(int nKey, gui::Control& oXbp, Action bBlock);
  // The control of the first entry with the key (gone or not answering included), or nullptr.
  gui::Control* GetShortCut(int nKey) const;

  // nullopt until InitShortCuts or AddShortCut first ran.
  std::optional<std::vector<Entry>> aShortCuts;
};

// Selects a radio button and clears the other buttons of its group under the same parent.
void EnableRadioButton(gui::RadioButton& oXbp);

}  // namespace orvex
