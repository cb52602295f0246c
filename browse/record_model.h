#pragma once
// The records as the browse's view sees them: one page of a work area.
#include <QAbstractTableModel>
#include <QString>
#include <algorithm>
#include <vector>

#include "browse/mbrowse.h"

namespace orvex::browse {

// The records as the view sees them: a window of one page, row r is record top + r in natural
// order. Only the rows of that page are ever read, whatever the table's size; the last row
// read is kept, the view asks cell by cell.
class RecordModel : public QAbstractTableModel {
 public:
  explicit RecordModel(MBrowse& b) : b_(b) {}

  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() || count_ == 0) return 0;
    return static_cast<int>(std::clamp(count_ - top_ + 1, 0L, static_cast<long>(rows_)));
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : b_.colCount(); }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    fetch(top_ + index.row());
    const auto c = static_cast<std::size_t>(index.column());
    return c < cached_.size() ? QVariant(cached_[c]) : QVariant();
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role != Qt::DisplayRole || o != Qt::Horizontal) return {};
    BrowseColumn* c = b_.getColumn(section + 1);
    return c != nullptr ? QVariant(QString::fromStdString(c->heading)) : QVariant();
  }

  // Re-reads the record count; true when it changed.
  bool refresh_count() {
    long n = 0;
    in_area(b_.areas(), b_.area(), [&] {
      if (table::Dbf* d = b_.areas().current()) n = d->record_count();
    });
    cached_row_ = 0;
    if (n == count_) return false;
    beginResetModel();
    count_ = n;
    endResetModel();
    return true;
  }

  // Shows the page from record top with rows rows; true when the window moved or grew.
  bool set_window(long top, int rows) {
    if (top == top_ && rows == rows_) return false;
    beginResetModel();
    top_ = top;
    rows_ = rows;
    cached_row_ = 0;
    endResetModel();
    return true;
  }

  void column_added() {
    const int n = b_.colCount();
    beginInsertColumns({}, n - 1, n - 1);
    endInsertColumns();
    cached_row_ = 0;
  }

  void rows_changed(long from, long to) {
    cached_row_ = 0;
    const int first = static_cast<int>(std::max(from, top_) - top_);
    const int last = static_cast<int>(std::min(to, top_ + rowCount({}) - 1) - top_);
    if (first > last || b_.colCount() == 0) return;
    emit dataChanged(index(first, 0), index(last, b_.colCount() - 1));
  }

  long count() const { return count_; }
  long top() const { return top_; }
  int rows() const { return rows_; }

 private:
  void fetch(long row) const;

  MBrowse& b_;
  long count_ = 0;
  long top_ = 1;
  int rows_ = 1;
  mutable long cached_row_ = 0;
  mutable std::vector<QString> cached_;
};

}  // namespace orvex::browse
