/*
 * Builds a child window that keeps a drawing area over its whole client rectangle, and a tab page
 * that puts such a window below its tab strip.
 */
#include "toolkit/dialog_tab_page.h"

#include <QResizeEvent>

namespace orvex {

PageWindow::PageWindow(QWidget* parent, gui::Point pos, gui::Size size, gui::PresParams pres, bool visible, bool border)
    : ControlOf<QWidget>(parent, pos, size, pres, visible) {
  drawing_area_ = new gui::DrawingArea(this, pres);
  drawing_area_->setGeometry(rect());
  if (border) setStyleSheet(QStringLiteral("orvex--PageWindow { border: 1px solid palette(mid); }"));
}

void PageWindow::create() {
  Control::create();
  // The area's geometry is set again at creation and on each resize, so it follows sizes given
  // after construction.
  drawing_area_->setGeometry(rect());
  drawing_area_->create();
}

void PageWindow::resizeEvent(QResizeEvent* e) {
  drawing_area_->setGeometry(rect());
  ControlOf<QWidget>::resizeEvent(e);
}

DialogTabPage::DialogTabPage(QWidget* oParent, gui::Point aPos, gui::Size aSize, gui::PresParams aPP, bool lVisible)
    : gui::TabPage(oParent, aPos, aSize, aPP, lVisible),
      Fenster(new PageWindow(this, {0, 0}, {aSize.w, aSize.h - kTabHeight}, aPP, lVisible)),
      drawingArea(Fenster->drawing_area()) {}

}  // namespace orvex
