#include "browse/xbp_get_column.h"

#include <QCoreApplication>

#include "core/legacy.h"
#include "platform/gui/boxes.h"
#include "platform/gui/colours.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"

namespace orvex::browse {

namespace k = gui::key;

XbpGetColumn* XbpGetColumn::activeColumn = nullptr;

XbpGetColumn::XbpGetColumn(QWidget* parent, std::string heading)
    : BrowseColumn(parent, std::move(heading)), browser(browse()) {}

XbpGetColumn::~XbpGetColumn() {
  if (activeColumn == this) activeColumn = nullptr;
  if (xbpGet != nullptr) {
    xbpGet->controller = nullptr;
    delete xbpGet;
    xbpGet = nullptr;
  }
  active = false;
  browser = nullptr;
}

void XbpGetColumn::createXbp() {
  // Blue on the entry-field background: blue on the palette's black would not be readable.
  xbpGet = new XbpGet(dataArea(), {}, {}, {gui::colour::Blue, gui::colour::EntryFieldBG, {}}, false);
  xbpGet->controller = this;
  xbpGet->dataLink = dataLink;
  if (editable) xbpGet->editable = *editable;
  if (bufferLength) xbpGet->buffer_length = *bufferLength;
  if (postBlock) xbpGet->postBlock = postBlock;
  xbpGet->cargo = cargo;
  if (killInputFocusSLE) {
    xbpGet->lIgnoreKillFocus = true;
    xbpGet->on_kill_focus = killInputFocusSLE;
  }
  xbpGet->on_dbl_click = [](XbpGet& g) { ClickCalc(g); };
  xbpGet->create();
}

XbpGetColumn& XbpGetColumn::setPosAndSize(long nRowPos) {
  const QRect r = cellRect(nRowPos);
  if (xbpGet != nullptr && r.isValid()) xbpGet->setGeometry(r);
  return *this;
}

void XbpGetColumn::resize(gui::Size, gui::Size) {
  if (!active || xbpGet == nullptr || !xbpGet->isVisible()) return;
  setPosAndSize(browser->rowPos());
}

bool XbpGetColumn::commit(long nRowPos) {
  XbpGet& g = *xbpGet;
  // The check comes before the write: a value that fails it is never stored.
  if (g.badDate() || (g.postBlock && !g.postBlock(g))) {
    gui::message_box("Ungültige Eingabe - der Wert wird nicht gespeichert.");
    g.set_focus();
    return false;
  }
  g.vorigerWert = g.original;
  if (const Result<Value> stored = g.GetData(); !stored) {
    // The edited value stays in the cell for another try.
    gui::message_box(stored.reason());
    g.set_focus();
    return false;
  }
  if (killer) killer(g);
  refreshRow(nRowPos, nRowPos);
  return true;
}

bool XbpGetColumn::hiliteRow(long nRowPos, bool lHilite, bool lFrame, bool lRepaint) {
  if (!active) return BrowseColumn::hiliteRow(nRowPos, lHilite, lFrame, lRepaint);
  if (lHilite) {
    read(nRowPos);
    return true;
  }
  if (xbpGet != nullptr) {
    if (xbpGet->changed && !commit(nRowPos)) return false;
    if (xbpGet->hasFocus()) browser->set_focus();  // a hidden editor must not keep the keys
    xbpGet->set_visible(false);
  }
  return BrowseColumn::hiliteRow(nRowPos, lHilite, lFrame, lRepaint);
}

XbpGetColumn& XbpGetColumn::read(std::optional<long> nRowPos, std::optional<int> nFirstKey) {
  const long row = nRowPos.value_or(browser->rowPos());
  if (activeColumn != nullptr && activeColumn != this) activeColumn->killRead();
  activeColumn = this;
  if (xbpGet == nullptr) createXbp();
  active = true;
  setHome = true;
  setPosAndSize(row);
  xbpGet->SetData();
  xbpGet->changed = false;
  xbpGet->set_visible(true);
  xbpGet->raise();
  xbpGet->set_focus();
  xbpGet->set_marked({1, 1});
  if (nFirstKey) {
    xbpGet->Clear();
    gui::postAppEvent(gui::Event::Key, *nFirstKey, 0, xbpGet);
  }
  return *this;
}

void XbpGetColumn::_LbDown(gui::Point pos) {
  const long row = rowAt(pos);
  active = true;
  // Only a click on the cursor's own cell edits at once. Any other cell is reached by moving
  // the cursor, which first commits the cell being edited (its row or not).
  if (row == browser->rowPos() && browser->colPos() == index()) read(row);
}

bool XbpGetColumn::navigate(const std::function<void()>& how) {
  how();
  browser->stabilize();
  return true;
}

bool XbpGetColumn::keyBoard(int nKey) {
  MBrowse& b = *browser;
  if (nKey == k::AltF4) {
    // Closes the browser's own window; the program goes on.
    gui::postAppEvent(gui::Event::Close, 0, 0, b.window());
    return true;
  }
  if (nKey == k::Enter) {
    if (active) return navigate([&] { b.down(); });
    read();
    return false;
  }
  if (!active) {
    if (nKey >= 32 && nKey < k::Special && nKey != 0x7F) read(std::nullopt, nKey);
    return false;
  }
  auto post_enter = [&] { gui::postAppEvent(gui::Event::Key, k::Enter, 0, &b); };
  switch (nKey) {
    case k::Esc:
      if (xbpGet != nullptr) xbpGet->Undo();
      killRead();
      return navigate([&] { b.refreshCurrent(); });
    // The next cell is edited only when the cursor got there: a refused move (the record is
    // locked, the value invalid) has said why once and leaves the editor where it is.
    case k::Tab: {
      bool moved = false;
      if (b.colPos() == b.colCount()) navigate([&] { moved = b.move(1, 1); });
      else navigate([&] { moved = b.right(); });
      if (moved) post_enter();
      return true;
    }
    case k::ShiftTab: {
      bool moved = false;
      if (b.colPos() == 1) navigate([&] { moved = b.move(-1, b.colCount()); });
      else navigate([&] { moved = b.left(); });
      if (moved) post_enter();
      return true;
    }
    case k::Down: return navigate([&] { b.down(); });
    case k::Up: return navigate([&] { b.up(); });
    case k::PgDn: return navigate([&] { b.pageDown(); });
    case k::PgUp: return navigate([&] { b.pageUp(); });
    case k::ctrl(k::PgDn): return navigate([&] { b.goBottom(); });
    case k::ctrl(k::PgUp): return navigate([&] { b.goTop(); });
    default: return false;
  }
}

XbpGetColumn& XbpGetColumn::killRead() {
  if (active) {
    browser->set_focus();
    if (xbpGet != nullptr) xbpGet->set_visible(false);
    active = false;
    if (activeColumn == this) activeColumn = nullptr;
  }
  return *this;
}

MBrowse& MBrowse::addGetColumns(Value cVarR, int nBreite, const std::string& cTitel, WorkAreaRef nA,
                                const std::vector<gui::PresParams>&, std::string cColArt) {
  for (char& c : cColArt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The multi-line and drop-down kinds have no column class; a heading is never evaluated.
  if (cColArt == "MLE" || cColArt == "COM") return *this;
  auto col = std::make_unique<XbpGetColumn>(this, cTitel);
  auto var = std::make_shared<Value>(std::move(cVarR));
  col->dataLink = [var](std::optional<Value> v) { return v ? (*var = std::move(*v)) : *var; };
  col->width = nBreite;
  (void)nA;
  addColumn(std::move(col));
  cursorMode = CursorMode::Cell;
  configure();
  return *this;
}

}  // namespace orvex::browse
