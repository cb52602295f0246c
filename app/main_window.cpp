/*
 * Builds the operator's main window and keeps its status panels responsive. MainWindow creates a
 * resizable dialog, places five StatusPanels and nine MagicButtons on a 1000 by 1000 grid scaled
 * by App's nX and nY, and publishes every control in App's pointers until destruction. Each
 * StatusPanel holds the program's latest text and hands it to the editor only at the next
 * event-loop turn. A resize beyond ten pixels posts a close request so the window is built anew.
 */
#include "app/main_window.h"

#include <QEvent>
#include <cmath>
#include <cstdlib>

#include "core/process_settings.h"
#include "platform/files/files.h"
#include "platform/gui/boxes.h"
#include "platform/gui/desktop.h"
#include "platform/gui/events.h"

namespace orvex {

namespace {

constexpr const char* kPanelFont = "12. consolas";
constexpr const char* kButtonFont = "8.MS Sans Serif";  // the system's dialog font

// Int(u * factor); the epsilon keeps 335 * 1.2 from becoming 401.
int layout_px(double u, double factor) { return static_cast<int>(std::floor(u * factor + 1e-9)); }

// Headless runs with the echo switched on log each panel change under the panel's name, one
// indented line per text line.
void echo_panel(const std::string& name, const std::string& text) {
  if (!gui::headless() || !panel_echo_on()) return;
  if (text.empty()) {
    gui::echo(name + ": (leer)");
    return;
  }
  std::string block = name + ":";
  std::size_t start = 0;
  // The <= lets a text ending in a newline close with an empty line: "a\n" gives "  a" and then "
  // ".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    block += "\n  " + line;
    start = end + 1;
  }
  gui::echo(block);
}

// One row of the button table: member pointers into MainWindow and App let one entry set both
// pointers; fg, bg and active are colour numbers.
struct ButtonSpec {
  MagicButton* MainWindow::*member;
  SignalButton* App::*app_member;
  const char* name;
  const char* caption;
  int x, w;
  int fg, bg, active;
  std::function<void()> MainWindowActions::*action;  // nullptr: no action
};

}  // namespace

StatusPanel::StatusPanel(QWidget* parent, gui::Point pos, gui::Size size, std::string& linked,
                         std::string name)
    : gui::MultiLineEdit(parent, pos, size,
                         {gui::colour::Unset, gui::colour::EntryFieldBG, kPanelFont}),
      name_(std::move(name)) {
  setObjectName(QString::fromStdString(name_));
  word_wrap = true;
  horiz_scroll = false;
  editable = true;
  // The linked string is App's and must outlive the panel; given a value the link stores it, given
  // none it only answers the variable.
  dataLink = [&linked](std::optional<std::string> v) {
    if (v) linked = *v;
    return linked;
  };
  // A zero-interval single shot fires at the next event-loop turn, so many setText calls in one
  // pass reach the editor once.
  show_timer_.setSingleShot(true);
  show_timer_.setInterval(0);
  QObject::connect(&show_timer_, &QTimer::timeout, this, [this] { show_now(); });
  // An edit of the operator's (or any change not made here) is newer than what is held.
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // setData from show_now or fill sets showing_, so only outside changes drop the held text and
    // stop the timer that would overwrite them.
    if (showing_) return;
    current_ = false;
    behind_ = false;
    show_timer_.stop();
  });
}

// The editor's own teardown may still report a change, after the members are gone.
StatusPanel::~StatusPanel() { QObject::disconnect(this, &QPlainTextEdit::textChanged, this, nullptr); }

std::string StatusPanel::text() {
  // After an outside edit the editor is newer, so its text is read back once and held.
  if (!current_) {
    held_ = gui::MultiLineEdit::text();
    current_ = true;
  }
  if (dataLink) dataLink(held_);
  return held_;
}

void StatusPanel::setText(const std::string& utf8) {
  // as_shown holds the text in the form the editor gives back, so a lone "\r" is held as "\r\n"
  // and a read matches what the editor would answer.
  held_ = as_shown(utf8);
  current_ = true;
  behind_ = true;
  // A timer already running is left alone, so repeated calls do not push the display further back.
  if (!show_timer_.isActive()) show_timer_.start();
  echo_panel(name_, utf8);
}

void StatusPanel::show_now() {
  if (!behind_) return;
  behind_ = false;
  show_timer_.stop();
  showing_ = true;
  setData(held_);
  showing_ = false;
}

void StatusPanel::fill() {
  behind_ = false;
  show_timer_.stop();
  showing_ = true;
  // Without a text, setData loads the linked variable; the pending held text is dropped first so
  // the timer cannot overwrite it.
  setData();
  showing_ = false;
  // held_ no longer matches the editor, so the next read fetches the editor's text.
  current_ = false;
  const std::string t = gui::MultiLineEdit::text();
  if (!t.empty()) echo_panel(name_, t);
}

