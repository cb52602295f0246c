/*
 * Gives the typed entry field a data link over a record field, and a DataControl face. The link
 * turns each typed value into the field's stored text, then reads the stored text back as a typed
 * value, so the entry shows what the record holds. GetField installs that link and turns a refused
 * write into a table error.
 */
#include "toolkit/get_field.h"

#include <cstdio>
#include <cstdlib>

namespace orvex {

namespace {

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // On an empty string find_first_not_of yields npos; min keeps the erase count within the length.
  s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));
  return s;
}

std::string as_field_text(const browse::Value& v, const table::FieldDef& f) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<double>(&v)) {
    char buf[64];
    // Numbers are written with the field's decimals: in an N field with 2 decimals, 7.25 gives
    // "7.25" and 2 gives "2.00".
    std::snprintf(buf, sizeof buf, "%.*f", f.decimals, *n);
    return buf;
  }
  if (const auto* d = std::get_if<browse::Date>(&v)) {
    if (d->empty()) return "";
    char buf[16];
    // The date is written as year, month, day, e.g. "20240517". The modulo keeps each part within
    // its digits, so the text fits the buffer.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year % 10000, d->month % 100, d->day % 100);
    return buf;
  }
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "T" : "F";
  return "";
}

browse::Value as_value(const std::string& raw, const table::FieldDef& f) {
  switch (f.type) {
    case 'N': return std::strtod(raw.c_str(), nullptr);
    case 'L': return raw == "T" || raw == "t" || raw == "Y" || raw == "y" || raw == "J" || raw == "j";
    case 'D': {
      const std::string d = trim(raw);
      // Anything but 8 characters after trimming, such as a blank date, reads as the empty date.
      if (d.size() != 8) return browse::Date{};
      return browse::Date{std::atoi(d.substr(0, 4).c_str()), std::atoi(d.substr(4, 2).c_str()),
                          std::atoi(d.substr(6, 2).c_str())};
    }
    default: return raw;  // padded: the entry field's template is as wide as the field
  }
}

}  // namespace

browse::ValueLink value_field_link(table::WorkAreas& areas, int area, const std::string& field) {
  return [&areas, area, field](std::optional<browse::Value> value) -> browse::Value {
    table::Dbf* dbf = areas.area(area);
    if (dbf == nullptr) throw table::TableError("Im Arbeitsbereich " + std::to_string(area) + " ist keine Tabelle geöffnet");
    const int i = dbf->field_index(field);
    if (i < 0) throw table::TableError("Feld " + field + " gibt es nicht");
    const table::FieldDef& f = dbf->fields()[static_cast<std::size_t>(i)];
    if (value) dbf->put(field, as_field_text(*value, f));
    return as_value(dbf->get(field), f);
  };
}

GetField::GetField(browse::XbpGet& get, table::WorkAreas& areas, int area, std::string field)
    : get_(get), field_(std::move(field)) {
  get_.dataLink = value_field_link(areas, area, field_);
}

std::string GetField::getData() {
  const Result<browse::Value> stored = get_.GetData();
  // Written like the other controls: a refusal ends the write of the whole record.
  if (!stored) throw table::TableError(stored.reason());
  const browse::Value& v = *stored;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<double>(&v)) return std::to_string(*n);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "T" : "F";
  return "";
}

}  // namespace orvex
