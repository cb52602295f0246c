#pragma once
// Spin buttons and scroll bars.
#include <QScrollBar>
#include <QSpinBox>
#include <functional>

#include "platform/gui/control.h"
#include "platform/gui/edits.h"

namespace orvex::gui {

class SpinButton : public ControlOf<QSpinBox> {
 public:
  SpinButton(QWidget* parent, Point pos, Size size, PresParams pres = {}, bool visible = true);

  int minimum = 0;
  int maximum = 99;
  DataLink dataLink;

  int value() const { return QSpinBox::value(); }
  void set_value(int v) { setValue(v); }
  // One step up (positive) or down, as the arrow keys do.
  void spin(int steps) { stepBy(steps); }

  void configure() override;
};

// What a scroll notification says happened.
enum class ScrollCommand {
  PrevPos = 1,   // the upper arrow
  NextPos = 2,   // the lower arrow
  PrevPage = 3,
  NextPage = 4,
  SliderTrack = 5,
  EndTrack = 6,
  ToTop = 7,
  ToBottom = 8
};

// Vertical or horizontal; its data is the scroll position. The bar itself moves only on page
// steps and drags; the arrows only notify, their step is the receiver's choice.
class ScrollBar : public ControlOf<QScrollBar> {
 public:
  enum class Type { Horizontal = 1, Vertical = 2 };
  ScrollBar(QWidget* parent, Point pos, Size size, Type type, PresParams pres = {}, bool visible = true);

  // position: the bar's data before an arrow step, else where the box now stands.
  std::function<void(int position, ScrollCommand command)> scroll;

  void set_range(int from, int to);
  int range_from() const { return minimum(); }
  int range_to() const { return maximum(); }
  // Stores a position, kept within the range; returns what is stored.
  int set_data(int position);
  int data() const { return value(); }
  void set_box_size(int page);
};

}  // namespace orvex::gui