// Whatever the operator does to the panel, he does to the text the program gave it last.
void StatusPanel::before_input(QEvent* e) {
  // Key, mouse, menu and drop events that begin an input flush the held text before the editor
  // handles them.
  switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop: show_now(); break;
    default: break;
  }
}

bool StatusPanel::event(QEvent* e) {
  before_input(e);
  return gui::MultiLineEdit::event(e);
}

// The editor's viewport, not the widget, receives its mouse events, so both entry points run
// before_input.
bool StatusPanel::viewportEvent(QEvent* e) {
  before_input(e);
  return gui::MultiLineEdit::viewportEvent(e);
}

MainWindow::MainWindow(App& app, MainWindowTexts texts, MainWindowActions actions) : app_(app) {
  dialog_ = std::make_unique<gui::Dialog>(nullptr, gui::Point{0, 0},
                                          gui::Size{app.nXSize, app.nYSize});
  gui::Dialog& dlg = *dialog_;
  dlg.title = kTitle;
  dlg.task_list = true;
  dlg.min_button = false;
  dlg.max_button = false;
  dlg.sizable = true;
  dlg.drawing_area()->set_colour_bg(gui::colour::DarkPink);
  dlg.on_close = actions.not_aus;
  // A drag comes as many small steps: each is measured against the size the window was built
  // for. Once a rebuild is asked, later steps only update the size it will be built at.
  dlg.on_resize = [this, &app, &dlg, built = gui::Size{app.nXSize, app.nYSize}](gui::Size, gui::Size n) {
    // Until a rebuild is asked, each step is compared with the built size: a drag in 5 pixel steps
    // from 1200 asks at 1215.
    if (!rebuild_asked_) {
      DlgResizer(app, built, n, dlg);
      // DlgResizer changes App's size only beyond its threshold, so a changed size means a close
      // request was posted.
      rebuild_asked_ = app.nXSize != built.w || app.nYSize != built.h;
      return;
    }
    // Later steps only record size and factors, so the rebuild after the close takes the last size
    // without a second request.
    app.nXSize = n.w;
    app.nYSize = n.h;
    app.nX = app.nXSize / 1000.0;
    app.nY = app.nYSize / 1000.0;
  };
  dlg.create();
  ScreenCenter(dlg, true);

  QWidget* area = dlg.drawing_area();
  // Grid units times nX and nY: at 1200 x 750, oMle1's 10, 65, 320, 865 become 12, 48, 384, 648
  // pixels.
  auto panel = [&](std::string& linked, const char* name, int x, int y, int w, int h) {
    auto* p = new StatusPanel(area, {layout_px(x, app.nX), layout_px(y, app.nY)},
                              {layout_px(w, app.nX), layout_px(h, app.nY)}, linked, name);
    p->create();
    // fill loads each panel from its linked variable, so the variables set just before a panel is
    // built become its first text.
    p->fill();
    return p;
  };
  if (texts.mail_ausgang) app.cString = texts.mail_ausgang();
  oMle1 = panel(app.cString, "oMle1", 10, 65, 320, 865);
  oMle20 = panel(app.cMessage20, "oMle20", 335, 500, 320, 430);
  if (texts.sende_fehler) app.cMessage1 = texts.sende_fehler(1);
  oMle2 = panel(app.cMessage1, "oMle2", 335, 65, 320, 430);
  oMle30 = panel(app.cMessage30, "oMle30", 660, 500, 320, 430);
  if (texts.sende_fehler) app.cMessage2 = texts.sende_fehler(2);
  oMle3 = panel(app.cMessage2, "oMle3", 660, 65, 320, 430);

  const ButtonSpec buttons[] = {
      {&MainWindow::oXbpBna, &App::oXbpBna, "oXbpBna", "A  L  T - C", 30, 45, 0, 4, 4, nullptr},
      {&MainWindow::oXbpBS, &App::oXbpBS, "oXbpBS", " S E N D E N ", 130, 85, 1, 0, 6,
       &MainWindowActions::senden},
      {&MainWindow::oXbpBH, &App::oXbpBH, "oXbpBH", " HALT", 225, 35, 1, 0, 3,
       &MainWindowActions::halt},
      {&MainWindow::oXbpBlb, &App::oXbpBlb, "oXbpBlb", "  L  O  G  ", 290, 40, 1, 0, 0,
       &MainWindowActions::log},
      {&MainWindow::oXbpBL1, &App::oXbpBL1, "oXbpBL1", "leeren", 390, 45, 1, 0, 0,
       &MainWindowActions::leeren1},
      {&MainWindow::oXbpBW1, &App::oXbpBW1, "oXbpBW1", "W I E D E R H O L E N", 445, 100, 1, 0,
       0, &MainWindowActions::wiederholen1},
      {&MainWindow::oXbpBL2, &App::oXbpBL2, "oXbpBL2", "leeren", 715, 45, 1, 0, 0,
       &MainWindowActions::leeren2},
      {&MainWindow::oXbpBW2, &App::oXbpBW2, "oXbpBW2", "W I E D E R H O L E N", 770, 100, 1, 0,
       0, &MainWindowActions::wiederholen2},
      {&MainWindow::oXbpBEn, &App::oXbpBEn, "oXbpBEn", "Ende", 915, 45, 0, 0, 0,
       &MainWindowActions::ende},
  };
  for (const ButtonSpec& b : buttons) {
    // Only oXbpBna gets white text on green; the others keep the default text colour on white.
    const bool na = b.member == &MainWindow::oXbpBna;
    gui::PresParams pres{na ? gui::colour::White : gui::colour::Unset,
                         na ? gui::colour::Green : gui::colour::White, kButtonFont};
    auto* btn = new MagicButton(area, nullptr, {layout_px(b.x, app.nX), layout_px(15, app.nY)},
                                {layout_px(b.w, app.nX), layout_px(35, app.nY)}, pres);
    btn->setObjectName(b.name);
    btn->options = gui::StaticText::HCenter | gui::StaticText::VCenter;
    btn->caption = b.caption;
    btn->set_tab_stop(true);
    btn->normalFG = b.fg;
    btn->normalBG = b.bg;
    btn->ActiveCLR = b.active;
    btn->create();
    if (b.action != nullptr) {
      // The action is copied at build time; an empty function makes the click do nothing, and an
      // entry without action leaves activate unset.
      btn->activate = [f = actions.*(b.action)](std::nullptr_t, std::nullptr_t, MagicButton&) {
        if (f) f();
      };
    }
    this->*(b.member) = btn;
    app.*(b.app_member) = btn;
  }

  app.oMle1 = oMle1;
  app.oMle20 = oMle20;
  app.oMle2 = oMle2;
  app.oMle30 = oMle30;
  app.oMle3 = oMle3;

  dlg.set_modal_state(true);
  dlg.set_visible(true);
  dlg.activateWindow();
  dlg.setFocus();
  oMle1->set_focus();
}

