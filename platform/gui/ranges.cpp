/*
 * Builds spin buttons and scroll bars on Qt's spin box and scroll bar. The scroll bar turns Qt's
 * slider actions and the release of its slider into calls of its scroll callback, each tagged with
 * a ScrollCommand; when no callback is set, these notifications are dropped.
 */
#include "platform/gui/ranges.h"

#include <algorithm>

namespace orvex::gui {

SpinButton::SpinButton(QWidget* parent, Point pos, Size size, PresParams pres, bool visible)
    : ControlOf<QSpinBox>(parent, pos, size, std::move(pres), visible) {}

// Copies the public minimum and maximum fields into the spin box's range; the spin box then clamps
// its value to them.
void SpinButton::configure() { setRange(minimum, maximum); }

ScrollBar::ScrollBar(QWidget* parent, Point pos, Size size, Type type, PresParams pres, bool visible)
    : ControlOf<QScrollBar>(parent, pos, size, std::move(pres), visible) {
  setOrientation(type == Type::Vertical ? Qt::Vertical : Qt::Horizontal);
  // A single step of zero makes arrow clicks leave the value where it was, so the receiver chooses
  // the step.
  setSingleStep(0);
  QObject::connect(this, &QScrollBar::actionTriggered, [this](int action) {
    if (!scroll) return;
    switch (action) {
      // Arrow steps report value(), the position before the step; the other actions report
      // sliderPosition(), which already holds where the action moves the box.
      case SliderSingleStepAdd: scroll(value(), ScrollCommand::NextPos); break;
      case SliderSingleStepSub: scroll(value(), ScrollCommand::PrevPos); break;
      case SliderPageStepAdd: scroll(sliderPosition(), ScrollCommand::NextPage); break;
      case SliderPageStepSub: scroll(sliderPosition(), ScrollCommand::PrevPage); break;
      case SliderToMinimum: scroll(sliderPosition(), ScrollCommand::ToTop); break;
      case SliderToMaximum: scroll(sliderPosition(), ScrollCommand::ToBottom); break;
      case SliderMove: scroll(sliderPosition(), ScrollCommand::SliderTrack); break;
      default: break;
    }
  });
  // A finished drag reports the box's final position once more, as EndTrack.
  QObject::connect(this, &QScrollBar::sliderReleased, [this] {
    if (scroll) scroll(sliderPosition(), ScrollCommand::EndTrack);
  });
}

// A reversed range collapses to one point: set_range(10, 5) gives 10..10.
void ScrollBar::set_range(int from, int to) { setRange(from, std::max(from, to)); }

int ScrollBar::set_data(int position) {
  // QScrollBar clamps to its range, so with a range of 0..50, set_data(80) stores and returns 50.
  setValue(position);
  return value();
}

// A page below 1 becomes 1: both 0 and -3 give a page step of 1.
void ScrollBar::set_box_size(int page) { setPageStep(std::max(1, page)); }

}  // namespace orvex::gui
