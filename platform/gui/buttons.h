#pragma once
// Check boxes (two or three states) and radio buttons. Captions may mark a shortcut character
// with "~"; the window shows it underlined, the shortcut itself is the toolkit's business.
#include <QCheckBox>
#include <QRadioButton>
#include <functional>
#include <string>

#include "platform/gui/control.h"

namespace orvex::gui {

// "~N" as Qt shows it underlined ("&N"); a literal "&" is doubled.
QString caption_for_display(const std::string& caption);
// The same for a label: the marked character underlined, as rich text.
QString caption_as_rich_text(const std::string& caption);

class CheckBox : public ControlOf<QCheckBox> {
 public:
  CheckBox(QWidget* parent, Point pos, Size size, PresParams pres = {}, bool visible = true);

  std::string caption;
  bool three_state = false;
  // Run by a click and by Event::Activate.
  std::function<void()> selected;

  // 0 off, 1 on, 2 undetermined (three-state boxes only).
  int value() const;
  void set_value(int v);

  void configure() override;
  void handle_activate() override;
};

class RadioButton : public ControlOf<QRadioButton> {
 public:
  RadioButton(QWidget* parent, Point pos, Size size, PresParams pres = {}, bool visible = true);

  std::string caption;
  // Buttons of one parent and one group exclude each other.
  int group = 0;
  std::function<void()> selected;

  bool value() const { return isChecked(); }
  void set_value(bool on) { setChecked(on); }

  void configure() override;
  void handle_activate() override;

 protected:
  void nextCheckState() override;
};

}  // namespace orvex::gui
