#pragma once
// XbpGetColumn: a browse column edited in place. While a cell is edited an XbpGet lies over
// it; the column is its controller, commits a changed value when the cursor leaves the row and
// turns the keys the field passes on into browse navigation. One column of the process edits
// at a time.
#include <functional>
#include <optional>

#include "browse/mbrowse.h"
#include "browse/xbp_get.h"

namespace orvex::browse {

class XbpGetColumn : public BrowseColumn, public GetController {
 public:
  XbpGetColumn(QWidget* parent, std::string heading);
  ~XbpGetColumn() override;  // destroy

  static XbpGetColumn* activeColumn;

  XbpGet* xbpGet = nullptr;  // created on the first edit, kept hidden between edits
  bool setHome = true;
  bool active = false;
  MBrowse* browser = nullptr;
  std::optional<int> bufferLength;
  std::optional<bool> editable;
  std::function<bool(XbpGet&)> postBlock;
  std::function<void(XbpGet&)> killInputFocusSLE;
  std::function<void(XbpGet&)> killer;

  XbpGetColumn& setPosAndSize(long nRowPos);
  bool preValidate(XbpGet&) override { return true; }
  bool postValidate(XbpGet&) override { return true; }
  void resize(gui::Size old_size, gui::Size new_size) override;
  bool hiliteRow(long nRowPos, bool lHilite, bool lFrame, bool lRepaint) override;
  void _LbDown(gui::Point pos) override;
  XbpGetColumn& read(std::optional<long> nRowPos = std::nullopt, std::optional<int> nFirstKey = std::nullopt);
  bool keyBoard(int nKey) override;
  bool keyboard(int key) override { return keyBoard(key); }
  XbpGetColumn& killRead();
  XbpGet* activeGet() const { return xbpGet; }

 private:
  void createXbp();
  bool commit(long nRowPos);
  bool navigate(const std::function<void()>& how);
};

}  // namespace orvex::browse
