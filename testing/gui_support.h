#pragma once
// For the window tests: one QApplication and GuiSession per test binary, and small drivers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QtTest/qtestspontaneevent.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/boxes.h"
#include "platform/gui/events.h"
#include "platform/pace/pace.h"

namespace orvex::testing {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "orvex_gui_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    session_ = std::make_unique<gui::GuiSession>();
  }
  void TearDown() override {
    session_.reset();
    app_.reset();
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<gui::GuiSession> session_;
};

inline ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Answers every box the program shows with the button number `answer` and keeps what was
// asked; at its end the answerer is taken off and queued events are dropped.
// Whether a font sets every character a panel may show at one width (measured, not the face's
// claim): the property that lines texts up in columns, whatever fonts the machine has.
inline bool glyphs_of_one_width(const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString probe = QStringLiteral("MWil.|_ 0123456789äöüÄÖÜß€@{}");
  const qreal width = metrics.horizontalAdvance(probe.at(0));
  for (const QChar c : probe)
    if (metrics.horizontalAdvance(c) != width) return false;
  return width > 0 && metrics.horizontalAdvance(probe) == width * probe.size();
}

class BoxRecorder {
 public:
  explicit BoxRecorder(int answer) {
    gui::set_box_answerer([this, answer](const gui::BoxRequest& r) {
      asked.push_back(r);
      texts.push_back(r.text);
      return answer;
    });
  }
  ~BoxRecorder() {
    gui::set_box_answerer({});
    gui::clear_events();
  }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  std::vector<gui::BoxRequest> asked;
  std::vector<std::string> texts;
};

// Shows a window and makes it the active one, as the operator would see it.
inline void show_active(QWidget* w) {
  w->show();
  QApplication::setActiveWindow(w);
  QCoreApplication::processEvents();
}

// What the window system sends when the operator clicks the close box.
inline void click_close_box(QWidget* window) {
  QCloseEvent ev;
  QSpontaneKeyEvent::setSpontaneous(&ev);
  QApplication::instance()->notify(window, &ev);
}

// Everything queued so far, without handing it on.
inline std::vector<gui::AppEvent> take_all() {
  std::vector<gui::AppEvent> out;
  while (auto e = gui::poll_event()) out.push_back(std::move(*e));
  return out;
}

inline void handle_all() {
  for (const gui::AppEvent& e : take_all()) gui::handleEvent(e);
}

}  // namespace orvex::testing
