#include "dialogs/editor.h"

#include <QApplication>
#include <QPointer>
#include <functional>

#include "dialogs/printing.h"
#include "platform/files/files.h"
#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "platform/gui/dialog.h"
#include "platform/gui/edits.h"
#include "platform/gui/events.h"
#include "platform/gui/keys.h"
#include "platform/gui/modal.h"
#include "platform/gui/statics.h"
#include "platform/pace/pace.h"
#include "platform/print/printer.h"
#include "platform/text/lines.h"

namespace orvex {

namespace {

int Int(double v) { return static_cast<int>(v); }

// What the editor holds besides the window: the path, the buffer, and how to write it back.
struct EditorState {
  std::string path;
  std::string buffer;
  TextEncoding encoding = TextEncoding::Cp1252;
  bool lf_only = false;
  // The file's bytes and the control's text right after loading: saving that same text writes
  // those same bytes, whatever line ends or stray bytes the file had.
  std::optional<std::string> loaded_bytes;
  std::string loaded_text;
};

EditorState load(const std::string& path, const std::optional<FileText>& aText, const std::string& cNeu) {
  EditorState s;
  s.path = path;
  if (aText && !blank_text(aText->text)) {
    s.buffer = aText->text;
    s.encoding = aText->encoding;
    s.lf_only = aText->lf_only;
    return s;
  }
  // A file that cannot be read shows an empty text; saving creates it.
  const Result<std::string> bytes = files::read_file(path);
  FileText read = decode_file_text(bytes.value_or(std::string()));
  s.buffer = read.text;
  s.encoding = bytes ? read.encoding : TextEncoding::Cp1252;
  s.lf_only = read.lf_only;
  if (!blank_text(cNeu)) {
    // The whitelist must end with a line break before new addresses, or the first one is glued
    // onto its last entry.
    if (!s.buffer.empty() && s.buffer.back() != '\n') s.buffer += s.lf_only ? "\n" : "\r\n";
    s.buffer += cNeu;
  } else if (bytes) {
    s.loaded_bytes = *bytes;
  }
  return s;
}

void save(EditorState& s) {
  const std::string bytes = s.loaded_bytes && s.buffer == s.loaded_text
                                ? *s.loaded_bytes
                                : encode_file_text(s.buffer, s.encoding, s.lf_only);
  const files::Status written = files::write_file(s.path, bytes);
  if (!written) {
    gui::message_box("Der Text wurde NICHT gespeichert:\r\n" + s.path + "\r\n" + written.reason() +
                         "\r\nDas Fenster bleibt offen; der Text ist noch da.",
                     "ORVEX-Mail - Speichern");
  }
}

// Alt+D: the graphic printer, whatever printer is configured.
void print_graphic(App& app, const std::string& text) {
  const std::string saved = app.cLPT;
  app.cLPT = "LPTA";
  app.nZei = 2;
  app.nSpa = 10;
  if (Drucker_anW(app, 2)) {
    MemoDruck(app, app.oPrinterPS.get(), app.oFont.get(), text::trim_right(text), 1, {"10.COURIER NEW"});
    Drucker_aus(app);
  }
  app.cLPT = saved;
}

// Ctrl+P: the configured printer, wrapped and paged as Alt+D does.
void print_configured(App& app, const std::string& text) {
  app.nZei = 2;
  app.nSpa = 10;
  if (Drucker_anW(app, 2)) {
    MemoDruck(app, app.oPrinterPS.get(), app.oFont.get(), text::trim_right(text), 1, {"10.COURIER NEW"});
    Drucker_aus(app);
  }
}

}  // namespace

std::string Modaldialog_FM(App& app, const std::string& cString, const std::string& cTitle, QWidget* oDlg1,
                           int nXsize, int nYsize, const std::optional<FileText>& aText, const std::string& cNeu) {
  EditorState state = load(cString, aText, cNeu);
  const std::string title = cTitle + editor_title_hint(cString);
  if (gui::headless()) {
    // Nobody can type: show what would be edited, save nothing.
    gui::echo(title + "\n" + state.buffer);
    return without_leading_blanks(state.buffer);
  }

  QPointer<QWidget> focus_before = QApplication::focusWidget();
  const double nV = gui::desktop_size().w / 800.0;
  const gui::Size desk = gui::desktop_size();
  gui::Dialog dlg(oDlg1, {(desk.w - nXsize) / 2, (desk.h - nYsize) / 2}, {nXsize, nYsize});
  dlg.title = title;
  dlg.task_list = true;
  dlg.min_button = false;
  dlg.max_button = false;
  dlg.create();
  QWidget* area = dlg.drawing_area();

  pace(1);
  auto* oMle = new gui::MultiLineEdit(area, {Int(30 * nV), Int(40 * nV)},
                                      {nXsize - Int(60 * nV), nYsize - Int(70 * nV)},
                                      {gui::colour::Unset, gui::colour::EntryFieldBG, "10.Times New Roman"});
  oMle->setObjectName("oMle");
  oMle->word_wrap = true;
  oMle->horiz_scroll = false;
  oMle->editable = true;
  // Tab reaches OK, as in the message window: an invisible TAB would break a line of data.
  oMle->tab_moves_focus = true;
  oMle->set_tab_stop(true);  // and Shift+Tab from OK comes back into the text
  oMle->dataLink = [&state](std::optional<std::string> v) {
    if (v) state.buffer = *v;
    return state.buffer;
  };
  oMle->create();
  pace(1);
  oMle->setData();
  pace(1);
  state.loaded_text = oMle->text();
  state.buffer = state.loaded_text;

  const int button_w = Int(72 * nV);
  auto* ok = new gui::PushButton(area, {(area->width() - button_w) / 2, Int(12 * nV)}, {button_w, Int(24 * nV)});
  ok->setObjectName("ok");
  ok->caption = "OK";
  ok->set_tab_stop(true);
  QWidget* const window = &dlg;
  const auto close_editor = [window] { gui::postAppEvent(gui::Event::Close, 0, 0, window); };
  ok->activate = [&state, oMle, close_editor] {
    state.buffer = without_leading_blanks(oMle->text());
    close_editor();
  };
  ok->create();

  oMle->set_focus();
  // The keys of the text; all of them reach the text as well.
  const auto on_text = [oMle](std::function<void()> action) {
    return [oMle, action = std::move(action)](const gui::AppEvent& e) {
      if (e.is_for(oMle)) action();
      return false;
    };
  };
  const auto save_text = on_text([&state, oMle] {
    state.buffer = oMle->text();
    save(state);
  });
  gui::KeyMap keys{
      {gui::key::Esc,
       [&state, oMle, close_editor](const gui::AppEvent&) {
         state.buffer = without_leading_blanks(oMle->text());
         close_editor();
         return false;
       }},
      {gui::key::Enter,
       [](const gui::AppEvent& e) {
         gui::press_button(e);
         return false;
       }},
      {gui::key::F10,
       [close_editor](const gui::AppEvent&) {
         close_editor();
         return false;
       }},
      {gui::key::alt('W'), save_text},
      {gui::key::ctrl('W'), save_text},
      {gui::key::ctrl('S'), save_text},
      {gui::key::alt('D'), on_text([&app, oMle] { print_graphic(app, oMle->text()); })},
      {gui::key::ctrl('P'), on_text([&app, &state, oMle] {
         state.buffer = oMle->text();
         print_configured(app, state.buffer);
       })},
  };
  gui::run_modal(dlg, {.keys = std::move(keys)});
  dlg.destroy();
  // Without a window manager nobody activates the owner again; an inactive window has no focus.
  if (focus_before) gui::give_focus_back(focus_before);
  return without_leading_blanks(state.buffer);
}

}  // namespace orvex