MainWindow::~MainWindow() {
  // App's pointers are cleared before the dialog goes, so code reaching them through App finds
  // null rather than destroyed widgets.
  for (TextPanel** p : {&app_.oMle1, &app_.oMle2, &app_.oMle3, &app_.oMle20, &app_.oMle30})
    *p = nullptr;
  for (SignalButton** b : {&app_.oXbpBS, &app_.oXbpBH, &app_.oXbpBEn, &app_.oXbpBW1,
                           &app_.oXbpBW2, &app_.oXbpBna, &app_.oXbpBlb, &app_.oXbpBL1,
                           &app_.oXbpBL2})
    *b = nullptr;
  dialog_->set_modal_state(false);
  dialog_->destroy();
}

void set_retry_indicator(App& app, int nFQ) {
  // 1 picks the failure folder and oXbpBW1; any other number picks the quarantine folder and
  // oXbpBW2.
  SignalButton* button = nFQ == 1 ? app.oXbpBW1 : app.oXbpBW2;
  if (button == nullptr) return;
  const std::string folder = nFQ == 1 ? "failure" : "quarantine";
  // Only files ending in .ausg count as jobs; other files leave the button white.
  const bool has_jobs = !files::list(app.cDatver + "CMail\\Ausgang\\" + folder + "\\*.ausg").empty();
  button->setBackground(has_jobs ? gui::colour::Black : gui::colour::White);
}

bool DlgResizer(App& app, gui::Size aOld, gui::Size aNew, gui::Dialog& /*oDlg*/) {
  // More than ten pixels in either direction: 1210 wide from 1200 is ignored, 1211 acts.
  if (std::abs(aOld.w - aNew.w) > 10 || std::abs(aOld.h - aNew.h) > 10) {
    app.nXSize = aNew.w;
    app.nYSize = aNew.h;
    app.nX = app.nXSize / 1000.0;
    app.nY = app.nYSize / 1000.0;
    // nDauerlauf 1 and the posted close end the window's loop so it is built again at the new
    // size.
    app.nDauerlauf = 1;
    gui::post_close_request();
  }
  return true;
}

CenterPos ScreenCenter(gui::Control& oXbp, bool lSet) {
  QWidget* w = oXbp.widget();
  gui::Size parent = gui::desktop_size();
  if (!w->isWindow() && w->parentWidget() != nullptr)
    parent = {w->parentWidget()->width(), w->parentWidget()->height()};
  const gui::Size own = oXbp.current_size();
  const CenterPos pos{(parent.w - own.w) / 2.0, (parent.h - own.h) / 2.0};
  // The int casts truncate: a desktop 1920 wide and a window 301 wide give 809.5, placed at 809.
  if (lSet) oXbp.set_pos({static_cast<int>(pos.x), static_cast<int>(pos.y)});
  return pos;
}

}  // namespace orvex
