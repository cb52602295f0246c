#pragma once
// XbpGet: the single-line entry field that edits one value under a picture. The control shows
// the text; the edit buffer in Get owns it. Every key goes through Keyboard(); what the field
// does not handle goes to its controller. The base control's own editing (its paste, cut, undo,
// context menu, middle-click paste, drops, input-method text) is switched off, so what is
// stored is what is shown.
#include <QPointer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "browse/edit_buffer.h"
#include "platform/gui/colours.h"
#include "platform/gui/edits.h"
#include "platform/gui/statics.h"
#include "platform/result/result.h"

namespace orvex::browse {

class XbpGet;

// A data link over typed values: no argument reads, an argument stores and answers what is
// now stored, or the German reason for the operator why it could not (the record is held by
// someone else); the field keeps its edited value then. A read always answers a value.
using ValueLink = std::function<Result<Value>(std::optional<Value>)>;

// The supervising object of an entry field.
class GetController {
 public:
  virtual ~GetController() = default;
  virtual bool preValidate(XbpGet& field) = 0;
  virtual bool postValidate(XbpGet& field) = 0;
  virtual bool keyboard(int key) = 0;
  // A controller of several fields answers them here; the mouse handling keeps its place.
  virtual std::vector<XbpGet*>* aControls() { return nullptr; }
  int nCurrent = 0;
  XbpGet* thisXbp = nullptr;
  XbpGet* lastXbp = nullptr;
};

class XbpGet : public gui::SingleLineEdit {
 public:
  XbpGet(QWidget* parent, gui::Point pos = {}, gui::Size size = {}, gui::PresParams pres = {},
         bool visible = true);
  ~XbpGet() override;

  std::unique_ptr<EditBuffer> Get;
  Value original;
  Value vorigerWert;
  Value value;
  bool lIgnoreKillFocus = false;
  std::function<bool(XbpGet&)> preBlock;
  std::function<bool(XbpGet&)> postBlock;
  GetController* controller = nullptr;
  ValueLink dataLink;  // the typed link; the base's text link is not used
  std::string cargo;
  // Carried for users of the class; the field itself neither reads nor writes them.
  QWidget* oParent = nullptr;
  bool IsProtected = false, IsDisabled = false;
  int ProtectBG = gui::colour::Unset, ProtectFG = gui::colour::Unset, DisabledBG = gui::colour::Unset,
      DisabledFG = gui::colour::Unset, BGColor = gui::colour::Unset, FGColor = gui::colour::Unset,
      SelectedBG = gui::colour::Unset, SelectedFG = gui::colour::Unset;
  // Run by the base notifications: focus gained, focus lost, left double click.
  std::function<void(XbpGet&)> on_set_focus;
  std::function<void(XbpGet&)> on_kill_focus;
  std::function<void(XbpGet&)> on_dbl_click;

  void create() override;  // Create: the data link is read once here
  bool Clear();
  void keyboard(int key) override;  // Keyboard
  void lbUp(gui::Point pos) override;
  void lbClick(gui::Point pos) override;
  void lbDblClick(gui::Point pos) override;
  void rbDown(gui::Point pos) override;
  void rbUp(gui::Point pos) override;
  void rbClick(gui::Point pos) override;
  void mbDown(gui::Point pos) override;
  void mbUp(gui::Point pos) override;
  XbpGet& CutMarked();
  bool PasteMarked();
  bool DeleteMarked();
  XbpGet& itemSelected(int nItem);

  XbpGet& SetData();
  XbpGet& SetData(Value v);
  // The value as stored through the data link, or why the link refused it.
  Result<Value> GetData(bool lSetOriginal = true);
  XbpGet& Undo();
  void SetEditBuffer(const std::optional<std::u32string>& text);
  XbpGet& home();
  void setInputFocus() override;
  void killInputFocus() override;
  bool preValidate();
  bool postValidate();
  bool badDate();
  const std::optional<std::string>& picture(std::optional<std::string> cPict = std::nullopt);
  void setchanged() { changed = true; }

  // The shared context menu and its preparation for one field.
  static gui::PopupMenu& oContextMenu();
  static void enableMenuItems(XbpGet& field);

  // For tests and the controller: the text as the edit buffer counts it.
  std::u32string text32() const;

 private:
  void set_cursor_mark(int p);
  int marked_left() const {
    const gui::Marked m = marked();
    return std::min(m.start, m.end);
  }
  void put_buffer_in_control();  // a number without trailing blanks
  void sync_after_edit(bool replace_nil);
  bool type_char(char32_t c);
  void type_key(char32_t c, gui::Marked mark);  // a character key: replaces the mark
  bool function_key(int code);
  bool base_key(int code);  // true: it left a mark or copied one

  std::optional<std::string> picture_;
};

// Display companions of the entry field, kept with it for the toolkit's forms.
class XbpDispData : public gui::SingleLineEdit {
 public:
  using gui::SingleLineEdit::SingleLineEdit;
  std::string dispData;
  std::string cDispBlock;
  std::function<std::string()> bDispBlock;
  void create() override {
    dispData.clear();
    gui::SingleLineEdit::create();
  }
};

class XbpDispStatic : public gui::StaticText {
 public:
  XbpDispStatic(QWidget* parent, gui::Point pos, gui::Size size) : gui::StaticText(parent, pos, size) {}
  std::string staticData;
  std::string cDispBlock;
  std::function<std::string()> bDispBlock;
};

}  // namespace orvex::browse
