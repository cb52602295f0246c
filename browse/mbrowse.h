#pragma once
// MBrowse: the browse over one work area. A Qt table view whose model reads the records
// lazily (only the rows the view paints), columns with data links, and a cell cursor that
// walks the records through the eight navigation callbacks. The record pointer of the work
// area stands on the cursor row, so a column's data link reads and writes that record.
#include <QScrollBar>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "browse/xbp_get.h"
#include "platform/gui/control.h"
#include "platform/table/workareas.h"

namespace orvex::browse {

class MBrowse;
class RecordModel;

// A work area by number or alias.
using WorkAreaRef = std::variant<int, std::string>;

// Runs fn with the area selected and the caller's selection restored afterwards.
void in_area(table::WorkAreas& areas, int area, const std::function<void()>& fn);

// The browse's navigation callbacks.
struct Navigation {
  std::function<long(long)> skip;  // answers the number of records actually skipped
  std::function<void()> goTop;
  std::function<void()> goBottom;
  std::function<long()> phyPos;    // record number
  std::function<int()> posBlock;   // relative position 0 .. 100
  std::function<void(int)> goPosBlock;
  std::function<int()> lastPosBlock;
  std::function<int()> firstPosBlock;
};

// The same operations on one work area (area 0: whichever is current when they run).
Navigation navigation_over(table::WorkAreas& areas, int area);

// A column of the browse: a heading and a data link; its cells are the view's.
class BrowseColumn {
 public:
  // parent: the browse or a widget inside it. Throws std::invalid_argument when no browse
  // is among its ancestors.
  BrowseColumn(QWidget* parent, std::string heading);
  virtual ~BrowseColumn() = default;
  BrowseColumn(const BrowseColumn&) = delete;
  BrowseColumn& operator=(const BrowseColumn&) = delete;

  std::string heading;  // shown as text, never evaluated
  ValueLink dataLink;
  std::string cargo;
  int width = 0;        // pixels; 0: from the heading and the data

  MBrowse* browse() const { return browse_; }
  int index() const;                    // 1-based column position, 0 before it is added
  QWidget* dataArea() const;            // the view's viewport
  QRect cellRect(long row) const;       // in data-area coordinates (Qt's, top left)
  long rowAt(gui::Point pos) const;     // pos in the data area's own (lower left) coordinates
  void refreshRow(long from, long to);

  // Called by the browse when the cursor arrives on (true) or leaves (false) a row of this
  // column. Answers false to keep the cursor where it is.
  virtual bool hiliteRow(long row, bool lHilite, bool lFrame, bool lRepaint);
  virtual void resize(gui::Size old_size, gui::Size new_size);
  virtual void _LbDown(gui::Point pos);
  virtual bool keyBoard(int key);

 private:
  MBrowse* browse_;
};

class MBrowse : public gui::ControlOf<QTableView> {
 public:
  enum class CursorMode { Row, Cell };

  // aPP empty: the default presentation (blue on the entry-field background).
  MBrowse(table::WorkAreas& areas, QWidget* parent, gui::Point pos, gui::Size size,
          std::optional<gui::PresParams> aPP, bool visible, WorkAreaRef nA);
  ~MBrowse() override;

  Navigation nav;
  CursorMode cursorMode = CursorMode::Row;
  // The owner's key rule: runs after the browse's own handling of every key it receives.
  std::function<void(int key)> keyboard_hook;

  void create() override;
  void configure() override;

  void addColumn(std::unique_ptr<BrowseColumn> column);
  BrowseColumn* getColumn(int n) const;  // 1-based; nullptr outside
  int colCount() const { return static_cast<int>(columns_.size()); }
  int colPos() const { return col_; }
  long rowPos() const { return row_; }   // the cursor's record row, 1-based; 0 when empty
  long rowCount() const;

  // Column factories: a read-only column over field number y of nA, an editable column over
  // its own copy of a value. cColArt "MLE" and "COM" have no column class: nothing is added.
  MBrowse& addColumns(int y, int nBreite, const std::string& cTitel, WorkAreaRef nA,
                      const std::vector<gui::PresParams>& aPP = {});
  MBrowse& addGetColumns(Value cVarR, int nBreite, const std::string& cTitel, WorkAreaRef nA,
                         const std::vector<gui::PresParams>& aPP = {}, std::string cColArt = "SLE");
  void notify(int nEvent, long mp1, long mp2);

  // Cursor moves. Each takes the cursor off its cell (which may refuse: false), moves the
  // record pointer and puts the cursor on the new cell.
  bool down() { return move(1, col_); }
  bool up() { return move(-1, col_); }
  bool pageDown();
  bool pageUp();
  bool goTop();
  bool goBottom();
  bool right() { return move(0, std::min(col_ + 1, colCount())); }
  bool left() { return move(0, std::max(col_ - 1, 1)); }
  bool firstCol() { return move(0, 1); }
  bool lastCol() { return move(0, colCount()); }
  bool move(long rows, int new_col);
  bool go_to_cell(long row, int col);
  bool go_to_position(int percent);  // through goPosBlock: the scroll bar's way
  void refreshCurrent();
  void refreshAll();
  void stabilize();
  // The cell of record row in column col, in data-area coordinates; empty when not on the page.
  QRect cell_rect(long row, int col) const;
  long top_row() const;  // the record in the page's first row

  // The record model reads through these.
  table::WorkAreas& areas() { return areas_; }
  int area() const { return area_; }

  void keyboard(int key) override;
  void lbDown(gui::Point pos) override;
  void lbUp(gui::Point pos) override;
  void lbClick(gui::Point pos) override;
  void lbDblClick(gui::Point pos) override;
  void rbDown(gui::Point pos) override;
  void rbUp(gui::Point pos) override;
  void rbClick(gui::Point pos) override;
  void mbDown(gui::Point pos) override;
  void mbUp(gui::Point pos) override;
  void wheel(gui::Point pos, int delta) override;
  QScrollBar* scroll_bar() const { return vbar_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;

 private:
  bool move_with(const std::function<void()>& move_pointer, int new_col);
  void show_cursor();
  void follow_editors(gui::Size old_size, gui::Size new_size);
  bool in_data_area(gui::Point pos, QPoint* local) const;
  bool on_scroll_bar(gui::Point pos) const;
  int page_rows() const;
  void keep_in_sight();
  void scroll_action(int action);

  table::WorkAreas& areas_;
  int area_;
  std::unique_ptr<RecordModel> model_;
  std::vector<std::unique_ptr<BrowseColumn>> columns_;
  QScrollBar* vbar_ = nullptr;
  long row_ = 0;
  int col_ = 1;
  bool bar_pressed_ = false;
};

}  // namespace orvex::browse
