#pragma once
// A framed view onto a data-entry page taller than the frame, moved by a vertical scroll bar.
// The scroll position p runs from 0 (top of the page shows) to nPageInitPos (bottom shows).
#include "platform/gui/ranges.h"
#include "platform/gui/statics.h"
#include "toolkit/dialog_tab_page.h"

namespace orvex {

class DataEntryScrollPage : public gui::StaticText {
 public:
  // The page is aSize.w - 19 wide and nLen high; its controls go on page().
  DataEntryScrollPage(QWidget* oParent, gui::Point aPos, gui::Size aSize, int nLen);

  void create() override;

  // A scroll notification: the arrows step by 10 from the position the bar had, the other
  // commands take the position the notification carries.
  void ScrollPage(int position, gui::ScrollCommand command);
  // By nStep towards the top, or to the top when nTop is given.
  void scrollup(bool nTop = false);
  // By nStep towards the bottom, or to the bottom when nBottom is given.
  void scrolldn(bool nBottom = false);
  // A new page height; back to the top.
  void resize(int nLen);

  gui::DrawingArea* page() const { return oScrollPage->drawing_area(); }
  int position() const { return oVscroll->data(); }

  gui::StaticText* oStatic;
  PageWindow* oScrollPage;
  gui::ScrollBar* oVscroll;
  gui::Size aSize;
  int nLen;
  int nPageInitPos = 0;
  int nStep = 25;

 private:
  void place(int p);
  void measure();
};

}  // namespace orvex
