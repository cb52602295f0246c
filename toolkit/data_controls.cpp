/*
 * Binds entry controls to a field of the current record of a work area and moves values between
 * control and record. field_link builds the read/write closure the controls call. Each setData
 * reads through that link and keeps the loaded value for changed() and undo. Each getData writes
 * the shown value through the link and makes it the new loaded value.
 */
#include "toolkit/data_controls.h"

#include <cstdlib>

namespace orvex {

namespace {
// Trailing blanks always go, but leading ones only when asked. Only non-C fields ask, so an N
// field stored as "  7.25" reads "7.25" while a C field keeps its leading blanks.
std::string trimmed(std::string s, bool leading) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (leading) s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}
}  // namespace

gui::DataLink field_link(table::WorkAreas& areas, int area, const std::string& field) {
  // The closure holds areas by reference and looks the table up on every call. So it follows
  // whatever table the area has open at that moment, and the work areas must outlive each control
  // holding the link.
  return [&areas, area, field](std::optional<std::string> value) -> std::string {
    table::Dbf* dbf = areas.area(area);
    if (dbf == nullptr) throw table::TableError("Im Arbeitsbereich " + std::to_string(area) + " ist keine Tabelle geöffnet");
    const int i = dbf->field_index(field);
    if (i < 0) throw table::TableError("Feld " + field + " gibt es nicht");
    if (value) dbf->put(field, *value);
    return trimmed(dbf->get(field), dbf->fields()[static_cast<std::size_t>(i)].type != 'C');
  };
}

void bind_to_field(FieldEdit& edit, table::WorkAreas& areas, int area) {
  edit.dataLink = field_link(areas, area, edit.field_name());
  if (table::Dbf* dbf = areas.area(area)) {
    const int i = dbf->field_index(edit.field_name());
    if (i >= 0) edit.buffer_length = dbf->fields()[static_cast<std::size_t>(i)].length;
    if (edit.is_created()) edit.configure();
  }
}

FieldEdit::FieldEdit(QWidget* parent, gui::Point pos, gui::Size size, std::string field, gui::PresParams pres)
    : gui::SingleLineEdit(parent, pos, size, std::move(pres)), field_(std::move(field)) {}

void FieldEdit::setData() {
  loaded_ = dataLink ? dataLink(std::nullopt) : std::string();
  set_text(loaded_);
}

std::string FieldEdit::getData() {
  const std::string stored = dataLink ? dataLink(text()) : text();
  loaded_ = text();
  return stored;
}

FieldCheckBox::FieldCheckBox(QWidget* parent, gui::Point pos, gui::Size size, std::string field, gui::PresParams pres)
    : gui::CheckBox(parent, pos, size, std::move(pres)), field_(std::move(field)) {}

void FieldCheckBox::setData() {
  const std::string v = dataLink ? dataLink(std::nullopt) : std::string();
  // Any other text loads as unchecked, including an empty one when there is no link.
  loaded_ = (v == "T" || v == "t" || v == "Y" || v == "y" || v == "J" || v == "j") ? 1 : 0;
  set_value(loaded_);
}

std::string FieldCheckBox::getData() {
  const std::string v = value() == 1 ? "T" : "F";
  loaded_ = value();
  return dataLink ? dataLink(v) : v;
}

FieldSpin::FieldSpin(QWidget* parent, gui::Point pos, gui::Size size, std::string field, gui::PresParams pres)
    : XbpGetSpinbutton(parent, pos, size, std::move(pres)), field_(std::move(field)) {}

void FieldSpin::setData() {
  const std::string v = dataLink ? dataLink(std::nullopt) : std::string();
  // A stored value beyond the range shows clamped and so counts as changed.
  loaded_ = std::atoi(v.c_str());
  set_value(loaded_);
}

std::string FieldSpin::getData() {
  const std::string v = std::to_string(value());
  loaded_ = value();
  return dataLink ? dataLink(v) : v;
}

}  // namespace orvex
