/*
 * Implements the Dialog window and its DrawingArea child, a control that fills the dialog. The
 * dialog registers itself with the event layer on construction and unregisters in its destructor,
 * and creates its drawing area right after itself. It rebuilds its window flags only when they
 * change and turns Qt resizes of a shown window into queued Resize events. Modality changes are
 * applied by hiding and re-showing a visible window.
 */
#include "platform/gui/dialog.h"

#include "platform/gui/event_internals.h"
#include "platform/gui/events.h"

namespace orvex::gui {

DrawingArea::DrawingArea(QWidget* dialog, PresParams pres)
    : ControlOf<QWidget>(dialog, {0, 0}, {dialog->width(), dialog->height()}, std::move(pres), true) {}

void DrawingArea::apply_presentation() {
  Control::apply_presentation();
  // Auto fill is always on, so the area paints its background even when no bg colour is set.
  setAutoFillBackground(true);
}

Dialog::Dialog(QWidget* owner, Point pos, Size size, bool visible)
    : ControlOf<QWidget>(owner, pos, size, {}, visible) {
  // configure() recomputes the flags, adding task_list and the title-bar buttons.
  setWindowFlags(owner != nullptr ? Qt::Dialog : Qt::Window);
  drawing_area_ = new DrawingArea(this, {});
  register_window(this);
}

Dialog::~Dialog() { unregister_window(this); }

void Dialog::create() {
  Control::create();
  // apply_geometry takes the area's size from its widget, so setting the dialog's rect first makes
  // the area cover the whole window.
  drawing_area_->setGeometry(rect());
  drawing_area_->create();
}

void Dialog::configure() {
  Qt::WindowFlags flags = (parentWidget() != nullptr && !task_list) ? Qt::Dialog : Qt::Window;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
  if (min_button) flags |= Qt::WindowMinimizeButtonHint;
  if (max_button) flags |= Qt::WindowMaximizeButtonHint;
  // The flags are compared first because setWindowFlags hides the window, which would flicker for
  // no change.
  if (windowFlags() != flags) {
    const bool was_visible = isVisible();
    setWindowFlags(flags);  // hides the window
    if (was_visible) show();
  }
  if (sizable) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    // A window that cannot be resized is fixed at the size it has now.
    setFixedSize(size());
  }
  setWindowTitle(QString::fromStdString(title));
}

void Dialog::set_title(const std::string& utf8) {
  title = utf8;
  setWindowTitle(QString::fromStdString(utf8));
}

std::string Dialog::get_title() const { return windowTitle().toStdString(); }

void Dialog::set_modal_state(bool app_modal) {
  modal_ = app_modal;
  if (app_modal) end_capture();  // the modal window has the mouse from now on
  const Qt::WindowModality wanted = app_modal ? Qt::ApplicationModal : Qt::NonModal;
  if (windowModality() == wanted) return;
  // Qt takes a new modality only at a show: changed while visible, it would be ignored, and
  // a window left modal keeps every other window blocked after it is gone.
  const bool reshow = isVisible();
  if (reshow) hide();
  setWindowModality(wanted);
  if (reshow) show();
}

bool Dialog::modal_state() const { return modal_; }

void Dialog::destroy() {
  Control::destroy();
  hide();
}

void Dialog::close_request() {
  if (on_close) on_close();
}

void Dialog::resized(Size old_size, Size new_size) {
  if (on_resize) on_resize(old_size, new_size);
}

void Dialog::resizeEvent(QResizeEvent* e) {
  // The area is resized before the base handler, because that handler re-places the dialog's child
  // controls, the area among them, using their widget sizes.
  drawing_area_->setGeometry(rect());
  ControlOf<QWidget>::resizeEvent(e);
  const QSize old = e->oldSize();
  // No event is queued while hidden, for the first resize with an invalid old size, or when the
  // size is unchanged.
  if (!isVisible() || !old.isValid() || old == e->size()) return;
  AppEvent r;
  r.code = Event::Resize;
  r.target = this;
  r.receiver = this;
  r.old_size = {old.width(), old.height()};
  r.new_size = {e->size().width(), e->size().height()};
  // The event is queued, so on_resize runs later from the event queue, not inside Qt's resize
  // handling.
  queue_event(std::move(r));
}

}  // namespace orvex::gui
