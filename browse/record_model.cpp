/*
 * Fills the model's one-row cache with every column's value for a record, formatted as display
 * text, read inside the browse's work area.
 */
#include "browse/record_model.h"

namespace orvex::browse {

void RecordModel::fetch(long row) const {
  // Repeat calls for the cached row return at once; the model's other members set cached_row_ to 0
  // to force a re-read.
  if (row == cached_row_) return;
  cached_.assign(static_cast<std::size_t>(b_.colCount()), QString());
  cached_row_ = row;
  table::WorkAreas& areas = b_.areas();
  in_area(areas, b_.area(), [&] {
    table::Dbf* d = areas.current();
    if (d == nullptr) return;
    const std::uint32_t saved = d->recno();
    try {
      d->go_to(static_cast<std::uint32_t>(row));
      for (int c = 1; c <= b_.colCount(); ++c) {
        BrowseColumn* col = b_.getColumn(c);
        const Value v = col->dataLink ? col->dataLink(std::nullopt).value() : Value{};
        cached_[static_cast<std::size_t>(c - 1)] = QString::fromStdU32String(EditBuffer::format(v, ""));
      }
    } catch (const std::exception& e) {
      // A paint must not fail: the cell says what went wrong.
      for (auto& s : cached_) s = QString::fromStdString(std::string("?? ") + e.what());
    }
    // Puts the work area back on its earlier record, so painting never moves the browse's cursor.
    if (d->recno() != saved) d->go_to(saved);
  });
}

}  // namespace orvex::browse
