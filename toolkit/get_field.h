#pragma once
// The entry field XbpGet bound to a field of a record dialog: its typed data link over the
// record buffer (the dialog locks and commits) and its DataControl face.
#include <string>

#include "browse/xbp_get.h"
#include "platform/table/workareas.h"
#include "toolkit/data_controls.h"

namespace orvex {

// Reads the field of the current record as a typed value (C text padded to the field's width,
// N number, D date, L logical); a value stored goes into the record buffer only.
browse::ValueLink value_field_link(table::WorkAreas& areas, int area, const std::string& field);

class GetField : public DataControl {
 public:
  // Sets the entry field's data link to the field; the field outlives this face (it is
  // deleted with its window after the dialog forgot it).
  GetField(browse::XbpGet& get, table::WorkAreas& areas, int area, std::string field);

  gui::Control& control() override { return get_; }
  void setData() override { get_.SetData(); }
  std::string getData() override;
  bool changed() const override { return get_.changed; }
  Result<> validate() override {
    if (get_.postValidate()) return {};
    return Failure{};
  }
  void undo() override { get_.Undo(); }
  std::string field_name() const override { return field_; }

 private:
  browse::XbpGet& get_;
  std::string field_;
};

}  // namespace orvex
