#pragma once
// Tab pages: sibling pages at one place, each with its tab in the strip along its top edge.
// One page of a parent is in front; activating a page brings it and its controls forward.
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <string>

#include "platform/gui/control.h"

namespace orvex::gui {

class TabPage : public ControlOf<QWidget> {
 public:
  static constexpr int kTabHeight = 15;
  static constexpr int kTabWidth = 90;

  TabPage(QWidget* parent, Point pos, Size size, PresParams pres = {}, bool visible = true);
  ~TabPage() override;

  std::string caption;
  // Run when the page comes to the front (a click on its tab or Event::Activate).
  std::function<void()> tab_activate;

  // In front: its contents show. Created pages start minimised but for the first one.
  bool minimized() const { return minimized_; }
  void to_front();
  // The tab shows while the page is behind another; a shortcut of the page answers through it.
  bool tab_visible() const { return tab_ && tab_->isVisibleTo(tab_->window()); }

  void create() override;
  void configure() override;
  void destroy() override;
  void handle_activate() override;

 private:
  void place_tab();
  QPointer<QToolButton> tab_;
  bool minimized_ = true;
};

}  // namespace orvex::gui
