/*
 * Shows the records of one work area in a Qt table and moves a cell cursor over them. The
 * callbacks built by navigation_over move the area's record pointer inside in_area, so the
 * caller's selected area is left as it was. Every cursor move goes through move_with: it parks the
 * pointer on the cursor row, asks the old column to let it go, moves, clamps the result and
 * selects the new cell. The model holds a window of rows starting at top(); keep_in_sight sets
 * that window and show_cursor turns row_ into an index inside it, while a separate 0..100 bar
 * follows posBlock.
 */
#include "browse/mbrowse.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "browse/record_model.h"
#include "browse/utf32.h"
#include "platform/gui/colours.h"
#include "platform/gui/keys.h"

namespace orvex::browse {

// Area 0 or less runs fn in whatever area is current. Otherwise the Restore guard reselects the
// previous area in its destructor, so the caller's selection comes back even when fn throws.
void in_area(table::WorkAreas& areas, int area, const std::function<void()>& fn) {
  if (area <= 0) {
    fn();
    return;
  }
  struct Restore {
    table::WorkAreas& a;
    int prev;
    ~Restore() { a.select(prev); }
  } restore{areas, areas.selected()};
  areas.select(area);
  fn();
}

Navigation navigation_over(table::WorkAreas& areas, int area) {
  Navigation n;
  // Each callback runs its body only when the area has an open table; with no table they keep
  // their defaults (skip answers 0, phyPos 0, posBlock 0).
  auto with = [&areas, area](auto fn) {
    in_area(areas, area, [&] {
      if (table::Dbf* d = areas.current()) fn(*d);
    });
  };
  // Clamps the count so the pointer never passes the first or last record, and answers the clamped
  // count. On 1000 records, 996 by 10 gives min(10, 1000 - 996) = 4, and 10 by -20 gives max(-20,
  // 1 - 10) = -9. A pointer at end of file is first put on the last record, and rec is capped at
  // total, so counting starts there.
  n.skip = [with](long count) {
    long done = 0;
    with([&](table::Dbf& d) {
      const long total = d.record_count();
      const long rec = std::min<long>(d.recno(), total);
      done = count > 0 ? std::min(count, total - rec) : std::max(count, 1 - rec);
      if (total == 0) done = 0;
      if (d.eof() && total > 0) d.go_to(static_cast<std::uint32_t>(total));
      if (done != 0) d.skip(done);
    });
    return done;
  };
  n.goTop = [with] { with([](table::Dbf& d) { d.go_top(); }); };
  n.goBottom = [with] { with([](table::Dbf& d) { d.go_bottom(); }); };
  n.phyPos = [with] {
    long r = 0;
    with([&](table::Dbf& d) { r = d.recno(); });
    return r;
  };
  n.posBlock = [with] {
    int p = 0;
    // relative_position is scaled to the bar's 0..100 and rounded.
    with([&](table::Dbf& d) { p = static_cast<int>(std::lround(d.relative_position() * 100.0)); });
    return p;
  };
  n.goPosBlock = [with](int percent) {
    with([&](table::Dbf& d) {
      const long total = d.record_count();
      if (total == 0) return;
      // Maps 0..100 onto records 1..total after clamping the percent: on 1000 records, 25 gives 1
      // + lround(999 * 0.25) = 251.
      const long target = 1 + std::lround(static_cast<double>(total - 1) * std::clamp(percent, 0, 100) / 100.0);
      d.go_to(static_cast<std::uint32_t>(target));
    });
  };
  n.lastPosBlock = [] { return 100; };
  n.firstPosBlock = [] { return 0; };
  return n;
}

// --- columns ---

namespace {

// Starts at w itself, so the browse qualifies as well as any widget inside it.
MBrowse* browse_above(QWidget* w) {
  for (QWidget* p = w; p != nullptr; p = p->parentWidget())
    if (auto* b = dynamic_cast<MBrowse*>(p)) return b;
  return nullptr;
}

}  // namespace

// The throw keeps browse_ non-null for every other member.
BrowseColumn::BrowseColumn(QWidget* parent, std::string h) : heading(std::move(h)), browse_(browse_above(parent)) {
  if (browse_ == nullptr) throw std::invalid_argument("Illegal parent defined for XbpGetColumn");
}

// Linear search by identity over the browse's columns.
int BrowseColumn::index() const {
  for (int c = 1; c <= browse_->colCount(); ++c)
    if (browse_->getColumn(c) == this) return c;
  return 0;
}

QWidget* BrowseColumn::dataArea() const { return browse_->viewport(); }

QRect BrowseColumn::cellRect(long row) const {
  const int c = index();
  if (c == 0 || row < 1) return {};
  return browse_->cell_rect(row, c);
}

long BrowseColumn::rowAt(gui::Point pos) const {
  // Flips the lower-left y into Qt's top-down coordinate. A miss (Qt's -1) answers 0, and a hit
  // adds the page's first record to give a record row.
  const int y = dataArea()->height() - 1 - pos.y;
  const int r = browse_->rowAt(y);
  return r < 0 ? 0 : browse_->top_row() + r;
}

void BrowseColumn::refreshRow(long from, long to) {
  // The range is ignored: only the cursor row is repainted.
  browse_->refreshCurrent();
  (void)from;
  (void)to;
}

// Defaults: the cursor may always leave or arrive, and there is no resizing, mouse or key
// handling.
bool BrowseColumn::hiliteRow(long, bool, bool, bool) { return true; }
void BrowseColumn::resize(gui::Size, gui::Size) {}
void BrowseColumn::_LbDown(gui::Point) {}
bool BrowseColumn::keyBoard(int) { return false; }

// --- the browse ---

namespace {

int resolve_area(table::WorkAreas& areas, const WorkAreaRef& nA) {
  // A number passes unchanged, so 0 still means whichever area is current; an alias that is not
  // open throws TableError.
  if (const int* n = std::get_if<int>(&nA)) return *n;
  const int n = areas.area_of(std::get<std::string>(nA));
  if (n == 0) throw table::TableError("Arbeitsbereich " + std::get<std::string>(nA) + " ist nicht geöffnet");
  return n;
}

gui::PresParams default_presentation() { return {gui::colour::Blue, gui::colour::EntryFieldBG, {}}; }

}  // namespace

MBrowse::MBrowse(table::WorkAreas& areas, QWidget* parent, gui::Point pos, gui::Size size,
                 std::optional<gui::PresParams> aPP, bool visible, WorkAreaRef nA)
    : gui::ControlOf<QTableView>(parent, pos, size, aPP.value_or(default_presentation()), visible),
      areas_(areas),
      area_(resolve_area(areas, nA)) {
  // nav is a public member that the owner may replace; every move uses whatever it holds at that
  // time.
  nav = navigation_over(areas_, area_);
  model_ = std::make_unique<RecordModel>(*this);
  // The row header is set up before it has rows: on a million rows each of these would walk
  // every section.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  model_->refresh_count();
  setModel(model_.get());
  // The scroll bar is the browse's own and proportional: it shows and sets the relative
  // position of the cursor's record (0 .. 100), as the navigation callbacks define it.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The bar is made only after setModel, so updateGeometries must accept it being null.
  vbar_ = new QScrollBar(Qt::Vertical, this);
  vbar_->setRange(0, 100);
  vbar_->setPageStep(10);
  // Only user actions and triggerAction reach scroll_action; the setValue in show_cursor triggers
  // no action.
  QObject::connect(vbar_, &QScrollBar::actionTriggered, this, [this](int action) { scroll_action(action); });
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // Qt gives the focus on a press before our loop sees it; a right or middle press would take it
  // from the cell's editor. The browse takes it itself, on a left press and by the keys.
  setFocusPolicy(Qt::TabFocus);
  vbar_->setFocusPolicy(Qt::NoFocus);
}

MBrowse::~MBrowse() {
  columns_.clear();  // the editors are children of the viewport; they go with the view
  // The model is detached while it still exists. model_ is destroyed after this body but before
  // the QTableView base, which would otherwise hold a dangling pointer.
  setModel(nullptr);
}

void MBrowse::create() {
  gui::ControlOf<QTableView>::create();
  // Places the cursor once the widget exists, if columns and records are already there.
  stabilize();
}

void MBrowse::configure() {
  // Row mode highlights whole rows; Cell mode highlights only the cursor's cell.
  setSelectionBehavior(cursorMode == CursorMode::Row ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

long MBrowse::rowCount() const { return model_->count(); }

BrowseColumn* MBrowse::getColumn(int n) const {
  if (n < 1 || n > colCount()) return nullptr;
  return columns_[static_cast<std::size_t>(n - 1)].get();
}

void MBrowse::addColumn(std::unique_ptr<BrowseColumn> column) {
  // A width of 0 or less falls back to 100 pixels.
  const int width = column->width > 0 ? column->width : 100;
  columns_.push_back(std::move(column));
  model_->column_added();
  setColumnWidth(colCount() - 1, width);
  // The first column is what lets stabilize place the cursor, since it needs at least one column.
  if (row_ == 0) stabilize();
}

MBrowse& MBrowse::addColumns(int y, int nBreite, const std::string& cTitel, WorkAreaRef nA,
                             const std::vector<gui::PresParams>&) {
  auto col = std::make_unique<BrowseColumn>(this, cTitel);
  const int area = resolve_area(areas_, nA);
  table::WorkAreas* areas = &areas_;
  // Selects the column's area and resolves field y (1-based) to its name; a string value is
  // written to that field first, then the field is read back. No table, or a y outside 1..field
  // count, answers an empty Value.
  col->dataLink = [areas, area, y](std::optional<Value> v) {
    Value out;
    in_area(*areas, area, [&] {
      table::Dbf* d = areas->current();
      if (d == nullptr || y < 1 || y > static_cast<int>(d->fields().size())) return;
      const std::string name = d->fields()[static_cast<std::size_t>(y - 1)].name;
      if (v && std::holds_alternative<std::string>(*v)) d->put(name, std::get<std::string>(*v));
      out = d->get(name);
    });
    return out;
  };
  col->width = nBreite;
  addColumn(std::move(col));
  return *this;
}

void MBrowse::notify(int, long mp1, long) {
  // Only this mp1 value restabilizes; every other event is ignored.
  if (mp1 == 9) stabilize();
}

bool MBrowse::move(long rows, int new_col) {
  return move_with([&] {
    // rows 0 leaves the record where it is, so right, left, firstCol and lastCol only change the
    // column.
    if (rows != 0) nav.skip(rows);
  }, new_col);
}

bool MBrowse::pageDown() { return move(page_rows(), col_); }
bool MBrowse::pageUp() { return move(-page_rows(), col_); }

QRect MBrowse::cell_rect(long row, int col) const {
  // row is a record number, and subtracting the window's first record gives the model row. Rows
  // outside the window answer an empty rect.
  const long r = row - model_->top();
  if (r < 0 || r >= model_->rowCount({})) return {};
  return visualRect(model_->index(static_cast<int>(r), col - 1));
}

long MBrowse::top_row() const { return model_->top(); }

void MBrowse::scroll_action(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: down(); break;
    case QAbstractSlider::SliderSingleStepSub: up(); break;
    case QAbstractSlider::SliderPageStepAdd: pageDown(); break;
    case QAbstractSlider::SliderPageStepSub: pageUp(); break;
    case QAbstractSlider::SliderToMinimum: goTop(); break;
    case QAbstractSlider::SliderToMaximum: goBottom(); break;
    case QAbstractSlider::SliderMove: go_to_position(vbar_->sliderPosition()); break;
    default: break;
  }
  show_cursor();  // the bar shows where the cursor went, not where the mouse left it
}

// The page keeps the cursor's row in sight; a new page starts at the cursor when it jumps.
void MBrowse::keep_in_sight() {
  // Example: a 300-pixel viewport at 25 pixels a row gives full 12 and a window of 13. With top 1
  // and the cursor on row 20, top becomes 20 - 12 + 1 = 9, so row 20 is the last full row. A
  // cursor above top becomes the new top.
  const int h = std::max(1, verticalHeader()->defaultSectionSize());
  const int full = std::max(1, viewport()->height() / h);
  const int rows = full + 1;  // a partly visible last row
  long top = model_->top();
  if (row_ > 0) {
    if (row_ < top) top = row_;
    else if (row_ > top + full - 1) top = row_ - full + 1;
  }
  // Keeps the window from starting before record 1.
  top = std::max(1L, top);
  model_->set_window(top, rows);
}
bool MBrowse::goTop() { return move_with(nav.goTop, col_); }
bool MBrowse::goBottom() { return move_with(nav.goBottom, col_); }

bool MBrowse::go_to_cell(long row, int col) {
  // Picking the cursor's own cell does nothing, so the column is not asked to give it up.
  if (row == row_ && col == col_) return true;
  return move_with([&] {
    in_area(areas_, area_, [&] {
      // row is not checked here; move_with clamps the result afterwards.
      if (table::Dbf* d = areas_.current()) d->go_to(static_cast<std::uint32_t>(row));
    });
  }, col);
}

bool MBrowse::go_to_position(int percent) {
  return move_with([&] { nav.goPosBlock(percent); }, col_);
}

bool MBrowse::move_with(const std::function<void()>& move_pointer, int new_col) {
  // The count is refreshed first, so appended or removed records bound this move.
  model_->refresh_count();
  if (colCount() == 0 || rowCount() == 0) return false;
  if (row_ > 0) {
    // The record pointer stands on the cursor row while the cell gives up the cursor.
    in_area(areas_, area_, [&] {
      table::Dbf* d = areas_.current();
      if (d != nullptr && static_cast<long>(d->recno()) != row_) d->go_to(static_cast<std::uint32_t>(row_));
    });
    // A column that answers false keeps the cursor, and the move stops before the pointer moves.
    if (BrowseColumn* old = getColumn(col_); old != nullptr && !old->hiliteRow(row_, false, false, true)) return false;
  }
  move_pointer();
  // phyPos can lie outside 1..rowCount, for example at end of file. The pointer is then put back
  // on the nearest record, so it still stands on the cursor row.
  long r = nav.phyPos();
  if (r > rowCount() || r < 1) {
    r = std::clamp(r, 1L, rowCount());
    in_area(areas_, area_, [&] {
      if (table::Dbf* d = areas_.current()) d->go_to(static_cast<std::uint32_t>(r));
    });
  }
  row_ = r;
  // Any requested column is clamped into 1..colCount.
  col_ = std::clamp(new_col, 1, colCount());
  show_cursor();
  // The arriving column's answer is not used.
  if (BrowseColumn* c = getColumn(col_)) c->hiliteRow(row_, true, false, true);
  return true;
}

void MBrowse::show_cursor() {
  if (row_ < 1 || colCount() == 0) return;
  keep_in_sight();
  // The cursor's record minus the window's first record is its model row, and keep_in_sight has
  // just made it fall inside.
  const QModelIndex idx = model_->index(static_cast<int>(row_ - model_->top()), col_ - 1);
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
  if (cursorMode == CursorMode::Row) flags |= QItemSelectionModel::Rows;
  selectionModel()->setCurrentIndex(idx, flags);
  scrollTo(idx);  // sideways only: the page holds the row
  const QSignalBlocker quiet(vbar_);
  // Blocks the bar's signals while its value is set from the cursor's position; posBlock may be
  // empty if the owner replaced nav, and the bar then shows 0.
  vbar_->setValue(nav.posBlock ? nav.posBlock() : 0);
}

void MBrowse::refreshCurrent() {
  // Repaints only the cursor's row, and nothing before a cursor exists.
  if (row_ > 0) model_->rows_changed(row_, row_);
}

void MBrowse::refreshAll() {
  model_->refresh_count();
  // Reloads every record row after taking a new count.
  model_->rows_changed(1, rowCount());
}

void MBrowse::stabilize() {
  model_->refresh_count();
  // Acts only until a cursor exists and there are records and columns. The cursor starts on the
  // pointer's record, clamped into range, and the pointer is moved there in case phyPos was out of
  // range.
  if (row_ == 0 && rowCount() > 0 && colCount() > 0) {
    row_ = std::clamp(nav.phyPos(), 1L, rowCount());
    in_area(areas_, area_, [&] {
      if (table::Dbf* d = areas_.current()) d->go_to(static_cast<std::uint32_t>(row_));
    });
    // The first page starts at the cursor's row.
    model_->set_window(row_, model_->rows());
    show_cursor();
  }
  // Repaints in every case, including when no cursor was placed.
  viewport()->update();
}

int MBrowse::page_rows() const {
  const int h = verticalHeader()->defaultSectionSize();
  // Example: 300 pixels at 25 a row gives 12 - 1 = 11 rows, and never fewer than 1.
  return std::max(1, viewport()->height() / std::max(1, h) - 1);
}

void MBrowse::keyboard(int key) {
  namespace k = gui::key;
  switch (key) {
    case k::Down: down(); break;
    case k::Up: up(); break;
    case k::PgDn: pageDown(); break;
    case k::PgUp: pageUp(); break;
    case k::ctrl(k::PgDn):
    case k::ctrl(k::End): goBottom(); break;
    case k::ctrl(k::PgUp):
    case k::ctrl(k::Home): goTop(); break;
    case k::Right: right(); break;
    case k::Left: left(); break;
    case k::Home: firstCol(); break;
    case k::End: lastCol(); break;
    default: break;  // the view's own key handling (search by typing, Tab) stays off
  }
  // The hook sees every key, handled or not, after the move that key caused.
  if (keyboard_hook) keyboard_hook(key);
}

bool MBrowse::in_data_area(gui::Point pos, QPoint* local) const {
  // Turns the lower-left point into the widget's top-left coordinates and checks it against the
  // viewport. local is written only on a hit and is relative to the viewport.
  const QPoint q(pos.x, height() - 1 - pos.y);
  const QRect vp = viewport()->geometry();
  if (!vp.contains(q)) return false;
  *local = q - vp.topLeft();
  return true;
}

bool MBrowse::on_scroll_bar(gui::Point pos) const {
  // Uses the same flip as in_data_area; a hidden bar never claims a point.
  return vbar_ != nullptr && vbar_->isVisible() && vbar_->geometry().contains(QPoint(pos.x, height() - 1 - pos.y));
}

void MBrowse::lbDown(gui::Point pos) {
  // The own bar lies over the cells: its presses are the bar's, up to the release.
  if (on_scroll_bar(pos)) {
    // Remembers the press, so the release goes to the bar even when the mouse has left it.
    bar_pressed_ = true;
    return default_handling();
  }
  QPoint local;
  if (!in_data_area(pos, &local)) return default_handling();  // header
  // The focus is taken here because the TabFocus policy keeps Qt from taking it on a press.
  set_focus();
  const QModelIndex idx = indexAt(local);
  if (!idx.isValid()) return;
  BrowseColumn* c = getColumn(idx.column() + 1);
  if (c == nullptr) return;
  // The column gets the point in the viewport's lower-left coordinates before the cursor moves to
  // its cell.
  c->_LbDown({local.x(), viewport()->height() - 1 - local.y()});
  // Adding the window's first record to the model row gives the record row.
  go_to_cell(model_->top() + idx.row(), idx.column() + 1);
}

void MBrowse::lbUp(gui::Point pos) {
  QPoint local;
  // std::exchange clears the flag in every case. A release after a press on the cells, landing on
  // the cells, is swallowed; bar presses, the bar and the headers get the default handling.
  if (std::exchange(bar_pressed_, false) || on_scroll_bar(pos) || !in_data_area(pos, &local)) default_handling();
}

void MBrowse::lbClick(gui::Point pos) { lbUp(pos); }

// Other buttons never move the highlight behind the cursor's back (Qt's view would select the
// row under them); the bar takes them as Qt's bars do.
void MBrowse::rbDown(gui::Point pos) {
  QPoint local;
  if (on_scroll_bar(pos) || !in_data_area(pos, &local)) default_handling();
}
void MBrowse::rbUp(gui::Point pos) { rbDown(pos); }
void MBrowse::rbClick(gui::Point pos) { rbDown(pos); }
void MBrowse::mbDown(gui::Point pos) { rbDown(pos); }
void MBrowse::mbUp(gui::Point pos) { rbDown(pos); }

// A double click acts as a second press; on the cursor's cell, go_to_cell returns at once.
void MBrowse::lbDblClick(gui::Point pos) { lbDown(pos); }

// A notch of the wheel moves the cursor three rows, through the same navigation as the keys.
void MBrowse::wheel(gui::Point, int delta) {
  // Integer division: a delta of 120 moves 3 rows up and -120 moves 3 rows down. A delta smaller
  // than 40 in size moves nothing.
  const long rows = -delta / 40;
  if (rows != 0) move(rows, col_);
}

void MBrowse::follow_editors(gui::Size old_size, gui::Size new_size) {
  for (auto& c : columns_) c->resize(old_size, new_size);
}

void MBrowse::resizeEvent(QResizeEvent* e) {
  gui::ControlOf<QTableView>::resizeEvent(e);
  // The window is recomputed for the new height before the columns are told of the resize.
  show_cursor();
  follow_editors({e->oldSize().width(), e->oldSize().height()}, {e->size().width(), e->size().height()});
}

// The own scroll bar lies over the right edge of the cells (the view keeps its margins for the
// headers to itself).
void MBrowse::updateGeometries() {
  QTableView::updateGeometries();
  if (vbar_ == nullptr) return;  // setModel lays out before the bar exists
  // The bar gets its preferred width and the viewport's height, flush with the viewport's right
  // edge. Its geometry is set only when it differs.
  const int w = vbar_->sizeHint().width();
  const QRect vp = viewport()->geometry();
  const QRect want(vp.right() + 1 - w, vp.top(), w, vp.height());
  if (vbar_->geometry() != want) vbar_->setGeometry(want);
}

void MBrowse::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  // After a scroll, the columns are told with an unchanged size, so anything they keep over the
  // cells can follow the new offset.
  const gui::Size s{width(), height()};
  follow_editors(s, s);
}

}  // namespace orvex::browse
