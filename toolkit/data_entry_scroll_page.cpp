/*
 * Builds a framed view whose inner frame holds a page taller than itself, beside a vertical scroll
 * bar, and moves the page as the bar moves. measure sets the bar's range to how far the page
 * overhangs the frame. place clamps a position into that range, moves the page and shows the
 * position on the bar. create has to run first, since it measures and wires the bar.
 */
#include "toolkit/data_entry_scroll_page.h"

#include <algorithm>

#include "platform/gui/colours.h"

namespace orvex {

DataEntryScrollPage::DataEntryScrollPage(QWidget* oParent, gui::Point aPos, gui::Size aSize_, int nLen_)
    : gui::StaticText(oParent, aPos, aSize_), aSize(aSize_), nLen(nLen_) {
  type = Type::Picture;
  setFrameStyle(QFrame::Box | QFrame::Sunken);
  oStatic = new gui::StaticText(this, {2, 2}, {std::max(0, aSize.w - 4), std::max(0, aSize.h - 12)},
                                {gui::colour::Unset, gui::colour::WindowBG, ""});
  oStatic->type = Type::Picture;
  oScrollPage = new PageWindow(oStatic, {0, 0}, {std::max(0, aSize.w - 19), std::max(0, nLen)}, {}, true, true);
  oVscroll = new gui::ScrollBar(oStatic, {std::max(0, aSize.w - 19), 0}, {16, std::max(0, aSize.h - 12)},
                                gui::ScrollBar::Type::Vertical);
}

void DataEntryScrollPage::measure() {
  // A page shorter than the frame cannot scroll: the range stays {0, 0}.
  nPageInitPos = std::max(0, oScrollPage->current_size().h - oStatic->current_size().h);
  oVscroll->set_range(0, nPageInitPos);
}

// The page's top is p pixels above the frame's top.
void DataEntryScrollPage::place(int p) {
  p = std::clamp(p, 0, nPageInitPos);
  const int hs = oStatic->current_size().h, hp = oScrollPage->current_size().h;
  // With a frame 200 high and a page 500 high, the range is 0..300: p 0 puts the page at y -300,
  // and p 300 puts it at y 0.
  oScrollPage->set_pos({0, hs - hp + p});
  oVscroll->set_data(p);
}

void DataEntryScrollPage::create() {
  gui::StaticText::create();
  oStatic->create();
  oScrollPage->create();
  oVscroll->create();
  measure();
  const int hs = oStatic->current_size().h, hp = oScrollPage->current_size().h;
  // The thumb is the frame's share of the page, scaled to the frame: 200 of 500 gives 200*200/500
  // = 80. It is at least 1, and the whole frame when the page has no height.
  oVscroll->set_box_size(hp > 0 ? std::max(1, hs * hs / hp) : hs);
  oVscroll->scroll = [this](int position, gui::ScrollCommand command) { ScrollPage(position, command); };
  place(0);
}

void DataEntryScrollPage::ScrollPage(int p, gui::ScrollCommand command) {
  if (command == gui::ScrollCommand::NextPos) p = oVscroll->set_data(p + 10);
  if (command == gui::ScrollCommand::PrevPos) p = oVscroll->set_data(p - 10);
  place(p);
}

void DataEntryScrollPage::scrollup(bool nTop) { place(nTop ? 0 : oVscroll->data() - nStep); }

void DataEntryScrollPage::scrolldn(bool nBottom) { place(nBottom ? nPageInitPos : oVscroll->data() + nStep); }

void DataEntryScrollPage::resize(int nLen_) {
  nLen = std::max(0, nLen_);
  oScrollPage->set_size({std::max(0, aSize.w - 19), nLen});
  measure();
  place(0);
}

}  // namespace orvex
