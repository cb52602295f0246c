/*
 * Tab pages share a parent and show one at a time; each page's tab is a checkable button that
 * belongs to the parent, beside the page. Sibling pages are found by scanning the parent's
 * children, so creation order decides which page starts in front and where each tab sits. to_front
 * shows one page, hides the others and checks only its tab. A click on a tab runs handle_activate,
 * which brings the page forward, focuses it and calls tab_activate.
 */
#include "platform/gui/tab_page.h"

#include <QKeySequence>
#include <algorithm>

#include "platform/gui/buttons.h"

namespace orvex::gui {

namespace {
// Created TabPage children of parent, in the parent's child order; empty for a null parent.
std::vector<TabPage*> sibling_pages(QWidget* parent) {
  std::vector<TabPage*> out;
  if (parent == nullptr) return out;
  for (QObject* o : parent->children())
    if (auto* p = dynamic_cast<TabPage*>(o); p != nullptr && p->is_created()) out.push_back(p);
  return out;
}
}  // namespace

TabPage::TabPage(QWidget* parent, Point pos, Size size, PresParams pres, bool visible)
    : ControlOf<QWidget>(parent, pos, size, std::move(pres), visible) {
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  // The tab lives beside the page so that it shows while another page is in front.
  tab_ = new QToolButton(parent);
  tab_->setCheckable(true);
  tab_->setAutoRaise(false);
  tab_->hide();
  QObject::connect(tab_.data(), &QToolButton::clicked, [this] { handle_activate(); });
}

// The tab belongs to the parent, not the page, so it is deleted here; the QPointer is null if the
// parent already deleted it.
TabPage::~TabPage() { delete tab_.data(); }

void TabPage::create() {
  // True only when no created sibling page exists yet; only that page starts in front.
  const bool first = sibling_pages(parentWidget()).empty();
  Control::create();
  minimized_ = !first;
  place_tab();
  // A page created hidden stays hidden; a visible one shows only while in front.
  if (visible()) setVisible(!minimized_);
  tab_->setChecked(!minimized_);
  tab_->setVisible(visible());
  tab_->raise();
}

void TabPage::configure() {
  tab_->setText(caption_for_display(caption));
  tab_->setShortcut(QKeySequence());
}

void TabPage::destroy() {
  if (tab_) tab_->hide();
  Control::destroy();
}

void TabPage::place_tab() {
  // Tabs run left to right, each 2 px after the one before: two earlier tabs 90 px wide put this
  // one at x + 2 + 184.
  int x = geometry().x() + 2;
  for (TabPage* p : sibling_pages(parentWidget())) {
    if (p == this) break;
    x += p->tab_->width() + 2;
  }
  QFont f = tab_->font();
  f.setPointSizeF(std::min(f.pointSizeF(), 8.0));
  tab_->setFont(f);
  // At least kTabWidth, otherwise the text's width plus 8.
  const int w = std::max(kTabWidth, tab_->sizeHint().width() + 8);
  tab_->setGeometry(x, geometry().y(), w, kTabHeight);
}

void TabPage::to_front() {
  for (TabPage* p : sibling_pages(parentWidget())) {
    p->minimized_ = p != this;
    if (p->visible()) p->setVisible(p == this);
    p->tab_->setChecked(p == this);
    p->tab_->raise();
  }
}

void TabPage::handle_activate() {
  to_front();
  // A focus given while the page was behind went nowhere.
  setFocus(Qt::OtherFocusReason);
  if (tab_activate) tab_activate();
}

}  // namespace orvex::gui
