#pragma once
// Controls bound to a field of a record through their data link. A record dialog needs no
// more of a control than DataControl; an entry field of another kind plugs in by implementing
// it (or through a small adapter).
#include <functional>
#include <string>

#include "platform/gui/buttons.h"
#include "platform/gui/edits.h"
#include "platform/result/result.h"
#include "platform/table/workareas.h"
#include "toolkit/spin_button.h"

namespace orvex {

class DataControl {
 public:
  virtual ~DataControl() = default;
  virtual gui::Control& control() = 0;
  // Loads the value from the data link; it is also what undo goes back to.
  virtual void setData() = 0;
  // Stores the shown value through the data link and answers it.
  virtual std::string getData() = 0;
  // The shown value differs from the one loaded.
  virtual bool changed() const = 0;
  // Whether the shown value may be stored; the reason for the operator when it has one.
  virtual Result<> validate() = 0;
  virtual void undo() = 0;
  // The field's name, for the operator's messages.
  virtual std::string field_name() const = 0;
};

// The link to a field of the current record of a work area. Reads trim the blanks a field is
// padded with; writes go into the record buffer (the caller locks and commits).
gui::DataLink field_link(table::WorkAreas& areas, int area, const std::string& field);

class FieldEdit;
// Links the edit to its field in the area and lets it take no more characters than the field
// holds (the table would cut the rest without a word).
void bind_to_field(FieldEdit& edit, table::WorkAreas& areas, int area);

// Answers whether a value may be stored; a German reason for the operator when not.
using Validator = std::function<Result<>(const std::string& value)>;

class FieldEdit : public gui::SingleLineEdit, public DataControl {
 public:
  FieldEdit(QWidget* parent, gui::Point pos, gui::Size size, std::string field, gui::PresParams pres = {});

  Validator valid;

  gui::Control& control() override { return *this; }
  void setData() override;
  std::string getData() override;
  bool changed() const override { return text() != loaded_; }
  Result<> validate() override { return valid ? valid(text()) : Result<>(); }
  void undo() override { set_text(loaded_); }
  std::string field_name() const override { return field_; }

 private:
  std::string field_;
  std::string loaded_;
};

// A logical field: "T" when checked, "F" when not.
class FieldCheckBox : public gui::CheckBox, public DataControl {
 public:
  FieldCheckBox(QWidget* parent, gui::Point pos, gui::Size size, std::string field, gui::PresParams pres = {});

  gui::DataLink dataLink;

  gui::Control& control() override { return *this; }
  void setData() override;
  std::string getData() override;
  bool changed() const override { return value() != loaded_; }
  Result<> validate() override { return {}; }
  void undo() override { set_value(loaded_); }
  std::string field_name() const override { return field_; }

 private:
  std::string field_;
  int loaded_ = 0;
};

// A numeric field stepped by the spin button; out-of-range values are not valid.
class FieldSpin : public XbpGetSpinbutton, public DataControl {
 public:
  FieldSpin(QWidget* parent, gui::Point pos, gui::Size size, std::string field, gui::PresParams pres = {});

  gui::Control& control() override { return *this; }
  void setData() override;
  std::string getData() override;
  bool changed() const override { return value() != loaded_; }
  Result<> validate() override {
    if (value() >= minimum && value() <= maximum) return {};
    return Failure{};
  }
  void undo() override { set_value(loaded_); }
  std::string field_name() const override { return field_; }

 private:
  std::string field_;
  int loaded_ = 0;
};

}  // namespace orvex
