#pragma once
// A tab page whose client area is a title-less window below the tab strip, and that window.
#include "platform/gui/dialog.h"
#include "platform/gui/tab_page.h"

namespace orvex {

// A window inside another control: no title bar, no buttons, a drawing area for the controls.
class PageWindow : public gui::ControlOf<QWidget> {
 public:
  PageWindow(QWidget* parent, gui::Point pos, gui::Size size, gui::PresParams pres = {}, bool visible = true,
             bool border = false);
  gui::DrawingArea* drawing_area() const { return drawing_area_; }
  void create() override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  gui::DrawingArea* drawing_area_;
};

class DialogTabPage : public gui::TabPage {
 public:
  // Fenster covers the page but for the tab strip; it is created by the page's user after
  // the page, and its controls go on drawingArea.
  DialogTabPage(QWidget* oParent, gui::Point aPos, gui::Size aSize, gui::PresParams aPP = {}, bool lVisible = true);

  PageWindow* Fenster;
  gui::DrawingArea* drawingArea;
};

}  // namespace orvex
