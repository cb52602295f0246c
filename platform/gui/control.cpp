/*
 * Implements the Control base shared by all widgets. It keeps the wanted position, size and
 * presentation parameters, and pushes position and presentation into the Qt widget only once
 * create() has run, so earlier setters mostly record values. Positions count from the lower left
 * and are turned into Qt rectangles against the parent's height, or the desktop's for windows.
 * They are re-applied when the parent resizes. Notification methods default to delivering the Qt
 * event being handled, and control_of maps a Qt object to the nearest Control without leaving its
 * window.
 */
#include "platform/gui/control.h"

#include <QApplication>
#include <QPalette>

#include "platform/gui/desktop.h"
#include "platform/gui/event_internals.h"

namespace orvex::gui {

Control::Control(QWidget* self, Point pos, Size size, PresParams pres, bool visible)
    : widget_(self), pos_(pos), size_(size), pres_(std::move(pres)), visible_(visible) {
  // Nothing shows before create(), not even when the parent is shown first.
  self->hide();
  // The widget gets the size now because apply_geometry reads the size from the widget, not from
  // size_.
  self->resize(size.w, size.h);
}

// Runs before the widget's own destructor: a capture must not outlive its control.
Control::~Control() { capture_mouse(false); }

Control* Control::parent_control() const {
  QWidget* p = widget_->parentWidget();
  // A top-level widget has no parent control, even when it has an owner widget.
  return (p != nullptr && !widget_->isWindow()) ? control_of(p) : nullptr;
}

// Geometry and presentation come first, then subclass attributes in configure(), then the tab
// stop; visibility comes last, so the widget first appears fully set up.
void Control::create() {
  created_ = true;
  apply_geometry();
  apply_presentation();
  configure();
  set_tab_stop(tab_stop_);
  widget_->setVisible(visible_);
}

void Control::configure() {}

void Control::destroy() {
  created_ = false;
  widget_->hide();
  // Windows are only hidden. A child widget is deleted later by the event loop, and its children
  // go with it.
  if (!widget_->isWindow()) widget_->deleteLater();
}

Size Control::current_size() const { return {widget_->width(), widget_->height()}; }

void Control::set_pos(Point p) {
  pos_ = p;
  if (created_) apply_geometry();
}

void Control::set_size(Size s) {
  size_ = s;
  // The widget is resized even before create(), because apply_geometry later takes the size from
  // the widget.
  widget_->resize(s.w, s.h);
  if (created_) apply_geometry();
}

void Control::set_pos_and_size(Point p, Size s) {
  pos_ = p;
  // pos_ is stored first so that the single apply_geometry inside set_size places the widget with
  // both new values.
  set_size(s);
}

void Control::apply_geometry() {
  const QSize s = widget_->size();
  if (widget_->isWindow()) {
    const QRect r = to_qt_rect(pos_, {s.width(), s.height()}, desktop_size().h);
    widget_->move(r.topLeft());
    return;
  }
  QWidget* parent = widget_->parentWidget();
  const int parent_height = parent != nullptr ? parent->height() : desktop_size().h;
  // Example: position {10,20}, size 100x30 and a parent 200 high give QRect(10,150,100,30), the
  // top edge 50 above the lower edge.
  widget_->setGeometry(to_qt_rect(pos_, {s.width(), s.height()}, parent_height));
}

void Control::set_colour_fg(int colour) {
  pres_.fg = colour;
  if (created_) apply_presentation();
}

void Control::set_colour_bg(int colour) {
  pres_.bg = colour;
  if (created_) apply_presentation();
}

void Control::set_font(const std::string& compound_name) {
  pres_.font = compound_name;
  if (created_) apply_presentation();
}

void Control::apply_presentation() {
  QPalette pal = widget_->palette();
  const QPalette inherited =
      widget_->parentWidget() != nullptr ? widget_->parentWidget()->palette() : QApplication::palette();
  if (pres_.fg != colour::Unset) {
    const QColor c = to_qcolor(pres_.fg);
    pal.setColor(QPalette::WindowText, c);
    // The colour goes into the three text roles so that labels, edits and buttons all use it.
    pal.setColor(QPalette::Text, c);
    pal.setColor(QPalette::ButtonText, c);
  }
  const QPalette::ColorRole bg_role = widget_->backgroundRole();
  if (pres_.bg != colour::Unset) {
    pal.setColor(bg_role, to_qcolor(pres_.bg));
    widget_->setAutoFillBackground(true);
  } else {
    // Without a bg colour, the role takes the parent's colour again, so an earlier set colour does
    // not stay; autoFillBackground is left as it was.
    pal.setColor(bg_role, inherited.color(bg_role));
  }
  widget_->setPalette(pal);
  // An empty font name keeps the inherited font.
  if (!pres_.font.empty()) widget_->setFont(font_from_compound_name(pres_.font));
}

void Control::set_visible(bool on) {
  visible_ = on;
  if (created_) widget_->setVisible(on);
}

void Control::set_tab_stop(bool on) {
  tab_stop_ = on;
  Qt::FocusPolicy policy = widget_->focusPolicy();
  // Only the TabFocus bit changes; the other focus bits in the policy stay as they were.
  const int bits = on ? (policy | Qt::TabFocus) : (policy & ~Qt::TabFocus);
  widget_->setFocusPolicy(static_cast<Qt::FocusPolicy>(bits));
}

void Control::capture_mouse(bool on) {
  if (on) {
    // A widget that is not visible does not take the capture; the call is then ignored.
    if (widget_->isVisible()) set_capture(widget_);
  } else if (capture() == widget_) {
    set_capture(nullptr);
  }
}

bool Control::has_mouse_capture() const { return capture() == widget_; }

void Control::invalidate_rect(Point from, Point to) {
  const int h = widget_->height();
  // Both corners are flipped against the widget's height: with height 100, (10,20) to (50,60)
  // repaints QRect(10,40,40,40).
  widget_->update(QRect(from.x, h - to.y, to.x - from.x, to.y - from.y));
}

void Control::set_focus() { widget_->setFocus(Qt::OtherFocusReason); }

bool Control::has_focus() const { return widget_->hasFocus(); }

void Control::keyboard(int) { default_handling(); }
void Control::lbDown(Point) { default_handling(); }
void Control::lbUp(Point) { default_handling(); }
void Control::lbClick(Point) { default_handling(); }
void Control::lbDblClick(Point) { default_handling(); }
void Control::rbDown(Point) { default_handling(); }
void Control::rbUp(Point) { default_handling(); }
void Control::rbClick(Point) { default_handling(); }
void Control::mbDown(Point) { default_handling(); }
void Control::mbUp(Point) { default_handling(); }
void Control::motion(Point) { default_handling(); }
void Control::wheel(Point, int) { default_handling(); }
void Control::handle_activate() {}
void Control::close_request() {}
void Control::resized(Size, Size) {}
void Control::timer_tick() {}
void Control::setInputFocus() {}
void Control::killInputFocus() {}

void Control::default_handling() { deliver_current_event(); }

Control* control_of(QObject* object) {
  // The cast comes before the window check, so a window that is itself a Control is found. The
  // loop stops there, so owners of other windows are never searched.
  for (QObject* o = object; o != nullptr; o = o->parent()) {
    if (auto* c = dynamic_cast<Control*>(o)) return c;
    auto* w = qobject_cast<QWidget*>(o);
    if (w != nullptr && w->isWindow()) break;
  }
  return nullptr;
}

}  // namespace orvex::gui
