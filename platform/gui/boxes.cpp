/*
 * Routes every operator box through ask(): an installed answerer wins, then the headless policy,
 * and only when ask() returns -1 does the caller build a real QMessageBox. Before the answer,
 * ask() calls end_capture(). Around each real dialog a FocusBack records the focused widget and
 * active window and hands focus back when it is destroyed. The answerer and the headless flag are
 * process-wide state shared by all three box functions.
 */
#include "platform/gui/boxes.h"

#include <QApplication>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>
#include <iostream>

#include "platform/gui/event_internals.h"
#include "platform/text/clock.h"

namespace orvex::gui {

namespace {

// A function-local static, so the answerer exists on first use whatever the order of static
// initialisation.
BoxAnswerer& answerer() {
  static BoxAnswerer a;
  return a;
}

bool headless_flag = false;

// The headless policy: OK, the first button, No.
int policy_answer(const BoxRequest& r) {
  std::string kind = r.kind == BoxKind::Confirm ? "Ja/Nein" : "Meldung";
  echo(kind + (r.title.empty() ? "" : " \"" + r.title + "\"") + ": " + r.text);
  switch (r.kind) {
    case BoxKind::Message: return 1;
    case BoxKind::Alert: echo("-> " + (r.buttons.empty() ? std::string("OK") : r.buttons.front())); return 1;
    case BoxKind::Confirm: echo("-> Nein"); return 0;
  }
  return 0;
}

int ask(const BoxRequest& r) {
  end_capture();  // the box has the mouse now
  // An installed answerer takes precedence over the headless flag, so tests get their answers even
  // in a headless run.
  if (answerer()) return answerer()(r);
  if (headless_flag) return policy_answer(r);
  // -1 tells the caller to show a real dialog.
  return -1;
}

// The window that had the focus gets it back when the box is gone.
struct FocusBack {
  // Captured at construction, before the dialog opens; a QPointer turns null if its widget is
  // destroyed meanwhile, so the destructor falls back to the window.
  QPointer<QWidget> focus = QApplication::focusWidget();
  QPointer<QWidget> window = QApplication::activeWindow();
  ~FocusBack() {
    if (focus) give_focus_back(focus);
    else if (window) give_focus_back(window);
  }
};

}  // namespace

void give_focus_back(QWidget* w) {
  if (w == nullptr || !w->isVisible()) return;
  QWidget* window = w->window();
  if (!window->isActiveWindow()) window->activateWindow();
  w->setFocus(Qt::OtherFocusReason);
}

void set_box_answerer(BoxAnswerer a) { answerer() = std::move(a); }

void message_box(const std::string& text, const std::string& title) {
  BoxRequest r{BoxKind::Message, title, text, {}};
  if (ask(r) >= 0) return;
  const FocusBack back;
  QMessageBox::information(QApplication::activeWindow(), QString::fromStdString(title), QString::fromStdString(text));
}

int alert_box(const std::string& text, const std::vector<std::string>& buttons,
              const std::string& title) {
  BoxRequest r{BoxKind::Alert, title, text, buttons};
  // Headless with buttons {"Retry","Abort"}: the policy returns 1, meaning Retry.
  if (int a = ask(r); a >= 0) return a;
  const FocusBack back;
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::NoButton, QApplication::activeWindow());
  std::vector<QAbstractButton*> made;
  for (const std::string& caption : buttons)
    made.push_back(box.addButton(QString::fromStdString(caption), QMessageBox::AcceptRole));
  // With no captions a lone OK is added, so clicking it returns 1, matching the headless answer.
  if (made.empty()) made.push_back(box.addButton(QMessageBox::Ok));
  box.exec();
  for (std::size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return static_cast<int>(i) + 1;
  // Reached when clickedButton() matches none of the made buttons.
  return 0;
}

bool confirm_box(QWidget* owner, const std::string& title, const std::string& text) {
  BoxRequest r{BoxKind::Confirm, title, text, {}};
  // Only 1 means Yes; any other non-negative answer counts as No.
  if (int a = ask(r); a >= 0) return a == 1;
  if (owner == nullptr) owner = QApplication::activeWindow();
  const FocusBack back;
  return QMessageBox::question(owner, QString::fromStdString(title), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void set_headless(bool on) { headless_flag = on; }
bool headless() { return headless_flag; }

void echo(const std::string& text) {
  // Flushed so each line appears at once even when standard output is piped.
  std::cout << '[' << text::time_text() << "] " << text << '\n' << std::flush;
}

}  // namespace orvex::gui
